// The chat screen by keyboard and pointer, driven through the real QML
// offscreen: the Tab order and its focus ring, arrows in the message list,
// Enter on dialogs, and tooltips that wait the platform's delay and stand
// beside their control, never over it, inside the window.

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
    bool loadScreen(int width, int height)
    {
        return loadChatScreen(QUrl("qrc:/tst_focus_and_tooltips/Harness.qml"), width, height, true)
            && QMetaObject::invokeMethod(item("chatScreen"), "afterFirstFrame");
    }

    // A reply with a line of text over one picture of 640 by 480, shown
    // whole at the list's end.
    void sendForPicture()
    {
        answerWithPicture(*m_relay, "/tips/picture.png", TestSupport::pngBytes(640, 480),
                          QStringLiteral("好的，这是按你的描述生成的海边日落，暖色调，细节丰富。"));
        const int before = chat()->messages()->count();
        sendAndWait(QStringLiteral("海边日落"));
        QCOMPARE(chat()->messages()->count(), before + 2);
        QTRY_VERIFY(!itemsNamed(QStringLiteral("networkImage")).isEmpty()
                    && itemsNamed(QStringLiteral("networkImage")).last()->property("status").toInt() == 1);
    }

    // The part of the screen item is in: "title bar", "list" (the message
    // list itself), "in list" (anything inside it), "options", "composer",
    // else its class.
    static QString regionOf(QQuickItem *item)
    {
        // The list gives the keyboard to its current message.
        if (item && item->parentItem() && item->parentItem()->parentItem()
            && item->parentItem()->parentItem()->objectName() == u"messageList")
            return QStringLiteral("list");
        for (QQuickItem *it = item; it; it = it->parentItem()) {
            const QString name = it->objectName();
            if (name == u"titleBar")
                return QStringLiteral("title bar");
            if (name == u"messageList")
                return QStringLiteral("in list");
            if (name == u"optionsPanel")
                return QStringLiteral("options");
            if (name == u"composer")
                return QStringLiteral("composer");
        }
        return item ? QString::fromLatin1(item->metaObject()->className()) : QStringLiteral("nothing");
    }

    QQuickItem *focused() const { return m_window->activeFocusItem(); }
    QQuickItem *ring() { return item(QStringLiteral("focusRing")); }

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

    void init() { startRelay(); }
    void cleanup() { stopRelay(); }

    // Tab goes title bar, message list (one stop, whatever it holds),
    // options, composer and round again; each stop has a plain ring while
    // the keyboard drives, none once the pointer is pressed.
    void tabGoesRoundTheScreenWithARing()
    {
        QVERIFY(loadScreen(1280, 800));
        sendForPicture();
        sendAndWait(QStringLiteral("再来一张"));
        QQuickItem *field = item("composerField");
        field->forceActiveFocus();
        QVERIFY(!isShown(ring()));

        QStringList regions;
        for (int press = 0; press < 40; ++press) {
            QTest::keyClick(m_window.get(), Qt::Key_Tab);
            QQuickItem *now = focused();
            if (now == field)
                break;
            const QString region = regionOf(now);
            QVERIFY2(region != u"in list", qPrintable(QStringLiteral("Tab stopped inside the list at ")
                                                      + QString::fromLatin1(now->metaObject()->className())
                                                      + u' ' + now->objectName()));
            if (regions.isEmpty() || regions.last() != region)
                regions.append(region);
            // The ring stands around each stop, plainly.
            QQuickItem *shownRing = ring();
            QVERIFY2(isShown(shownRing), qPrintable(now->objectName()));
            QVERIFY(shownRing->parentItem() == now || now->property("focusFrame").value<QQuickItem *>());
            QCOMPARE(shownRing->property("border").value<QObject *>()->property("width").toReal(), 2.0);
        }
        QCOMPARE(focused(), field);
        QCOMPARE(regions, QStringList({"composer", "title bar", "list", "options", "composer"}));

        // The pointer takes the ring away.
        click(item("sendButtonBox"));
        QVERIFY(!isShown(ring()));
    }

    // In the list, Up and Down go from message to message, each brought
    // into view with the ring around it; it starts at the last one shown.
    void arrowsMoveThroughTheMessages()
    {
        QVERIFY(loadScreen(800, 600));
        sendForPicture();
        sendForPicture();
        QQuickItem *list = item("messageList");
        const int count = list->property("count").toInt();
        QCOMPARE(count, 4);
        item("ratioDropdown")->forceActiveFocus();
        QTest::keyClick(m_window.get(), Qt::Key_Backtab);
        QCOMPARE(focused(), list->property("currentItem").value<QQuickItem *>());
        QCOMPARE(list->property("currentIndex").toInt(), count - 1);
        for (int index = count - 2; index >= 0; --index) {
            QTest::keyClick(m_window.get(), Qt::Key_Up);
            QCOMPARE(list->property("currentIndex").toInt(), index);
            QQuickItem *current = list->property("currentItem").value<QQuickItem *>();
            QVERIFY(current);
            QTRY_COMPARE(ring()->parentItem(), current);
            const QRectF shown = current->mapRectToItem(list, QRectF(0, 0, current->width(), current->height()));
            QVERIFY2(shown.top() >= -1 && shown.top() < list->height(),
                     qPrintable(QStringLiteral("message %1 at %2").arg(index).arg(shown.top())));
        }
        QTest::keyClick(m_window.get(), Qt::Key_End);
        QCOMPARE(list->property("currentIndex").toInt(), count - 1);
        // Enter opens the message's picture.
        QTest::keyClick(m_window.get(), Qt::Key_Return);
        QTRY_VERIFY(isShown(itemsNamed(QStringLiteral("viewerImage")).value(0)));
    }

    // Enter presses the focused button; a dialog gives its default button
    // the keyboard, so Enter takes it (for what cannot be undone, 取消).
    void enterTakesTheDefaultButton()
    {
        QVERIFY(loadScreen(1280, 800));
        ChatScreenState *state = chat();
        QTRY_VERIFY(state->history()->isOpen());
        state->history()->deleteAll();
        sendAndWait(QStringLiteral("第一个对话"));
        QCOMPARE(state->messages()->count(), 2);
        item("newConversationButton")->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(m_window.get(), Qt::Key_Return);
        QCOMPARE(state->messages()->count(), 0);

        QVERIFY(QMetaObject::invokeMethod(item("chatScreen"), "openHistory"));
        QQuickItem *clear = nullptr;
        QTRY_VERIFY((clear = item("chatScreen")->findChild<QQuickItem *>(QStringLiteral("clearHistoryButton")))
                    && isShown(clear) && clear->isEnabled()
                    && QRectF(0, 0, 1280, 800).contains(sceneRect(clear)));
        click(clear);
        QQuickItem *cancel = nullptr;
        QTRY_VERIFY((cancel = item("historyClearCancel")) && cancel->hasActiveFocus());
        QTest::keyClick(m_window.get(), Qt::Key_Return);
        QTRY_VERIFY(!isShown(cancel));
        state->history()->refresh();
        QCOMPARE(state->history()->conversations()->rowCount(), 1);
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
        // The pointer starts outside the window: where the row before left
        // it may be over the control already, whose wait then began when
        // the window showed, before the clock below.
        QTest::mouseMove(m_window.get(), QPoint(-20, -20));
        QCoreApplication::processEvents();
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
