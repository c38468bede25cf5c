// Part 1 of the chat screen bench: processor time while a request is in flight
// and while idle, against the minimal window with a running BusyIndicator.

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

// `--window [--send]`: the app's window; with --send one request is sent to
// OPENAI_BASE_URL once the first frame is out. Prints "shown" when the
// window is up (and the request in flight), then runs until ended.
int runWindowChild(int argc, char *argv[], bool send)
{
    QGuiApplication qapp(argc, argv);
    AppSetup::configureApplication(qapp);
    AppWindow app;
    if (!openAppWindow(app, qEnvironmentVariable("OPENAI_BASE_URL"))) {
        // This text ends up in cpuOf()'s message, which quotes the output received when the
        // "shown" line does not come.
        print(QStringLiteral("cannot load the window"));
        return 1;
    }
    QElapsedTimer clock;
    clock.start();
    Bench::untilNextFrame(app.window, clock);
    Bench::spin(200);
    if (send) {
        app.chat->setText(QStringLiteral("电影感海边日落、暖色调、超细节"));
        app.chat->handleSend();
        // Checked before "shown" is printed: without a request in flight the parent would measure
        // an idle window and report it as a busy one.
        if (!app.chat->isLoading()) {
            print(QStringLiteral("the request did not start"));
            return 1;
        }
    }
    print(QStringLiteral("shown"));
    // Nothing here ends the loop on success; cpuOf() kills the process once it has its second
    // reading.
    return qapp.exec();
}

// Processor time in ms spent within the measured window, not since the start. xMs stays at -1 when
// no X server was found.
struct CpuFigures {
    double ownMs = -1;
    double xMs = -1;
};

// Starts program, waits for its "shown" line and settleMs more, then counts
// its processor time (and the X server's) over windowMs.
std::optional<CpuFigures> cpuOf(const QString &program, const QStringList &arguments, const QString &dataDir,
                                int windowMs, qint64 xServer, int settleMs = 1000)
{
    QProcess child;
    child.setProcessEnvironment(childEnvironment(dataDir));
    child.start(program, arguments);
    QByteArray out;
    // Output can arrive in pieces, such as "sho" and then "wn\n", so it is gathered before it is
    // searched. The 30 s limit holds for each wait for more output, not for the whole start.
    while (!out.contains("shown\n")) {
        // False on a timeout and also when the child has ended, so a child that failed early does
        // not cost the full 30 s.
        if (!child.waitForReadyRead(30000)) {
            print(QStringLiteral("  %1 did not show its window: %2 %3")
                      .arg(program, QString::fromUtf8(out), QString::fromUtf8(child.readAllStandardError().left(600))));
            child.kill();
            child.waitForFinished();
            return std::nullopt;
        }
        out += child.readAllStandardOutput();
    }
    Bench::spin(settleMs);
    // The readings are running totals, so the difference is what the window cost: 1,200 ms before
    // and 1,500 ms after make 300 ms. The X server's total covers its other clients too.
    const double ownBefore = Bench::processCpuMs(child.processId());
    const double xBefore = xServer > 0 ? Bench::processCpuMs(xServer) : -1;
    Bench::spin(windowMs);
    const double ownAfter = Bench::processCpuMs(child.processId());
    const double xAfter = xServer > 0 ? Bench::processCpuMs(xServer) : -1;
    // Killed only after the second reading, since a process that is gone has no processor time
    // left to read.
    child.kill();
    child.waitForFinished();
    CpuFigures figures;
    figures.ownMs = ownAfter - ownBefore;
    // Without this test -1 - (-1) would give 0, which looks like a measured figure.
    if (xServer > 0)
        figures.xMs = xAfter - xBefore;
    return figures;
}

// Processor time per wall time: 2,500 ms within a window of 10,000 ms are 0.250 cores. Several
// busy threads can take it above 1.
QString cores(double ms, int windowMs) { return QString::number(ms / windowMs, 'f', 3); }

