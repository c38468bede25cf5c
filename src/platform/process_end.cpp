#include "process_end.h"

#include <QtGlobal>

#include <cstdio>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace Platform {

int endProcess(int exitCode)
{
#ifdef Q_OS_WIN
    // The last console lines are still in the C library's buffers.
    std::fflush(nullptr);
    ::TerminateProcess(::GetCurrentProcess(), UINT(exitCode));
#endif
    return exitCode;
}

} // namespace Platform
