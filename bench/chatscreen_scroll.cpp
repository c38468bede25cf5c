// Part 3 of the chat screen bench: long conversations scrolled, from the relay
// and restored from the history, against the minimal window's frame gaps.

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

// Asks for the end again and again, because the end can move while views are being laid out and
// one jump may then fall short. Each round leaves 50 ms for events, and after 20 rounds, about a
// second, it gives up quietly. A list already at its end is left alone.
void settleOnEnd(QQuickItem *list)
{
    for (int i = 0; i < 20 && !list->property("atYEnd").toBool(); ++i) {
        QMetaObject::invokeMethod(list, "showEnd");
        Bench::spin(50);
    }
}

// What one scrollPass() measured, times in ms. maxViews is the highest count seen at a tick, so
// views that come and go between two ticks are missed.
struct PassFigures {
    double ms = 0;
    qint64 maxGap = 0;
    qint64 maxSwapGap = 0;
    int slowFrames = 0;
    qint64 frames = 0;
    double medianGap = 0;
    int maxViews = 0;
};

// Counts the item itself and everything below it. A message view is known by having an
// "entryAnimated" property, whatever its value, so renaming that property in the QML would turn
// the count into 0 without an error. Invisible child items are counted too.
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
    // The smallest contentY the list may take: an originY of -200 and a topMargin of 12 give -212.
    // Read anew on each call, because a list view can move its origin while it scrolls.
    const auto top = [list] { return list->property("originY").toReal() - list->property("topMargin").toReal(); };
    QElapsedTimer clock;
    clock.start();
    // BENCH_SLOW_GAPS=<ms> tells where each frame gap of at least that long
    // happened, to find what was being scrolled into view.
    if (const int slow = qEnvironmentVariableIntValue("BENCH_SLOW_GAPS"); slow > 0) {
        frames.setGapObserver([list, &clock, slow](qint64 gap) {
            // Goes to stderr, which keeps stdout for the "scroll" line the parent reads. The
            // monotonic time is the timer's start plus the elapsed time, 5,000,000 + 1,250 ms
            // giving 5001.250 s, so it can be matched with other logs on that clock.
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
    // The lambda holds this function's locals by reference. That works because the ticker fires
    // inside loop.exec() below, while they still exist.
    QObject::connect(&ticker, &QTimer::timeout, &loop, [&] {
        // Read back from the list rather than kept in a counter, so that a position the list has
        // corrected itself is the one the next step starts from.
        const qreal y = list->property("contentY").toReal();
        // The time limit applies on the way up only. At 32 px a tick, 8 s are about 500 ticks or
        // 16,000 px; a list whose top is reached sooner turns round and ends the pass at its end.
        if (direction < 0 && upwardMs > 0 && clock.elapsed() >= upwardMs) {
            loop.quit();
            return;
        }
        // Half a pixel of tolerance, since contentY is fractional and may not equal the top
        // exactly.
        if (direction < 0 && y <= top() + 0.5)
            direction = +1;
        // The direction has to be tested as well: a pass begins at the end, where atYEnd already
        // holds, and would otherwise stop at its first tick.
        if (direction > 0 && list->property("atYEnd").toBool()) {
            loop.quit();
            return;
        }
        // Asked for at each tick, as the list's estimate can change while it scrolls. If the call
        // fails, end stays at 0.
        double end = 0;
        QMetaObject::invokeMethod(list, "estimatedEnd", Q_RETURN_ARG(double, end));
        // Near the top, a y of 50 with a step of 120 gives -70, which is held at a top of -12; the
        // next tick then turns round. std::max keeps the upper bound from falling below the lower
        // one, for which std::clamp is undefined.
        list->setProperty("contentY", std::clamp(y + direction * stepPx, top(), std::max(top(), end)));
        figures.maxViews = std::max(figures.maxViews, countBubbles(list));
    });
    // A tick of 16 ms and the default step of 120 px make 7,500 px/s.
    ticker.start(16);
    // Ends a pass that never gets back to the end after ten minutes; its figures then cover the
    // part that was scrolled. With the loop as context the shot is dropped when the loop is gone,
    // so a normal pass leaves nothing behind.
    QTimer::singleShot(600'000, &loop, &QEventLoop::quit);
    loop.exec();
    frames.setCounting(false);
    figures.ms = double(clock.elapsed());
    figures.maxGap = frames.maxGap();
    figures.maxSwapGap = frames.maxSwapGap();
    // gapsOver() counts gaps above its limit, while the goal treats 33 ms itself as too long. The
    // limit of 32.999 counts a gap of 33 and leaves out one of 32.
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
    // Without the list no "scroll" line is printed, and the parent then reports that this child
    // gave no figures.
    if (!list) {
        print(QStringLiteral("no message list"));
        return 1;
    }
    Bench::spin(300);
    settleOnEnd(list);
    Bench::spin(500);
    // Runs before the full passes, so that it meets the pictures before those passes have brought
    // them into view.
    const PassFigures wheel = scrollPass(app.window, list, kWheelStepPx, kWheelMs);
    Bench::spin(300);
    // The wheel's pass stops somewhere above the end, so the list has to be brought back. No such
    // step is needed between the two full passes, as the first one finishes at the end.
    settleOnEnd(list);
    Bench::spin(500);
    const PassFigures first = scrollPass(app.window, list);
    Bench::spin(500);
    // Both memory readings are taken half a second after a full pass, with the list back at its
    // end. The difference is therefore what a second trip over the same messages added, not the
    // cost of loading them once.
    const qint64 afterFirst = Platform::residentKb();
    const PassFigures second = scrollPass(app.window, list);
    Bench::spin(500);
    const qint64 afterSecond = Platform::residentKb();
    // Sixteen figures after the tag, read by position in runScrollChild(); the frame count, word
    // 8, is not read there. New figures belong at the end, or the indexes there must move as well.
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
    // Set before the service and the window exist, so that what reads the variable later gets this
    // relay.
    qputenv("OPENAI_BASE_URL", base.toUtf8());

    OpenAIChatService service(std::make_shared<EnvGenerationSettings>());
    QList<GeneratedImagePtr> pictures;
    const QStringList ratios = ImageGenerationOptions::supportedAspectRatios();
    // All replies are fetched before the window opens, which keeps the requests out of the
    // scrolling figures.
    for (int i = 0; i < kMessages; ++i) {
        const ImageGenerationOptions options(ratios.at(i % ratios.size()));
        auto task = service.sendMessage(QStringLiteral("bench %1").arg(i), {}, options);
        // Runs an event loop until the reply is in, so the requests go out one after another.
        const ChatResponse response = QCoro::waitFor(std::move(task));
        // Checked before first() below, which must not be called on an empty list. It also makes
        // sure that each round adds one picture, so pictures.at(i) exists for each message.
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
        // Appended straight to the conversation, without sending anything. The ratio follows the
        // same i % size rule as the request, so each picture sits in a message with the ratio it
        // was asked for.
        app.chat->messages()->append(std::make_shared<ChatMessage>(
            QStringLiteral("第 %1 张：这是按所选比例生成的图片。").arg(i + 1), Role::Bot,
            ImageGenerationOptions(ratios.at(i % ratios.size())), QList<GeneratedImagePtr>{pictures.at(i)}));
    }
    // The relay keeps running until the window is closed, so a picture fetched during the
    // scrolling still finds its server.
    const int result = scrollAndReport(app);
    app.close();
    Bench::stopRelay(relay);
    return result;
}

// A picture of the given size with a little drawing in it, as PNG bytes.
QByteArray pictureBytes(int index, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    // Steps of 37 degrees repeat only after 360 pictures, as 37 and 360 share no factor, so the
    // 300 pictures all have different hues. Index 10 gives 370 % 360 = 10.
    image.fill(QColor::fromHsv((index * 37) % 360, 120, 230));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor::fromHsv((index * 37 + 180) % 360, 200, 200));
    // Half the picture's size, starting a quarter in, so the ellipse is centred: for 1024 x 1024
    // it starts at 256 and is 512 wide.
    painter.drawEllipse(QRect(QPoint(size.width() / 4, size.height() / 4), size / 2));
    // Drawing has to be finished before the image is saved.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The format is named because a buffer has no file name to take it from.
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
        // The store lives in this block alone, so it is gone before the window below opens its own
        // history.
        HistoryStore store(qEnvironmentVariable("QYV_DATA_DIR"));
        if (store.open() == HistoryStore::OpenStatus::Unavailable) {
            print(QStringLiteral("cannot open the history: %1").arg(store.openError()));
            return 1;
        }
        id = store.createConversation(QStringLiteral("一段很长的对话"));
        const QStringList ratios = ImageGenerationOptions::supportedAspectRatios();
        for (int i = 0; i < kMessages; ++i) {
            const ImageGenerationOptions options(ratios.at(i % ratios.size()));
            // Five heights in turn, in whole pixels: 614, 819, 1024, 1228 and 1433. Multiplying
            // before dividing matters, since 3 / 5 on its own would be 0.
            const QSize size = QSize(1024, 1024 * (3 + i % 5) / 5);
            const QString text = QStringLiteral("第 %1 张：这是按所选比例生成的图片。").arg(i + 1);
            const QString name = QStringLiteral("%1.png").arg(i);
            if (inlinePictures) {
                // The bytes go in with the message itself, so no keepPicture() call follows here.
                // The address is the bare head of a data URL and is the same for each message.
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
            // Uses the same address as the message above. The address ties the kept bytes to their
            // message, so the two calls must agree, and it has to differ from message to message.
            store.keepPicture(url, pictureBytes(i, size), QStringLiteral("image/png"));
        }
    }
    AppWindow app;
    if (!openAppWindow(app, QStringLiteral("http://127.0.0.1:9")))
        return 1;
    // The history may open only after the window is up, so the conversation is not asked for until
    // it has.
    if (!Bench::spinUntil([&] { return app.chat->history()->isOpen(); }, 10'000)) {
        print(QStringLiteral("the history did not open"));
        return 1;
    }
    app.chat->openConversation(id);
    // A conversation that came back short would scroll faster and use less memory, and its figures
    // would look better than they are.
    if (app.chat->messages()->count() != kMessages) {
        print(QStringLiteral("the conversation came back with %1 messages").arg(app.chat->messages()->count()));
        return 1;
    }
    return scrollAndReport(app);
}

bool runScrollChild(const QString &label, const QString &mode)
{
    // 900 s for the whole child, including filling the conversation and its three passes.
    const std::optional<QList<QByteArray>> figures = childFigures(label, {mode}, "scroll ", 900'000);
    if (!figures)
        return false;
    const QList<QByteArray> &f = *figures;
    const qint64 gap1 = f.value(1).toLongLong(), gap2 = f.value(3).toLongLong();
    const int slow1 = f.value(2).toInt(), slow2 = f.value(4).toInt();
    const double rss1 = f.value(5).toDouble(), rss2 = f.value(6).toDouble();
    // Growth relative to the first reading: 400,000 KiB and then 410,000 KiB make 0.025, within
    // the 5 % allowed. A fall in memory counts as met.
    const double growth = (rss2 - rss1) / rss1;
    const qint64 wheelGap = f.value(12).toLongLong();
    // The longest gap of the three passes decides, and 33 ms itself is too long, in line with the
    // slow frame counts.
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
    // For information only: the gaps between swaps take no part in the goal.
    print(QStringLiteral("      between swaps, as the drawing thread presents them: longest %1 ms at the wheel's pace,"
                         " %2 ms in pass 1, %3 ms in pass 2")
              .arg(f.value(14).toLongLong()).arg(f.value(15).toLongLong()).arg(f.value(16).toLongLong()));
    // The plus sign is added by hand, as a formatted number carries only its minus. Dividing by
    // 1024 turns KiB into MiB.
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
    // Declared before the child, so the folder is removed only after the child's QProcess has been
    // destroyed.
    QTemporaryDir data;
    QProcess child;
    QProcessEnvironment env = childEnvironment(data.path());
    env.insert(QStringLiteral("QYV_REPORT_FRAME_GAPS"), QStringLiteral("10000"));
    child.setProcessEnvironment(env);
    child.start(QStringLiteral(QYV_MINIMAL_PATH), {});
    child.waitForFinished(60'000);
    const QByteArray out = child.readAllStandardOutput();
    // The tag is looked for anywhere in the output, as other lines may come before it.
    const qsizetype at = out.indexOf("gaps ");
    if (at < 0) {
        print(QStringLiteral("  reference: the minimal window gave no figures"));
        return;
    }
    // Cut at the end of the line, so that later output does not stick to the last figure. Word 1
    // is the longest gap, word 2 the slow frames and word 3 the frames.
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
    // Each result is stored before they are combined: with the calls inside the && a failure of
    // the first would keep the other two from running.
    const bool live = runScrollChild(QStringLiteral("from the relay"), QStringLiteral("--conversation"));
    const bool restored = runScrollChild(QStringLiteral("restored from the history"), QStringLiteral("--restored"));
    const bool restoredInline = runScrollChild(QStringLiteral("restored, pictures that came inline"),
                                               QStringLiteral("--restored-inline"));
    return live && restored && restoredInline;
}

} // namespace ChatScreenBench
