// Part 2 of the chat screen bench: start-up time to the first frame and peak
// resident memory, against the minimal window.

#include "chatscreen_bench.h"

#include "app_setup.h"
#include "bench_screen.h"
#include "chat_screen_state.h"
#include "chat_service.h"
#include "history_store.h"
#include "update_controller.h"

#include <QCoroTask>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QBuffer>
#include <QPainter>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <memory>
#include <optional>


namespace ChatScreenBench {

// Starts the app and the minimal window as child processes, turn about, and prints how their
// medians compare for the time to the first frame and for peak memory. runStart() drives the runs;
// runStartChild() spawns one program, waits for the line it reports on standard output and turns
// that line into a StartFigures. A run without a report ends the comparison, whereas a missed goal
// is only printed.
struct StartFigures {
    double wallMs = 0; // from the start of the child to its report, measured here
    double ownMs = 0;  // what the child measured from its main()
    double peakKb = 0;
};

std::optional<StartFigures> runStartChild(const QString &program, const QString &dataDir)
{
    QProcess child;
    QProcessEnvironment env = childEnvironment(dataDir);
    env.insert(QStringLiteral("QYV_REPORT_FIRST_FRAME"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    child.start(program, {});
    QByteArray out;
    // The line may arrive in pieces, hence the loop until a newline. It also ends when 30 s pass
    // without output or the child exits; what has come so far is then judged below.
    while (!out.contains('\n')) {
        if (!child.waitForReadyRead(30000))
            break;
        out += child.readAllStandardOutput();
    }
    // Read before waiting for the exit, so the child's shutting down isn't counted.
    const double wall = double(clock.nsecsElapsed()) / 1e6;
    if (!child.waitForFinished(10000))
        child.kill();
    // Without a newline indexOf() gives -1 and left(-1) the whole text, so empty or cut output
    // still reaches the check below. The figures are the second and fourth words; the third isn't
    // looked at.
    const QByteArray line = out.left(out.indexOf('\n'));
    const QList<QByteArray> parts = line.split(' ');
    if (parts.size() < 4 || parts.at(0) != "first-frame-ms") {
        print(QStringLiteral("  child %1 gave no report: %2 / %3")
                  .arg(program, QString::fromUtf8(out), QString::fromUtf8(child.readAllStandardError().left(400))));
        return std::nullopt;
    }
    return StartFigures{wall, parts.at(1).toDouble(), parts.at(3).toDouble()};
}

bool runStart(const QString &dataDir)
{
    print(QStringLiteral("== 2. Start-up: the app against the minimal window, %1 alternating runs, medians").arg(kStartRuns));
    QList<double> appWall, appOwn, appPeak, baseWall, baseOwn, basePeak;
    for (int run = 0; run < kStartRuns; ++run) {
        // Running the two programs back to back in each run lets a slow spell of the machine weigh
        // on both alike.
        const auto app = runStartChild(QStringLiteral(QYV_APP_PATH), dataDir);
        const auto base = runStartChild(QStringLiteral(QYV_MINIMAL_PATH), dataDir);
        if (!app || !base)
            return false;
        appWall << app->wallMs;
        appOwn << app->ownMs;
        appPeak << app->peakKb;
        baseWall << base->wallMs;
        baseOwn << base->ownMs;
        basePeak << base->peakKb;
    }
    using Bench::median;
    // Above 1 the app is the slower: medians of 300 ms and 200 ms give 1.5.
    const double wallRatio = median(appWall) / median(baseWall);
    const double peakRatio = median(appPeak) / median(basePeak);
    print(QStringLiteral("  first frame (from spawn)  app %1 ms   minimal %2 ms   ratio %3   goal <= %4 -> %5")
              .arg(median(appWall), 0, 'f', 1).arg(median(baseWall), 0, 'f', 1).arg(wallRatio, 0, 'f', 2)
              .arg(kStartTimeGoal).arg(wallRatio <= kStartTimeGoal ? QStringLiteral("met") : QStringLiteral("NOT met")));
    print(QStringLiteral("  first frame (from main)   app %1 ms   minimal %2 ms   ratio %3")
              .arg(median(appOwn), 0, 'f', 1).arg(median(baseOwn), 0, 'f', 1)
              .arg(median(appOwn) / median(baseOwn), 0, 'f', 2));
    print(QStringLiteral("  peak memory (VmHWM)       app %1 MiB  minimal %2 MiB  ratio %3   goal <= %4 -> %5")
              .arg(median(appPeak) / 1024, 0, 'f', 1).arg(median(basePeak) / 1024, 0, 'f', 1).arg(peakRatio, 0, 'f', 2)
              .arg(kStartMemoryGoal).arg(peakRatio <= kStartMemoryGoal ? QStringLiteral("met") : QStringLiteral("NOT met")));
    return true;
}

} // namespace ChatScreenBench
