#include "app_setup.h"
#include "chat_screen_parts.h"
#include "chat_screen_state.h"
#include "loopback_server.h"
#include "update_controller.h"
#include "warning_recorder.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlPropertyMap>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cmath>
#include <memory>

Q_IMPORT_QML_PLUGIN(Qyv_AppPlugin)
Q_IMPORT_QML_PLUGIN(Qyv_ConversationPlugin)
Q_IMPORT_QML_PLUGIN(Qyv_UiPlugin)
Q_IMPORT_QML_PLUGIN(Qyv_UpdatePlugin)

using TestSupport::LoopbackServer;
using TestSupport::RecordedRequest;
using TestSupport::Reply;
using TestSupport::WarningRecorder;

namespace {

// WCAG relative luminance and contrast ratio.
double luminance(const QColor &colour)
{
    const auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
}

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

bool isShown(QQuickItem *item)
{
    for (QQuickItem *it = item; it; it = it->parentItem()) {
        if (!it->isVisible() || it->opacity() <= 0)
            return false;
    }
    return true;
}

void collect(QQuickItem *item, QList<QQuickItem *> &all)
{
    all.append(item);
    const QList<QQuickItem *> children = item->childItems();
    for (QQuickItem *child : children)
        collect(child, all);
}

// The items drawn under `root`, by the visual tree (popups sit in the
// window's overlay, not under the item that opened them).
QList<QQuickItem *> itemsUnder(QQuickItem *root)
{
    QList<QQuickItem *> all;
    collect(root, all);
    return all;
}

// The shown text item, popups included, that reads `text`.
QQuickItem *visibleText(QQuickWindow *window, const QString &text)
{
    const QList<QQuickItem *> all = itemsUnder(window->contentItem());
    for (QQuickItem *item : all) {
        if (item->inherits("QQuickText") && item->property("text").toString() == text && isShown(item))
            return item;
    }
    return nullptr;
}

} // namespace

