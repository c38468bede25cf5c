#pragma once

// Small helpers the benchmarks share: printing figures, this process's
// memory and a curl run to compare with.

#include "process_memory.h"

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

// This process's memory, from the platform layer.
inline qint64 statusKiB(const char *field)
{
    return qstrcmp(field, "VmHWM") == 0 ? Platform::peakResidentKb() : Platform::residentKb();
}

inline bool resetPeak()
{
    return Platform::resetPeakResident();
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
