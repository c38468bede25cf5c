// Compiled into every test program for Windows.
//
// Under wine each program gets the prefix's own LOCALAPPDATA whatever the
// environment of the run says, so all test programs would share one settings
// folder; ctest names one of the test's own in QYV_TEST_LOCALAPPDATA, which
// takes its place before main() (and so also in every program the test
// starts).
//
// A mingw-w64 build also ends the process as the app does
// (Platform::endProcess): once main has returned, with its exit code, without
// the DLLs' own teardown. The process exit ends Qt's remaining threads (its
// thread pools' idle workers) wherever they are, and libstdc++-6.dll's
// DLL_PROCESS_DETACH then now and then waits forever (seen under wine: the
// chat screen's test program passed every function and never ended).
#include <QByteArray>
#include <QtGlobal>

#if defined(__MINGW32__)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#endif

namespace {

const bool kLocalAppDataSet = [] {
    const QByteArray folder = qgetenv("QYV_TEST_LOCALAPPDATA");
    if (!folder.isEmpty())
        qputenv("LOCALAPPDATA", folder);
    return true;
}();

} // namespace

#if defined(__MINGW32__)
// The test's own main, renamed by the linker (-Wl,--wrap=main in
// tests/QyvTests.cmake).
extern "C" int __real_main(int argc, char **argv);

extern "C" int __wrap_main(int argc, char **argv)
{
    const int code = __real_main(argc, argv);
    // QtTest has closed its log; the C library may still hold console lines.
    std::fflush(nullptr);
    ::TerminateProcess(::GetCurrentProcess(), UINT(code));
    return code;
}
#endif
