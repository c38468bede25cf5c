// Figures for the chat screen, printed side by side in one run:
//
//  1. Start-up: time to the first frame and peak memory (VmHWM) of the app
//     against a minimal Qt Quick window with the Material style, each started
//     as a child process on the same platform plugin, several times (median).
//  2. A conversation of 300 messages with 300 generated pictures served by
//     qyv-relay: how many message views exist while scrolling, and resident
//     memory after the second pass through the list against the first.
//
// Run it under Xvfb (xvfb-run -a -s "-screen 0 1280x900x24") or with
// QT_QPA_PLATFORM=offscreen; the children inherit the platform.

#include "app_setup.h"
#include "chat_screen_state.h"
#include "chat_service.h"
#include "first_frame_report.h"
#include "process_memory.h"

#include <QCoroTask>
#include <QDir>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

Q_IMPORT_QML_PLUGIN(Qyv_ConversationPlugin)
Q_IMPORT_QML_PLUGIN(Qyv_UiPlugin)
Q_IMPORT_QML_PLUGIN(Qyv_UpdatePlugin)

namespace {

constexpr int kStartRuns = 5;
constexpr int kMessages = 300;
constexpr double kLimit = 1.5;

void say(const QString &line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct StartFigures {
    double wallMs = 0;   // from the start of the child to its report, measured here
    double ownMs = 0;    // what the child measured from its main()
    double peakKb = 0;
};

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

std::optional<StartFigures> runStartChild(const QString &program, const QStringList &arguments)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QYV_REPORT_FIRST_FRAME", "1");
    env.insert("OPENAI_API_KEY", "bench-key-not-secret");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer clock;
    clock.start();
    child.start(program, arguments);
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
        say(QStringLiteral("  child %1 gave no report: %2 / %3")
                .arg(program, QString::fromUtf8(out), QString::fromUtf8(child.readAllStandardError().left(400))));
        return std::nullopt;
    }
    return StartFigures{wall, parts.at(1).toDouble(), parts.at(3).toDouble()};
}

int runStartComparison()
{
    say(QStringLiteral("== Start-up: app against a minimal Material window (platform %1, %2 runs each, medians)")
            .arg(qEnvironmentVariable("QT_QPA_PLATFORM", QStringLiteral("default")))
            .arg(kStartRuns));
    QList<double> appWall, appOwn, appPeak, baseWall, baseOwn, basePeak;
    for (int run = 0; run < kStartRuns; ++run) {
        const auto app = runStartChild(QStringLiteral(QYV_APP_PATH), {});
        const auto base = runStartChild(QCoreApplication::applicationFilePath(), {QStringLiteral("--baseline")});
        if (!app || !base)
            return 1;
        appWall << app->wallMs;
        appOwn << app->ownMs;
        appPeak << app->peakKb;
        baseWall << base->wallMs;
        baseOwn << base->ownMs;
        basePeak << base->peakKb;
    }
    const double wallRatio = median(appWall) / median(baseWall);
    const double peakRatio = median(appPeak) / median(basePeak);
    say(QStringLiteral("  first frame (from spawn)  app %1 ms   baseline %2 ms   ratio %3")
            .arg(median(appWall), 0, 'f', 1).arg(median(baseWall), 0, 'f', 1).arg(wallRatio, 0, 'f', 2));
    say(QStringLiteral("  first frame (from main)   app %1 ms   baseline %2 ms   ratio %3")
            .arg(median(appOwn), 0, 'f', 1).arg(median(baseOwn), 0, 'f', 1)
            .arg(median(appOwn) / median(baseOwn), 0, 'f', 2));
    say(QStringLiteral("  peak memory (VmHWM)       app %1 MiB  baseline %2 MiB  ratio %3")
            .arg(median(appPeak) / 1024, 0, 'f', 1).arg(median(basePeak) / 1024, 0, 'f', 1)
            .arg(peakRatio, 0, 'f', 2));
    say(QStringLiteral("  target: each ratio at most %1 -> %2").arg(kLimit)
            .arg(wallRatio <= kLimit && peakRatio <= kLimit ? QStringLiteral("met") : QStringLiteral("NOT met")));
    return 0;
}

