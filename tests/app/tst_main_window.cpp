#include "app_setup.h"
#include "chat_screen_state.h"
#include "loopback_server.h"
#include "update_controller.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

Q_IMPORT_QML_PLUGIN(Qyv_AppPlugin)
Q_IMPORT_QML_PLUGIN(Qyv_ConversationPlugin)
Q_IMPORT_QML_PLUGIN(Qyv_UiPlugin)
Q_IMPORT_QML_PLUGIN(Qyv_UpdatePlugin)

using TestSupport::LoopbackServer;
using TestSupport::RecordedRequest;
using TestSupport::Reply;

// The root window as main loads it: the chat screen, and the update check
// with its dialogs and the history once the first frame is out.
class TestMainWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void updateCheckAndDialogsAfterTheFirstFrame()
    {
        LoopbackServer server;
        server.route("/manifest.json", [](const RecordedRequest &) { return Reply::text(404, "none"); });
        UpdateSettings settings;
        settings.manifestUrl = server.url("/manifest.json");
        UpdateController updates{UpdateService(settings)};

        auto engine = std::make_unique<QQmlApplicationEngine>();
        AppSetup::configureEngine(*engine);
        engine->setInitialProperties({{QStringLiteral("updates"), QVariant::fromValue<QObject *>(&updates)}});
        engine->load(QUrl(QStringLiteral("qrc:/Qyv/App/qml/Main.qml")));
        QCOMPARE(engine->rootObjects().size(), 1);
        auto *window = qobject_cast<QQuickWindow *>(engine->rootObjects().first());
        QVERIFY(window);
        // Nothing of the update exists before the first frame.
        QVERIFY(!window->findChild<QObject *>(QStringLiteral("updateDialogs")));
        QCOMPARE(server.requestCount(), 0);
        // Nor is the history's database read before it.
        auto *chat = window->findChild<ChatScreenState *>();
        QVERIFY(chat);
        QVERIFY(!chat->history()->isOpen());

        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTRY_VERIFY(window->findChild<QObject *>(QStringLiteral("updateDialogs")));
        QVERIFY(chat->history()->isOpen());
        QTRY_COMPARE(server.requestCount(), 1);
        QCOMPARE(server.requests().first().path(), QByteArray("/manifest.json"));

        // Once the window is gone no update dialog opens.
        QVERIFY(updates.screenShown());
        engine.reset();
        QVERIFY(!updates.screenShown());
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
