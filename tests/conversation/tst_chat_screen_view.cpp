// The chat screen's real QML, loaded offscreen: the screen's states and controls: the state table through a request, the real controls, the drop-down width rule, the entry animation and the chips' sides, the snack bar and the stop.

#include "chat_screen_view_fixture.h"

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Qyv_ConversationPlugin)
Q_IMPORT_QML_PLUGIN(Qyv_UiPlugin)

class TestChatScreenView : public ChatScreenViewFixture
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { setUpCase(); }
    void init() { setUp(); }
    void cleanup() { tearDown(); }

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

    // A reply of 64 pictures arrives with the picture views of the few near
    // the screen built, not all 64 (each a frame, a picture and a download
    // card); the others are built as the list scrolls to them.
    void picturesAreBuiltAsTheyComeIntoView()
    {
        constexpr int kPictures = 64;
        const QByteArray run = "/" + QUuid::createUuid().toByteArray(QUuid::Id128);
        m_server->setHandler([](const RecordedRequest &) {
            Reply reply;
            reply.headers = {{"Content-Type", "image/png"}};
            reply.body = pngBytes(300, 200);
            return reply;
        });
        QByteArray content = "好的";
        for (int i = 0; i < kPictures; ++i)
            content += "\n![p](" + m_server->url(QString::fromLatin1(run + "/pic/%1.png").arg(i)).toString().toUtf8() + ")";
        answerChat(content, 0);
        QVERIFY(loadScreen());
        sendAndWait(QStringLiteral("很多图"));
        QTRY_VERIFY(!itemsNamed(m_window->contentItem(), QStringLiteral("networkImage")).isEmpty());
        const qsizetype atTheEnd = itemsNamed(m_window->contentItem(), QStringLiteral("networkImage")).size();
        QVERIFY2(atTheEnd < 16, qPrintable(QString::number(atTheEnd)));
        QQuickItem *list = item("messageList");
        QMetaObject::invokeMethod(list, "positionViewAtBeginning");
        QTRY_VERIFY(itemsNamed(m_window->contentItem(), QStringLiteral("networkImage")).size() > atTheEnd);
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
};

QTEST_MAIN(TestChatScreenView)
#include "tst_chat_screen_view.moc"