// The reference the app is measured against: a window with the Material
// style and one label, nothing else.
int runBaseline(int argc, char *argv[])
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    QGuiApplication app(argc, argv);
    AppSetup::configureApplication(app);
    QQmlApplicationEngine engine;
    FirstFrameReport::installIfRequested(engine, sinceStart);
    engine.loadData("import QtQuick\nimport QtQuick.Controls\nimport QtQuick.Controls.Material\n"
                    "ApplicationWindow { visible: true; width: 960; height: 820; title: 'baseline'\n"
                    "  Material.theme: Material.Light\n"
                    "  Label { anchors.centerIn: parent; text: 'Hello' } }");
    return app.exec();
}

void collectBubbles(QQuickItem *item, QList<QQuickItem *> &found)
{
    if (item->metaObject()->indexOfProperty("entryAnimated") >= 0)
        found.append(item);
    const QList<QQuickItem *> children = item->childItems();
    for (QQuickItem *child : children)
        collectBubbles(child, found);
}

void collectImages(QQuickItem *item, QList<QQuickItem *> &found)
{
    if (item->objectName() == QLatin1String("networkImage"))
        found.append(item);
    const QList<QQuickItem *> children = item->childItems();
    for (QQuickItem *child : children)
        collectImages(child, found);
}

QQuickItem *findNamed(QQuickItem *item, const QString &name)
{
    if (item->objectName() == name)
        return item;
    const QList<QQuickItem *> children = item->childItems();
    for (QQuickItem *child : children) {
        if (QQuickItem *found = findNamed(child, name))
            return found;
    }
    return nullptr;
}

struct PassFigures {
    int maxViews = 0;
    int picturesSeen = 0;
};

// Scrolls from the top to the end by half a screen at a time, waiting at each
// stop until the pictures in view have loaded (or a second has passed).
PassFigures scrollThrough(QQuickItem *list)
{
    PassFigures figures;
    const qreal top = list->property("originY").toReal() - list->property("topMargin").toReal();
    list->setProperty("contentY", top);
    spin(50);
    for (int step = 0; step < 10000; ++step) {
        QElapsedTimer waited;
        waited.start();
        QList<QQuickItem *> images;
        while (waited.elapsed() < 1000) {
            images.clear();
            collectImages(list, images);
            const bool loading = std::any_of(images.cbegin(), images.cend(),
                                             [](QQuickItem *image) { return image->property("status").toInt() == 2; });
            if (!loading)
                break;
            spin(10);
        }
        figures.picturesSeen += int(images.size());
        QList<QQuickItem *> bubbles;
        collectBubbles(list, bubbles);
        figures.maxViews = std::max(figures.maxViews, int(bubbles.size()));
        if (list->property("atYEnd").toBool())
            break;
        list->setProperty("contentY", list->property("contentY").toReal() + list->height() / 2);
        spin(16);
    }
    return figures;
}

