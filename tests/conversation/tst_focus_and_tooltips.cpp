// The chat screen by keyboard and pointer, driven through the real QML
// offscreen: tooltips wait the platform's delay and stand beside their
// control, never over it, inside the window.

#include "app_setup.h"
#include "chat_screen_state.h"
#include "loopback_server.h"
#include "screen_fixture.h"
#include "test_fixtures.h"
#include "warning_recorder.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QStyleHints>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Qyv_ConversationPlugin)
Q_IMPORT_QML_PLUGIN(Qyv_UiPlugin)

using TestSupport::LoopbackServer;
using TestSupport::RecordedRequest;
using TestSupport::Reply;
using TestSupport::WarningRecorder;
using TestSupport::chatCompletion;
using TestSupport::isShown;

namespace {

QRectF sceneRect(QQuickItem *item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

QPoint centreOf(QQuickItem *item)
{
    return sceneRect(item).center().toPoint();
}

} // namespace

class TestFocusAndTooltips : public TestSupport::ScreenFixture
{
    Q_OBJECT

private:
    LoopbackServer *m_server = nullptr;

    bool loadScreen(int width, int height)
    {
        return loadChatScreen(QUrl("qrc:/tst_focus_and_tooltips/Harness.qml"), width, height, true)
            && QMetaObject::invokeMethod(item("chatScreen"), "afterFirstFrame");
    }

    // A reply with a line of text over one picture of 640 by 480, shown
    // whole at the list's end.
    void sendForPicture()
    {
        const QByteArray picture = TestSupport::pngBytes(640, 480);
        m_server->route("/tips/picture.png", [picture](const RecordedRequest &) {
            Reply reply;
            reply.headers = {{"Content-Type", "image/png"}};
            reply.body = picture;
            return reply;
        });
        const QString address = m_server->url("/tips/picture.png").toString();
        m_server->route("/v1/chat/completions", [address](const RecordedRequest &) {
            return Reply::json(200, chatCompletion(
                                        QStringLiteral("好的，这是按你的描述生成的海边日落，暖色调，细节丰富。 ![](%1)")
                                            .arg(address)));
        });
        sendAndWait(QStringLiteral("海边日落"));
        QTRY_COMPARE(item("networkImage")->property("status").toInt(), 1);
        QTRY_VERIFY(isShown(item("generatedPictureTapArea")));
    }

    // The tooltip every control shares.
    QObject *toolTip() const { return m_engine->findChild<QObject *>(QStringLiteral("toolTip")); }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        AppSetup::configureApplication(*qGuiApp);
        // Controls follow the pointer on a desktop; the offscreen platform
        // says it has no hover.
        QGuiApplication::styleHints()->setUseHoverEffects(true);
    }

    void init()
    {
        WarningRecorder::start();
        m_server = new LoopbackServer(this);
        m_server->route("/v1/chat/completions", [](const RecordedRequest &) {
            return Reply::json(200, chatCompletion(QStringLiteral("好的")));
        });
        qputenv("OPENAI_BASE_URL", m_server->url("/v1").toString().toUtf8());
        qputenv("OPENAI_API_KEY", "view-test-key");
    }

    void cleanup()
    {
        unloadChatScreen();
        delete m_server;
        m_server = nullptr;
        const QStringList warnings = WarningRecorder::stop();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
    }

    // A tooltip shows after the platform's delay, not at once, and stands
    // beside its control inside the window: below the title bar's buttons,
    // above the composer's, and off a picture as high as the list.
    void toolTipWaitsAndStandsBesideItsControl_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QSize>("window");
        QTest::addColumn<QString>("text");
        QTest::addRow("title bar, 1280x800") << "historyButton" << QSize(1280, 800) << QStringLiteral("历史记录");
        QTest::addRow("title bar, 800x600") << "settingsButton" << QSize(800, 600) << QStringLiteral("设置");
        QTest::addRow("composer") << "pickButtonBox" << QSize(800, 600) << QStringLiteral("选择图片");
        QTest::addRow("picture, 800x600") << "generatedPictureTapArea" << QSize(800, 600)
                                          << QStringLiteral("查看大图（右键更多操作）");
        QTest::addRow("picture, 1280x800") << "generatedPictureTapArea" << QSize(1280, 800)
                                           << QStringLiteral("查看大图（右键更多操作）");
    }
    void toolTipWaitsAndStandsBesideItsControl()
    {
        QFETCH(QString, control);
        QFETCH(QSize, window);
        QFETCH(QString, text);
        QVERIFY(loadScreen(window.width(), window.height()));
        if (control == u"generatedPictureTapArea") {
            sendForPicture();
            QTest::qWait(500); // the reply's entry animation
        }
        QQuickItem *target = item(control);
        QVERIFY(isShown(target));
        QElapsedTimer hovered;
        QTest::mouseMove(m_window.get(), centreOf(target));
        hovered.start();
        QCoreApplication::processEvents();
        QObject *tip = toolTip();
        QVERIFY(!tip || !tip->property("visible").toBool());
        QTRY_VERIFY((tip = toolTip()) && tip->property("visible").toBool());
        QVERIFY2(hovered.elapsed() >= QGuiApplication::styleHints()->mousePressAndHoldInterval() - 50,
                 qPrintable(QString::number(hovered.elapsed())));
        QCOMPARE(tip->property("text").toString(), text);

        QQuickItem *box = tip->property("background").value<QQuickItem *>();
        QVERIFY(box);
        const QRectF shown = sceneRect(box);
        const QRectF area(QPointF(0, 0), QSizeF(window));
        QVERIFY2(area.contains(shown), qPrintable(QStringLiteral("%1,%2 %3x%4").arg(shown.x()).arg(shown.y())
                                                      .arg(shown.width()).arg(shown.height())));
        QVERIFY2(!shown.intersects(sceneRect(target)), "the tooltip covers its control");
        // Nor the message's text above a picture.
        for (QQuickItem *text : itemsNamed(QStringLiteral("textBox"))) {
            if (isShown(text))
                QVERIFY2(!shown.intersects(sceneRect(text)), "the tooltip covers the message's text");
        }
    }
};

QTEST_MAIN(TestFocusAndTooltips)
#include "tst_focus_and_tooltips.moc"
