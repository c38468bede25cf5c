// Part 4 of the chat screen bench: a large picture arriving inline.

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

// `--arrive <shape>`: the app's window, idle for a while and then sending
// once to a relay of its own that answers with an 8 MiB picture in that
// shape. Prints "arrive <idle max gap> <max gap> <gaps over 100 ms> <frames>
// <reply ms> <shown ms> <kept ms>", the times from the send; and a line
// "  gap <ms> at <ms>" for each gap over 50 ms.
int runArriveChild(int argc, char *argv[], const QString &shape)
{
    QGuiApplication qapp(argc, argv);
    AppSetup::configureApplication(qapp);
    QProcess relay;
    const QString base = Bench::startRelay(relay, relayPath(),
                                           {QStringLiteral("--shape"), shape, QStringLiteral("--image-bytes"),
                                            QString::number(kArrivePictureBytes)});
    if (base.isEmpty())
        return 1;
    // Set before the window is opened, so that whatever reads the variable from here on finds this
    // run's own relay.
    qputenv("OPENAI_BASE_URL", base.toUtf8());
    AppWindow app;
    if (!Bench::openAppWindowWithHistory(app, base))
        return 1;
    QElapsedTimer clock;
    clock.start();
    // One second for start-up work to finish, so that it does not count as a gap in the idle
    // figure.
    Bench::spin(1000);

    // The idle gap is the yardstick for the run: what this window and machine show with nothing
    // sent. Counting ends before the send, so the picture cannot touch it.
    Bench::FrameClock idle(app.window);
    idle.setCounting(true);
    Bench::spin(kArriveIdleMs);
    idle.setCounting(false);
    const qint64 idleGap = idle.maxGap();

    // Every frame gap, noted with the time it ended.
    QList<QPair<double, double>> slow;
    // -1 until the first frame after the send. That frame only sets the starting point, so the
    // stretch before it is not listed.
    double last = -1;
    QElapsedTimer sent;
    // frameSwapped can come from the render thread. The queued connection runs this in the
    // window's own thread, so last and slow need no lock, and a blocked GUI thread shows up as a
    // long gap.
    const auto noteFrame = QObject::connect(app.window, &QQuickWindow::frameSwapped, app.window, [&] {
        if (!sent.isValid())
            return;
        const double now = double(sent.nsecsElapsed()) / 1e6;
        // With frames at 10, 26 and 90 ms, 26 - 10 = 16 is passed over and 90 - 26 = 64 is stored
        // as {64, 90}.
        if (last >= 0 && now - last > 50)
            slow.append({now - last, now});
        last = now;
    }, Qt::QueuedConnection);
    Bench::FrameClock frames(app.window);
    // Searches the item tree afresh on each call, because the picture's item may be created only
    // after the reply. With no such item any_of gives false.
    const auto shownPicture = [&] {
        QList<QQuickItem *> images;
        Bench::collectNamed(app.window->contentItem(), QStringLiteral("networkImage"), images);
        return std::any_of(images.cbegin(), images.cend(), [](QQuickItem *image) {
            return image->property("status").toInt() == 1; // Image.Ready
        });
    };
    // The request has no reference picture: a kept one is the reply's.
    const auto keptPicture = [&] { return Bench::hasKeptPicture(app); };
    // -1 means "not yet"; each time is set once, by the first poll that sees its condition hold.
    double replyMs = -1, shownMs = -1, keptMs = -1;
    frames.setCounting(true);
    sent.start();
    app.chat->setText(QStringLiteral("一张很大的图片"));
    app.chat->handleSend();
    // Relies on handleSend() having started loading: otherwise the first poll would take the
    // untouched chat for one whose reply is in.
    const bool done = Bench::spinUntil([&] {
        const double now = double(sent.nsecsElapsed()) / 1e6;
        if (replyMs < 0 && !app.chat->isLoading())
            replyMs = now;
        if (shownMs < 0 && shownPicture())
            shownMs = now;
        // Looked for only once the reply is in, so keptMs is never below replyMs, and a finished
        // wait has all three times set.
        if (keptMs < 0 && replyMs >= 0 && keptPicture())
            keptMs = now;
        return shownMs >= 0 && keptMs >= 0;
    }, 120'000);
    // The frame that shows the picture is the last one counted.
    Bench::untilNextFrame(app.window, clock);
    frames.setCounting(false);
    QObject::disconnect(noteFrame);
    // A time still at -1 tells which stage was not reached. No "arrive" line is printed, so the
    // parent gets no figures from this run.
    if (!done) {
        print(QStringLiteral("the picture did not arrive: loading %1, shown %2, kept %3")
                  .arg(app.chat->isLoading()).arg(shownMs).arg(keptMs));
        return 1;
    }
    for (const auto &gap : slow)
        print(QStringLiteral("  gap %1 ms at %2 ms").arg(gap.first, 0, 'f', 1).arg(gap.second, 0, 'f', 1));
    // runArrive() reads these by position, the tag being word 0 and the kept time word 7; a change
    // of order here must be made there too.
    std::printf("arrive %lld %lld %d %lld %.1f %.1f %.1f\n", static_cast<long long>(idleGap),
                static_cast<long long>(frames.maxGap()), frames.gapsOver(kArriveGapGoalMs),
                static_cast<long long>(frames.frames()), replyMs, shownMs, keptMs);
    std::fflush(stdout);
    app.close();
    Bench::stopRelay(relay);
    return 0;
}

bool runArrive()
{
    print(QStringLiteral("== 4. An %1 MiB picture arriving inline, %2 runs per shape: longest frame gap from the send"
                         " until it is shown and kept, the window asking for a frame every 16 ms")
              .arg(kArrivePictureBytes / (1024 * 1024)).arg(kArriveRuns));
    bool ok = true;
    bool met = true;
    for (const QString &shape : {QStringLiteral("data-url"), QStringLiteral("b64-json"), QStringLiteral("message-images")}) {
        QList<double> idleGaps, gaps, replies, shown, kept;
        for (int run = 0; run < kArriveRuns; ++run) {
            // The 300 s limit has to exceed the child's own 120 s wait for the picture plus its
            // start and idle time.
            const std::optional<QList<QByteArray>> figures
                = childFigures(shape, {QStringLiteral("--arrive"), shape}, "arrive ", 300'000);
            if (!figures) {
                // A failed run ends this shape, but the runs before it are still summed up below
                // and the other shapes still run.
                ok = false;
                break;
            }
            const QList<QByteArray> &f = *figures;
            idleGaps << f.value(1).toDouble();
            gaps << f.value(2).toDouble();
            replies << f.value(5).toDouble();
            shown << f.value(6).toDouble();
            kept << f.value(7).toDouble();
            print(QStringLiteral("  %1 run %2: longest gap %3 ms (%4 over 100 ms, %5 frames), idle %6 ms; reply in %7 ms,"
                                 " shown at %8 ms, kept at %9 ms")
                      .arg(shape).arg(run + 1).arg(f.value(2).toInt()).arg(f.value(3).toInt()).arg(f.value(4).toInt())
                      .arg(f.value(1).toInt()).arg(f.value(5).toDouble(), 0, 'f', 0)
                      .arg(f.value(6).toDouble(), 0, 'f', 0).arg(f.value(7).toDouble(), 0, 'f', 0));
        }
        // Without a single run there is no largest element to dereference.
        if (gaps.isEmpty())
            continue;
        // The worst run decides, not the median: gaps of 40, 45 and 130 ms have a median of 45 but
        // do not meet the goal.
        const double worst = *std::max_element(gaps.cbegin(), gaps.cend());
        met = met && worst <= kArriveGapGoalMs;
        print(QStringLiteral("  %1: longest frame gap median %2 ms, worst %3 ms; idle median %4 ms -> %5")
                  .arg(shape).arg(Bench::median(gaps), 0, 'f', 0).arg(worst, 0, 'f', 0)
                  .arg(Bench::median(idleGaps), 0, 'f', 0)
                  .arg(worst <= kArriveGapGoalMs ? QStringLiteral("met (at most 100 ms)")
                                                 : QStringLiteral("NOT met (goal: at most 100 ms)")));
    }
    // Tells whether each run gave figures; a missed goal is printed but does not make this false.
    return ok;
}

} // namespace ChatScreenBench
