// Figures for the chat screen, printed against their goals in one run, side
// by side with the minimal Material windows of bench_minimal_window (a
// toolbar, a label, a text area and a button; and the same with one running
// BusyIndicator):
//
//  1. Processor time over 10 s while a request is in flight (qyv-relay holds
//     its answer back) against the minimal window with a running
//     BusyIndicator: goal at most half. And idle, after start-up: goal
//     nothing (under 1 % of a core).
//  2. Start-up: time from the start of the program to its first frame, and
//     peak resident memory, against the minimal window: goals at most 1.2x
//     and 1.15x, medians of 5 alternating runs.
//  3. Long conversations: 300 messages with 300 pictures from qyv-relay, and
//     a conversation of 300 messages and 300 kept pictures restored from the
//     history, once with addresses and once with pictures that came inline.
//     First 8 s up from the end at the wheel's steady pace (2,000 px/s,
//     slow enough that the pictures are decoded as they come into view);
//     then from the end to the start and back, twice, as fast as a drag of
//     the scroll bar (7,500 px/s). Goal: no frame gap of 33 ms or more, and
//     resident memory after the second pass within 5 % of the first.
//  4. A large picture arriving: qyv-relay answers with one 8 MiB PNG inline
//     as a data address (shapes data-url, b64-json and message-images); the
//     longest frame gap from the send until the picture is shown in its
//     bubble and kept in the history: goal at most 100 ms, beside the same
//     window's longest gap while idle.
//
// Every figure comes from child processes: the app itself, or this program
// in one of its child modes loading the app's root window. Run it under Xvfb
// (xvfb-run -a -s "-screen 0 1280x900x24"); the children inherit the display.
// The processor time of the X server, when this program finds it, is printed
// beside each figure. BENCH_ONLY=cpu,start,scroll,arrive picks parts (floor:
// only the minimal window's frame gaps of part 3). Part 4 also runs offscreen.
// BENCH_SLOW_GAPS=<ms> prints every scroll frame gap of at least that long
// with the list's position and the time on the monotonic clock (to find it
// in a recording of `perf record -k CLOCK_MONOTONIC`). To measure as on a
// two-core laptop on a larger machine, pin it (taskset -c 0,1); llvmpipe
// then draws with two threads too.

#include "app_setup.h"
#include "bench_app_window.h"
#include "bench_screen.h"
#include "bench_support.h"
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

Q_IMPORT_QML_PLUGIN(Qyv_AppPlugin)
Q_IMPORT_QML_PLUGIN(Qyv_ConversationPlugin)
Q_IMPORT_QML_PLUGIN(Qyv_UiPlugin)
Q_IMPORT_QML_PLUGIN(Qyv_UpdatePlugin)

using Bench::AppWindow;
using Bench::openAppWindow;
using Bench::print;

