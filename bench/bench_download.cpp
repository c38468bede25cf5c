// Saving a large image from a loopback server, side by side with curl, and
// a thousand progress reports a second reaching the download control.
//
//   bench_download [--size MiB] [--runs N]
//
// The server runs in a child process (server_child.h).

#include "app_setup.h"
#include "save_to_downloads.h"
#include "image_download_action_state.h"
#include "known_folders.h"
#include "bench_support.h"
#include "loopback_server.h"
#include "server_child.h"

#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>

// Measures saving speed and then progress reporting, with a second copy of this program as the
// server. main() either turns into that server or starts it, reads its port and runs the two parts
// in turn. benchThroughput() saves one large file repeatedly through saveOnce() and compares the
// best time with curl's; benchReports() puts the control on screen, keeps it busy on an address
// that does not answer, and feeds it progress by hand. Both parts rely on the Downloads folder
// that saveOnce() sets in the environment, so the throughput part runs first.
Q_IMPORT_QML_PLUGIN(Qyv_UiPlugin)

namespace {

// Saving runs at least as fast as `curl -o` into the same folder.
constexpr double kSaveGoal = 1.0;

using Bench::curlOnce;
using Bench::kMiB;
using Bench::print;
using Bench::resetPeak;
using Bench::statusKiB;

// The child's whole work. The stalling route is added before serveChild() takes over with the
// large body, and its result becomes the exit code.
int serve(qint64 size)
{
    TestSupport::LoopbackServer server;
    server.route("/stall.png", [](const TestSupport::RecordedRequest &) {
        TestSupport::Reply reply;
        reply.stallBeforeHead = true;
        return reply;
    });
    return Bench::serveChild(server, size, "image/png");
}

// seconds and peakKiB are filled in for a failed save too, so ok has to be checked before they are
// used.
struct SaveFigures
{
    double seconds = 0;
    qint64 peakKiB = -1;
    bool ok = false;
};

// Saves the picture once through the app's own code and deletes the file again, so that runs do
// not pile up on the disk and each finds the folder as the last one did.
SaveFigures saveOnce(const QUrl &url, const QString &folder)
{
    // Stays set after the return, so the control in benchReports() uses the same folder.
    qputenv(Platform::kDownloadsOverrideVariable, QFile::encodeName(folder));
    // Must come before the save: VmHWM is a high-water mark, and would otherwise still hold the
    // peak of an earlier run. It also comes before the timer starts, so it costs the save no time.
    resetPeak();
    SaveFigures figures;
    QElapsedTimer timer;
    timer.start();
    // Runs the event loop until the save has finished, so network replies are still handled while
    // this function waits.
    const ImageSaveOutcome outcome = QCoro::waitFor(saveImageToDownloads(
        GeneratedImageAsset(url.toString(), QStringLiteral("big.png"), QStringLiteral("image/png")), {}));
    figures.seconds = double(timer.nsecsElapsed()) / 1e9;
    figures.peakKiB = statusKiB("VmHWM");
    // A saved path is the sign of success; without one, the outcome's message says why.
    figures.ok = outcome.savedPath.has_value();
    if (!figures.ok)
        print(QStringLiteral("  save failed: ") + outcome.message);
    else
        QFile::remove(*outcome.savedPath);
    return figures;
}

// Alternates the app's save with curl's, so a change in the machine's load touches both, and keeps
// the shortest time of each, the one least disturbed by other work.
void benchThroughput(const QUrl &url, qint64 size, int runs, const QTemporaryDir &folder)
{

    const bool haveCurl = !QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty();
    print(QStringLiteral("saving %1 MiB from %2 into %3, best of %4 runs")
              .arg(double(size) / kMiB)
              .arg(url.toString(), folder.path())
              .arg(runs));
    // Stands for "no result yet". If no save succeeds, the speed prints as 0.0; if curl is
    // installed but no run of it succeeds, it is reported as not available.
    double bestOurs = 1e9;
    double bestCurl = 1e9;
    qint64 peakKiB = 0;
    // Taken before the first save, to show how much of the peak was there already.
    const qint64 baselineKiB = statusKiB("VmRSS");
    for (int run = 0; run < runs; ++run) {
        const SaveFigures ours = saveOnce(url, folder.path());
        if (ours.ok) {
            bestOurs = std::min(bestOurs, ours.seconds);
            peakKiB = std::max(peakKiB, ours.peakKiB);
        }
        // Without curl this is -1, which the run's line prints as it stands and the best time
        // ignores.
        const double theirs = haveCurl ? curlOnce(url, folder.path()) : -1;
        if (theirs > 0)
            bestCurl = std::min(bestCurl, theirs);
        print(QStringLiteral("  run %1: qyv %2 s, curl %3 s").arg(run + 1).arg(ours.seconds, 0, 'f', 3).arg(theirs, 0, 'f', 3));
    }
    const double oursMBs = double(size) / kMiB / bestOurs;
    print(QStringLiteral("qyv save:   %1 MiB/s").arg(oursMBs, 0, 'f', 1));
    if (haveCurl && bestCurl < 1e9) {
        const double curlMBs = double(size) / kMiB / bestCurl;
        print(QStringLiteral("curl -o:    %1 MiB/s").arg(curlMBs, 0, 'f', 1));
        // Speeds are divided, not times, so above 1 means the app is faster. For 256 MiB in 0.50 s
        // against curl's 0.45 s: 512.0 / 568.9 = 0.90, goal not met.
        const double ratio = oursMBs / curlMBs;
        print(QStringLiteral("ratio:      %1   goal >= %2 -> %3")
                  .arg(ratio, 0, 'f', 2)
                  .arg(kSaveGoal, 0, 'f', 1)
                  .arg(ratio >= kSaveGoal ? QStringLiteral("met") : QStringLiteral("NOT met")));
    } else {
        print(QStringLiteral("curl -o:    not available"));
    }
    // The limit is printed for comparison and not checked: 256 MiB gives 320 MiB.
    print(QStringLiteral("peak RSS:   %1 MiB during the save (resident before: %2 MiB; limit body + 64 MiB = %3 MiB)")
              .arg(double(peakKiB) / 1024.0, 0, 'f', 1)
              .arg(double(baselineKiB) / 1024.0, 0, 'f', 1)
              .arg(double(size) / kMiB + 64, 0, 'f', 0));
}

// The control on screen, fed a thousand reports a second: how often the
// state tells the view, and how often and how evenly the window draws.
void benchReports(const QUrl &stallingUrl, int seconds)
{
    QQmlApplicationEngine engine;
    AppSetup::configureEngine(engine);
    engine.loadData(R"(
import QtQuick
import QtQuick.Controls
import Qyv.Ui
ApplicationWindow {
    width: 420; height: 160; visible: true
    ImageDownloadAction { objectName: "action"; width: 360 }
}
)");
    if (engine.rootObjects().isEmpty()) {
        print(QStringLiteral("control did not load"));
        return;
    }
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    // Found through the objectName given in the QML above, so the two strings have to stay the
    // same.
    auto *state = window->findChild<QObject *>(QStringLiteral("action"))
                      ->property("downloadState")
                      .value<ImageDownloadActionState *>();
    // Busy, with a server that never answers for the length of the run.
    state->setUrl(stallingUrl.toString());
    // With 3 s of reports the limit is 8 s, so the wait for an answer does not time out while the
    // reports run. It is set before the download starts.
    ImageDownloadSettings settings;
    settings.headTimeout = std::chrono::seconds(seconds + 5);
    state->setSettings(settings);
    state->handleDownload();

    int notifications = 0;
    int frames = 0;
    qint64 lastFrameNs = -1;
    qint64 worstGapNs = 0;
    QElapsedTimer clock;
    QObject::connect(state, &ImageDownloadActionState::progressChanged, [&] { ++notifications; });
    // frameSwapped comes from the render thread.
    QObject::connect(
        window, &QQuickWindow::frameSwapped, state,
        [&] {
            // The queued connection brings this to the main thread, so the counters need no lock.
            // The time noted is when this runs, slightly after the swap.
            const qint64 now = clock.nsecsElapsed();
            // The first frame has none before it and so opens no gap.
            if (lastFrameNs >= 0)
                worstGapNs = std::max(worstGapNs, now - lastFrameNs);
            lastFrameNs = now;
            ++frames;
        },
        Qt::QueuedConnection);

    qint64 sent = 0;
    const qint64 total = qint64(seconds) * 1000;
    QTimer feeder;
    feeder.setTimerType(Qt::PreciseTimer);
    QObject::connect(&feeder, &QTimer::timeout, [&] {
        // Follows the clock and not the number of ticks, so late ticks are made up for: a tick at
        // 10 ms and the next at 14 ms sends reports 11 to 14 in one go. The cap keeps a late last
        // tick from sending more than the total.
        const qint64 due = std::min(clock.elapsed(), total);
        while (sent < due) {
            ++sent;
            // Each report stands for 4096 more bytes; with 3000 reports the last one is 12,288,000
            // of 12,288,000.
            state->applyProgress(ImageDownloadProgress(ImageDownloadPhase::Downloading,
                                                       QStringLiteral("正在下载图片..."), sent * 4096, total * 4096));
        }
        if (sent >= total)
            QCoreApplication::exit(0);
    });
    // Started before the timer and the event loop, since both handlers read it.
    clock.start();
    feeder.start(1);
    QCoreApplication::exec();
    const double elapsed = double(clock.nsecsElapsed()) / 1e9;
    print(QStringLiteral("reports:    %1 in %2 s (%3 per second)")
              .arg(sent)
              .arg(elapsed, 0, 'f', 2)
              .arg(double(sent) / elapsed, 0, 'f', 0));
    // Far fewer notifications than reports means the state merges them before it tells the view.
    print(QStringLiteral("view notified %1 times (%2 per second, at most one per %3 ms)")
              .arg(notifications)
              .arg(double(notifications) / elapsed, 0, 'f', 1)
              .arg(ImageDownloadActionState::kFrameIntervalMs));
    print(QStringLiteral("frames drawn %1 (%2 per second), longest gap between frames %3 ms")
              .arg(frames)
              .arg(double(frames) / elapsed, 0, 'f', 1)
              .arg(double(worstGapNs) / 1e6, 0, 'f', 1));
}

} // namespace