int runConversation(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    AppSetup::configureApplication(app);
    // The screen records what it shows: into a history of its own.
    QTemporaryDir history;
    qputenv("QYV_DATA_DIR", history.path().toUtf8());

    QProcess relay;
    relay.start(QStringLiteral(QYV_RELAY_PATH), {QStringLiteral("--port"), QStringLiteral("0")});
    QByteArray first;
    while (!first.contains('\n') && relay.waitForReadyRead(10000))
        first += relay.readAllStandardOutput();
    const QByteArray prefix = "qyv-relay listening on ";
    if (!first.startsWith(prefix)) {
        say(QStringLiteral("qyv-relay did not start: %1").arg(QString::fromUtf8(first)));
        return 1;
    }
    const QString base = QString::fromUtf8(first.mid(prefix.size(), first.indexOf('\n') - prefix.size())).trimmed();
    qputenv("OPENAI_BASE_URL", base.toUtf8());
    qputenv("OPENAI_API_KEY", "bench-key-not-secret");

    say(QStringLiteral("== Conversation: %1 messages, %1 generated pictures from qyv-relay at %2").arg(kMessages).arg(base));
    QElapsedTimer clock;
    clock.start();
    OpenAIChatService service;
    QList<GeneratedImagePtr> pictures;
    const QStringList ratios = ImageGenerationOptions::supportedAspectRatios();
    for (int i = 0; i < kMessages; ++i) {
        const ImageGenerationOptions options(ratios.at(i % ratios.size()));
        const ChatResponse response = QCoro::waitFor(service.sendMessage(QStringLiteral("bench %1").arg(i), nullptr, options));
        if (response.images.isEmpty()) {
            say(QStringLiteral("the relay answered without a picture"));
            return 1;
        }
        pictures.append(response.images.first());
    }
    say(QStringLiteral("  %1 replies from the relay in %2 ms").arg(kMessages).arg(clock.elapsed()));

    QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)).removeRecursively();
    QQmlEngine engine;
    AppSetup::configureEngine(engine);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport QtQuick.Controls\nimport Qyv.Conversation\n"
                      "ApplicationWindow { visible: true; width: 960; height: 820\n"
                      "  ChatScreen { objectName: 'chatScreen'; anchors.fill: parent } }",
                      QUrl(QStringLiteral("qrc:/bench/Harness.qml")));
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(component.create()));
    if (!window) {
        say(QStringLiteral("cannot load the screen: %1").arg(component.errorString()));
        return 1;
    }
    spin(300);
    QQuickItem *screen = findNamed(window->contentItem(), QStringLiteral("chatScreen"));
    auto *state = screen->property("chat").value<ChatScreenState *>();
    for (int i = 0; i < kMessages; ++i) {
        const GeneratedImagePtr &picture = pictures.at(i);
        state->messages()->append(std::make_shared<ChatMessage>(
            QStringLiteral("第 %1 张：这是按所选比例生成的图片。").arg(i + 1), Role::Bot,
            ImageGenerationOptions(ratios.at(i % ratios.size())), QList<GeneratedImagePtr>{picture}));
    }
    spin(300);
    QQuickItem *list = findNamed(window->contentItem(), QStringLiteral("messageList"));
    const qint64 before = Platform::residentKb();

    clock.restart();
    const PassFigures pass1 = scrollThrough(list);
    spin(500);
    const qint64 afterFirst = Platform::residentKb();
    say(QStringLiteral("  pass 1: %1 ms, at most %2 message views alive of %3, %4 picture views met")
            .arg(clock.elapsed()).arg(pass1.maxViews).arg(kMessages).arg(pass1.picturesSeen));

    clock.restart();
    const PassFigures pass2 = scrollThrough(list);
    spin(500);
    const qint64 afterSecond = Platform::residentKb();
    say(QStringLiteral("  pass 2: %1 ms, at most %2 message views alive").arg(clock.elapsed()).arg(pass2.maxViews));

    const double ratio = double(afterSecond) / double(afterFirst);
    say(QStringLiteral("  resident memory: before %1 MiB, after pass 1 %2 MiB, after pass 2 %3 MiB, ratio %4")
            .arg(before / 1024.0, 0, 'f', 1).arg(afterFirst / 1024.0, 0, 'f', 1)
            .arg(afterSecond / 1024.0, 0, 'f', 1).arg(ratio, 0, 'f', 2));
    say(QStringLiteral("  target: views only near the viewport (%1 of %2), ratio at most %3 -> %4")
            .arg(pass1.maxViews).arg(kMessages).arg(kLimit)
            .arg(ratio <= kLimit && pass1.maxViews < kMessages / 4 ? QStringLiteral("met") : QStringLiteral("NOT met")));

    window.reset();
    relay.terminate();
    relay.waitForFinished(3000);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (mode == "--baseline")
        return runBaseline(argc, argv);
    if (mode == "--conversation")
        return runConversation(argc, argv);

    QCoreApplication app(argc, argv);
    const int start = runStartComparison();
    QProcess conversation;
    conversation.setProcessChannelMode(QProcess::ForwardedChannels);
    conversation.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--conversation")});
    conversation.waitForFinished(-1);
    return start != 0 ? start : conversation.exitCode();
}