bool runCpu(const QString &dataDir)
{
    print(QStringLiteral("== 1. Processor time, a request in flight (%1 s) and idle (%2 s), %3 alternating runs, medians")
              .arg(kBusyWindowMs / 1000).arg(kIdleWindowMs / 1000).arg(kCpuRuns));
    QProcess relay;
    // The relay holds every answer back for an hour.
    const QString base = Bench::startRelay(relay, relayPath(), {QStringLiteral("--delay-ms"), QStringLiteral("3600000")});
    if (base.isEmpty())
        return false;
    qputenv("OPENAI_BASE_URL", base.toUtf8());
    const qint64 xServer = findXServer();
    QList<double> appBusy, appBusyX, minimalBusy, minimalBusyX, appIdle, appIdleX, minimalIdle;
    for (int run = 0; run < kCpuRuns; ++run) {
        // The four cases take turns within each run, so a machine that slows down or warms up
        // affects all four lists rather than one.
        const auto app = cpuOf(QCoreApplication::applicationFilePath(), {QStringLiteral("--window"), QStringLiteral("--send")},
                               dataDir, kBusyWindowMs, xServer);
        const auto minimal = cpuOf(QStringLiteral(QYV_MINIMAL_PATH), {QStringLiteral("--busy")}, dataDir, kBusyWindowMs, xServer);
        // Idle: once the composer's caret has come to rest (10 s without
        // typing), as in a window left alone.
        const auto idle = cpuOf(QCoreApplication::applicationFilePath(), {QStringLiteral("--window")}, dataDir,
                                kIdleWindowMs, xServer, kCaretRestMs + 1000);
        const auto minimalQuiet = cpuOf(QStringLiteral(QYV_MINIMAL_PATH), {}, dataDir, kIdleWindowMs, xServer);
        // One missing figure gives up the whole part, so the medians below are taken over lists of
        // equal length.
        if (!app || !minimal || !idle || !minimalQuiet)
            return false;
        appBusy << app->ownMs;
        appBusyX << app->xMs;
        minimalBusy << minimal->ownMs;
        minimalBusyX << minimal->xMs;
        appIdle << idle->ownMs;
        appIdleX << idle->xMs;
        minimalIdle << minimalQuiet->ownMs;
    }
    Bench::stopRelay(relay);
    // Medians keep one disturbed run from deciding. With 800 ms for the app and 2,000 ms for the
    // minimal window the ratio is 0.40, which meets the goal of 0.5.
    const double ratio = Bench::median(appBusy) / Bench::median(minimalBusy);
    print(QStringLiteral("  request in flight   app %1 cores   minimal window with a BusyIndicator %2 cores   ratio %3"
                         "   goal <= %4 -> %5")
              .arg(cores(Bench::median(appBusy), kBusyWindowMs), cores(Bench::median(minimalBusy), kBusyWindowMs))
              .arg(ratio, 0, 'f', 2).arg(kBusyGoal)
              .arg(ratio <= kBusyGoal ? QStringLiteral("met") : QStringLiteral("NOT met")));
    // Without an X server these lists hold only the -1 marks, so the line is left out.
    if (xServer > 0)
        print(QStringLiteral("                      X server meanwhile: %1 cores (app) / %2 cores (minimal)")
                  .arg(cores(Bench::median(appBusyX), kBusyWindowMs), cores(Bench::median(minimalBusyX), kBusyWindowMs)));
    // The goal is strict: 1 % of the 5,000 ms window is 50 ms, and a median of exactly 50 ms does
    // not meet it.
    const double idleShare = Bench::median(appIdle) / kIdleWindowMs;
    print(QStringLiteral("  idle                app %1 cores   minimal window %2 cores   goal < %3 -> %4")
              .arg(cores(Bench::median(appIdle), kIdleWindowMs), cores(Bench::median(minimalIdle), kIdleWindowMs))
              .arg(kIdleGoalShare)
              .arg(idleShare < kIdleGoalShare ? QStringLiteral("met") : QStringLiteral("NOT met")));
    if (xServer > 0)
        print(QStringLiteral("                      X server meanwhile: %1 cores (app)").arg(cores(Bench::median(appIdleX), kIdleWindowMs)));
    // True means that the figures were obtained; whether the goals were met is only printed.
    return true;
}

} // namespace ChatScreenBench
