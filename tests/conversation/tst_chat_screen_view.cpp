// The chat screen's real QML, loaded offscreen: the screen's states and controls: the state table through a request, the real controls, the drop-down width rule, the entry animation and the chips' sides, the snack bar and the stop.

#include "chat_screen_view_fixture.h"

#include <QtQml/qqmlextensionplugin.h>

// Drives the chat screen's QML with mouse, key and state calls and compares the items, found by
// objectName, with what should be on screen. init() starts a loopback HTTP server and points the
// environment at it, a test sets up its replies, load() builds an engine and a window, and chat()
// hands out the C++ state behind the screen. The helpers read the shared window, so they work only
// after a load. Much of the screen follows an action on a later event loop turn, so such checks
// poll, while plain ones demand the result at once. cleanup() takes everything down and fails the
// test on recorded warnings.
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
        // The rule looks at the width of the options area, not of the window. A 600 wide window
        // counts as narrow because the area inside it is below 560, which the test verifies before
        // it relies on the flag.
        QTest::addRow("narrow window") << 420 << true;
        QTest::addRow("just below") << 600 << true;
        QTest::addRow("wide window") << 1100 << false;
    }

    // A reply of 64 pictures arrives with the picture views of the few near
    // the screen built, not all 64 (each a frame, a picture and a download
    // card); the others are built as the list comes to them, however it
    // gets there: a jump to the top builds the few there, not every one it
    // passed on the way.
    void picturesAreBuiltAsTheyComeIntoView_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addRow("Home in the list") << "home";
        QTest::addRow("list moved to its beginning") << "beginning";
        QTest::addRow("list moved to its top") << "top";
        QTest::addRow("scroll bar dragged to the top") << "drag";
        QTest::addRow("scroll bar set to the top") << "bar";
        QTest::addRow("conversation opened again") << "reopen";
        QTest::addRow("another conversation opened, scrolled up") << "another";
    }

    void picturesAreBuiltAsTheyComeIntoView()
    {
        QFETCH(QString, way);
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
        ChatScreenState *state = chat();
        QVERIFY(QMetaObject::invokeMethod(item("chatScreen"), "afterFirstFrame"));
        // Another conversation like it, kept in the history.
        qint64 another = 0;
        if (way == u"another") {
            sendAndWait(QStringLiteral("很多图"));
            another = state->conversationId();
            state->clearMessages();
        }
        sendAndWait(QStringLiteral("很多图"));
        QQuickItem *list = item("messageList");
        QObject *part = list->findChild<QObject *>(QStringLiteral("shownPart"));
        QVERIFY(part);
        // The pictures' entries, by whether they lie near the part of the
        // list on screen and whether their views are built.
        const auto entries = [&](const char *property) {
            QList<QQuickItem *> found;
            collectWithProperty(list, "built", found);
            return std::count_if(found.begin(), found.end(),
                                 [property](QQuickItem *entry) { return entry->property(property).toBool(); });
        };
        // Views the list keeps in its pool show nothing.
        const auto nearOnesBuilt = [&] {
            QList<QQuickItem *> found;
            for (QQuickItem *bubble : bubbles()) {
                if (!bubble->property("pooled").toBool())
                    collectWithProperty(bubble, "built", found);
            }
            if (found.isEmpty())
                return false;
            return std::all_of(found.begin(), found.end(), [](QQuickItem *entry) {
                return !entry->property("near").toBool() || entry->property("built").toBool();
            });
        };
        // The list at rest, the part where it stands and what lies near built.
        const auto settled = [&] {
            QSignalSpy frames(m_window.get(), &QQuickWindow::frameSwapped);
            qreal lastY = qQNaN();
            const bool still = QTest::qWaitFor([&] {
                m_window->update();
                if (!frames.wait())
                    return false;
                const qreal y = list->property("contentY").toReal();
                const bool same = y == lastY;
                lastY = y;
                return same;
            });
            const bool ok = still && QTest::qWaitFor([&] {
                const qreal top = list->property("contentY").toReal() - list->height();
                return part->property("top").toReal() == top && nearOnesBuilt();
            });
            return ok;
        };
        QVERIFY(restsAtItsEnd(list));
        QVERIFY(settled());
        // The picture views of the bubbles in use (a view in the list's pool
        // may still hold those of the row it showed last).
        const auto frames = [&] {
            qsizetype count = 0;
            for (QQuickItem *bubble : bubbles()) {
                if (!bubble->property("pooled").toBool())
                    count += itemsNamed(bubble, QStringLiteral("generatedImageFrame")).size();
            }
            return count;
        };
        const qsizetype atTheEnd = frames();
        QVERIFY2(atTheEnd > 0 && atTheEnd < 16, qPrintable(QStringLiteral("%1 built, %2 near").arg(atTheEnd).arg(entries("near"))));

        if (way == u"reopen") {
            const qint64 id = state->conversationId();
            state->clearMessages();
            state->openConversation(id);
        } else if (way == u"another") {
            QVERIFY(QMetaObject::invokeMethod(list, "positionViewAtBeginning"));
            QVERIFY(settled());
            state->openConversation(another);
        } else if (way == u"home") {
            list->forceActiveFocus(Qt::TabFocusReason);
            QTRY_VERIFY(list->hasActiveFocus());
            QTest::keyClick(m_window.get(), Qt::Key_Home);
            QCOMPARE(list->property("currentIndex").toInt(), 0);
        } else if (way == u"beginning") {
            QVERIFY(QMetaObject::invokeMethod(list, "positionViewAtBeginning"));
        } else if (way == u"top") {
            list->setProperty("contentY", list->property("originY").toReal() - list->property("topMargin").toReal());
        } else if (way == u"bar" || way == u"drag") {
            QQuickItem *scrollBar = nullptr;
            for (QQuickItem *candidate : list->findChildren<QQuickItem *>()) {
                if (candidate->inherits("QQuickScrollBar"))
                    scrollBar = candidate;
            }
            QVERIFY(scrollBar);
            if (way == u"bar") {
                QVERIFY(QMetaObject::invokeMethod(scrollBar, "setPosition", Q_ARG(qreal, 0)));
            } else {
                const qreal position = scrollBar->property("position").toReal();
                const qreal size = scrollBar->property("size").toReal();
                const QPointF handle = scrollBar->mapToScene(
                    QPointF(scrollBar->width() / 2, scrollBar->height() * (position + size / 2)));
                // A drag that takes less than one of the part's looks, however
                // busy the machine: each of its frames moves the list by more
                // than a screen.
                const int look = part->property("interval").toInt();
                part->setProperty("interval", 60'000);
                QTest::mousePress(m_window.get(), Qt::LeftButton, {}, handle.toPoint());
                const QPointF top = scrollBar->mapToScene(QPointF(scrollBar->width() / 2, 0));
                for (int step = 1; step <= 20; ++step) {
                    const QPointF at = handle + (top - handle) * (step / 20.0);
                    QTest::mouseMove(m_window.get(), at.toPoint());
                    m_window->update();
                    QSignalSpy frame(m_window.get(), &QQuickWindow::frameSwapped);
                    frame.wait(100);
                }
                QTest::mouseRelease(m_window.get(), Qt::LeftButton, {}, top.toPoint());
                part->setProperty("interval", look);
            }
        }
        // The jump built what lies near where it ended, nothing it passed,
        // and the reply it ended in has a view of its own (not one the
        // list keeps in its pool).
        QVERIFY(settled());
        QQuickItem *reply = nullptr;
        QVERIFY(QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, reply), Q_ARG(int, 1)));
        QVERIFY(reply);
        QVERIFY(!reply->property("pooled").toBool());
        const qsizetype after = frames();
        const qsizetype nearNow = entries("near");
        QVERIFY(nearNow > 0);
        // Another conversation's rows have views of their own.
        const qsizetype before = way == u"another" ? 0 : atTheEnd;
        QVERIFY2(after <= before + nearNow, qPrintable(QStringLiteral("%1 built at the end, %2 after, %3 near now")
                                                            .arg(atTheEnd).arg(after).arg(nearNow)));
    }

    void dropdownWidthRule()
    {
        QFETCH(int, windowWidth);
        QFETCH(bool, narrow);
        QVERIFY(loadScreen(windowWidth));
        const qreal available = item("optionsArea")->width();
        QCOMPARE(available < 560, narrow);
        // Below 560 the drop-down fills the area; from there on it keeps a fixed width of 160.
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
        // The list makes the view for a new row on a later polish, so the number of bubbles is
        // polled after every message.
        QTRY_COMPARE(bubbles().size(), 1);
        QCOMPARE(bubbles().at(0)->property("entryAnimated").toBool(), false);
        QTRY_VERIFY(!state->isLoading());
        QTRY_COMPARE(bubbles().size(), 2);
        QCOMPARE(bubbles().at(1)->property("entryAnimated").toBool(), true);

        // The reply's animation is done and stays done; the next user message
        // does not animate and moves nothing that is on screen.
        QTRY_COMPARE(bubbles().at(1)->property("entryProgress").toReal(), 1.0);
        // Changing the ratio between the two sends gives the first pair of messages 1:1 and the
        // second pair 16:9. The loop below uses this to show that a chip keeps the ratio of its
        // own message and does not follow the current choice.
        state->updateAspectRatio("16:9");
        state->setText("second");
        state->handleSend();
        QTRY_COMPARE(bubbles().size(), 3);
        QCOMPARE(bubbles().at(2)->property("entryAnimated").toBool(), false);
        // Read without polling: an animation replayed because of the new row would have set the
        // progress back below 1.
        QCOMPARE(bubbles().at(1)->property("entryProgress").toReal(), 1.0);
        QTRY_VERIFY(!state->isLoading());
        QTRY_COMPARE(bubbles().size(), 4);
        QCOMPARE(bubbles().at(3)->property("entryAnimated").toBool(), true);

        const QList<QQuickItem *> all = bubbles();
        for (int i = 0; i < all.size(); ++i) {
            QQuickItem *bubble = all.at(i);
            const bool isUser = bubble->property("isUser").toBool();
            // Two sends with two replies alternate, so even rows are the user's: 0 and 2 are
            // questions, 1 and 3 are replies.
            QCOMPARE(isUser, i % 2 == 0);
            QQuickItem *chip = itemsNamed(bubble, "ratioChip").value(0);
            QQuickItem *content = itemsNamed(bubble, "bubbleContent").value(0);
            QVERIFY(chip && content);
            QCOMPARE(chip->property("label").toString(), i < 2 ? QStringLiteral("1:1") : QStringLiteral("16:9"));
            // Mapped into the content's coordinates, a user's chip must end exactly at the
            // content's right edge and a reply's chip must start at 0.
            const QPointF topLeft = chip->mapToItem(content, QPointF(0, 0));
            if (isUser)
                QCOMPARE(topLeft.x() + chip->width(), content->width());
            else
                QCOMPARE(topLeft.x(), 0.0);
            // The avatar is on the author's side of the bubble.
            QQuickItem *avatar = itemsNamed(bubble, "avatar").value(0);
            const qreal avatarX = avatar->mapToItem(bubble, QPointF(0, 0)).x();
            // For the user the avatar's left edge is 40 short of the bubble's right end; for a
            // reply it is at the very left.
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
        // A second notice replaces the text of the one bar; notices are not stacked.
        QCOMPARE(itemsNamed(m_window->contentItem(), "snackBar").size(), 1);

        // A notice that arrives while the one before fades out stays.
        QObject *exit = m_window->findChild<QObject *>(QStringLiteral("snackBarExit"));
        QVERIFY(exit);
        QMetaObject::invokeMethod(item("snackBarHost"), "dismiss");
        // Makes sure the fade-out is really under way, since a notice that arrives before or after
        // it would test something else.
        QVERIFY(exit->property("running").toBool());
        state->snackBarHost()->showSnackBar(QStringLiteral("图片已保存：y.png"));
        // Whether the new notice stops the fade or the fade runs out, the bar has to be up with
        // the new text once it is over. A fade that still hid the bar at its end would fail here.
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
        // Replaces the address set by init() and has to come before loadScreen(), for the same
        // reason as there.
        qputenv("OPENAI_BASE_URL", relay.url("/v1").toString().toUtf8());
        relay.setHandler([](const RecordedRequest &) {
            Reply reply = Reply::json(200, TestSupport::chatCompletion("late"));
            // The reply never begins, so nothing but the stop can end the request.
            reply.stallBeforeHead = true;
            return reply;
        });
        QVERIFY(loadScreen());
        ChatScreenState *state = chat();
        state->setText("a");
        state->handleSend();
        // Waits until the request has arrived, so that there is an open connection for the stop to
        // close.
        QTRY_COMPARE(relay.requestCount(), 1);
        QVERIFY(shown("busyRow"));
        // The counter still reads 0 seconds, which holds only within the first second after
        // sending.
        QCOMPARE(item("busyText")->property("text").toString(), QStringLiteral("AI 正在生成图片... 0 秒"));
        QVERIFY(isShown(item("stopButton")));

        if (byKey) {
            QTest::keyClick(m_window.get(), Qt::Key_Escape);
        } else {
            QQuickItem *button = item("stopButton");
            const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
            QTest::mouseClick(m_window.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        }
        // Stopping takes effect at once in the state; the row on screen and the connection are
        // given time to follow.
        QVERIFY(!state->isLoading());
        QTRY_VERIFY(!shown("busyRow"));
        QCOMPARE(state->messages()->at(state->messages()->count() - 1)->text, QStringLiteral("已停止生成。"));
        // The connection itself has to be closed within a second. A stop that only ignored the
        // late reply would leave it open and fail here.
        QTRY_COMPARE_WITH_TIMEOUT(relay.openConnectionCount(), 0, 1000);
        QVERIFY(item("sendButton")->isEnabled());
    }
};

// The macro creates the application object before the first slot runs, which is why initTestCase()
// can configure it. The moc file is included after it because the Q_OBJECT class is declared in
// this source file and not in a header.
QTEST_MAIN(TestChatScreenView)
#include "tst_chat_screen_view.moc"
