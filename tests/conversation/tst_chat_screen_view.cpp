// The chat screen's real QML, loaded offscreen: which parts are shown and
// enabled in each state, the drop-down width rule, the entry animation rule,
// the chips' sides and the network pictures.

#include "app_setup.h"
#include "chat_screen_parts.h"
#include "chat_screen_state.h"
#include "screen_preferences.h"
#include "image_download_action_state.h"
#include "loopback_server.h"
#include "network_image_cache.h"
#include "known_folders.h"
#include "quick_items.h"
#include "test_fixtures.h"
#include "warning_recorder.h"

#include <QBuffer>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDiskCache>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQmlIncubationController>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QCoroTask>
#include <QStyleHints>
#include <QTest>
#include <QUuid>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <memory>

Q_IMPORT_QML_PLUGIN(Qyv_ConversationPlugin)
Q_IMPORT_QML_PLUGIN(Qyv_UiPlugin)

using TestSupport::LoopbackServer;
using TestSupport::collectNamed;
using TestSupport::isShown;
using TestSupport::RecordedRequest;
using TestSupport::WarningRecorder;
using TestSupport::Reply;
using TestSupport::chatCompletion;
using TestSupport::pngBytes;

namespace {

QList<QQuickItem *> itemsNamed(QQuickItem *root, const QString &name)
{
    QList<QQuickItem *> found;
    collectNamed(root, name, found);
    return found;
}

// The lowest on screen of the items under root with that object name (the
// last message's), or null.
QQuickItem *lowestNamed(QQuickItem *root, const QString &name)
{
    const QList<QQuickItem *> found = itemsNamed(root, name);
    const auto lowest = std::max_element(found.begin(), found.end(), [](QQuickItem *a, QQuickItem *b) {
        return a->mapToScene({}).y() < b->mapToScene({}).y();
    });
    return lowest == found.end() ? nullptr : *lowest;
}

// Items whose QML type has a property of this name (e.g. the bubbles).
void collectWithProperty(QQuickItem *item, const char *property, QList<QQuickItem *> &found)
{
    if (item->metaObject()->indexOfProperty(property) >= 0)
        found.append(item);
    const QList<QQuickItem *> children = item->childItems();
    for (QQuickItem *child : children)
        collectWithProperty(child, property, found);
}

QObject *findFileDialog(QObject *root)
{
    const QList<QObject *> all = root->findChildren<QObject *>();
    for (QObject *object : all) {
        if (object->inherits("QQuickFileDialog"))
            return object;
    }
    return nullptr;
}

} // namespace

class TestChatScreenView : public QObject
{
    Q_OBJECT

private:
    LoopbackServer *m_server = nullptr;
    // The screen's state with its history and client, made as the app
    // makes them; they outlive the window.
    std::unique_ptr<ChatScreenParts> m_parts;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    QTemporaryDir m_files;

    QQuickWindow *loadWindow(const QByteArray &qml, const QVariantMap &properties)
    {
        m_engine = std::make_unique<QQmlEngine>();
        AppSetup::configureEngine(*m_engine);
        if (m_parts)
            m_parts->fetchPicturesThrough(*m_engine);
        m_window = TestSupport::createWindow(*m_engine, qml, QUrl("qrc:/tst_chat_screen_view/Harness.qml"),
                                             properties);
        if (m_window)
            (void)QTest::qWaitForWindowExposed(m_window.get());
        return m_window.get();
    }

    QQuickWindow *load(const QByteArray &body, int width = 960, int height = 820)
    {
        unload();
        return loadWindow(TestSupport::screenHarness(body, width, height), {});
    }

    QQuickWindow *loadScreen(int width = 960, int height = 820)
    {
        unload();
        m_parts = std::make_unique<ChatScreenParts>();
        return loadWindow(TestSupport::chatScreenHarness(width, height), m_parts->chatProperty());
    }

    void unload()
    {
        m_window.reset();
        m_engine.reset();
        m_parts.reset();
    }

    // Types ASCII text into the focused item, key by key.
    void type(const QString &text)
    {
        for (const QChar c : text)
            QTest::keyClick(m_window.get(), c.toLatin1());
    }

    // The item's box in the window's coordinates.
    static QRectF sceneRect(QQuickItem *item)
    {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    }

    QQuickItem *item(const QString &name)
    {
        const QList<QQuickItem *> found = itemsNamed(m_window->contentItem()->parentItem()
                                                         ? m_window->contentItem()->parentItem()
                                                         : m_window->contentItem(),
                                                     name);
        if (found.size() != 1)
            qWarning() << "found" << found.size() << "items named" << name;
        return found.value(0);
    }

    // Whether the named part is on screen; parts made only while needed
    // (the busy row, the send button's spinner, the picked image's preview)
    // may not exist at all.
    bool shown(const QString &name)
    {
        const QList<QQuickItem *> found = itemsNamed(m_window->contentItem()->parentItem()
                                                         ? m_window->contentItem()->parentItem()
                                                         : m_window->contentItem(),
                                                     name);
        if (found.size() > 1)
            qWarning() << "found" << found.size() << "items named" << name;
        return isShown(found.value(0));
    }

