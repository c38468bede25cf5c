#pragma once

#include <QtGlobal>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace TestSupport {

// Whether this program is a Windows program running under wine (whose ntdll
// has wine_get_version), for the few checks that hold on Windows and not
// under wine. Each such check says why where it asks.
inline bool runsUnderWine()
{
#ifdef Q_OS_WIN
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

} // namespace TestSupport