// The root window as main loads it: the chat screen, and the update check
// with its dialogs and the history once the first frame is out.
class TestMainWindow : public QObject
{
    Q_OBJECT

private:
    // The program's root window, loaded as main loads it; null when it does
    // not load.
    static QQuickWindow *loadMainWindow(QQmlApplicationEngine &engine, ChatScreenParts &chat,
                                        UpdateController &updates)
    {
        AppSetup::configureEngine(engine);
        AppSetup::loadMainWindow(engine, chat, &updates);
        if (engine.rootObjects().size() != 1)
            return nullptr;
        return qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init() { WarningRecorder::start(); }
    void cleanup()
    {
        // The window prints nothing from start to close.
        const QStringList warnings = WarningRecorder::stop();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
    }

    // The check starts after the first frame; the dialogs are made only
    // when the controller first asks for one, and that first request is
    // shown (the offer of a newer version opens).
    void updateCheckAndDialogsAfterTheFirstFrame_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("manifest");
        QTest::addRow("no manifest") << 404 << QByteArray("none");
        QTest::addRow("older version") << 200 << QByteArray("{\"version\":\"0.0.1\"}");
        QTest::addRow("newer version") << 200 << QByteArray("{\"version\":\"99.0.0\",\"releaseNotes\":\"新功能\"}");
    }
    void updateCheckAndDialogsAfterTheFirstFrame()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, manifest);
        LoopbackServer server;
        server.route("/manifest.json", [status, manifest](const RecordedRequest &) {
            return status == 200 ? Reply::json(200, manifest) : Reply::text(status, manifest);
        });
        UpdateSettings settings;
        settings.manifestUrl = server.url("/manifest.json");
        UpdateController updates{UpdateService(settings)};
        // The check waits a moment after the first frame; not seconds here.
        updates.setStartCheckDelay(std::chrono::milliseconds(100));
        ChatScreenParts chatParts;

        auto engine = std::make_unique<QQmlApplicationEngine>();
        QQuickWindow *window = loadMainWindow(*engine, chatParts, updates);
        QVERIFY(window);
        // Nothing of the update exists before the first frame.
        QVERIFY(!window->findChild<QObject *>(QStringLiteral("updateDialogs")));
        QCOMPARE(server.requestCount(), 0);
        // Nor is the history's database read before it.
        ChatScreenState *chat = &chatParts.state();
        QVERIFY(!chat->history()->isOpen());

        QSignalSpy offers(&updates, &UpdateController::updateOffered);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTRY_VERIFY(chat->history()->isOpen());
        QTRY_COMPARE(server.requestCount(), 1);
        QCOMPARE(server.requests().first().path(), QByteArray("/manifest.json"));
        const bool offered = manifest.contains("99.0.0");
        if (offered) {
            QTRY_COMPARE(offers.size(), 1);
            QObject *dialogs = window->findChild<QObject *>(QStringLiteral("updateDialogs"));
            QVERIFY(dialogs);
            QObject *offer = dialogs->findChild<QObject *>(QStringLiteral("updateOfferDialog"));
            QVERIFY(offer);
            QTRY_VERIFY(offer->property("opened").toBool());
            auto *version = dialogs->findChild<QObject *>(QStringLiteral("offerVersionLabel"));
            QVERIFY(version);
            QCOMPARE(version->property("text").toString(), QStringLiteral("最新版本: 99.0.0"));
        } else {
            // The check's answer has come and gone: nothing was made for it.
            QTRY_COMPARE(server.openConnectionCount(), 0);
            QCoreApplication::processEvents();
            QCOMPARE(offers.size(), 0);
            QVERIFY(!window->findChild<QObject *>(QStringLiteral("updateDialogs")));
        }

        // Once the window is gone no update dialog opens.
        QVERIFY(updates.screenShown());
        engine.reset();
        QVERIFY(!updates.screenShown());
    }

    // The window is loaded with its modules taken first and its files
    // compiled while the renderer is set up: one root object, made once,
    // and a window that cannot be made is reported as engine.load reports it.
    void loadWindowAsTheEngineLoads_data()
    {
        QTest::addColumn<QByteArray>("window");
        QTest::addColumn<QByteArray>("modules");
        QTest::addColumn<bool>("made");
        const QByteArray good = "import QtQuick\nQtObject { objectName: \"made\"; Component.onCompleted: counts.made += 1 }\n";
        const QByteArray modules = "import QtQuick\nimport QtQuick.Controls\nQtObject {}\n";
        QTest::addRow("made once") << good << modules << true;
        // The modules' file is a shortcut, not a condition.
        QTest::addRow("modules file broken") << good << QByteArray("import Nowhere.At.All\nQtObject {}\n") << true;
        QTest::addRow("window file broken") << QByteArray("import QtQuick\nQtObject { notAProperty: 1 }\n") << modules
                                            << false;
        QTest::addRow("window type unknown") << QByteArray("import QtQuick\nNoSuchType {}\n") << modules << false;
    }

    void loadWindowAsTheEngineLoads()
    {
        QFETCH(QByteArray, window);
        QFETCH(QByteArray, modules);
        QFETCH(bool, made);
        QTemporaryDir folder;
        const auto write = [&](const QString &name, const QByteArray &text) {
            QFile file(folder.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(text);
        };
        write(QStringLiteral("Window.qml"), window);
        write(QStringLiteral("Modules.qml"), modules);

        QQmlApplicationEngine engine;
        QQmlPropertyMap counts;
        counts.insert(QStringLiteral("made"), 0);
        engine.rootContext()->setContextProperty(QStringLiteral("counts"), &counts);
        QSignalSpy created(&engine, &QQmlApplicationEngine::objectCreated);
        QSignalSpy failed(&engine, &QQmlApplicationEngine::objectCreationFailed);
        AppSetup::loadWindow(engine, QUrl::fromLocalFile(folder.filePath(QStringLiteral("Window.qml"))),
                             QUrl::fromLocalFile(folder.filePath(QStringLiteral("Modules.qml"))));
        // Whatever went wrong was printed, as the engine prints it.
        const QStringList warnings = WarningRecorder::stop();
        WarningRecorder::start();

        QCOMPARE(engine.rootObjects().size(), made ? 1 : 0);
        QCOMPARE(created.size(), 1);
        QCOMPARE(failed.size(), made ? 0 : 1);
        if (made) {
            QCOMPARE(engine.rootObjects().first()->objectName(), QStringLiteral("made"));
            QCOMPARE(counts.value(QStringLiteral("made")).toInt(), 1);
            QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
        } else {
            QVERIFY(!warnings.isEmpty());
        }
    }

    // Tooltips show over disabled buttons too (the clear button of an empty
    // conversation) and their text stands out from their fill.
    void toolTipsShowAndAreReadable_data()
    {
        QTest::addColumn<QString>("area");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("buttonEnabled");
        QTest::addRow("clear, disabled on a fresh start") << "clearButtonArea" << "清空聊天" << false;
        QTest::addRow("pick, enabled") << "pickButtonBox" << "选择图片" << true;
    }

    void toolTipsShowAndAreReadable()
    {
        QFETCH(QString, area);
        QFETCH(QString, text);
        QFETCH(bool, buttonEnabled);
        LoopbackServer server;
        server.setHandler([](const RecordedRequest &) { return Reply::text(404, "none"); });
        UpdateSettings settings;
        settings.manifestUrl = server.url(QStringLiteral("/manifest.json"));
        UpdateController updates{UpdateService(settings)};
        ChatScreenParts chatParts;
        auto engine = std::make_unique<QQmlApplicationEngine>();
        QQuickWindow *window = loadMainWindow(*engine, chatParts, updates);
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTRY_COMPARE(server.requestCount(), 1);

        auto *hovered = window->findChild<QQuickItem *>(area);
        QVERIFY(hovered);
        const QList<QQuickItem *> buttons = itemsUnder(hovered);
        const auto button = std::find_if(buttons.begin(), buttons.end(), [](QQuickItem *candidate) {
            return candidate->inherits("QQuickAbstractButton");
        });
        QVERIFY(button != buttons.end());
        QCOMPARE((*button)->isEnabled(), buttonEnabled);
        QVERIFY(!visibleText(window, text));
        const QPoint centre = hovered->mapToScene(QPointF(hovered->width() / 2, hovered->height() / 2)).toPoint();
        QTest::mouseMove(window, centre - QPoint(0, 4));
        QTest::mouseMove(window, centre);

        QQuickItem *label = nullptr;
        QTRY_VERIFY((label = visibleText(window, text)));
        // The tooltip's fill is the other part of the popup that holds the text.
        QQuickItem *fill = nullptr;
        for (QQuickItem *sibling : label->parentItem()->childItems()) {
            if (sibling != label && sibling->metaObject()->indexOfProperty("color") >= 0)
                fill = sibling;
        }
        QVERIFY(fill);
        const QColor textColour = label->property("color").value<QColor>();
        const QColor fillColour = fill->property("color").value<QColor>();
        const double ratio = contrastRatio(textColour, fillColour);
        QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1 on %2: contrast %3")
                                              .arg(textColour.name(), fillColour.name()).arg(ratio)));

        // Leaving the button hides it again.
        QTest::mouseMove(window, QPoint(window->width() / 2, window->height() / 2));
        QTRY_VERIFY(!visibleText(window, text));
    }
};

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    AppSetup::configureApplication(app);
    TestMainWindow test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_main_window.moc"
