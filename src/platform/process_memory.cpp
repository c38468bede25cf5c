#include "process_memory.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef PSAPI_VERSION
#define PSAPI_VERSION 2 // K32GetProcessMemoryInfo, in kernel32
#endif
#include <windows.h>
#include <psapi.h>
#include <malloc.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

#ifdef Q_OS_WIN
// The process's working set (peak or current) in KiB, or -1.
qint64 workingSetKb(bool peak)
{
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters)))
        return -1;
    return qint64(peak ? counters.PeakWorkingSetSize : counters.WorkingSetSize) / 1024;
}
#else
// A field of /proc/self/status in KiB ("VmHWM", "VmRSS"), or -1.
qint64 statusFieldKb(const char *field)
{
#ifdef Q_OS_LINUX
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
#else
    Q_UNUSED(field);
#endif
    return -1;
}
#endif

} // namespace

namespace Platform {

qint64 peakResidentKb()
{
#ifdef Q_OS_WIN
    return workingSetKb(true);
#else
    return statusFieldKb("VmHWM");
#endif
}

qint64 residentKb()
{
#ifdef Q_OS_WIN
    return workingSetKb(false);
#else
    return statusFieldKb("VmRSS");
#endif
}

bool resetPeakResident()
{
#ifdef Q_OS_LINUX
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
#else
    return false;
#endif
}

void releaseFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#elif defined(Q_OS_WIN)
    _heapmin();
#endif
}

} // namespace Platform
