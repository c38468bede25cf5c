// Figures for the history with a long past: 1,000 conversations holding
// 20,000 messages and 5,000 kept pictures (one conversation of 300
// messages among them).
//
//  1. Filling it through the store, as the app records (one write each).
//  2. The chat screen over it, each in a child process, against the same
//     screen over an empty history: the history drawer's first rows (from
//     open() to the first frame that shows rows), a 300-message
//     conversation restored (from the call to its first frame), and resident
//     memory once the screen has opened its history.
//
// Run it under Xvfb (xvfb-run -a -s "-screen 0 1280x900x24") or with
// QT_QPA_PLATFORM=offscreen; the children inherit the platform.

#include "app_setup.h"
#include "bench_screen.h"
#include "bench_support.h"
#include "bench_app_window.h"
#include "chat_screen_parts.h"
#include "chat_screen_state.h"
#include "history_store.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <time.h>

#include <algorithm>
#include <memory>

Q_IMPORT_QML_PLUGIN(Qyv_ConversationPlugin)
Q_IMPORT_QML_PLUGIN(Qyv_UiPlugin)
Q_IMPORT_QML_PLUGIN(Qyv_UpdatePlugin)

namespace {

constexpr int kConversations = 1000;
constexpr int kMessages = 20000;
constexpr int kPictures = 5000;
constexpr int kLongConversation = 300;
constexpr double kDrawerGoalMs = 100;
constexpr double kRestoreGoalMs = 150;
constexpr double kMemoryGoal = 1.10;
constexpr int kRuns = 3;

void say(const QString &line)
{
    Bench::print(line);
}

// Processor time this thread has used, in ms.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// A small PNG-signed body, different for each seed.
QByteArray pictureBytes(int seed)
{
    QByteArray bytes("\x89PNG\r\n\x1a\n", 8);
    bytes.append(QCryptographicHash::hash(QByteArray::number(seed), QCryptographicHash::Sha256));
    bytes.append(QByteArray(12 * 1024, char(seed % 251)));
    return bytes;
}

// 1000 conversations; the first has 300 messages, the others share the rest.
// Every fourth bot message carries a picture, kept as the app keeps it.
int fill(const QString &folder)
{
    HistoryStore store(folder);
    if (store.open() == HistoryStore::OpenStatus::Unavailable) {
        say(QStringLiteral("cannot open %1: %2").arg(folder, store.openError()));
        return 1;
    }
    QElapsedTimer clock;
    clock.start();
    int messages = 0;
    int pictures = 0;
    const QStringList ratios = ImageGenerationOptions::supportedAspectRatios();
    for (int c = 0; c < kConversations; ++c) {
        const int count = c == 0 ? kLongConversation
                                 : (kMessages - kLongConversation) / (kConversations - 1)
                + (c <= (kMessages - kLongConversation) % (kConversations - 1) ? 1 : 0);
        const qint64 id = store.createConversation(QStringLiteral("第 %1 次：电影感海边日落、暖色调、超细节，画面 %1").arg(c));
        for (int m = 0; m < count; ++m) {
            const ImageGenerationOptions options(ratios.at((c + m) % ratios.size()));
            if (m % 2 == 0) {
                store.appendMessage(id, ChatMessage(QStringLiteral("描述 %1 / %2：一只猫坐在窗台上看雨").arg(c).arg(m),
                                                    Role::User, options));
            } else if (pictures < kPictures && ((m / 2) % 2 == 0 || c == 0)) {
                const QString url = QStringLiteral("https://relay.invalid/images/%1.png").arg(pictures);
                store.appendMessage(id, ChatMessage(QStringLiteral("图片已生成。"), Role::Bot, options,
                                                    {std::make_shared<GeneratedImageAsset>(
                                                        url, QStringLiteral("%1.png").arg(pictures),
                                                        QStringLiteral("image/png"))}));
                store.keepPicture(url, pictureBytes(pictures), QStringLiteral("image/png"));
                ++pictures;
            } else {
                store.appendMessage(id, ChatMessage(QStringLiteral("好的，这是回复 %1。").arg(m), Role::Bot, options));
            }
            ++messages;
        }
    }
    say(QStringLiteral("  filled %1 conversations, %2 messages, %3 pictures in %4 s")
            .arg(kConversations).arg(messages).arg(pictures).arg(double(clock.elapsed()) / 1000, 0, 'f', 1));
    say(QStringLiteral("  database %1 MiB, pictures %2")
            .arg(double(QFileInfo(store.databasePath()).size()
                        + QFileInfo(store.databasePath() + QStringLiteral("-wal")).size()) / Bench::kMiB, 0, 'f', 1)
            .arg(QDir(store.picturesFolder()).entryList(QDir::Files).size()));
    return 0;
}

// The screen over the history in QYV_DATA_DIR: prints
// "screen <drawer ms> <restore ms> <rss kB> <rows>".
int runScreen(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    AppSetup::configureApplication(app);
    // The screen's state, history and client, made as the app makes them.
    Bench::ScreenWindow shown;
    if (QString error; !Bench::openScreenWindow(shown, 960, 820, &error)) {
        say(QStringLiteral("cannot load the screen: %1").arg(error));
        return 1;
    }
    std::unique_ptr<QQuickWindow> &window = shown.window;
    QQuickItem *screen = shown.screen;
    ChatScreenState *state = shown.chat();
    // The history opens after the first frame, as the root window does it.
    QElapsedTimer sinceShown;
    sinceShown.start();
    Bench::untilNextFrame(window.get(), sinceShown);
    QMetaObject::invokeMethod(screen, "afterFirstFrame");
    for (int i = 0; i < 500 && !state->history()->isOpen(); ++i)
        Bench::spin(10);
    Bench::spin(300);
    const qint64 rss = Bench::statusKiB("VmRSS");

    // What the title bar's history button does; the drawer is made on its
    // first opening, and that is counted.
    QElapsedTimer clock;
    clock.start();
    QMetaObject::invokeMethod(screen, "openHistory");
    auto *drawer = screen->findChild<QObject *>(QStringLiteral("historyDrawer"));
    double drawerMs = -1;
    for (int frame = 0; frame < 20; ++frame) {
        const double at = Bench::untilNextFrame(window.get(), clock);
        // The drawer's items live in the window's overlay, not under the
        // screen; the object tree still finds them.
        auto *list = screen->findChild<QQuickItem *>(QStringLiteral("historyList"));
        if (list && list->property("count").toInt() > 0 && Bench::findNamed(list, QStringLiteral("historyRow"))) {
            drawerMs = at;
            break;
        }
    }
    const int rows = state->history()->conversations()->count();
    Bench::spin(400);
    QMetaObject::invokeMethod(drawer, "close");
    Bench::spin(400);

    double restoreMs = -1;
    // The drawer holds its first page only: the longest is looked up in the
    // whole list.
    const QList<ConversationSummary> summaries = state->history()->store()->conversations();
    const auto longest = std::max_element(summaries.cbegin(), summaries.cend(),
                                          [](const auto &a, const auto &b) { return a.messageCount < b.messageCount; });
    if (longest != summaries.cend()) {
        clock.restart();
        state->openConversation(longest->id);
        restoreMs = Bench::untilNextFrame(window.get(), clock);
        if (state->messages()->count() != longest->messageCount)
            restoreMs = -1;
    }
    std::printf("screen %.1f %.1f %lld %d\n", drawerMs, restoreMs, static_cast<long long>(rss), rows);
    std::fflush(stdout);
    return 0;
}

// `--gallery-scroll DIR` (a history `--gallery DIR` filled, under Xvfb): the
// real gallery grid over it, scrolled twice through its first 3,000
// pictures at a brisk wheel's pace (120 px a frame: the previews are made
// from the pictures on the first pass and read from the preview store on
// the second), then twice end to end a screen per frame (as a drag of its
// scroll bar does): the longest frame gap, the frames over 33 ms, and
// resident memory after each pass.
int runGalleryScroll(int argc, char *argv[])
{
    if (argc < 3) {
        say(QStringLiteral("usage: bench_history --gallery-scroll DIR"));
        return 2;
    }
    constexpr double kGapGoalMs = 33;
    constexpr double kWheelStepPx = 120;
    constexpr int kWheelPictures = 3000;
    qputenv("QYV_DATA_DIR", argv[2]);
    qputenv("OPENAI_API_KEY", "bench-key-not-secret");
    QGuiApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    AppSetup::configureApplication(app);
    // The screen's state, history and client, made as the app makes them.
    Bench::ScreenWindow shown;
    if (QString error; !Bench::openScreenWindow(shown, 1280, 860, &error)) {
        say(QStringLiteral("cannot load the screen: %1").arg(error));
        return 1;
    }
    std::unique_ptr<QQuickWindow> &window = shown.window;
    QQuickItem *screen = shown.screen;
    ChatScreenState *state = shown.chat();
    QElapsedTimer clock;
    clock.start();
    Bench::untilNextFrame(window.get(), clock);
    QMetaObject::invokeMethod(screen, "afterFirstFrame");
    for (int i = 0; i < 500 && !state->history()->isOpen(); ++i)
        Bench::spin(10);
    QMetaObject::invokeMethod(screen, "openGallery");
    QQuickItem *grid = nullptr;
    for (int i = 0; i < 500 && !(grid && grid->property("count").toInt() > 0); ++i) {
        grid = screen->findChild<QQuickItem *>(QStringLiteral("galleryGrid"));
        Bench::spin(10);
    }
    if (!grid) {
        say(QStringLiteral("the gallery's grid did not show"));
        return 1;
    }
    QObject *model = grid->property("model").value<QObject *>();
    Bench::spin(500);
    Bench::FrameClock frames(window.get());
    say(QStringLiteral("== Gallery grid over %1 pictures (%2 columns)")
            .arg(model->property("total").toInt())
            .arg(grid->property("columns").toInt()));
    bool ok = true;
    // One pass from the top: stepPx a frame (0: a screen) until the grid
    // shows the picture at `last` (-1: its end).
    const auto pass = [&](const QString &name, double stepPx, int last) {
        QMetaObject::invokeMethod(grid, "positionViewAtBeginning");
        Bench::spin(300);
        frames.reset();
        frames.setCounting(true);
        QElapsedTimer passClock;
        passClock.start();
        int steps = 0;
        QList<double> stepCpu;
        const double cellHeight = grid->property("cellHeight").toDouble();
        const int columns = std::max(1, grid->property("columns").toInt());
        for (;;) {
            const double height = grid->height();
            const double y = grid->property("contentY").toDouble();
            const double end = grid->property("contentHeight").toDouble() - height;
            const bool atEnd = y >= end - 1 && grid->property("count").toInt() >= model->property("total").toInt();
            if (atEnd || (last >= 0 && (y + height) / cellHeight * columns >= last))
                break;
            const double before = threadCpuMs();
            grid->setProperty("contentY", std::min(y + (stepPx > 0 ? stepPx : height), std::max(end, 0.0)));
            Bench::untilNextFrame(window.get(), clock);
            stepCpu.append(threadCpuMs() - before);
            ++steps;
        }
        frames.setCounting(false);
        Bench::spin(300);
        const qint64 rss = Bench::statusKiB("VmRSS");
        const bool met = frames.maxGap() <= kGapGoalMs;
        std::sort(stepCpu.begin(), stepCpu.end());
        say(QStringLiteral("  %1: %2 steps in %3 s, %4 frames; longest gap %5 ms (goal <= %6 ms) -> %7, %8 frames"
                           " over %6 ms; resident %9 MiB")
                .arg(name)
                .arg(steps)
                .arg(double(passClock.elapsed()) / 1000, 0, 'f', 1)
                .arg(frames.frames())
                .arg(frames.maxGap())
                .arg(kGapGoalMs)
                .arg(met ? QStringLiteral("met") : QStringLiteral("NOT met"))
                .arg(frames.gapsOver(kGapGoalMs))
                .arg(double(rss) / 1024, 0, 'f', 1));
        // What the window's thread itself spent on a step (its processor
        // time, which other programs on the machine do not lengthen).
        say(QStringLiteral("      the window's thread per step: median %1 ms, 99th %2 ms, longest %3 ms")
                .arg(Bench::median(stepCpu), 0, 'f', 1)
                .arg(stepCpu.isEmpty() ? 0 : stepCpu.at(int(stepCpu.size() * 0.99)), 0, 'f', 1)
                .arg(stepCpu.isEmpty() ? 0 : stepCpu.last(), 0, 'f', 1));
        ok &= met;
        return rss;
    };
    const auto flat = [&](const QString &what, qint64 first, qint64 second) {
        const double growth = double(second) / double(first);
        say(QStringLiteral("  %1: memory after the second pass %2 times the first (goal <= 1.05) -> %3")
                .arg(what)
                .arg(growth, 0, 'f', 3)
                .arg(growth <= 1.05 ? QStringLiteral("met") : QStringLiteral("NOT met")));
        ok &= growth <= 1.05;
    };
    // BENCH_ONLY=wheel or =drag runs only those passes.
    const QByteArray only = qgetenv("BENCH_ONLY");
    if (only.isEmpty() || only.contains("wheel")) {
        const QString wheel = QStringLiteral("the first %1 pictures at %2 px a frame").arg(kWheelPictures).arg(kWheelStepPx);
        const qint64 wheel1 = pass(wheel + QStringLiteral(", first pass"), kWheelStepPx, kWheelPictures);
        const qint64 wheel2 = pass(wheel + QStringLiteral(", again"), kWheelStepPx, kWheelPictures);
        flat(wheel, wheel1, wheel2);
    }
    if (only.isEmpty() || only.contains("drag")) {
        const QString drag = QStringLiteral("end to end, a screen a frame");
        // BENCH_DRAG_PICTURES=N stops these passes at the N-th picture.
        const int dragLast = qEnvironmentVariableIsSet("BENCH_DRAG_PICTURES")
            ? qEnvironmentVariableIntValue("BENCH_DRAG_PICTURES") : -1;
        const qint64 drag1 = pass(drag + QStringLiteral(", first pass"), 0, dragLast);
        const qint64 drag2 = pass(drag + QStringLiteral(", again"), 0, dragLast);
        flat(drag, drag1, drag2);
    }
    say(ok ? QStringLiteral("  frame gaps and memory: met") : QStringLiteral("  frame gaps or memory: NOT met"));
    return ok ? 0 : 1;
}

struct ScreenFigures {
    double drawerMs = -1;
    double restoreMs = -1;
    double rssKb = 0;
    int rows = 0;
};

std::optional<ScreenFigures> screenChild(const QString &folder)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QYV_DATA_DIR"), folder);
    env.insert(QStringLiteral("OPENAI_API_KEY"), QStringLiteral("bench-key-not-secret"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--screen")});
    child.waitForFinished(120000);
    const QByteArray out = child.readAllStandardOutput();
    const qsizetype at = out.indexOf("screen ");
    if (at < 0) {
        say(QStringLiteral("  child gave no figures: %1 %2")
                .arg(QString::fromUtf8(out), QString::fromUtf8(child.readAllStandardError().left(600))));
        return std::nullopt;
    }
    const QList<QByteArray> parts = out.mid(at, out.indexOf('\n', at) - at).split(' ');
    return ScreenFigures{parts.value(1).toDouble(), parts.value(2).toDouble(), parts.value(3).toDouble(),
                         parts.value(4).toInt()};
}

} // namespace

// The gallery at scale (history_gallery.cpp); in keep, when given, the
// history is kept (and filled only the first time).
int runGallery(const QString &keep);
int runExportNames();

int main(int argc, char *argv[])
{
    // `--gallery [DIR]`: the gallery over 100,000 pictures instead.
    if (argc > 1 && QByteArray(argv[1]) == "--gallery") {
        QGuiApplication app(argc, argv);
        return runGallery(argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString());
    }
    // `--export-names`: a folder export of many pictures of one name.
    if (argc > 1 && QByteArray(argv[1]) == "--export-names") {
        QCoreApplication app(argc, argv);
        return runExportNames();
    }
    if (argc > 1 && QByteArray(argv[1]) == "--screen")
        return runScreen(argc, argv);
    if (argc > 1 && QByteArray(argv[1]) == "--gallery-scroll")
        return runGalleryScroll(argc, argv);

    QCoreApplication app(argc, argv);
    // `--fill DIR`: only fill a history in DIR (to look at it, or run --screen over it).
    if (argc > 2 && QByteArray(argv[1]) == "--fill")
        return fill(QString::fromLocal8Bit(argv[2]));
    QTemporaryDir empty;
    QTemporaryDir full;
    say(QStringLiteral("== History: %1 conversations, %2 messages, %3 pictures").arg(kConversations).arg(kMessages).arg(kPictures));
    if (fill(full.path()) != 0)
        return 1;
    // The empty history exists, as after a first start.
    HistoryStore(empty.path()).open();

    QList<double> drawer, restore, rssFull, rssEmpty;
    int rows = 0;
    for (int run = 0; run < kRuns; ++run) {
        const auto withFull = screenChild(full.path());
        const auto withEmpty = screenChild(empty.path());
        if (!withFull || !withEmpty)
            return 1;
        drawer << withFull->drawerMs;
        restore << withFull->restoreMs;
        rssFull << withFull->rssKb;
        rssEmpty << withEmpty->rssKb;
        rows = withFull->rows;
    }
    const double memoryRatio = Bench::median(rssFull) / Bench::median(rssEmpty);
    say(QStringLiteral("  drawer first rows        %1 ms (%2 rows listed)   goal <= %3 ms -> %4")
            .arg(Bench::median(drawer), 0, 'f', 1).arg(rows).arg(kDrawerGoalMs)
            .arg(Bench::median(drawer) >= 0 && Bench::median(drawer) <= kDrawerGoalMs ? QStringLiteral("met") : QStringLiteral("NOT met")));
    say(QStringLiteral("  300-message conversation %1 ms                 goal <= %2 ms -> %3")
            .arg(Bench::median(restore), 0, 'f', 1).arg(kRestoreGoalMs)
            .arg(Bench::median(restore) >= 0 && Bench::median(restore) <= kRestoreGoalMs ? QStringLiteral("met") : QStringLiteral("NOT met")));
    say(QStringLiteral("  resident memory          full %1 MiB, empty %2 MiB, ratio %3   goal <= %4 -> %5")
            .arg(Bench::median(rssFull) / 1024, 0, 'f', 1).arg(Bench::median(rssEmpty) / 1024, 0, 'f', 1)
            .arg(memoryRatio, 0, 'f', 3).arg(kMemoryGoal)
            .arg(memoryRatio <= kMemoryGoal ? QStringLiteral("met") : QStringLiteral("NOT met")));
    return 0;
}
