#pragma once

// Small helpers the benchmarks share: printing figures and reading this
// process's memory from /proc (Linux).

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QUrl>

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

// Seconds that `curl -o` takes to fetch url into folder (the file is removed
// afterwards), or -1 when curl fails.
inline double curlOnce(const QUrl &url, const QString &folder)
{
    const QString target = QDir(folder).filePath(QStringLiteral("curl.bin"));
    QProcess curl;
    QElapsedTimer timer;
    timer.start();
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), target, url.toString()});
    if (!curl.waitForFinished(600000) || curl.exitCode() != 0)
        return -1;
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    QFile::remove(target);
    return seconds;
}

} // namespace Bench
