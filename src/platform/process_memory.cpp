/*
 * Reads this process's memory figures from Linux's /proc and resets the peak there; elsewhere the
 * readers give -1 and the reset gives false.
 */
#include "process_memory.h"

#include <QByteArray>
#include <QFile>
#include <QString>

namespace {

// A field of /proc/self/status in KiB ("VmHWM", "VmRSS"), or -1.
qint64 statusFieldKb(const char *field)
{
#ifdef Q_OS_LINUX
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The colon makes the whole field name match, not just its beginning.
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        // From "VmRSS:   1234 kB" the trimmed rest is "1234 kB", whose first part gives 1234.
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
#else
    Q_UNUSED(field);
#endif
    return -1;
}

} // namespace

namespace Platform {

qint64 peakResidentKb()
{
    return statusFieldKb("VmHWM");
}

qint64 residentKb()
{
    return statusFieldKb("VmRSS");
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

} // namespace Platform