int main(int argc, char *argv[])
{
    // Checked first, because the child needs no window and gets by with a QCoreApplication.
    if (const std::optional<qint64> size = Bench::serveSize(argc, argv)) {
        QCoreApplication app(argc, argv);
        return serve(*size);
    }
    // Has to be set before QGuiApplication is made, which is when Qt picks its platform. A
    // platform the user has chosen is left alone.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    AppSetup::configureApplication(app);

    const Bench::SizeAndRuns options = Bench::sizeAndRuns(256, 3);
    // 256 MiB is 268,435,456 bytes. The server and the speed calculation must get the same number.
    const qint64 size = options.sizeMiB * 1024 * 1024;
    QProcess server;
    const QString port = Bench::startServerChild(server, size);
    if (port.isEmpty())
        return 1;
    // The saves' Downloads folder, for both parts: the control's download
    // makes its folder again when it starts.
    const QTemporaryDir folder(QDir::currentPath() + QStringLiteral("/bench-download-XXXXXX"));
    benchThroughput(QUrl(QStringLiteral("http://127.0.0.1:%1/big.png").arg(port)), size, options.runs, folder);
    benchReports(QUrl(QStringLiteral("http://127.0.0.1:%1/stall.png").arg(port)), 3);
    Bench::stopServerChild(server);
    return 0;
}