namespace {

// The composer's caret stops blinking this long after the last key.
constexpr int kCaretRestMs = 10000;
constexpr int kStartRuns = 5;
constexpr double kStartTimeGoal = 1.2;
constexpr double kStartMemoryGoal = 1.15;
constexpr int kCpuRuns = 3;
constexpr int kBusyWindowMs = 10'000;
constexpr int kIdleWindowMs = 5'000;
constexpr double kBusyGoal = 0.5;
constexpr double kIdleGoalShare = 0.01; // of one core
constexpr int kMessages = 300;
constexpr double kFrameGapGoalMs = 33;
constexpr double kScrollMemoryGoal = 0.05;
constexpr qreal kScrollStepPx = 120;
// A turn of the wheel at a steady pace, slower than the pictures' decoding
// waits for (2,000 px/s): the pictures it scrolls through are decoded as
// they come into view. From the end upwards for kWheelMs.
constexpr qreal kWheelStepPx = 32;
constexpr qint64 kWheelMs = 8'000;
constexpr qint64 kArrivePictureBytes = 8 * 1024 * 1024;
constexpr int kArriveRuns = 3;
constexpr int kArriveIdleMs = 3000;
constexpr double kArriveGapGoalMs = 100;

QString relayPath() { return QStringLiteral(QYV_RELAY_PATH); }

// ---------------------------------------------------------------- children

// `--window [--send]`: the app's window; with --send one request is sent to
// OPENAI_BASE_URL once the first frame is out. Prints "shown" when the
// window is up (and the request in flight), then runs until ended.
int runWindowChild(int argc, char *argv[], bool send)
{
    QGuiApplication qapp(argc, argv);
    AppSetup::configureApplication(qapp);
    AppWindow app;
    if (!openAppWindow(app, qEnvironmentVariable("OPENAI_BASE_URL"))) {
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
        if (!app.chat->isLoading()) {
            print(QStringLiteral("the request did not start"));
            return 1;
        }
    }
    print(QStringLiteral("shown"));
    return qapp.exec();
}

void settleOnEnd(QQuickItem *list)
{
    for (int i = 0; i < 20 && !list->property("atYEnd").toBool(); ++i) {
        QMetaObject::invokeMethod(list, "showEnd");
        Bench::spin(50);
    }
}

struct PassFigures {
    double ms = 0;
    qint64 maxGap = 0;
    qint64 maxSwapGap = 0;
    int slowFrames = 0;
    qint64 frames = 0;
    double medianGap = 0;
    int maxViews = 0;
};

int countBubbles(QQuickItem *item)
{
    int count = item->metaObject()->indexOfProperty("entryAnimated") >= 0 ? 1 : 0;
    const QList<QQuickItem *> children = item->childItems();
    for (QQuickItem *child : children)
        count += countBubbles(child);
    return count;
}

// From the end to the start and back, kScrollStepPx each tick of 16 ms, as a
// brisk drag of the scroll bar would; the frame clock notes every gap. With
// upwardMs, stepPx each tick and only upwards, for that long.
PassFigures scrollPass(QQuickWindow *window, QQuickItem *list, qreal stepPx = kScrollStepPx, qint64 upwardMs = 0)
{
    PassFigures figures;
    Bench::FrameClock frames(window, false);
    const auto top = [list] { return list->property("originY").toReal() - list->property("topMargin").toReal(); };
    QElapsedTimer clock;
    clock.start();
    // BENCH_SLOW_GAPS=<ms> tells where each frame gap of at least that long
    // happened, to find what was being scrolled into view.
    if (const int slow = qEnvironmentVariableIntValue("BENCH_SLOW_GAPS"); slow > 0) {
        frames.setGapObserver([list, &clock, slow](qint64 gap) {
            if (gap >= slow)
                std::fprintf(stderr, "slow gap %lld ms at %lld ms, contentY %.0f, monotonic %.3f s\n",
                             static_cast<long long>(gap), static_cast<long long>(clock.elapsed()),
                             list->property("contentY").toReal(),
                             double(clock.msecsSinceReference() + clock.elapsed()) / 1000.0);
        });
    }
    frames.setCounting(true);
    // One ticker for the way up and the way down: the list turns at the
    // top within a tick, as a drag does, rather than standing still for one
    // (the frame clock would count that pause as a late frame).
    int direction = -1;
    QTimer ticker;
    QEventLoop loop;
    QObject::connect(&ticker, &QTimer::timeout, &loop, [&] {
        const qreal y = list->property("contentY").toReal();
        if (direction < 0 && upwardMs > 0 && clock.elapsed() >= upwardMs) {
            loop.quit();
            return;
        }
        if (direction < 0 && y <= top() + 0.5)
            direction = +1;
        if (direction > 0 && list->property("atYEnd").toBool()) {
            loop.quit();
            return;
        }
        double end = 0;
        QMetaObject::invokeMethod(list, "estimatedEnd", Q_RETURN_ARG(double, end));
        list->setProperty("contentY", std::clamp(y + direction * stepPx, top(), std::max(top(), end)));
        figures.maxViews = std::max(figures.maxViews, countBubbles(list));
    });
    ticker.start(16);
    QTimer::singleShot(600'000, &loop, &QEventLoop::quit);
    loop.exec();
    frames.setCounting(false);
    figures.ms = double(clock.elapsed());
    figures.maxGap = frames.maxGap();
    figures.maxSwapGap = frames.maxSwapGap();
    figures.slowFrames = frames.gapsOver(kFrameGapGoalMs - 0.001);
    figures.frames = frames.frames();
    figures.medianGap = frames.medianGap();
    return figures;
}

// The wheel's pass from the end, then two passes over the list; prints
// "scroll <pass1 max gap> <pass1 slow> <pass2 max gap> <pass2 slow> <rss
// after 1> <rss after 2> <views> <frames> <pass1 ms> <pass2 ms> <pass2
// median gap> <wheel max gap> <wheel slow> <wheel, pass1, pass2 longest gap
// between swaps>".
int scrollAndReport(AppWindow &app)
{
    QQuickItem *list = Bench::findNamed(app.window->contentItem(), QStringLiteral("messageList"));
    if (!list) {
        print(QStringLiteral("no message list"));
        return 1;
    }
    Bench::spin(300);
    settleOnEnd(list);
    Bench::spin(500);
    const PassFigures wheel = scrollPass(app.window, list, kWheelStepPx, kWheelMs);
    Bench::spin(300);
    settleOnEnd(list);
    Bench::spin(500);
    const PassFigures first = scrollPass(app.window, list);
    Bench::spin(500);
    const qint64 afterFirst = Platform::residentKb();
    const PassFigures second = scrollPass(app.window, list);
    Bench::spin(500);
    const qint64 afterSecond = Platform::residentKb();
    std::printf("scroll %lld %d %lld %d %lld %lld %d %lld %.1f %.1f %.1f %lld %d %lld %lld %lld\n",
                static_cast<long long>(first.maxGap),
                first.slowFrames, static_cast<long long>(second.maxGap), second.slowFrames,
                static_cast<long long>(afterFirst), static_cast<long long>(afterSecond),
                std::max(first.maxViews, second.maxViews), static_cast<long long>(first.frames + second.frames),
                first.ms, second.ms, second.medianGap, static_cast<long long>(wheel.maxGap), wheel.slowFrames,
                static_cast<long long>(wheel.maxSwapGap), static_cast<long long>(first.maxSwapGap),
                static_cast<long long>(second.maxSwapGap));
    std::fflush(stdout);
    return 0;
}

// `--conversation`: 300 replies with pictures from a relay of its own, put
// into the screen's conversation, then scrolled.
int runConversationChild(int argc, char *argv[])
{
    QGuiApplication qapp(argc, argv);
    AppSetup::configureApplication(qapp);
    QProcess relay;
    const QString base = Bench::startRelay(relay, relayPath());
    if (base.isEmpty())
        return 1;
    qputenv("OPENAI_BASE_URL", base.toUtf8());

    OpenAIChatService service;
    QList<GeneratedImagePtr> pictures;
    const QStringList ratios = ImageGenerationOptions::supportedAspectRatios();
    for (int i = 0; i < kMessages; ++i) {
        const ImageGenerationOptions options(ratios.at(i % ratios.size()));
        auto task = service.sendMessage(QStringLiteral("bench %1").arg(i), {}, options);
        const ChatResponse response = QCoro::waitFor(std::move(task));
        if (response.images.isEmpty()) {
            print(QStringLiteral("the relay answered without a picture"));
            return 1;
        }
        pictures.append(response.images.first());
    }

    AppWindow app;
    if (!openAppWindow(app, base))
        return 1;
    for (int i = 0; i < kMessages; ++i) {
        app.chat->messages()->append(std::make_shared<ChatMessage>(
            QStringLiteral("第 %1 张：这是按所选比例生成的图片。").arg(i + 1), Role::Bot,
            ImageGenerationOptions(ratios.at(i % ratios.size())), QList<GeneratedImagePtr>{pictures.at(i)}));
    }
    const int result = scrollAndReport(app);
    app.close();
    Bench::stopRelay(relay);
    return result;
}

// A picture of the given size with a little drawing in it, as PNG bytes.
QByteArray pictureBytes(int index, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((index * 37) % 360, 120, 230));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor::fromHsv((index * 37 + 180) % 360, 200, 200));
    painter.drawEllipse(QRect(QPoint(size.width() / 4, size.height() / 4), size / 2));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// `--restored`: a history with one conversation of 300 messages, each with
// a kept picture whose address serves nothing, restored and scrolled.
// `--restored-inline`: the same, each picture having come inside its reply
// (as relays that answer with Base64 send them).
int runRestoredChild(int argc, char *argv[], bool inlinePictures)
{
    QGuiApplication qapp(argc, argv);
    AppSetup::configureApplication(qapp);
    qint64 id = 0;
    {
        HistoryStore store(qEnvironmentVariable("QYV_DATA_DIR"));
        if (store.open() == HistoryStore::OpenStatus::Unavailable) {
            print(QStringLiteral("cannot open the history: %1").arg(store.openError()));
            return 1;
        }
        id = store.createConversation(QStringLiteral("一段很长的对话"));
        const QStringList ratios = ImageGenerationOptions::supportedAspectRatios();
        for (int i = 0; i < kMessages; ++i) {
            const ImageGenerationOptions options(ratios.at(i % ratios.size()));
            const QSize size = QSize(1024, 1024 * (3 + i % 5) / 5);
            const QString text = QStringLiteral("第 %1 张：这是按所选比例生成的图片。").arg(i + 1);
            const QString name = QStringLiteral("%1.png").arg(i);
            if (inlinePictures) {
                store.appendMessage(id, ChatMessage(text, Role::Bot, options,
                                                    {std::make_shared<GeneratedImageAsset>(
                                                        QStringLiteral("data:image/png;base64,"), name,
                                                        QStringLiteral("image/png"), pictureBytes(i, size))}));
                continue;
            }
            const QString url = QStringLiteral("http://127.0.0.1:9/images/%1.png").arg(i);
            store.appendMessage(id, ChatMessage(text, Role::Bot, options,
                                                {std::make_shared<GeneratedImageAsset>(url, name,
                                                                                       QStringLiteral("image/png"))}));
            store.keepPicture(url, pictureBytes(i, size), QStringLiteral("image/png"));
        }
    }
    AppWindow app;
    if (!openAppWindow(app, QStringLiteral("http://127.0.0.1:9")))
        return 1;
    if (!Bench::spinUntil([&] { return app.chat->history()->isOpen(); }, 10'000)) {
        print(QStringLiteral("the history did not open"));
        return 1;
    }
    app.chat->openConversation(id);
    if (app.chat->messages()->count() != kMessages) {
        print(QStringLiteral("the conversation came back with %1 messages").arg(app.chat->messages()->count()));
        return 1;
    }
    return scrollAndReport(app);
}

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
    qputenv("OPENAI_BASE_URL", base.toUtf8());
    AppWindow app;
    if (!openAppWindow(app, base))
        return 1;
    QElapsedTimer clock;
    clock.start();
    Bench::untilNextFrame(app.window, clock);
    if (!Bench::spinUntil([&] { return app.chat->history()->isOpen(); }, 10'000)) {
        print(QStringLiteral("the history did not open"));
        return 1;
    }
    Bench::spin(1000);

    Bench::FrameClock idle(app.window);
    idle.setCounting(true);
    Bench::spin(kArriveIdleMs);
    idle.setCounting(false);
    const qint64 idleGap = idle.maxGap();

    // Every frame gap, noted with the time it ended.
    QList<QPair<double, double>> slow;
    double last = -1;
    QElapsedTimer sent;
    const auto noteFrame = QObject::connect(app.window, &QQuickWindow::frameSwapped, app.window, [&] {
        if (!sent.isValid())
            return;
        const double now = double(sent.nsecsElapsed()) / 1e6;
        if (last >= 0 && now - last > 50)
            slow.append({now - last, now});
        last = now;
    }, Qt::QueuedConnection);
    Bench::FrameClock frames(app.window);
    const auto shownPicture = [&] {
        QList<QQuickItem *> images;
        Bench::collectNamed(app.window->contentItem(), QStringLiteral("networkImage"), images);
        return std::any_of(images.cbegin(), images.cend(), [](QQuickItem *image) {
            return image->property("status").toInt() == 1; // Image.Ready
        });
    };
    const auto keptPicture = [&] {
        HistoryStore *store = app.chat->history()->store();
        // The request has no reference picture: a kept one is the reply's.
        return store && app.chat->conversationId() != 0 && !store->keptPictures(app.chat->conversationId()).isEmpty();
    };
    double replyMs = -1, shownMs = -1, keptMs = -1;
    frames.setCounting(true);
    sent.start();
    app.chat->setText(QStringLiteral("一张很大的图片"));
    app.chat->handleSend();
    const bool done = Bench::spinUntil([&] {
        const double now = double(sent.nsecsElapsed()) / 1e6;
        if (replyMs < 0 && !app.chat->isLoading())
            replyMs = now;
        if (shownMs < 0 && shownPicture())
            shownMs = now;
        if (keptMs < 0 && replyMs >= 0 && keptPicture())
            keptMs = now;
        return shownMs >= 0 && keptMs >= 0;
    }, 120'000);
    // The frame that shows the picture is the last one counted.
    Bench::untilNextFrame(app.window, clock);
    frames.setCounting(false);
    QObject::disconnect(noteFrame);
    if (!done) {
        print(QStringLiteral("the picture did not arrive: loading %1, shown %2, kept %3")
                  .arg(app.chat->isLoading()).arg(shownMs).arg(keptMs));
        return 1;
    }
    for (const auto &gap : slow)
        print(QStringLiteral("  gap %1 ms at %2 ms").arg(gap.first, 0, 'f', 1).arg(gap.second, 0, 'f', 1));
    std::printf("arrive %lld %lld %d %lld %.1f %.1f %.1f\n", static_cast<long long>(idleGap),
                static_cast<long long>(frames.maxGap()), frames.gapsOver(kArriveGapGoalMs),
                static_cast<long long>(frames.frames()), replyMs, shownMs, keptMs);
    std::fflush(stdout);
    app.close();
    Bench::stopRelay(relay);
    return 0;
}

// ------------------------------------------------------------------ parent

QProcessEnvironment childEnvironment(const QString &dataDir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("OPENAI_API_KEY"), QStringLiteral("bench-key-not-secret"));
    env.insert(QStringLiteral("QYV_DATA_DIR"), dataDir);
    return env;
}

// The X server this program draws on, when it can be found: a process whose
// command line names the display.
qint64 findXServer()
{
    const QString display = qEnvironmentVariable("DISPLAY");
    if (display.isEmpty())
        return -1;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        bool number = false;
        const qint64 value = pid.toLongLong(&number);
        if (!number)
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> args = cmdline.readAll().split('\0');
        if (!args.isEmpty() && args.first().endsWith("Xvfb") && args.contains(display.toUtf8()))
            return value;
    }
    return -1;
}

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
    while (!out.contains("shown\n")) {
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
    const double ownBefore = Bench::processCpuMs(child.processId());
    const double xBefore = xServer > 0 ? Bench::processCpuMs(xServer) : -1;
    Bench::spin(windowMs);
    const double ownAfter = Bench::processCpuMs(child.processId());
    const double xAfter = xServer > 0 ? Bench::processCpuMs(xServer) : -1;
    child.kill();
    child.waitForFinished();
    CpuFigures figures;
    figures.ownMs = ownAfter - ownBefore;
    if (xServer > 0)
        figures.xMs = xAfter - xBefore;
    return figures;
}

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
        const auto app = cpuOf(QCoreApplication::applicationFilePath(), {QStringLiteral("--window"), QStringLiteral("--send")},
                               dataDir, kBusyWindowMs, xServer);
        const auto minimal = cpuOf(QStringLiteral(QYV_MINIMAL_PATH), {QStringLiteral("--busy")}, dataDir, kBusyWindowMs, xServer);
        // Idle: once the composer's caret has come to rest (10 s without
        // typing), as in a window left alone.
        const auto idle = cpuOf(QCoreApplication::applicationFilePath(), {QStringLiteral("--window")}, dataDir,
                                kIdleWindowMs, xServer, kCaretRestMs + 1000);
        const auto minimalQuiet = cpuOf(QStringLiteral(QYV_MINIMAL_PATH), {}, dataDir, kIdleWindowMs, xServer);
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
    const double ratio = Bench::median(appBusy) / Bench::median(minimalBusy);
    print(QStringLiteral("  request in flight   app %1 cores   minimal window with a BusyIndicator %2 cores   ratio %3"
                         "   goal <= %4 -> %5")
              .arg(cores(Bench::median(appBusy), kBusyWindowMs), cores(Bench::median(minimalBusy), kBusyWindowMs))
              .arg(ratio, 0, 'f', 2).arg(kBusyGoal)
              .arg(ratio <= kBusyGoal ? QStringLiteral("met") : QStringLiteral("NOT met")));
    if (xServer > 0)
        print(QStringLiteral("                      X server meanwhile: %1 cores (app) / %2 cores (minimal)")
                  .arg(cores(Bench::median(appBusyX), kBusyWindowMs), cores(Bench::median(minimalBusyX), kBusyWindowMs)));
    const double idleShare = Bench::median(appIdle) / kIdleWindowMs;
    print(QStringLiteral("  idle                app %1 cores   minimal window %2 cores   goal < %3 -> %4")
              .arg(cores(Bench::median(appIdle), kIdleWindowMs), cores(Bench::median(minimalIdle), kIdleWindowMs))
              .arg(kIdleGoalShare)
              .arg(idleShare < kIdleGoalShare ? QStringLiteral("met") : QStringLiteral("NOT met")));
    if (xServer > 0)
        print(QStringLiteral("                      X server meanwhile: %1 cores (app)").arg(cores(Bench::median(appIdleX), kIdleWindowMs)));
    return true;
}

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
    while (!out.contains('\n')) {
        if (!child.waitForReadyRead(30000))
            break;
        out += child.readAllStandardOutput();
    }
    const double wall = double(clock.nsecsElapsed()) / 1e6;
    if (!child.waitForFinished(10000))
        child.kill();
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

