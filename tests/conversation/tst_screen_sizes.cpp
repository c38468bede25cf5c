// The chat screen at the sizes of real windows, driven through the real QML
// offscreen: the messages keep a third of a low window whatever the composer
// holds, the options panel folds to its summary row in a low window and its
// drop-down still chooses, and a wide window centres the conversation in a
// readable column whose pictures grow with it; the product's name stays
// whole in the title bar of an 800 px window.

#include "app_setup.h"
#include "chat_screen_state.h"
#include "loopback_server.h"
#include "network_image_cache.h"
#include "screen_fixture.h"
#include "test_fixtures.h"
#include "warning_recorder.h"

#include <QCoroTask>
#include <QDir>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Qyv_ConversationPlugin)
Q_IMPORT_QML_PLUGIN(Qyv_UiPlugin)

using TestSupport::LoopbackServer;
using TestSupport::RecordedRequest;
using TestSupport::Reply;
using TestSupport::WarningRecorder;
using TestSupport::chatCompletion;
using TestSupport::isShown;
using TestSupport::pngBytes;

namespace {

QRectF sceneRect(QQuickItem *item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

} // namespace

class TestScreenSizes : public TestSupport::ScreenFixture
{
    Q_OBJECT

private:
    LoopbackServer *m_server = nullptr;
    QTemporaryDir m_files;
    QByteArray m_run;

    bool loadScreen(int width, int height)
    {
        return loadChatScreen(QUrl("qrc:/tst_screen_sizes/Harness.qml"), width, height)
            && QMetaObject::invokeMethod(item("chatScreen"), "afterFirstFrame");
    }

    // Every reply carries one picture of this size, served from the loopback
    // server under an address new in each test.
    void answerWithPicture(int width, int height)
    {
        const QByteArray picture = pngBytes(width, height);
        const QByteArray path = m_run + "/picture.png";
        m_server->route(path, [picture](const RecordedRequest &) {
            Reply reply;
            reply.headers = {{"Content-Type", "image/png"}};
            reply.body = picture;
            return reply;
        });
        const QString address = m_server->url(QString::fromLatin1(path)).toString();
        m_server->route("/v1/chat/completions", [address](const RecordedRequest &) {
            return Reply::json(200, chatCompletion(QStringLiteral("好的 ![](%1)").arg(address)));
        });
    }

    // The shown entry of the open drop-down list that reads `text`.
    QQuickItem *dropdownEntry(const QString &text)
    {
        for (QQuickItem *candidate : itemsNamed(QString())) {
            if (candidate->metaObject()->indexOfProperty("highlighted") >= 0
                && candidate->property("text").toString() == text
                && isShown(candidate))
                return candidate;
        }
        return nullptr;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        AppSetup::configureApplication(*qGuiApp);
        // Under the app's name, as the views' cache is kept: a picture an
        // earlier run kept from the same address and port is not served.
        QDir(NetworkImageCache::defaultDirectory()).removeRecursively();
    }

    void init()
    {
        WarningRecorder::start();
        m_server = new LoopbackServer(this);
        m_run = "/" + QUuid::createUuid().toByteArray(QUuid::Id128);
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

    // A conversation, a reference picture and a long description: the
    // messages keep at least a third of the window, the description scrolls
    // inside a field that grew as far as that leaves, and the composer's
    // buttons stay in the window. Below 700 px of height the options panel
    // is its summary row alone, and its drop-down there still chooses.
    void messagesKeepAThirdOfTheWindow_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("folded");
        // How high the description's field grows at least.
        QTest::addColumn<qreal>("fieldHeight");
        QTest::addRow("800 x 600") << 800 << 600 << true << 60.0;
        QTest::addRow("1366 x 699") << 1366 << 699 << true << 60.0;
        QTest::addRow("1366 x 700") << 1366 << 700 << false << 44.0;
        QTest::addRow("1280 x 800") << 1280 << 800 << false << 100.0;
    }
    void messagesKeepAThirdOfTheWindow()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, folded);
        QFETCH(qreal, fieldHeight);
        answerWithPicture(64, 64);
        QVERIFY(loadScreen(width, height));
        ChatScreenState *state = chat();
        QTRY_VERIFY(state->history()->isOpen());
        sendAndWait(QStringLiteral("第一条"));
        QCoro::waitFor(state->pickFile(QUrl::fromLocalFile(
            TestSupport::writeFixture(m_files.filePath("ref.png"), pngBytes(300, 200)))));
        QVERIFY(state->hasSelectedImage());
        QStringList lines;
        for (int line = 0; line < 40; ++line)
            lines.append(QStringLiteral("第 %1 行：电影感海边日落、暖色调、超细节").arg(line));
        state->setText(lines.join(u'\n'));

