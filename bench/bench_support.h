#pragma once

// Small helpers the benchmarks share: printing figures, memory and processor
// time, a curl run to compare with, qyv-relay as a child and the event loop
// run for a while. The helpers for windows are in bench_screen.h.

#include "process_memory.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>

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

// Processor time (user and system, all threads) this process has used, in ms.
inline double ownCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Processor time (user and system) another process has used, in ms, from
// /proc/<pid>/stat; -1 when it cannot be read.
inline double processCpuMs(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // The command name may hold spaces: the fields start after its ')'.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const double ticks = fields.at(11).toDouble() + fields.at(12).toDouble(); // utime, stime
    return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

inline double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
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

// Starts qyv-relay (at relayPath, with extra arguments) on a free port of
// 127.0.0.1 and returns its base address, or an empty string when it did not
// start. Its later log lines are dropped.
inline QString startRelay(QProcess &relay, const QString &relayPath, const QStringList &arguments = {})
{
    relay.start(relayPath, QStringList{QStringLiteral("--port"), QStringLiteral("0")} + arguments);
    QByteArray first;
    while (!first.contains('\n') && relay.waitForReadyRead(10000))
        first += relay.readAllStandardOutput();
    const QByteArray prefix = "qyv-relay listening on ";
    if (!first.startsWith(prefix)) {
        print(QStringLiteral("qyv-relay did not start: %1").arg(QString::fromUtf8(first)));
        return {};
    }
    relay.setStandardOutputFile(QProcess::nullDevice());
    return QString::fromUtf8(first.mid(prefix.size(), first.indexOf('\n') - prefix.size())).trimmed();
}

inline void stopRelay(QProcess &relay)
{
    relay.terminate();
    if (!relay.waitForFinished(3000))
        relay.kill();
}

// Runs the event loop for ms milliseconds.
inline void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until done() holds or limitMs pass, looking every
// stepMs; false on the limit.
inline bool spinUntil(const std::function<bool()> &done, int limitMs, int stepMs = 5)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs)
            return false;
        spin(stepMs);
    }
    return true;
}

} // namespace Bench