// Runs this program again as a child with the arguments, in a data folder of
// its own, and returns the words of its output line that begins with tag; or
// nothing, saying why, when it prints none.
std::optional<QList<QByteArray>> childFigures(const QString &label, const QStringList &arguments,
                                              const QByteArray &tag, int timeoutMs)
{
    QTemporaryDir data;
    QProcess child;
    child.setProcessEnvironment(childEnvironment(data.path()));
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    child.waitForFinished(timeoutMs);
    const QByteArray out = child.readAllStandardOutput();
    const qsizetype at = out.indexOf(tag);
    if (at < 0) {
        print(QStringLiteral("  %1: no figures: %2 %3")
                  .arg(label, QString::fromUtf8(out), QString::fromUtf8(child.readAllStandardError().left(800))));
        return std::nullopt;
    }
    if (qEnvironmentVariableIsSet("BENCH_VERBOSE"))
        print(QString::fromUtf8(out.left(at)).trimmed());
    return out.mid(at, out.indexOf('\n', at) - at).split(' ');
}

bool runScrollChild(const QString &label, const QString &mode)
{
    const std::optional<QList<QByteArray>> figures = childFigures(label, {mode}, "scroll ", 900'000);
    if (!figures)
        return false;
    const QList<QByteArray> &f = *figures;
    const qint64 gap1 = f.value(1).toLongLong(), gap2 = f.value(3).toLongLong();
    const int slow1 = f.value(2).toInt(), slow2 = f.value(4).toInt();
    const double rss1 = f.value(5).toDouble(), rss2 = f.value(6).toDouble();
    const double growth = (rss2 - rss1) / rss1;
    const qint64 wheelGap = f.value(12).toLongLong();
    const bool gapsMet = std::max({gap1, gap2, wheelGap}) < kFrameGapGoalMs;
    const bool memoryMet = growth <= kScrollMemoryGoal;
    print(QStringLiteral("  %1: pass 1 %2 ms, longest frame gap %3 ms (%4 of 33 ms or more); pass 2 %5 ms, longest %6 ms"
                         " (%7), median gap %8 ms; at most %9 message views alive")
              .arg(label).arg(f.value(9).toDouble(), 0, 'f', 0).arg(gap1).arg(slow1)
              .arg(f.value(10).toDouble(), 0, 'f', 0).arg(gap2).arg(slow2).arg(f.value(11).toDouble(), 0, 'f', 1)
              .arg(f.value(7).toInt()));
    print(QStringLiteral("      first, at the wheel's pace (%1 px every 16 ms for %2 s up from the end): longest frame gap"
                         " %3 ms (%4 of 33 ms or more)")
              .arg(kWheelStepPx).arg(kWheelMs / 1000).arg(wheelGap).arg(f.value(13).toInt()));
    print(QStringLiteral("      between swaps, as the drawing thread presents them: longest %1 ms at the wheel's pace,"
                         " %2 ms in pass 1, %3 ms in pass 2")
              .arg(f.value(14).toLongLong()).arg(f.value(15).toLongLong()).arg(f.value(16).toLongLong()));
    print(QStringLiteral("      frame gaps under %1 ms -> %2; resident memory after pass 1 %3 MiB, after pass 2 %4 MiB"
                         " (%5%6 %), goal within %7 % -> %8")
              .arg(kFrameGapGoalMs).arg(gapsMet ? QStringLiteral("met") : QStringLiteral("NOT met"))
              .arg(rss1 / 1024, 0, 'f', 1).arg(rss2 / 1024, 0, 'f', 1).arg(growth >= 0 ? QStringLiteral("+") : QString())
              .arg(growth * 100, 0, 'f', 1).arg(kScrollMemoryGoal * 100)
              .arg(memoryMet ? QStringLiteral("met") : QStringLiteral("NOT met")));
    return true;
}

// The same machine's floor: the minimal window asked for a frame every
// 16 ms over 10 s.
void printReferenceGaps()
{
    QTemporaryDir data;
    QProcess child;
    QProcessEnvironment env = childEnvironment(data.path());
    env.insert(QStringLiteral("QYV_REPORT_FRAME_GAPS"), QStringLiteral("10000"));
    child.setProcessEnvironment(env);
    child.start(QStringLiteral(QYV_MINIMAL_PATH), {});
    child.waitForFinished(60'000);
    const QByteArray out = child.readAllStandardOutput();
    const qsizetype at = out.indexOf("gaps ");
    if (at < 0) {
        print(QStringLiteral("  reference: the minimal window gave no figures"));
        return;
    }
    const QList<QByteArray> f = out.mid(at, out.indexOf('\n', at) - at).split(' ');
    print(QStringLiteral("  reference: the minimal window asked for a frame every 16 ms, 10 s: longest frame gap %1 ms,"
                         " %2 of 33 ms or more in %3 frames")
              .arg(f.value(1).toInt()).arg(f.value(2).toInt()).arg(f.value(3).toInt()));
}

bool runScroll()
{
    print(QStringLiteral("== 3. Long conversations: %1 messages with %1 pictures, scrolled end -> start -> end twice,"
                         " %2 px every 16 ms").arg(kMessages).arg(kScrollStepPx));
    printReferenceGaps();
    const bool live = runScrollChild(QStringLiteral("from the relay"), QStringLiteral("--conversation"));
    const bool restored = runScrollChild(QStringLiteral("restored from the history"), QStringLiteral("--restored"));
    const bool restoredInline = runScrollChild(QStringLiteral("restored, pictures that came inline"),
                                               QStringLiteral("--restored-inline"));
    return live && restored && restoredInline;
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
            const std::optional<QList<QByteArray>> figures
                = childFigures(shape, {QStringLiteral("--arrive"), shape}, "arrive ", 300'000);
            if (!figures) {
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
        if (gaps.isEmpty())
            continue;
        const double worst = *std::max_element(gaps.cbegin(), gaps.cend());
        met = met && worst <= kArriveGapGoalMs;
        print(QStringLiteral("  %1: longest frame gap median %2 ms, worst %3 ms; idle median %4 ms -> %5")
                  .arg(shape).arg(Bench::median(gaps), 0, 'f', 0).arg(worst, 0, 'f', 0)
                  .arg(Bench::median(idleGaps), 0, 'f', 0)
                  .arg(worst <= kArriveGapGoalMs ? QStringLiteral("met (at most 100 ms)")
                                                 : QStringLiteral("NOT met (goal: at most 100 ms)")));
    }
    return ok;
}

} // namespace

int main(int argc, char *argv[])
{
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (mode == "--window")
        return runWindowChild(argc, argv, argc > 2 && QByteArray(argv[2]) == "--send");
    if (mode == "--conversation")
        return runConversationChild(argc, argv);
    if (mode == "--restored" || mode == "--restored-inline")
        return runRestoredChild(argc, argv, mode == "--restored-inline");
    if (mode == "--arrive" && argc > 2)
        return runArriveChild(argc, argv, QString::fromLocal8Bit(argv[2]));

    QCoreApplication app(argc, argv);
    const QStringList only = qEnvironmentVariable("BENCH_ONLY").split(QLatin1Char(','), Qt::SkipEmptyParts);
    const auto wanted = [&](const char *part) { return only.isEmpty() || only.contains(QLatin1String(part)); };
    print(QStringLiteral("chat screen bench on %1 (platform %2)")
              .arg(qEnvironmentVariable("DISPLAY", QStringLiteral("no display")),
                   qEnvironmentVariable("QT_QPA_PLATFORM", QStringLiteral("default"))));
    QTemporaryDir data;
    bool ok = true;
    if (wanted("cpu"))
        ok = runCpu(data.path()) && ok;
    if (wanted("start"))
        ok = runStart(data.path()) && ok;
    if (wanted("scroll"))
        ok = runScroll() && ok;
    if (wanted("arrive"))
        ok = runArrive() && ok;
    else if (only.contains(QLatin1String("floor")))
        printReferenceGaps();
    return ok ? 0 : 1;
}
