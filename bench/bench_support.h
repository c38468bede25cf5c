#pragma once

// Small helpers the benchmarks share: printing figures and reading this
// process's memory from /proc (Linux).

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdio>

namespace Bench {

inline constexpr double kMiB = 1024.0 * 1024.0;

inline void print(const QString &line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// A field of /proc/self/status in KiB ("VmHWM", "VmRSS"), or -1.
inline qint64 statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Starts counting the peak resident size afresh (Linux 4.0 and later).
inline bool resetPeak()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

} // namespace Bench