        // The panel's look for this height.
        QCOMPARE(isShown(item("priceNote")), !folded);
        QQuickItem *dropdown = item("ratioDropdown");
        QVERIFY(isShown(dropdown));
        QVERIFY(isShown(item("priceBadge")));
        if (folded) {
            // One row: the drop-down stands beside the price badge.
            const QRectF badge = sceneRect(item("priceBadge"));
            const QRectF box = sceneRect(dropdown);
            QVERIFY2(box.top() < badge.bottom() && badge.top() < box.bottom(), "the drop-down left the summary row");
            QVERIFY(item("optionsPanel")->height() < 70);
        }

        const QRectF window(0, 0, width, height);
        QQuickItem *list = item("messageList");
        QTRY_VERIFY2(list->height() >= height / 3.0 - 1, qPrintable(QString::number(list->height())));
        QVERIFY(window.contains(sceneRect(list)));
        for (const char *name : {"pickButton", "sendButton", "ratioDropdown", "removeReferenceButton"})
            QVERIFY2(window.contains(sceneRect(item(name))), name);
        // The field grew as far as that leaves and scrolls what does not fit.
        QQuickItem *scroll = item("composerFieldScroll");
        QTRY_VERIFY2(scroll->height() >= fieldHeight, qPrintable(QString::number(scroll->height())));
        QVERIFY(item("composerField")->height() > scroll->height());