    void click(QQuickItem *target)
    {
        QVERIFY(target);
        QVERIFY2(isShown(target) && target->isEnabled(), qPrintable(target->objectName()));
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(m_window.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }

    // The entry of the open drop-down list that reads `text`.
    QQuickItem *dropdownEntry(const QString &text)
    {
        QList<QQuickItem *> found;
        QQuickItem *root = m_window->contentItem();
        while (root->parentItem())
            root = root->parentItem();
        collectWithProperty(root, "highlighted", found);
        for (QQuickItem *candidate : found) {
            if (candidate->property("text").toString() == text && isShown(candidate))
                return candidate;
        }
        return nullptr;
    }

    ChatScreenState *chat()
    {
        QQuickItem *screen = item("chatScreen");
        return screen ? screen->property("chat").value<ChatScreenState *>() : nullptr;
    }

    // The bubbles in the list, in model order.
    QList<QQuickItem *> bubbles()
    {
        QList<QQuickItem *> found;
        collectWithProperty(item("messageList"), "entryAnimated", found);
        std::sort(found.begin(), found.end(), [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
        return found;
    }

    void answerChat(const QByteArray &content, int delayMs)
    {
        m_server->route("/v1/chat/completions", [content, delayMs](const RecordedRequest &) {
            Reply reply = Reply::json(200, chatCompletion(QString::fromUtf8(content)));
            reply.headDelayMs = delayMs;
            return reply;
        });
    }

    // Sends text from the composer and waits for the answer.
    void sendAndWait(const QString &text)
    {
        ChatScreenState *state = chat();
        state->setText(text);
        state->handleSend();
        QTRY_VERIFY(!state->isLoading());
    }

    // Whether the list comes to rest at its end: the same position two
    // frames running, at the end.
    bool restsAtItsEnd(QQuickItem *list)
    {
        QSignalSpy frames(m_window.get(), &QQuickWindow::frameSwapped);
        qreal lastY = -1;
        return QTest::qWaitFor([&] {
            m_window->update();
            if (!frames.wait())
                return false;
            const qreal y = list->property("contentY").toReal();
            const bool still = y == lastY && list->property("atYEnd").toBool();
            lastY = y;
            return still;
        });
    }

    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_files.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(bytes);
        return path;
    }

    // The row of the state table a screen shows now.
    struct Row {
        bool welcome, busy, sendWide, sendSpinner, sendEnabled, composerEnabled, clearEnabled;
    };
    void checkRow(const Row &row)
    {
        QCOMPARE(isShown(item("welcomeCard")), row.welcome);
        QCOMPARE(shown("busyRow"), row.busy);
        QTRY_COMPARE(item("sendButtonBox")->width(), row.sendWide ? 80.0 : 48.0);
        QCOMPARE(shown("sendSpinner"), row.sendSpinner);
        QCOMPARE(isShown(item("sendIcon")), !row.sendSpinner);
        QCOMPARE(item("sendButton")->isEnabled(), row.sendEnabled);
        QCOMPARE(item("pickButton")->isEnabled(), row.composerEnabled);
        // The text field stays editable while a request runs.
        QVERIFY(item("composerField")->isEnabled());
        QCOMPARE(item("ratioDropdown")->isEnabled(), row.composerEnabled);
        QCOMPARE(item("clearButton")->isEnabled(), row.clearEnabled);
        // The spinners' one clock ticks exactly while a spinner is shown:
        // an idle screen wakes up for nothing.
        QVERIFY(spinnerClock());
        QCOMPARE(spinnerClock()->property("users").toInt() > 0, row.busy);
        QCOMPARE(spinnerClock()->property("ticker").value<QObject *>()->property("running").toBool(), row.busy);
    }

    // The singleton as the screen's own views see it.
    QObject *spinnerClock()
    {
        QQuickItem *composer = item("composer");
        QQmlExpression expression(qmlContext(composer), composer, QStringLiteral("SpinnerClock"));
        return expression.evaluate().value<QObject *>();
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
        // Every test starts as a first start does: the ratio a test chose
        // is remembered for the next screen.
        ScreenPreferences::setAspectRatio(QStringLiteral("1:1"));
        m_server = new LoopbackServer(this);
        qputenv("OPENAI_BASE_URL", m_server->url("/v1").toString().toUtf8());
        qputenv("OPENAI_API_KEY", "view-test-key");
    }

    void cleanup()
    {
        unload();
        delete m_server;
        m_server = nullptr;
        // The flows print nothing: a warning is a fault of the views.
        const QStringList warnings = WarningRecorder::stop();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
    }

    void freshStart()
    {
        QVERIFY(loadScreen());
        QVERIFY(chat());
        checkRow({.welcome = true, .busy = false, .sendWide = true, .sendSpinner = false, .sendEnabled = true,
                  .composerEnabled = true, .clearEnabled = false});
        QVERIFY(!shown("referenceStrip"));
        QCOMPARE(item("pickButton")->property("iconName").toString(), QStringLiteral("add_photo_alternate_outlined"));
        QCOMPARE(item("composerField")->property("placeholderText").toString(),
                 QStringLiteral("输入图片描述，例如：电影感海边日落、暖色调、超细节"));
        QQuickItem *dropdown = item("ratioDropdown");
        QCOMPARE(dropdown->property("displayText").toString(), QStringLiteral("1:1"));
        QCOMPARE(dropdown->property("model").toStringList(),
                 QStringList({"1:1", "3:2", "2:3", "4:3", "3:4", "5:4", "4:5", "16:9", "9:16"}));
    }

    void stateTableThroughARequest()
    {
        answerChat("done", 300);
        QVERIFY(loadScreen());
        ChatScreenState *state = chat();
        state->setText("a");
        state->handleSend();
        checkRow({.welcome = false, .busy = true, .sendWide = false, .sendSpinner = true, .sendEnabled = false,
                  .composerEnabled = false, .clearEnabled = true});
        QVERIFY(!shown("referenceStrip")); // no picture picked: no strip

        // The next description is typed meanwhile; Enter does not send it.
        QTRY_VERIFY(item("composerField")->hasActiveFocus());
        type(QStringLiteral("next"));
        QTest::keyClick(m_window.get(), Qt::Key_Return);
        QCOMPARE(state->text(), QStringLiteral("next"));
        QCOMPARE(state->messages()->count(), 1);

        // Clearing during the request: the welcome card is back, the busy
        // row stays until the request ends.
        click(item("clearButton"));
        QVERIFY(isShown(item("welcomeCard")));
        QVERIFY(shown("busyRow"));
        QVERIFY(!item("clearButton")->isEnabled());

        QTRY_VERIFY(!state->isLoading());
        checkRow({.welcome = false, .busy = false, .sendWide = true, .sendSpinner = false, .sendEnabled = true,
                  .composerEnabled = true, .clearEnabled = true});
        QCOMPARE(state->messages()->count(), 1);
        // What was typed during the request is still there.
        QCOMPARE(item("composerField")->property("text").toString(), QStringLiteral("next"));
    }

    // The strip's thumbnails in their order, as "label=name".
    QString stripOrder()
    {
        QList<QQuickItem *> thumbs = itemsNamed(item("referenceStrip"), "referenceThumb");
        std::sort(thumbs.begin(), thumbs.end(), [](QQuickItem *a, QQuickItem *b) {
            return a->property("label").toString().mid(1).toInt() < b->property("label").toString().mid(1).toInt();
        });
        QStringList order;
        for (QQuickItem *thumb : thumbs)
            order << thumb->property("label").toString() + u'=' + thumb->property("name").toString();
        return order.join(u' ');
    }

    void referenceImageChangesPickButtonHintAndPreview()
    {
        answerChat("ok", 200);
        QVERIFY(loadScreen());
        ChatScreenState *state = chat();
        QCoro::waitFor(state->pickFile(QUrl::fromLocalFile(writeFile("参考图.png", pngBytes(640, 420)))));
        QVERIFY(shown("referenceStrip"));
        QCOMPARE(stripOrder(), QStringLiteral("图1=参考图.png"));
        QTRY_COMPARE(item("referenceThumbnail")->property("status").toInt(), 1); // Image.Ready
        QCOMPARE(item("pickButton")->property("iconName").toString(), QStringLiteral("image_rounded"));
        // An empty field sends the service's description for a picture
        // alone: the hint says so.
        QVERIFY(item("composerField")->property("placeholderText").toString().startsWith(
            QStringLiteral("留空将按“请基于输入图片生成新的画面。”生成")));
        QVERIFY(item("removeReferenceButton")->isEnabled());

        state->handleSend();
        QVERIFY(!shown("referenceStrip"));
        QCOMPARE(item("pickButton")->property("iconName").toString(), QStringLiteral("add_photo_alternate_outlined"));
        QTRY_VERIFY(!state->isLoading());

        // The user's bubble shows the reference picture in a frame scaled
        // down to 350 wide, proportions kept, without a text box.
        const QList<QQuickItem *> frames = itemsNamed(item("messageList"), "localImageFrame");
        QCOMPARE(frames.size(), 1);
        QTRY_COMPARE(frames.first()->size(), QSizeF(350, 420 * 350.0 / 640));
        const QList<QQuickItem *> boxes = itemsNamed(bubbles().first(), "textBox");
        QCOMPARE(boxes.size(), 1);
        QVERIFY(!boxes.first()->isVisible());

        QCoro::waitFor(state->pickFile(QUrl::fromLocalFile(writeFile("again.png", pngBytes(4, 4)))));
        QVERIFY(shown("referenceStrip"));
        QMetaObject::invokeMethod(item("removeReferenceButton"), "clicked");
        QVERIFY(!state->hasSelectedImage());
        QVERIFY(!shown("referenceStrip"));
    }

    // Several pictures: numbered in the strip, reordered by dragging one
    // thumbnail onto another with the mouse, removed one by one with their
    // own buttons; the user's bubble shows them all, numbered, in the order
    // they were sent.
    void referenceStripDragAndRemove()
    {
        answerChat("ok", 100);
        QVERIFY(loadScreen());
        ChatScreenState *state = chat();
        QList<QUrl> files;
        for (const char *name : {"a.png", "b.png", "c.png"})
            files.append(QUrl::fromLocalFile(writeFile(QString::fromLatin1(name), pngBytes(30, 20))));
        QCoro::waitFor(state->pickFiles(files));
        QTRY_COMPARE(itemsNamed(item("referenceStrip"), "referenceThumb").size(), 3);
        QCOMPARE(stripOrder(), QStringLiteral("图1=a.png 图2=b.png 图3=c.png"));
        QCOMPARE(item("referenceHeader")->property("text").toString(), QStringLiteral("已选择参考图 3 / 16"));

        // c dragged onto a: c comes first.
        const auto thumbNamed = [this](const QString &name) -> QQuickItem * {
            for (QQuickItem *thumb : itemsNamed(item("referenceStrip"), "referenceThumb")) {
                if (thumb->property("name").toString() == name)
                    return thumb;
            }
            return nullptr;
        };
        // The strip is laid out (its places apart) by the next frame.
        QTRY_VERIFY(thumbNamed("c.png")->parentItem()->x() > thumbNamed("a.png")->parentItem()->x());
        const QPoint from = thumbNamed("c.png")->mapToScene(QPointF(20, 40)).toPoint();
        const QPoint to = thumbNamed("a.png")->mapToScene(QPointF(20, 40)).toPoint();
        QTest::mousePress(m_window.get(), Qt::LeftButton, Qt::NoModifier, from);
        for (int step = 1; step <= 12; ++step)
            QTest::mouseMove(m_window.get(), from + (to - from) * step / 12, 16);
        QTRY_COMPARE(stripOrder(), QStringLiteral("图1=c.png 图2=a.png 图3=b.png"));
        QTest::mouseRelease(m_window.get(), Qt::LeftButton, Qt::NoModifier, to);
        QCOMPARE(state->selectedImages().first()->name, QStringLiteral("c.png"));

        // a's own remove button.
        QQuickItem *removeA = itemsNamed(thumbNamed("a.png"), "removeReferenceButton").value(0);
        QTRY_VERIFY(removeA && isShown(removeA));
        click(removeA);
        QTRY_COMPARE(stripOrder(), QStringLiteral("图1=c.png 图2=b.png"));

        state->handleSend();
        // While the request runs the strip is gone and the bubble is there.
        QTRY_VERIFY(!state->isLoading());
        const QList<QQuickItem *> labels = itemsNamed(bubbles().first(), "localImageLabel");
        QStringList shownLabels;
        for (QQuickItem *label : labels)
            shownLabels << label->property("text").toString();
        shownLabels.sort();
        QCOMPARE(shownLabels, QStringList({QStringLiteral("图1"), QStringLiteral("图2")}));
        const QList<QQuickItem *> frames = itemsNamed(bubbles().first(), "localImageFrame");
        QCOMPARE(frames.size(), 2);
        for (QQuickItem *frame : frames)
            QCOMPARE(frame->size(), QSizeF(96, 96));
        QCOMPARE(state->messages()->at(0)->localImages.at(0)->name, QStringLiteral("c.png"));
    }

    // The controls themselves, pressed as a user does: their wiring to the
    // state is what is under test.
    void pressingTheRealControls()
    {
        answerChat("ok", 200);
        QVERIFY(loadScreen());
        ChatScreenState *state = chat();

        // The ratio: open the list, press an entry.
        QQuickItem *dropdown = item("ratioDropdown");
        click(dropdown);
        QObject *popup = dropdown->property("popup").value<QObject *>();
        QVERIFY(popup);
        QTRY_VERIFY(popup->property("opened").toBool());
        QQuickItem *entry = nullptr;
        QTRY_VERIFY((entry = dropdownEntry(QStringLiteral("16:9"))));
        click(entry);
        QCOMPARE(state->aspectRatio(), QStringLiteral("16:9"));
        QTRY_VERIFY(!popup->property("visible").toBool());
        QCOMPARE(dropdown->property("displayText").toString(), QStringLiteral("16:9"));

        // The pick button opens the file dialog; its answer is the selection.
        click(item("pickButton"));
        QObject *dialog = nullptr;
        QTRY_VERIFY((dialog = findFileDialog(m_window.get())));
        QTRY_VERIFY(dialog->property("visible").toBool());
        // The dialog's answer: its file list is the platform's, so the test
        // hands in the file and closes the dialog as "Open" does.
        const QUrl picked = QUrl::fromLocalFile(writeFile("ref.png", pngBytes(40, 30)));
        dialog->setProperty("selectedFile", picked);
        QCOMPARE(dialog->property("selectedFile").toUrl(), picked);
        QMetaObject::invokeMethod(dialog, "close");
        QMetaObject::invokeMethod(dialog, "accepted");
        QTRY_VERIFY(state->hasSelectedImage());
        QCOMPARE(state->selectedImages().first()->name, QStringLiteral("ref.png"));
        QVERIFY(shown("referenceStrip"));

        // The remove button drops it.
        click(item("removeReferenceButton"));
        QVERIFY(!state->hasSelectedImage());
        QVERIFY(!shown("referenceStrip"));

        // Typed text goes out with the send button.
        QQuickItem *field = item("composerField");
        field->setProperty("text", QStringLiteral("一只猫"));
        QCOMPARE(state->text(), QStringLiteral("一只猫"));
        click(item("sendButton"));
        QVERIFY(state->isLoading());
        QCOMPARE(state->messages()->count(), 1);
        QCOMPARE(state->messages()->at(0)->text, QStringLiteral("一只猫"));
        QCOMPARE(field->property("text").toString(), QString());
        QTRY_VERIFY(!state->isLoading());
        QCOMPARE(state->messages()->count(), 2);
        QVERIFY(m_server->requests().last().body.contains("16:9"));

        // The clear button empties the conversation.
        click(item("clearButton"));
        QCOMPARE(state->messages()->count(), 0);
        QVERIFY(isShown(item("welcomeCard")));
        QVERIFY(!item("clearButton")->isEnabled());
    }

    void dropdownWidthRule_data()
    {
        QTest::addColumn<int>("windowWidth");
        QTest::addColumn<bool>("narrow");
        QTest::addRow("narrow window") << 420 << true;
        QTest::addRow("just below") << 600 << true;
        QTest::addRow("wide window") << 1100 << false;
    }

    void dropdownWidthRule()
    {
        QFETCH(int, windowWidth);
        QFETCH(bool, narrow);
        QVERIFY(loadScreen(windowWidth));
        const qreal available = item("optionsArea")->width();
        QCOMPARE(available < 560, narrow);
        QCOMPARE(item("ratioDropdown")->width(), narrow ? available : 160.0);

        // Across the breakpoint as the window changes.
        m_window->setWidth(narrow ? 1100 : 420);
        QTRY_COMPARE(item("ratioDropdown")->width(), narrow ? 160.0 : item("optionsArea")->width());
    }

    void onlyTheReplyAnimatesAndChipsSitOnTheAuthorsSide()
    {
        answerChat("reply", 100);
        QVERIFY(loadScreen());
        ChatScreenState *state = chat();
        state->setText("first");
        state->handleSend();
        QTRY_COMPARE(bubbles().size(), 1);
        QCOMPARE(bubbles().at(0)->property("entryAnimated").toBool(), false);
        QTRY_VERIFY(!state->isLoading());
        QTRY_COMPARE(bubbles().size(), 2);
        QCOMPARE(bubbles().at(1)->property("entryAnimated").toBool(), true);

        // The reply's animation is done and stays done; the next user message
        // does not animate and moves nothing that is on screen.
        QTRY_COMPARE(bubbles().at(1)->property("entryProgress").toReal(), 1.0);
        state->updateAspectRatio("16:9");
        state->setText("second");
        state->handleSend();
        QTRY_COMPARE(bubbles().size(), 3);
        QCOMPARE(bubbles().at(2)->property("entryAnimated").toBool(), false);
        QCOMPARE(bubbles().at(1)->property("entryProgress").toReal(), 1.0);
        QTRY_VERIFY(!state->isLoading());
        QTRY_COMPARE(bubbles().size(), 4);
        QCOMPARE(bubbles().at(3)->property("entryAnimated").toBool(), true);

        const QList<QQuickItem *> all = bubbles();
        for (int i = 0; i < all.size(); ++i) {
            QQuickItem *bubble = all.at(i);
            const bool isUser = bubble->property("isUser").toBool();
            QCOMPARE(isUser, i % 2 == 0);
            QQuickItem *chip = itemsNamed(bubble, "ratioChip").value(0);
            QQuickItem *content = itemsNamed(bubble, "bubbleContent").value(0);
            QVERIFY(chip && content);
            QCOMPARE(chip->property("label").toString(), i < 2 ? QStringLiteral("1:1") : QStringLiteral("16:9"));
            const QPointF topLeft = chip->mapToItem(content, QPointF(0, 0));
            if (isUser)
                QCOMPARE(topLeft.x() + chip->width(), content->width());
            else
                QCOMPARE(topLeft.x(), 0.0);
            // The avatar is on the author's side of the bubble.
            QQuickItem *avatar = itemsNamed(bubble, "avatar").value(0);
            const qreal avatarX = avatar->mapToItem(bubble, QPointF(0, 0)).x();
            QCOMPARE(avatarX, isUser ? bubble->width() - 40 : 0.0);
        }
    }

    // The caret stops blinking a while after the last key (an idle window
    // then draws nothing) and blinks again at the next key.
    void caretRestsAndWakesAtTheNextKey()
    {
        QVERIFY(loadScreen());
        QStyleHints *hints = QGuiApplication::styleHints();
        const int platformFlashTime = hints->cursorFlashTime();
        QVERIFY(platformFlashTime > 0);
        QQuickItem *field = item("composerField");
        QObject *rest = field->findChild<QObject *>("caretRestTimer");
        QVERIFY(rest);
        rest->setProperty("interval", 50);
        field->forceActiveFocus();
        QTRY_VERIFY(field->hasActiveFocus());
        QTest::keyClick(m_window.get(), Qt::Key_A);
        QTRY_COMPARE(hints->cursorFlashTime(), 0);
        QVERIFY(field->property("cursorVisible").toBool());

        QTest::keyClick(m_window.get(), Qt::Key_B);
        QCOMPARE(hints->cursorFlashTime(), platformFlashTime);
        QCOMPARE(chat()->text(), QStringLiteral("ab"));
        // Leaving the field wakes the caret for the other fields too.
        QTRY_COMPARE(hints->cursorFlashTime(), 0);
        field->setFocus(false);
        QTRY_COMPARE(hints->cursorFlashTime(), platformFlashTime);
    }

    void enterSendsAndShiftEnterBreaksTheLine()
    {
        answerChat("ok", 0);
        QVERIFY(loadScreen());
        ChatScreenState *state = chat();
        QQuickItem *field = item("composerField");
        field->forceActiveFocus();
        QTRY_VERIFY(field->hasActiveFocus());
        QTest::keyClick(m_window.get(), Qt::Key_A);
        QTest::keyClick(m_window.get(), Qt::Key_B);
        QTest::keyClick(m_window.get(), Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClick(m_window.get(), Qt::Key_C);
        QCOMPARE(state->text(), QStringLiteral("ab\nc"));
        QCOMPARE(state->messages()->count(), 0);

        QTest::keyClick(m_window.get(), Qt::Key_Return);
        QCOMPARE(state->messages()->count(), 1);
        QCOMPARE(state->messages()->at(0)->text, QStringLiteral("ab\nc"));
        QCOMPARE(field->property("text").toString(), QString());
        // Enter on an empty field sends nothing.
        QTRY_VERIFY(!state->isLoading());
        field->forceActiveFocus();
        QTest::keyClick(m_window.get(), Qt::Key_Return);
        QCOMPARE(state->messages()->count(), 2);
    }

    // A long description: the field grows while the messages keep a third
    // of the window and then scrolls inside; the list and the pick and send
    // buttons stay in the window, and the line being typed stays in view.
    void longDescriptionScrollsInsideTheField_data()
    {
        QTest::addColumn<int>("windowWidth");
        QTest::addColumn<int>("windowHeight");
        QTest::addColumn<bool>("withConversation");
        QTest::addRow("fresh start, default window") << 960 << 820 << false;
        QTest::addRow("fresh start, smallest window") << 400 << 520 << false;
        QTest::addRow("conversation, smallest window") << 400 << 520 << true;
    }

    void longDescriptionScrollsInsideTheField()
    {
        QFETCH(int, windowWidth);
        QFETCH(int, windowHeight);
        QFETCH(bool, withConversation);
        answerChat("好的", 0);
        QVERIFY(loadScreen(windowWidth, windowHeight));
        ChatScreenState *state = chat();
        if (withConversation)
            sendAndWait(QStringLiteral("第一条"));
        QQuickItem *field = item("composerField");
        field->forceActiveFocus();
        QTRY_VERIFY(field->hasActiveFocus());
        const int lines = 20;
        for (int line = 0; line < lines; ++line) {
            type(QStringLiteral("line %1").arg(line));
            QTest::keyClick(m_window.get(), Qt::Key_Return, Qt::ShiftModifier);
        }
        type(QStringLiteral("end"));
        QCOMPARE(state->text().count(u'\n'), lines);
        QCOMPARE(state->messages()->count(), withConversation ? 2 : 0);

        const QRectF window(0, 0, m_window->width(), m_window->height());
        QQuickItem *messageArea = withConversation ? item("messageList") : item("welcomeArea");
        const auto settled = [&] {
            QQuickItem *scroll = item("composerFieldScroll");
            const QRectF cursor = field->mapRectToScene(field->property("cursorRectangle").toRectF());
            const qreal room = withConversation ? windowHeight / 3.0
                                                : std::min(windowHeight / 3.0, messageArea->property("contentHeight").toReal());
            return messageArea->height() >= room - 1 && sceneRect(scroll).contains(cursor)
                && sceneRect(scroll).height() > 48;
        };
        QTRY_VERIFY2(settled(), "the field took the messages' third of the window or hid the cursor");
        for (const char *name : {"pickButton", "sendButton"})
            QVERIFY2(window.contains(sceneRect(item(name))), name);
        if (withConversation) {
            QQuickItem *list = item("messageList");
            QVERIFY2(list->height() >= 48, qPrintable(QString::number(list->height())));
            QVERIFY(window.contains(sceneRect(list)));
        } else {
            // The welcome card gave up height to the composer; it is still
            // there, scrolled inside what is left of it.
            QVERIFY(isShown(item("welcomeCard")));
            QQuickItem *area = item("welcomeArea");
            QVERIFY(area->height() >= 48);
            QVERIFY(window.contains(sceneRect(area)));
        }

        // Back to the first line: it scrolls into view.
        QTest::keyClick(m_window.get(), Qt::Key_Home, Qt::ControlModifier);
        QTRY_VERIFY(settled());
        QCOMPARE(field->property("cursorPosition").toInt(), 0);
    }

    void listEndsScrolledToTheEnd()
    {
        answerChat("一段比较长的回复文字，用来撑高列表。一段比较长的回复文字，用来撑高列表。", 0);
        QVERIFY(loadScreen());
        for (int i = 0; i < 8; ++i)
            sendAndWait(QStringLiteral("第 %1 条").arg(i));
        QQuickItem *list = item("messageList");
        QVERIFY(list->property("contentHeight").toReal() > list->height());
        QTRY_VERIFY(list->property("atYEnd").toBool());
    }

    // The last reply's picture comes after the list has scrolled to the
    // reply, and grows its bubble: a list that showed its end keeps showing
    // it, down to the picture's download card; a list the reader scrolled up
    // stays where the reader left it.
    void latePictureKeepsTheEndInView_data()
    {
        QTest::addColumn<bool>("scrolledUp");
        QTest::addRow("at the end") << false;
        QTest::addRow("scrolled up") << true;
    }

    void latePictureKeepsTheEndInView()
    {
        QFETCH(bool, scrolledUp);
        const QByteArray tall = pngBytes(400, 700);
        const auto answerPicture = std::make_shared<bool>(false);
        const QByteArray run = "/" + QUuid::createUuid().toByteArray(QUuid::Id128);
        m_server->route(run + "/late.png", [tall, answerPicture](const RecordedRequest &) {
            Reply reply;
            reply.headers = {{"Content-Type", "image/png"}};
            reply.body = tall;
            // Held until the list has come to rest on the reply.
            reply.holdHead = [answerPicture] { return !*answerPicture; };
            return reply;
        });
        answerChat("一段比较长的回复文字，用来撑高列表。一段比较长的回复文字，用来撑高列表。", 0);
        QVERIFY(loadScreen());
        for (int i = 0; i < 6; ++i)
            sendAndWait(QStringLiteral("第 %1 条").arg(i));
        answerChat("图片 ![](" + m_server->url(QString::fromLatin1(run + "/late.png")).toEncoded() + ")", 0);
        sendAndWait(QStringLiteral("一张竖图"));

        QQuickItem *list = item("messageList");
        QSignalSpy frames(m_window.get(), &QQuickWindow::frameSwapped);
        const auto nextFrame = [&] {
            m_window->update();
            return frames.wait();
        };
        QVERIFY(restsAtItsEnd(list));
        if (scrolledUp)
            list->setProperty("contentY", list->property("contentY").toReal() - 200);
        const qreal heldY = list->property("contentY").toReal();

        *answerPicture = true;
        QQuickItem *image = lowestNamed(list, QStringLiteral("networkImage"));
        QVERIFY(image);
        QTRY_COMPARE(image->property("status").toInt(), 1);
        for (int frame = 0; frame < 3; ++frame)
            QVERIFY(nextFrame());
        if (scrolledUp) {
            QCOMPARE(list->property("contentY").toReal(), heldY);
            return;
        }
        // The picture's download card comes inside the list's edge (once the
        // reply's entry has played).
        const auto lastCardShown = [&] {
            QQuickItem *card = lowestNamed(list, QStringLiteral("downloadAction"));
            return card && sceneRect(list).adjusted(0, 0, 0, 1).contains(sceneRect(card));
        };
        QTRY_VERIFY(lastCardShown());
    }

    // A long conversation is scrolled up as a wheel does, and emptied or
    // replaced by a shorter one at a moment the list may be building bubbles
    // beyond its edge: the list keeps its books straight and prints nothing
    // (the cleanup fails on any warning).
    void emptiedWhileScrolling_data()
    {
        QTest::addColumn<bool>("restoreShorter");
        QTest::addRow("cleared") << false;
        QTest::addRow("shorter conversation opened") << true;
    }

    void emptiedWhileScrolling()
    {
        QFETCH(bool, restoreShorter);
        answerChat("一段比较长的回复文字，用来撑高列表。一段比较长的回复文字，用来撑高列表。", 0);
        QVERIFY(loadScreen());
        ChatScreenState *state = chat();
        qint64 shorter = 0;
        if (restoreShorter) {
            QVERIFY(QMetaObject::invokeMethod(item("chatScreen"), "afterFirstFrame"));
            state->history()->deleteAll();
            sendAndWait(QStringLiteral("短的对话"));
            shorter = state->conversationId();
            state->clearMessages();
        }
        for (int i = 0; i < 10; ++i)
            sendAndWait(QStringLiteral("第 %1 条").arg(i));
        // The list settles at its end: the last reply's scroll has run.
        QQuickItem *list = item("messageList");
        QVERIFY(restsAtItsEnd(list));
        QSignalSpy frames(m_window.get(), &QQuickWindow::frameSwapped);

        // A fast flick towards the top; it ends as soon as the list is
        // building a bubble ahead of its edge, or when the flick stops.
        QQmlIncubationController *incubation = m_engine->incubationController();
        QVERIFY(incubation);
        QVERIFY(QMetaObject::invokeMethod(list, "flick", Q_ARG(qreal, 0), Q_ARG(qreal, 3000)));
        QTRY_VERIFY(list->property("moving").toBool());
        QVERIFY(QTest::qWaitFor([&] {
            return incubation->incubatingObjectCount() > 0 || !list->property("moving").toBool();
        }));
        if (restoreShorter) {
            state->openConversation(shorter);
            QCOMPARE(state->messages()->count(), 2);
        } else {
            click(item("clearButton"));
            QCOMPARE(state->messages()->count(), 0);
        }
        // Let the list lay itself out over a few frames.
        for (int frame = 0; frame < 3; ++frame) {
            m_window->update();
            QVERIFY(frames.wait());
        }
        QTRY_COMPARE(list->property("count").toInt(), restoreShorter ? 2 : 0);
    }

    // The list reuses the views of rows that leave it for the rows that come
    // into view. A reused view shows its new row as a new view would: the
    // text, the picture (by its own size), the retry button only under a
    // failed reply, an idle download card for the new picture while the old
    // row's download goes on, its menus closed and no entry animation
    // left over or replayed.
    void reusedBubblesShowTheirNewRows()
    {
        constexpr int kRows = 40;
        const QByteArray run = "/" + QUuid::createUuid().toByteArray(QUuid::Id128);
        const auto pictureSize = [](int row) { return QSize(40 + 4 * row, 30 + row % 7); };
        int firstPictureRequests = 0;
        m_server->setHandler([&](const RecordedRequest &request) {
            const int row = QFileInfo(QString::fromLatin1(request.path())).baseName().toInt();
            Reply reply;
            reply.headers = {{"Content-Type", "image/png"}};
            if (row == 2 && ++firstPictureRequests > 1) {
                // The download of row 2's picture: slow, so it is still
                // running when the row leaves the view.
                reply.body = QByteArray("\x89PNG\r\n\x1a\n", 8) + TestSupport::generatedBodyBytes(0, 400 * 1024);
                reply.chunkSize = 8 * 1024;
                reply.chunkDelayMs = 20;
                return reply;
            }
            reply.body = pngBytes(pictureSize(row).width(), pictureSize(row).height());
            return reply;
        });
        const auto pictureUrl = [&](int row) {
            return m_server->url(QString::fromLatin1(run + "/pic/%1.png").arg(row)).toString();
        };
        QTemporaryDir downloads;
        qputenv(Platform::kDownloadsOverrideVariable, QFile::encodeName(downloads.path()));
        QVERIFY(loadScreen());
        ChatScreenState *state = chat();
        const ImageGenerationOptions options(QStringLiteral("1:1"));
        state->messages()->append(std::make_shared<ChatMessage>(QStringLiteral("请求"), Role::User, options));
        state->messages()->append(std::make_shared<ChatMessage>(QStringLiteral("生成失败：超时"), Role::Bot, options));
        for (int row = 2; row < kRows; ++row) {
            state->messages()->append(std::make_shared<ChatMessage>(
                QStringLiteral("第 %1 张").arg(row), Role::Bot, options,
                QList<GeneratedImagePtr>{std::make_shared<GeneratedImageAsset>(
                    pictureUrl(row), QStringLiteral("p%1.png").arg(row), QStringLiteral("image/png"))}));
        }
        QQuickItem *list = item("messageList");
        QMetaObject::invokeMethod(list, "positionViewAtBeginning");
        // Views in the pool stay where they were, out of the list's sight.
        const auto inSight = [list](QQuickItem *bubble) {
            const qreal top = list->property("contentY").toReal();
            return bubble->y() + bubble->height() > top && bubble->y() < top + list->height();
        };
        const auto viewOf = [&](int row) -> QQuickItem * {
            for (QQuickItem *bubble : bubbles()) {
                if (bubble->property("index").toInt() == row && inSight(bubble))
                    return bubble;
            }
            return nullptr;
        };
        QTRY_VERIFY(viewOf(1) && viewOf(2));
        QPointer<QQuickItem> failedView = viewOf(1);
        QPointer<QQuickItem> pictureView = viewOf(2);
        QVERIFY(isShown(itemsNamed(failedView, "retryArea").value(0)));
        QQuickItem *firstImage = itemsNamed(pictureView, "networkImage").value(0);
        QTRY_COMPARE(firstImage->property("status").toInt(), 1);
        QCOMPARE(itemsNamed(pictureView, "generatedImageFrame").value(0)->size(), QSizeF(pictureSize(2)));

        // Row 2's picture is being saved and its menu is open when the list
        // jumps to its end.
        QQuickItem *button = itemsNamed(pictureView, "downloadButton").value(0);
        QVERIFY(button);
        click(button);
        auto *download = itemsNamed(pictureView, "downloadAction").value(0)->property("downloadState")
                             .value<ImageDownloadActionState *>();
        QTRY_VERIFY(download->hasProgress() && download->isDeterminate());
        QQuickItem *tapArea = itemsNamed(pictureView, "generatedPictureTapArea").value(0);
        QVERIFY(QMetaObject::invokeMethod(tapArea, "openMenu", Q_ARG(QPointF, QPointF(10, 10))));
        QObject *menu = tapArea->property("menu").value<QObject *>();
        QTRY_VERIFY(menu && menu->property("opened").toBool());

        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        QTRY_VERIFY(failedView && pictureView && failedView->property("index").toInt() > 2
                    && pictureView->property("index").toInt() > 2);
        QTRY_VERIFY(!menu->property("visible").toBool());

        // Every view on screen shows its own row, the reused ones included.
        QTRY_VERIFY(viewOf(kRows - 1));
        QList<QQuickItem *> shownViews;
        for (QQuickItem *bubble : bubbles()) {
            if (inSight(bubble))
                shownViews.append(bubble);
        }
        QVERIFY(shownViews.contains(failedView.data()));
        QVERIFY(shownViews.contains(pictureView.data()));
        for (QQuickItem *bubble : shownViews) {
            const int row = bubble->property("index").toInt();
            QVERIFY2(row > 2, qPrintable(QString::number(row)));
            QCOMPARE(itemsNamed(bubble, "messageText").value(0)->property("text").toString(),
                     QStringLiteral("第 %1 张").arg(row));
            QVERIFY(!isShown(itemsNamed(bubble, "retryArea").value(0)));
            QCOMPARE(bubble->property("entryAnimated").toBool(), row == kRows - 1);
            if (row != kRows - 1)
                QCOMPARE(bubble->opacity(), 1.0);
            QQuickItem *image = itemsNamed(bubble, "networkImage").value(0);
            QCOMPARE(image->property("source").toUrl(), QUrl(pictureUrl(row)));
            QTRY_COMPARE(image->property("status").toInt(), 1);
            QTRY_COMPARE(itemsNamed(bubble, "generatedImageFrame").value(0)->size(), QSizeF(pictureSize(row)));
            QTRY_VERIFY(!isShown(itemsNamed(bubble, "picturePlaceholder").value(0)));
            auto *card = itemsNamed(bubble, "downloadAction").value(0)->property("downloadState")
                             .value<ImageDownloadActionState *>();
            QCOMPARE(card->url(), pictureUrl(row));
            QVERIFY(!card->isDownloading());
            QCOMPARE(itemsNamed(bubble, "downloadButton").value(0)->property("text").toString(),
                     QStringLiteral("下载图片"));
        }
        // No spinner of a pooled view keeps the window drawing.
        QTRY_COMPARE(spinnerClock()->property("users").toInt(), 0);

        // Row 2's download went on to its end.
        QTRY_VERIFY_WITH_TIMEOUT(item("snackBarText")->property("text").toString()
                                     == QStringLiteral("图片已保存：p2.png"), 15000);
        QTRY_VERIFY(QFileInfo::exists(QDir(downloads.path()).filePath(QStringLiteral("p2.png"))));

        // Back at the start, the failed reply's view offers retry again.
        QMetaObject::invokeMethod(list, "positionViewAtBeginning");
        QTRY_VERIFY(viewOf(1));
        QVERIFY(isShown(itemsNamed(viewOf(1), "retryArea").value(0)));
        QCOMPARE(itemsNamed(viewOf(1), "messageText").value(0)->property("text").toString(),
                 QStringLiteral("生成失败：超时"));
        QVERIFY(itemsNamed(viewOf(1), "generatedImageFrame").isEmpty());
        qunsetenv(Platform::kDownloadsOverrideVariable);
    }

    void snackBarShowsTheNewestNotice()
    {
        QVERIFY(loadScreen());
        ChatScreenState *state = chat();
        QVERIFY(!isShown(item("snackBar")));
        state->reportPickFailure("one");
        QVERIFY(isShown(item("snackBar")));
        QCOMPARE(item("snackBarText")->property("text").toString(), QStringLiteral("选择图片失败：one"));
        state->snackBarHost()->showSnackBar(QStringLiteral("图片已保存：x.png"));
        QCOMPARE(item("snackBarText")->property("text").toString(), QStringLiteral("图片已保存：x.png"));
        QCOMPARE(itemsNamed(m_window->contentItem(), "snackBar").size(), 1);

        // A notice that arrives while the one before fades out stays.
        QObject *exit = m_window->findChild<QObject *>(QStringLiteral("snackBarExit"));
        QVERIFY(exit);
        QMetaObject::invokeMethod(item("snackBarHost"), "dismiss");
        QVERIFY(exit->property("running").toBool());
        state->snackBarHost()->showSnackBar(QStringLiteral("图片已保存：y.png"));
        QTRY_VERIFY(!exit->property("running").toBool());
        QVERIFY(isShown(item("snackBar")));
        QCOMPARE(item("snackBarText")->property("text").toString(), QStringLiteral("图片已保存：y.png"));
    }

    void generatedPictures()
    {
        const QByteArray wide = pngBytes(700, 400);
        const QByteArray small = pngBytes(120, 80);
        int fileReads = 0;
        // Addresses of their own: the test cache folder is shared with every
        // other test program, whose servers get the same ports in turn.
        const QByteArray run = "/" + QUuid::createUuid().toByteArray(QUuid::Id128);
        m_server->route(run + "/img/wide.png", [&](const RecordedRequest &) {
            Reply reply;
            reply.headers = {{"Content-Type", "image/png"}};
            reply.body = wide;
            reply.headDelayMs = 100;
            return reply;
        });
        m_server->route(run + "/img/small.png", [&](const RecordedRequest &) {
            Reply reply;
            reply.headers = {{"Content-Type", "image/png"}};
            reply.body = small;
            return reply;
        });
        m_server->route(run + "/img/notimage.png", [&](const RecordedRequest &) {
            return Reply::text(200, "<html>not a picture</html>", "text/html");
        });
        m_server->route(run + "/img/missing.png", [&](const RecordedRequest &) { return Reply::text(404, "gone"); });
        m_server->setHandler([&](const RecordedRequest &) {
            ++fileReads;
            return Reply::text(404, "unexpected");
        });

        const QString base = m_server->url(QString::fromLatin1(run + "/img/")).toString();
        const QByteArray images = QStringLiteral(
            "[{url:'%1wide.png',fileName:'wide.png',mimeType:'image/png'},"
            " {url:'%1small.png',fileName:'small.png',mimeType:'image/png'},"
            " {url:'%1notimage.png',fileName:'n.png',mimeType:'image/png'},"
            " {url:'%1missing.png',fileName:'m.png',mimeType:'image/png'},"
            " {url:'file:///etc/hostname',fileName:'h.png',mimeType:'image/png'}]").arg(base).toUtf8();
        QVERIFY(load("Flickable { anchors.fill: parent; contentHeight: bubble.height\n"
                     "ChatBubble { id: bubble; objectName: 'bubble'; width: 700; text: 'two lines'; isUser: false;"
                     " aspectRatio: '1:1'; hasImages: true; localImages: []; generatedImages: " + images + " } }",
                     900, 3000));

        const QList<QQuickItem *> frames = itemsNamed(m_window->contentItem(), "generatedImageFrame");
        QCOMPARE(frames.size(), 5);
        QCOMPARE(itemsNamed(m_window->contentItem(), "downloadAction").size(), 5);
        auto part = [&](int i, const char *name) { return itemsNamed(frames.at(i), name).value(0); };

        // While loading: the placeholder box, as wide as allowed and 240 high.
        QVERIFY(isShown(part(0, "picturePlaceholder")));
        QCOMPARE(frames.at(0)->size(), QSizeF(350, 240));

        QTRY_COMPARE(part(0, "networkImage")->property("status").toInt(), 1);
        QCOMPARE(frames.at(0)->size(), QSizeF(350, 200));
        QTRY_VERIFY(!part(0, "picturePlaceholder")->isVisible());
        QVERIFY(!part(0, "pictureError")->isVisible());
        QTRY_COMPARE(part(1, "networkImage")->property("status").toInt(), 1);
        QCOMPARE(frames.at(1)->size(), QSizeF(120, 80));

        // Bytes that are not a picture, and a missing picture: the error box.
        QTRY_VERIFY(part(2, "pictureError")->isVisible());
        QTRY_VERIFY(part(3, "pictureError")->isVisible());
        QCOMPARE(frames.at(2)->size(), QSizeF(350, 240));
        // ...and the bad bytes are not kept in the cache.
        QNetworkDiskCache probe;
        probe.setCacheDirectory(NetworkImageCache::defaultDirectory());
        QTRY_VERIFY(!probe.metaData(QUrl(base + "notimage.png")).isValid());
        QVERIFY(probe.metaData(QUrl(base + "wide.png")).isValid());

        // Not http(s): the error box at once, nothing is read.
        QVERIFY(part(4, "pictureError")->isVisible());
        QCOMPARE(part(4, "networkImage")->property("source").toUrl(), QUrl());
        QCOMPARE(fileReads, 0);
    }

    void stopFromTheBusyRow_data()
    {
        QTest::addColumn<bool>("byKey");
        QTest::addRow("停止 button") << false;
        QTest::addRow("Esc") << true;
    }

    void stopFromTheBusyRow()
    {
        QFETCH(bool, byKey);
        // The relay has a server of its own, so only its connection is counted.
        LoopbackServer relay;
        qputenv("OPENAI_BASE_URL", relay.url("/v1").toString().toUtf8());
        relay.setHandler([](const RecordedRequest &) {
            Reply reply = Reply::json(200, TestSupport::chatCompletion("late"));
            reply.stallBeforeHead = true;
            return reply;
        });
        QVERIFY(loadScreen());
        ChatScreenState *state = chat();
        state->setText("a");
        state->handleSend();
        QTRY_COMPARE(relay.requestCount(), 1);
        QVERIFY(shown("busyRow"));
        QCOMPARE(item("busyText")->property("text").toString(), QStringLiteral("AI 正在生成图片... 0 秒"));
        QVERIFY(isShown(item("stopButton")));

        if (byKey) {
            QTest::keyClick(m_window.get(), Qt::Key_Escape);
        } else {
            QQuickItem *button = item("stopButton");
            const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
            QTest::mouseClick(m_window.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        }
        QVERIFY(!state->isLoading());
        QTRY_VERIFY(!shown("busyRow"));
        QCOMPARE(state->messages()->at(state->messages()->count() - 1)->text, QStringLiteral("已停止生成。"));
        QTRY_COMPARE_WITH_TIMEOUT(relay.openConnectionCount(), 0, 1000);
        QVERIFY(item("sendButton")->isEnabled());
    }

    void inlinePictureShownFromMemory()
    {
        const QByteArray picture = pngBytes(90, 60);
        answerChat("Here ![x](data:image/jpeg;base64," + picture.toBase64() + ")", 0);
        QVERIFY(loadScreen());
        sendAndWait(QStringLiteral("a"));
        QTRY_COMPARE(itemsNamed(m_window->contentItem(), "networkImage").size(), 1);
        QQuickItem *image = itemsNamed(m_window->contentItem(), "networkImage").first();
        QVERIFY(image->property("source").toUrl().toString().startsWith(QLatin1String("image://attachments/")));
        QTRY_COMPARE(image->property("status").toInt(), 1);
        QCOMPARE(item("generatedImageFrame")->size(), QSizeF(90, 60));

        // Saved from memory: the bytes as they came, named by their own type
        // (the reply called them JPEG).
        QTemporaryDir downloads;
        qputenv(Platform::kDownloadsOverrideVariable, QFile::encodeName(downloads.path()));
        const int requestsBefore = m_server->requestCount();
        // The reply has slid into its place and the list has come to rest:
        // the button is where the click goes.
        QTRY_COMPARE(bubbles().last()->property("entryProgress").toReal(), 1.0);
        QVERIFY(restsAtItsEnd(item("messageList")));
        QQuickItem *button = item("downloadButton");
        const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
        QTest::mouseClick(m_window.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        QTRY_VERIFY(item("snackBarText")->property("text").toString().startsWith(QStringLiteral("图片已保存：packy_1x1_")));
        const QStringList saved = QDir(downloads.path()).entryList(QDir::Files);
        QCOMPARE(saved.size(), 1);
        QVERIFY2(saved.first().endsWith(QLatin1String(".png")), qPrintable(saved.first()));
        QFile file(downloads.filePath(saved.first()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), picture);
        QCOMPARE(m_server->requestCount(), requestsBefore);
        qunsetenv(Platform::kDownloadsOverrideVariable);
    }

    // A picture is framed from its own pixels, whatever the screen's pixel
    // ratio: ctest runs this once more at a ratio of 2, where Qt halves the
    // size it reports for pictures from image providers.
    void picturesFramedFromTheirOwnPixels()
    {
        const qreal ratio = qEnvironmentVariableIsSet("QT_SCALE_FACTOR") ? qgetenv("QT_SCALE_FACTOR").toDouble() : 1.0;
        const QByteArray inlinePicture = pngBytes(90, 60);
        const QByteArray served = pngBytes(120, 80);
        m_server->route("/img/served.png", [&](const RecordedRequest &) {
            Reply reply;
            reply.headers = {{"Content-Type", "image/png"}};
            reply.body = served;
            return reply;
        });
        answerChat("![x](data:image/png;base64," + inlinePicture.toBase64() + ") ![y]("
                       + m_server->url("/img/served.png").toEncoded() + ")", 0);
        QVERIFY(loadScreen());
        QCOMPARE(m_window->devicePixelRatio(), ratio);
        ChatScreenState *state = chat();
        QCoro::waitFor(state->pickFile(QUrl::fromLocalFile(writeFile("ref.png", pngBytes(640, 420)))));
        state->handleSend();
        QTRY_VERIFY(!state->isLoading());

        QTRY_COMPARE(itemsNamed(item("messageList"), "localImageFrame").size(), 1);
        QQuickItem *reference = itemsNamed(item("messageList"), "localImageFrame").first();
        QTRY_COMPARE(reference->size(), QSizeF(350, 420 * 350.0 / 640));
        // The generated pictures: one from memory, one from the network.
        QTRY_COMPARE(itemsNamed(item("messageList"), "generatedImageFrame").size(), 2);
        QList<QSizeF> sizes;
        for (QQuickItem *frame : itemsNamed(item("messageList"), "generatedImageFrame")) {
            QTRY_COMPARE(itemsNamed(frame, "networkImage").first()->property("status").toInt(), 1);
            sizes.append(frame->size());
        }
        std::sort(sizes.begin(), sizes.end(), [](QSizeF a, QSizeF b) { return a.width() < b.width(); });
        QCOMPARE(sizes, QList<QSizeF>({QSizeF(90, 60), QSizeF(120, 80)}));
    }

    void picturesComeFromTheCacheOnTheNextStart()
    {
        int served = 0;
        const QByteArray png = pngBytes(64, 48);
        m_server->route("/img/again.png", [&](const RecordedRequest &) {
            ++served;
            Reply reply;
            reply.headers = {{"Content-Type", "image/png"}};
            reply.body = png;
            return reply;
        });
        const QByteArray bubble = "ChatBubble { width: 700; text: ''; isUser: true; aspectRatio: '1:1';"
                                  " hasImages: true; localImages: []; generatedImages: [{url:'"
                                  + m_server->url("/img/again.png").toEncoded()
                                  + "',fileName:'a.png',mimeType:'image/png'}] }";
        for (int start = 0; start < 2; ++start) {
            QVERIFY(load(bubble));
            QQuickItem *image = itemsNamed(m_window->contentItem(), "networkImage").value(0);
            QTRY_COMPARE(image->property("status").toInt(), 1);
            unload();
        }
        QCOMPARE(served, 1);
    }

    // The history: the reply's picture is kept at once (fetched once), the
    // drawer lists conversations newest first, picking one restores it and
    // the next send goes on with it, and both deletions ask first.
    void historyDrawerRestoresAndDeletes()
    {
        const QByteArray png = pngBytes(64, 48);
        int pictureRequests = 0;
        // An address of its own: an earlier run's cache and history may hold
        // a picture from the same port.
        const QByteArray picturePath = "/" + QUuid::createUuid().toByteArray(QUuid::Id128) + "/img/kept.png";
        m_server->route(picturePath, [&](const RecordedRequest &) {
            ++pictureRequests;
            Reply reply;
            reply.headers = {{"Content-Type", "image/png"}};
            reply.body = png;
            return reply;
        });
        answerChat("好的 ![](" + m_server->url(QString::fromLatin1(picturePath)).toEncoded() + ")", 0);
        QVERIFY(loadScreen());
        ChatScreenState *state = chat();
        // The host calls the screen's hook once its first frame is out;
        // only then is the database read. The message list, with its
        // bubbles' views, is not part of that frame either.
        QVERIFY(!state->history()->isOpen());
        QVERIFY(itemsNamed(m_window->contentItem(), "messageList").isEmpty());
        QVERIFY(QMetaObject::invokeMethod(item("chatScreen"), "afterFirstFrame"));
        QVERIFY(state->history()->isOpen());
        QTRY_COMPARE(itemsNamed(m_window->contentItem(), "messageList").size(), 1);
        state->history()->deleteAll();

        sendAndWait(QStringLiteral("第一个对话"));
        const qint64 first = state->conversationId();
        QVERIFY(first > 0);
        // The reply's bubble is made on the list's next polish.
        QTRY_COMPARE(itemsNamed(m_window->contentItem(), "networkImage").size(), 1);
        QQuickItem *image = item("networkImage");
        // Once kept, the bubble shows the kept file, scaled by the preview
        // provider.
        QTRY_VERIFY(image->property("source").toUrl().toString().startsWith(QLatin1String("image://previews/")));
        QTRY_COMPARE(image->property("status").toInt(), 1);
        QCOMPARE(pictureRequests, 1);

        QQuickItem *clearButton = item("clearButton");
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {},
                          clearButton->mapToScene(QPointF(clearButton->width() / 2, clearButton->height() / 2)).toPoint());
        QCOMPARE(state->messages()->count(), 0);
        QCOMPARE(state->conversationId(), 0);
        sendAndWait(QStringLiteral("第二个对话"));
        QVERIFY(state->conversationId() != first);

        // The title bar's button opens the drawer, newest first.
        QQuickItem *historyButton = item("historyButton");
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {},
                          historyButton->mapToScene(QPointF(historyButton->width() / 2, historyButton->height() / 2)).toPoint());
        QObject *drawer = nullptr;
        QTRY_VERIFY((drawer = item("chatScreen")->findChild<QObject *>(QStringLiteral("historyDrawer"))));
        QTRY_VERIFY(drawer->property("opened").toBool());
        QTRY_COMPARE(itemsNamed(item("historyList"), "historyRow").size(), 2);
        QList<QQuickItem *> titles = itemsNamed(item("historyList"), "historyTitle");
        std::sort(titles.begin(), titles.end(), [](QQuickItem *a, QQuickItem *b) {
            return a->mapToScene({}).y() < b->mapToScene({}).y();
        });
        QCOMPARE(titles.first()->property("text").toString(), QStringLiteral("第二个对话"));
        QCOMPARE(titles.last()->property("text").toString(), QStringLiteral("第一个对话"));

        // The search field filters by title.
        item("historySearchField")->setProperty("text", QStringLiteral("第一"));
        QTRY_COMPARE(itemsNamed(item("historyList"), "historyRow").size(), 1);
        QQuickItem *row = itemsNamed(item("historyList"), "historyRow").first();
        QVERIFY(itemsNamed(row, "historyDetails").first()->property("text").toString().endsWith(QStringLiteral("1 张图片")));
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint());
        QTRY_COMPARE(state->conversationId(), first);
        QCOMPARE(state->messages()->count(), 2);
        QCOMPARE(state->messages()->at(0)->text, QStringLiteral("第一个对话"));
        QTRY_VERIFY(!drawer->property("visible").toBool());
        // The restored picture comes from the kept file, not the network.
        QTRY_COMPARE(itemsNamed(m_window->contentItem(), "networkImage").size(), 1);
        QTRY_VERIFY(item("networkImage")->property("source").toUrl().toString().startsWith(QLatin1String("image://previews/")));
        QTRY_COMPARE(item("networkImage")->property("status").toInt(), 1);
        QCOMPARE(pictureRequests, 1);

        // Going on with it adds to the same conversation.
        sendAndWait(QStringLiteral("继续"));
        QCOMPARE(state->conversationId(), first);
        QCOMPARE(state->history()->store()->conversation(first)->messageCount, 4);

        // Deleting the shown conversation asks first, then empties the screen.
        QMetaObject::invokeMethod(drawer, "open");
        QTRY_VERIFY(drawer->property("opened").toBool());
        item("historySearchField")->setProperty("text", QString());
        QTRY_COMPARE(itemsNamed(item("historyList"), "historyRow").size(), 2);
        // The list read afresh shows every row's thumbnail.
        QTRY_VERIFY(std::ranges::all_of(itemsNamed(item("historyList"), "historyThumbnail"), [](QQuickItem *thumbnail) {
            return thumbnail->property("status").toInt() == 1;
        }));
        QCOMPARE(itemsNamed(item("historyList"), "historyThumbnail").size(), 2);
        QQuickItem *deleteButton = nullptr;
        for (QQuickItem *candidate : itemsNamed(item("historyList"), "historyRow")) {
            if (candidate->property("conversationId").toLongLong() == first)
                deleteButton = itemsNamed(candidate, "historyDeleteButton").first();
        }
        QVERIFY(deleteButton);
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {},
                          deleteButton->mapToScene(QPointF(deleteButton->width() / 2, deleteButton->height() / 2)).toPoint());
        QObject *deleteDialog = item("chatScreen")->findChild<QObject *>(QStringLiteral("historyDeleteDialog"));
        QTRY_VERIFY(deleteDialog->property("visible").toBool());
        QCOMPARE(state->history()->conversations()->count(), 2);
        QMetaObject::invokeMethod(deleteDialog, "accept");
        QTRY_COMPARE(state->history()->conversations()->count(), 1);
        QCOMPARE(state->messages()->count(), 0);
        QCOMPARE(state->conversationId(), 0);
        // The other conversation's picture (the same bytes) is still kept.
        QCOMPARE(QDir(state->history()->store()->picturesFolder()).entryList(QDir::Files).size(), 1);
        QTRY_VERIFY(!deleteDialog->property("visible").toBool());

        QObject *clearDialog = item("chatScreen")->findChild<QObject *>(QStringLiteral("historyClearDialog"));
        QQuickItem *clearAll = item("clearHistoryButton");
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {},
                          clearAll->mapToScene(QPointF(clearAll->width() / 2, clearAll->height() / 2)).toPoint());
        QTRY_VERIFY(clearDialog->property("visible").toBool());
        QMetaObject::invokeMethod(clearDialog, "reject");
        QCOMPARE(state->history()->conversations()->count(), 1);
        QMetaObject::invokeMethod(clearDialog, "open");
        QMetaObject::invokeMethod(clearDialog, "accept");
        QTRY_COMPARE(state->history()->conversations()->count(), 0);
        QCOMPARE(QDir(state->history()->store()->picturesFolder()).entryList(QDir::Files).size(), 0);
    }
};

QTEST_MAIN(TestChatScreenView)
#include "tst_chat_screen_view.moc"