        // The drop-down, folded or not, opens and chooses.
        click(dropdown);
        QQuickItem *entry = nullptr;
        QTRY_VERIFY((entry = dropdownEntry(QStringLiteral("16:9"))));
        click(entry);
        QTRY_COMPARE(state->aspectRatio(), QStringLiteral("16:9"));
    }

    // A wide window: the bubbles, the composer and the busy row stand in a
    // centred column of at most 900 px, and a large picture is shown larger
    // than the 350 x 300 of a narrow window, up to twice that; a picture
    // smaller than that keeps its own size.
    // The product's name stands whole in the title bar from 800 px of width
    // on, beside the profile chip, the badge and the bar's buttons; the chip
    // gives up its room first.
    void productNameWholeFrom800_data()
    {
        QTest::addColumn<int>("width");
        QTest::addRow("800") << 800;
        QTest::addRow("1280") << 1280;
    }
    void productNameWholeFrom800()
    {
        QFETCH(int, width);
        QVERIFY(loadScreen(width, 600));
        QQuickItem *name = item("productName");
        QTRY_VERIFY(name->width() > 0);
        QVERIFY2(!name->property("truncated").toBool(), qPrintable(QString::number(name->width())));
        QVERIFY(isShown(item("versionBadge")));
        QQuickItem *chip = item("profileChip");
        QVERIFY(isShown(chip));
        QVERIFY(sceneRect(chip).right() <= sceneRect(item("galleryButton")).left());
    }

    void wideWindowCentresAReadableColumn_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QSizeF>("shown");
        QTest::addRow("800 x 600, large picture") << 800 << 600 << QSize(1024, 1024) << QSizeF(300, 300);
        QTest::addRow("1920 x 1200, large picture") << 1920 << 1200 << QSize(1024, 1024) << QSizeF(600, 600);
        QTest::addRow("1920 x 1200, wide picture") << 1920 << 1200 << QSize(1536, 1024) << QSizeF(700, 700 / 1.5);
        QTest::addRow("1920 x 1200, small picture") << 1920 << 1200 << QSize(420, 380) << QSizeF(420, 380);
    }
    void wideWindowCentresAReadableColumn()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QSize, picture);
        QFETCH(QSizeF, shown);
        answerWithPicture(picture.width(), picture.height());
        QVERIFY(loadScreen(width, height));
        QTRY_VERIFY(chat()->history()->isOpen());
        sendAndWait(QStringLiteral("一只猫"));

        const qreal column = std::min<qreal>(width, 900) - 32;
        const auto checkCentred = [&](QQuickItem *part, const char *name) {
            QVERIFY2(part, name);
            const QRectF box = sceneRect(part);
            QVERIFY2(box.width() <= column + 0.5, qPrintable(QStringLiteral("%1 is %2 wide").arg(name).arg(box.width())));
            QVERIFY2(std::abs(box.left() - (width - box.right())) <= 1,
                     qPrintable(QStringLiteral("%1 spans %2..%3").arg(name).arg(box.left()).arg(box.right())));
        };
        // The reply's bubble is made in a frame after the reply is in.
        QTRY_COMPARE(itemsNamed(QStringLiteral("bubbleContent")).size(), 2);
        QList<QQuickItem *> contents = itemsNamed(QStringLiteral("bubbleContent"));
        // The bubble: its avatar and content column together.
        checkCentred(contents.first()->parentItem(), "bubble");
        QCOMPARE(contents.first()->parentItem()->width(), column);
        checkCentred(item("fieldBox")->parentItem(), "input row");
        checkCentred(item("optionsPanel"), "options panel");

        QList<QQuickItem *> frames;
        QTRY_COMPARE((frames = itemsNamed(QStringLiteral("generatedImageFrame"))).size(), 1);
        // Within a pixel: the picture is decoded at a whole number of pixels.
        const auto near = [](QSizeF a, QSizeF b) {
            return std::abs(a.width() - b.width()) < 1 && std::abs(a.height() - b.height()) < 1;
        };
        QTRY_VERIFY2(near(frames.first()->size(), shown),
                     qPrintable(QStringLiteral("%1 x %2").arg(frames.first()->width()).arg(frames.first()->height())));
    }

    // A long conversation title gives way to the product's name and the
    // version badge: it is elided in the room they leave, at the window
    // sizes of laptops (the window opens at 960 x 720 on a 1366 x 768 screen).
    void longTitleLeavesTheProductNameWhole_data()
    {
        QTest::addColumn<int>("width");
        QTest::addRow("960") << 960;
        QTest::addRow("1366") << 1366;
    }
    void longTitleLeavesTheProductNameWhole()
    {
        QFETCH(int, width);
        answerWithPicture(64, 64);
        QVERIFY(loadScreen(width, 720));
        QTRY_VERIFY(chat()->history()->isOpen());
        sendAndWait(QStringLiteral("黄昏时分海边的灯塔，暖色调，电影感，远处有渔船和飞鸟，天空是橙红色的晚霞，海面泛着金光，超细节"));
        QQuickItem *title = item("conversationTitle");
        QTRY_VERIFY(title->property("text").toString().startsWith(QStringLiteral("黄昏时分")));
        QVERIFY(isShown(title));
        QQuickItem *name = item("productName");
        QTRY_VERIFY2(!name->property("truncated").toBool(),
                     qPrintable(QStringLiteral("the name is %1 of %2 px").arg(name->width()).arg(name->implicitWidth())));
        QVERIFY(title->property("truncated").toBool());
        QVERIFY(title->width() > 40);
        QVERIFY(sceneRect(title).right() <= sceneRect(item("profileChip")).left());
    }
};

QTEST_MAIN(TestScreenSizes)
#include "tst_screen_sizes.moc"
