// The chat screen's state object against a real HTTP server on 127.0.0.1:
// sending, failures, one request at a time, clearing during a request,
// picking reference images and options.

#include "chat_screen_parts.h"
#include "chat_screen_state.h"
#include "chat_state_fixture.h"
#include "screen_preferences.h"
#include "env_config.h"
#include "loopback_server.h"
#include "test_fixtures.h"

#include <QBuffer>
#include <QCoroTask>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QPointer>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using TestSupport::LoopbackServer;
using TestSupport::RecordedRequest;
using TestSupport::Reply;
using TestSupport::chatCompletion;
using TestSupport::pngBytes;

namespace {

// The content of the last user message of a recorded chat request.
QJsonValue requestContent(const RecordedRequest &request)
{
    // Text alone comes back as a string; with reference pictures it is an array whose first part
    // is the text. A body that is not JSON gives an undefined value, since each step of the chain
    // accepts a missing member.
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    return body.value("messages").toArray().last().toObject().value("content");
}

// Picks a file as the dialog hands it over and waits until it is read.
void pick(ChatScreenState &state, const QUrl &file)
{
    // Runs an event loop until the pick has ended, so a request already under way can go on, and
    // even finish, in the meantime.
    QCoro::waitFor(state.pickFile(file));
}

} // namespace

// Each test makes its own ChatScreenParts and works on the state inside it, so the parts have to
// stay alive as long as the state is used. The relay and its two environment variables are set up
// in init, before any parts exist. Checks made right after handleSend() see what it did at once;
// checks on the answer need the event loop, through QTRY_VERIFY or QCoro::waitFor.
class TestChatScreenState : public ChatStateFixture
{
    Q_OBJECT

private:
    // Requests that reached a counting route, as opposed to sends that ended inside the program.
    int m_chatRequests = 0;

    // Answers chat requests with `reply`, after `delayMs`.
    void answerChat(Reply reply, int delayMs = 0)
    {
        // Has to be set before the handler is made, because the lambda keeps its own copy of the
        // reply.
        reply.headDelayMs = delayMs;
        // The reply is captured by value, as the handler runs long after this function has
        // returned. Every request gets the same answer; a test whose answers differ sets its own
        // route.
        m_server->route("/v1/chat/completions", [this, reply](const RecordedRequest &) {
            ++m_chatRequests;
            return reply;
        });
    }

private Q_SLOTS:
    // Also switches QStandardPaths to its test locations, so standard folders looked up from here
    // on are not the user's own.
    void initTestCase() { prepareFiles(); }

    void init()
    {
        // Sets the address and the key afresh for each test, which also undoes the removal of the
        // key in missingKeyFailsWithTheSettingsMessage.
        startRelay();
        // Every test starts as a first start does: the ratio a test chose
        // is remembered for the next screen.
        ScreenPreferences::setAspectRatio(QStringLiteral("1:1"));
        m_chatRequests = 0;
    }

    // Runs after the test function has returned, so the parts it made on its stack are gone before
    // the relay is.
    void cleanup() { stopRelay(); }

    // The state as a screen first shows it. Price and version badge are compared with full
    // literals, so a change to either has to be made here as well; the ratios are compared in
    // their order too.
    void startsIdleAndEmpty()
    {
        ChatScreenParts chatParts;
        ChatScreenState &state = chatParts.state();
        QCOMPARE(state.messages()->count(), 0);
        QCOMPARE(state.text(), QString());
        QVERIFY(!state.isLoading());
        QVERIFY(!state.hasSelectedImage());
        QCOMPARE(state.aspectRatio(), QStringLiteral("1:1"));
        QCOMPARE(state.priceLabel(), QStringLiteral("$0.08/张"));
        QCOMPARE(state.versionBadge(), QStringLiteral("试用版 v1.2.2"));
        QCOMPARE(state.supportedAspectRatios(),
                 QStringList({"1:1", "3:2", "2:3", "4:3", "3:4", "5:4", "4:5", "16:9", "9:16"}));
    }

    void sendWithoutTextOrImageDoesNothing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addRow("empty") << QString();
        QTest::addRow("spaces") << QStringLiteral("   ");
        QTest::addRow("line breaks and tabs") << QStringLiteral("\n\t \r\n");
        // The byte order mark is no space to QChar::isSpace, so QString::trimmed alone would leave
        // it in place and this text would count as something to send.
        QTest::addRow("ideographic space and BOM") << (QString(QChar(0x3000)) + QChar(0xFEFF) + QChar(0xA0));
    }

    // A refused send leaves no trace: no message, no change of the busy flag, no request, and the
    // text stays exactly as typed, white space included.
    void sendWithoutTextOrImageDoesNothing()
    {
        QFETCH(QString, text);
        // With a good answer waiting, a request sent by mistake would be counted and would add
        // messages, instead of failing in some other way.
        answerChat(Reply::json(200, chatCompletion("unused")));
        ChatScreenParts chatParts;
        ChatScreenState &state = chatParts.state();
        QSignalSpy loading(&state, &ChatScreenState::isLoadingChanged);
        send(state, text);
        QCOMPARE(state.messages()->count(), 0);
        QCOMPARE(state.text(), text);
        QCOMPARE(loading.count(), 0);
        QCOMPARE(m_chatRequests, 0);
    }

    void successfulSendAddsUserThenReply()
    {
        const QString imageUrl = m_server->url("/img/a.png").toString();
        // The picture comes as a Markdown image inside the answer's text; the reply message has to
        // list its address under generatedImages.
        answerChat(Reply::json(200, chatCompletion(QStringLiteral("好的 ![图](%1)").arg(imageUrl))), 100);
        ChatScreenParts chatParts;
        ChatScreenState &state = chatParts.state();
        state.updateAspectRatio("16:9");
        // The blanks at both ends must be gone from the message and from the request, while the
        // ratio set just before must be kept with both messages.
        state.setText(QStringLiteral("  海边日落  "));
        QSignalSpy scrolls(&state, &ChatScreenState::scrollToEndRequested);

        // What the frame after the press shows: the user's message, the busy
        // flag and the emptied composer, all at once.
        int rowsWhenBusy = -1;
        // A value the emptied composer cannot have, so the comparison below fails if the signal
        // never comes.
        QString textWhenBusy = QStringLiteral("unset");
        // The signal comes again when the request ends. Only the change to busy is recorded, or
        // the second one would overwrite the count with that of the finished exchange.
        connect(&state, &ChatScreenState::isLoadingChanged, this, [&] {
            if (state.isLoading()) {
                rowsWhenBusy = state.messages()->count();
                textWhenBusy = state.text();
            }
        });
        state.handleSend();
        // No event loop has run since handleSend(), so the busy flag, the user's message and the
        // first scroll are all its direct work.
        QVERIFY(state.isLoading());
        QCOMPARE(rowsWhenBusy, 1);
        QCOMPARE(textWhenBusy, QString());
        QCOMPARE(scrolls.count(), 1);
        const ChatMessagePtr user = state.messages()->at(0);
        QCOMPARE(user->role, Role::User);
        QCOMPARE(user->text, QStringLiteral("海边日落"));
        QCOMPARE(user->options.aspectRatio(), QStringLiteral("16:9"));
        QVERIFY(user->localImages.isEmpty());

        QTRY_VERIFY(!state.isLoading());
        QCOMPARE(state.messages()->count(), 2);
        // One scroll for the user's message and one for the reply.
        QCOMPARE(scrolls.count(), 2);
        const ChatMessagePtr bot = state.messages()->at(1);
        QCOMPARE(bot->role, Role::Bot);
        // A failure would also arrive as a bot message, so the role alone proves nothing. Checking
        // the text here prints the reason before the picture checks fail with less to say.
        QVERIFY2(!bot->text.startsWith(QStringLiteral("生成失败")), qPrintable(bot->text));
        QCOMPARE(bot->generatedImages.size(), 1);
        QCOMPARE(bot->generatedImages.first()->url, imageUrl);
        QCOMPARE(bot->options.aspectRatio(), QStringLiteral("16:9"));
        // Strictly later, because the timestamps serve as the messages' keys.
        QVERIFY(bot->timestamp > user->timestamp);

        const QList<RecordedRequest> sent = chatRequests();
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().header("Authorization"), QByteArray("Bearer test-key-0123456789"));
        // Only the beginning is compared, as the request's text can carry more than the user
        // typed, such as the ratio.
        QVERIFY(requestContent(sent.first()).toString().startsWith(QStringLiteral("海边日落")));
    }

    // A picture is enough to send. Its bytes have to stay the same all the way: in the message as
    // read from the file, and in the request as one unbroken base64 data address.
    void imageWithoutTextSendsTheImage()
    {
        answerChat(Reply::json(200, chatCompletion(QStringLiteral("完成"))));
        ChatScreenParts chatParts;
        ChatScreenState &state = chatParts.state();
        const QByteArray png = pngBytes();
        pick(state, QUrl::fromLocalFile(writeFile("ref.png", png)));
        QVERIFY(state.hasSelectedImage());
        QCOMPARE(state.selectedImages().first()->name, QStringLiteral("ref.png"));

        // Called directly, as the fixture's send() would set a text first.
        QCoro::waitFor(state.send());
        QVERIFY(!state.hasSelectedImage());
        QCOMPARE(state.messages()->count(), 2);
        const ChatMessagePtr user = state.messages()->at(0);
        QCOMPARE(user->text, QString());
        QCOMPARE(user->localImages.size(), 1);
        QCOMPARE(user->localImages.first()->bytes, png);
        QVERIFY(user->hasImages());

        const QList<RecordedRequest> sent = chatRequests();
        QCOMPARE(sent.size(), 1);
        QVERIFY(sent.first().body.contains("data:image/png;base64," + png.toBase64()));
    }

    void failuresBecomeBotMessages_data()
    {
        QTest::addColumn<Reply>("reply");
        // As much of the message as each row fixes. Where the prefix stops after the colon, the
        // wording that follows is left open, and the test only asks that some follows.
        QTest::addColumn<QString>("expectedPrefix");
        QTest::addRow("service error") << Reply::json(500, R"({"error":{"message":"upstream busy"}})")
                                       << QStringLiteral("生成失败：Exception: ");
        // Status 200 does not make a success: the body has to be JSON, and, as the last row shows,
        // it has to hold an answer.
        QTest::addRow("not json") << Reply::text(200, "<html>oops</html>", "text/html")
                                  << QStringLiteral("生成失败：");
        // The answer itself would be good; the reset alone makes this send fail.
        Reply reset = Reply::json(200, chatCompletion("x"));
        reset.resetAfterBytes = 0;
        QTest::addRow("connection reset") << reset << QStringLiteral("生成失败：");
        QTest::addRow("no content") << Reply::json(200, R"({"choices":[]})") << QStringLiteral("生成失败：Exception: ");
    }

    // Whatever goes wrong, the exchange ends like a normal one: the busy flag falls, and a bot
    // message with the reason follows the user's. The picture is picked only to show that a failed
    // send uses it up.
    void failuresBecomeBotMessages()
    {
        QFETCH(Reply, reply);
        QFETCH(QString, expectedPrefix);
        answerChat(reply);
        ChatScreenParts chatParts;
        ChatScreenState &state = chatParts.state();
        pick(state, QUrl::fromLocalFile(writeFile("kept.png", pngBytes())));
        send(state, QStringLiteral("猫"));

        QVERIFY(!state.isLoading());
        QCOMPARE(state.messages()->count(), 2);
        QCOMPARE(state.messages()->at(0)->text, QStringLiteral("猫"));
        const ChatMessagePtr bot = state.messages()->at(1);
        QCOMPARE(bot->role, Role::Bot);
        QVERIFY2(bot->text.startsWith(expectedPrefix), qPrintable(bot->text));
        QVERIFY(bot->text.size() > expectedPrefix.size());
        QVERIFY(!bot->hasImages());
        // The failed send's input and image are not restored.
        QCOMPARE(state.text(), QString());
        QVERIFY(!state.hasSelectedImage());
    }

    void missingKeyFailsWithTheSettingsMessage()
    {
        // Removed before the parts are made, so it is missing whenever the key gets read. The next
        // test's init() sets it again.
        qunsetenv("OPENAI_API_KEY");
        answerChat(Reply::json(200, chatCompletion("unused")));
        ChatScreenParts chatParts;
        ChatScreenState &state = chatParts.state();
        send(state, "x");
        QCOMPARE(state.messages()->count(), 2);
        QCOMPARE(state.messages()->at(1)->text,
                 QStringLiteral("生成失败：Exception: Missing required environment variable: OPENAI_API_KEY\n"
                                "Please set OPENAI_API_KEY in your .env file or environment variables.\n"
                                "See .env.example for configuration instructions."));
        // The send fails before anything goes over the network, although the address is set and
        // the relay would answer.
        QCOMPARE(m_chatRequests, 0);
    }

    void oneRequestAtATime()
    {
        // The delay keeps the first request open while the two further sends are tried.
        answerChat(Reply::json(200, chatCompletion("ok")), 200);
        ChatScreenParts chatParts;
        ChatScreenState &state = chatParts.state();
        state.setText("first");
        state.handleSend();
        QVERIFY(state.isLoading());
        state.setText("second");
        // A send during a request is dropped, not queued: otherwise a second request would follow
        // and the text would be taken from the composer.
        state.handleSend();
        state.handleSend();
        QTRY_VERIFY(!state.isLoading());
        QCOMPARE(m_chatRequests, 1);
        QCOMPARE(state.messages()->count(), 2);
        // The text typed meanwhile stays for the next send.
        QCOMPARE(state.text(), QStringLiteral("second"));
    }

    void clearingDuringARequestLeavesTheReplyAlone()
    {
        answerChat(Reply::json(200, chatCompletion("reply")), 200);
        ChatScreenParts chatParts;
        ChatScreenState &state = chatParts.state();
        send(state, "a");
        QCOMPARE(state.messages()->count(), 2);

        state.setText("b");
        state.handleSend();
        // Two messages of the first exchange and the new question; its answer is still 200 ms
        // away.
        QCOMPARE(state.messages()->count(), 3);
        QSignalSpy removed(state.messages(), &QAbstractItemModel::rowsRemoved);
        state.clearMessages();
        // All three rows go in one removal, so a view is told once and not row by row.
        QCOMPARE(removed.count(), 1);
        QCOMPARE(state.messages()->count(), 0);
        QVERIFY(state.isLoading()); // the busy flag stays until the request ends

        QTRY_VERIFY(!state.isLoading());
        // The reply joins the emptied list on its own, as its question was cleared.
        QCOMPARE(state.messages()->count(), 1);
        QCOMPARE(state.messages()->at(0)->role, Role::Bot);
        QCOMPARE(state.messages()->at(0)->text, QStringLiteral("reply"));
    }

    void clearKeepsComposerAndOptions()
    {
        answerChat(Reply::json(200, chatCompletion("ok")));
        ChatScreenParts chatParts;
        ChatScreenState &state = chatParts.state();
        send(state, "a");
        // Draft, ratio and picture are set after the send, which would have used up the text and
        // the picture. Clearing may then take the messages only.
        state.setText("draft");
        state.updateAspectRatio("3:4");
        pick(state, QUrl::fromLocalFile(writeFile("keep.png", pngBytes())));
        state.clearMessages();
        QCOMPARE(state.messages()->count(), 0);
        QCOMPARE(state.text(), QStringLiteral("draft"));
        QCOMPARE(state.aspectRatio(), QStringLiteral("3:4"));
        QVERIFY(state.hasSelectedImage());
    }

    void pickDuringARequestIsForTheNextSend()
    {
        answerChat(Reply::json(200, chatCompletion("ok")), 200);
        ChatScreenParts chatParts;
        ChatScreenState &state = chatParts.state();
        state.setText("first");
        state.handleSend();
        QVERIFY(state.isLoading());
        const QByteArray later = pngBytes(5, 5);
        // Handing over a file works during a request, whereas pickImage() does not ask for one
        // then. The picture must neither slip into the running request nor be dropped when that
        // ends.
        pick(state, QUrl::fromLocalFile(writeFile("later.png", later)));
        QVERIFY(state.hasSelectedImage());
        QTRY_VERIFY(!state.isLoading());
        QVERIFY(state.hasSelectedImage());
        QCOMPARE(state.selectedImages().first()->name, QStringLiteral("later.png"));
        QVERIFY(!chatRequests().first().body.contains("data:image"));

        send(state, "second");
        QVERIFY(chatRequests().last().body.contains(later.toBase64()));
        // Row 2 is the second question, after the first question and its answer.
        QCOMPARE(state.messages()->at(2)->localImages.first()->bytes, later);
    }

    void screenDestroyedDuringARequest()
    {
        bool answered = false;
        m_server->route("/v1/chat/completions", [&](const RecordedRequest &) {
            answered = true;
            Reply reply = Reply::json(200, chatCompletion("late"));
            reply.headDelayMs = 150;
            return reply;
        });
        // Held by pointer so that the whole screen can be destroyed in the middle of the test.
        auto chatParts = std::make_unique<ChatScreenParts>();
        ChatScreenState *state = &chatParts->state();
        // A QPointer turns null when its object is destroyed, which shows below that the model
        // went with the screen.
        QPointer<MessageListModel> model = state->messages();
        state->setText("x");
        state->handleSend();
        // Without this wait the screen could be gone before the request had reached the relay, and
        // no reply would be outstanding.
        QTRY_VERIFY(answered);
        chatParts.reset();
        QVERIFY(!model);
        // The reply still arrives and the request ends without touching the
        // destroyed screen (AddressSanitizer watches).
        QTRY_COMPARE_WITH_TIMEOUT(m_server->openConnectionCount(), 0, 5000);
    }

    void stopEndsTheRequestAtOnce()
    {
        // The first request would answer late; the stop closes its
        // connection, and nothing of it shows up afterwards.
        int served = 0;
        m_server->route("/v1/chat/completions", [&](const RecordedRequest &) {
            ++m_chatRequests;
            // The counter goes up while the text is chosen, so the test after it sees the new
            // value. First request: 0 picks "late", then 1 sets the delay. Second request: 1 picks
            // "second reply", then 2 leaves it undelayed.
            Reply reply = Reply::json(200, TestSupport::chatCompletion(served++ == 0 ? "late" : "second reply"));
            if (served == 1)
                reply.headDelayMs = 400;
            return reply;
        });
        ChatScreenParts chatParts;
        ChatScreenState &state = chatParts.state();
        state.stopGeneration(); // idle: nothing happens
        QCOMPARE(state.messages()->count(), 0);

        state.setText("first");
        state.handleSend();
        QVERIFY(state.isLoading());
        QCOMPARE(state.busyText(), QStringLiteral("AI 正在生成图片... 0 秒"));
        // Makes sure the stop meets a request the relay has already received, not one still on its
        // way out.
        QTRY_COMPARE(m_chatRequests, 1);
        // Made after the start, so it counts only the change back to idle.
        QSignalSpy loading(&state, &ChatScreenState::isLoadingChanged);
        state.stopGeneration();
        // Checked without running the event loop: the stop itself ends the busy state and adds its
        // notice in the reply's place, before the connection is seen to close.
        QVERIFY(!state.isLoading());
        QCOMPARE(loading.count(), 1);
        QCOMPARE(state.busyText(), QString());
        QCOMPARE(state.messages()->count(), 2);
        QCOMPARE(state.messages()->at(0)->text, QStringLiteral("first"));
        QCOMPARE(state.messages()->at(1)->role, Role::Bot);
        QCOMPARE(state.messages()->at(1)->text, QStringLiteral("已停止生成。"));
        QTRY_COMPARE_WITH_TIMEOUT(m_server->openConnectionCount(), 0, 1000);

        // Sending works again at once; the stopped request's reply never comes.
        state.setText("second");
        state.handleSend();
        QVERIFY(state.isLoading());
        QTRY_VERIFY(!state.isLoading());
        // Past the time the first reply would have come, nothing more shows.
        QVERIFY(!QTest::qWaitFor([&] { return state.messages()->count() > 4; }, 500));
        QStringList texts;
        for (int row = 0; row < state.messages()->count(); ++row)
            texts.append(state.messages()->at(row)->text);
        // The wait above looked for a fifth message. Comparing the whole list also catches a late
        // reply that took another's place or came in the wrong order.
        QCOMPARE(texts, QStringList({"first", "已停止生成。", "second", "second reply"}));
    }

    void busyTextCountsSeconds()
    {
        // This answer never starts, so the request stays open and the seconds count on until the
        // test stops it.
        Reply stalled = Reply::json(200, TestSupport::chatCompletion("never"));
        stalled.stallBeforeHead = true;
        answerChat(stalled);
        ChatScreenParts chatParts;
        ChatScreenState &state = chatParts.state();
        QCOMPARE(state.busyText(), QString());
        state.setText("x");
        state.handleSend();
        // Made after handleSend(), so the change to 0 seconds is not counted and only a later tick
        // can satisfy the check.
        QSignalSpy changed(&state, &ChatScreenState::busyTextChanged);
        QTRY_COMPARE_WITH_TIMEOUT(state.busyText(), QStringLiteral("AI 正在生成图片... 1 秒"), 2500);
        QTRY_VERIFY(changed.count() >= 1); // the tick may come a little after the second is up
        state.stopGeneration();
        QCOMPARE(state.busyText(), QString());
    }

    void timestampsAreDistinctKeys()
    {
        answerChat(Reply::json(200, chatCompletion("ok")));
        ChatScreenParts chatParts;
        ChatScreenState &state = chatParts.state();
        // Answers over loopback come quickly, so messages can follow one another within a very
        // short time; their keys must still differ. Five sends give ten messages.
        for (int i = 0; i < 5; ++i) {
            send(state, QString::number(i));
        }
        QCOMPARE(state.messages()->count(), 10);
        QSet<qint64> seen;
        qint64 previous = 0;
        for (int row = 0; row < 10; ++row) {
            // Read through the role, as a view reads it, and looked up again below: each key has
            // to lead back to its own row.
            const qint64 ts = state.messages()->data(state.messages()->index(row), MessageListModel::TimestampRole)
                                  .toLongLong();
            QVERIFY(ts > previous);
            previous = ts;
            seen.insert(ts);
            QCOMPARE(state.messages()->indexOfTimestamp(ts), row);
        }
        QCOMPARE(seen.size(), 10);
    }

    void modelRolesHaveLowercaseNames()
    {
        MessageListModel model;
        // QML property names begin with a lowercase letter, so a delegate could not declare a
        // property for a role named otherwise.
        const QList<QByteArray> names = model.roleNames().values();
        for (const QByteArray &name : names)
            QVERIFY2(QChar::isLower(name.front()), name.constData());
        QVERIFY(names.contains("timestamp"));
        QVERIFY(names.contains("text"));
    }

    void ratioChangesApplyToTheNextSendOnly()
    {
        answerChat(Reply::json(200, chatCompletion("ok")));
        ChatScreenParts chatParts;
        ChatScreenState &state = chatParts.state();
        send(state, "a");
        QSignalSpy changed(&state, &ChatScreenState::aspectRatioChanged);
        state.updateAspectRatio("9:16");
        QCOMPARE(changed.count(), 1);
        state.updateAspectRatio("9:16");
        // Choosing the ratio already set tells nobody.
        QCOMPARE(changed.count(), 1);
        // Each message keeps the options it was sent with, so the change to 9:16 does not reach
        // back to it.
        QCOMPARE(state.messages()->at(0)->options.aspectRatio(), QStringLiteral("1:1"));
        QCOMPARE(state.messages()->at(1)->options.aspectRatio(), QStringLiteral("1:1"));
        state.updateAspectRatio("21:9");
        // A ratio that is not supported sets 1:1; it does not leave 9:16 in place.
        QCOMPARE(state.aspectRatio(), QStringLiteral("1:1"));
        state.updateAspectRatio("4:5");
        send(state, "b");
        QCOMPARE(state.messages()->at(2)->options.aspectRatio(), QStringLiteral("4:5"));
        QCOMPARE(state.messages()->at(3)->options.aspectRatio(), QStringLiteral("4:5"));
        // The ratio travels as part of the request's text.
        QVERIFY(requestContent(chatRequests().last()).toString().contains(QStringLiteral("4:5")));
    }

    // One selection is carried through good and bad picks. A failed pick shows one notice and
    // leaves the earlier picture alone; a cancelled one shows none.
    void picking()
    {
        ChatScreenParts chatParts;
        ChatScreenState &state = chatParts.state();
        QSignalSpy snacks(&state, &ChatScreenState::snackBarRequested);
        QSignalSpy changes(&state, &ChatScreenState::selectedImageChanged);

        const QByteArray first = pngBytes(3, 3);
        pick(state, QUrl::fromLocalFile(writeFile("first.png", first)));
        QCOMPARE(changes.count(), 1);

        // Cancelled dialog: nothing.
        pick(state, QUrl());
        QCOMPARE(changes.count(), 1);
        QCOMPARE(snacks.count(), 0);

        // An empty file keeps the previous selection.
        pick(state, QUrl::fromLocalFile(writeFile("empty.png", QByteArray())));
        QCOMPARE(snacks.count(), 1);
        QCOMPARE(snacks.last().first().toString(), QStringLiteral("暂时无法读取所选图片，请更换一张后重试。"));
        QCOMPARE(state.selectedImages().size(), 1);
        QCOMPARE(state.selectedImages().first()->bytes, first);

        // Unreadable: missing file, a folder, not a local file.
        pick(state, QUrl::fromLocalFile(m_files.filePath("missing.png")));
        QCOMPARE(snacks.count(), 2);
        // Only the fixed beginning is compared, since the reason after it depends on what failed.
        QVERIFY(snacks.last().first().toString().startsWith(QStringLiteral("选择图片失败：")));
        pick(state, QUrl::fromLocalFile(m_files.path()));
        QCOMPARE(snacks.count(), 3);
        QVERIFY(snacks.last().first().toString().startsWith(QStringLiteral("选择图片失败：")));
        // An address that is not a local file is refused like an unreadable one.
        pick(state, QUrl("https://127.0.0.1:1/remote.png"));
        QCOMPARE(snacks.count(), 4);
        QVERIFY(snacks.last().first().toString().startsWith(QStringLiteral("选择图片失败：")));
        QCOMPARE(state.selectedImages().size(), 1);
        QCOMPARE(state.selectedImages().first()->bytes, first);

        // A second pick joins the first; removing all drops both.
        const QByteArray second = pngBytes(4, 4);
        pick(state, QUrl::fromLocalFile(writeFile("second.png", second)));
        QCOMPARE(state.selectedImages().size(), 2);
        QCOMPARE(state.selectedImages().last()->bytes, second);
        QCOMPARE(state.selectedImages().last()->name, QStringLiteral("second.png"));
        state.removeSelectedImage();
        QVERIFY(!state.hasSelectedImage());
        QCOMPARE(state.references()->count(), 0);
    }

    // Several files picked at once join in the order given, numbered as
    // the strip shows them; removing and moving renumber; the send carries
    // them all in the strip's order, keeps them in the history, and a
    // reopened conversation brings them all back.
    void severalReferenceImages()
    {
        answerChat(Reply::json(200, chatCompletion(QStringLiteral("好了"))));
        ChatScreenParts chatParts;
        ChatScreenState &state = chatParts.state();
        // Four sizes, so that each picture's bytes differ and show which one ended up where.
        const QList<QByteArray> bytes{pngBytes(2, 2), pngBytes(3, 3), pngBytes(4, 4), pngBytes(5, 5)};
        QList<QUrl> files;
        for (int i = 0; i < bytes.size(); ++i)
            files.append(QUrl::fromLocalFile(writeFile(QStringLiteral("r%1.png").arg(i), bytes.at(i))));
        QCoro::waitFor(state.pickFiles(files));
        ReferenceImagesModel *strip = state.references();
        // Writes the strip as "label=name" row by row. The label follows the row and the name
        // follows the picture, so one comparison checks both numbering and order.
        const auto names = [strip] {
            QStringList list;
            for (int row = 0; row < strip->count(); ++row)
                list << strip->data(strip->index(row), ReferenceImagesModel::LabelRole).toString() + u'='
                        + strip->data(strip->index(row), ReferenceImagesModel::NameRole).toString();
            return list.join(u' ');
        };
        QCOMPARE(names(), QStringLiteral("图1=r0.png 图2=r1.png 图3=r2.png 图4=r3.png"));
        QSignalSpy moves(strip, &QAbstractItemModel::rowsMoved);
        state.moveReference(3, 0);
        // Announced as a move, which lets a view keep the item instead of making it anew.
        QCOMPARE(moves.count(), 1);
        QCOMPARE(names(), QStringLiteral("图1=r3.png 图2=r0.png 图3=r1.png 图4=r2.png"));
        // The second number is the row the picture ends up in: r3 goes from row 0 to row 2 and
        // becomes 图3. In Qt's own beginMoveRows the same move would name row 3.
        state.moveReference(0, 2);
        QCOMPARE(names(), QStringLiteral("图1=r0.png 图2=r1.png 图3=r3.png 图4=r2.png"));
        state.removeReference(1);
        QCOMPARE(names(), QStringLiteral("图1=r0.png 图2=r3.png 图3=r2.png"));
        // Three pictures are left, so the rows are 0 to 2 and both calls must change nothing.
        state.moveReference(0, 3); // out of range: nothing
        state.removeReference(5);
        QCOMPARE(names(), QStringLiteral("图1=r0.png 图2=r3.png 图3=r2.png"));

        send(state, QStringLiteral("合成"));
        QVERIFY(!state.hasSelectedImage());
        const QJsonArray parts = requestContent(chatRequests().first()).toArray();
        // The text comes first and the three pictures follow, so picture i is part i + 1.
        QCOMPARE(parts.size(), 4);
        // The strip reads r0, r3, r2 by now, hence the indexes 0, 3 and 2.
        const QList<QByteArray> expected{bytes.at(0), bytes.at(3), bytes.at(2)};
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(parts.at(i + 1).toObject()["image_url"].toObject()["url"].toString(),
                     QStringLiteral("data:image/png;base64,") + QString::fromLatin1(expected.at(i).toBase64()));
        }
        const qint64 conversation = state.conversationId();
        // Comes before the second screen opens the conversation, which has to find the exchange
        // complete.
        state.history()->finishRecords();

        // New parts start without messages, so everything checked below comes from the kept
        // conversation.
        ChatScreenParts reopenedParts;

        ChatScreenState &reopened = reopenedParts.state();
        reopened.openConversation(conversation);
        QCOMPARE(reopened.messages()->count(), 2);
        const ChatMessagePtr user = reopened.messages()->at(0);
        QCOMPARE(user->localImages.size(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(user->localImages.at(i)->bytes, expected.at(i));
        QCOMPARE(user->localImages.at(1)->name, QStringLiteral("r3.png"));
    }

    // The strip takes at most 16 pictures and 50 MiB in all (shortened
    // here): a picture past a limit is refused with its notice and the
    // pictures picked after it are not read; a send over the limits sends
    // nothing and leaves the composer as it was.
    void referenceLimits()
    {
        answerChat(Reply::json(200, chatCompletion(QStringLiteral("好了"))));
        ChatScreenParts chatParts;
        ChatScreenState &state = chatParts.state();
        QSignalSpy snacks(&state, &ChatScreenState::snackBarRequested);
        const QString tiny = writeFile(QStringLiteral("tiny.png"), pngBytes(1, 1));
        // The same file 17 times: repeats are not filtered out, so 16 join and the last one is
        // refused with a single notice.
        QCoro::waitFor(state.pickFiles(QList<QUrl>(17, QUrl::fromLocalFile(tiny))));
        QCOMPARE(state.references()->count(), 16);
        QCOMPARE(snacks.count(), 1);
        QCOMPARE(snacks.last().first().toString(), QStringLiteral("最多 16 张参考图"));
        // Pasted or reused pictures meet the same limit.
        QMimeData data;
        data.setImageData(QImage(4, 4, QImage::Format_RGB32));
        // The drop counts as taken even though its picture is refused; the notice tells the user.
        QVERIFY(state.takeDrop(&data));
        QCOMPARE(state.references()->count(), 16);
        QCOMPARE(snacks.count(), 2);
        state.removeSelectedImage();

        // The size is chosen for a limit of 1000 bytes. Three pieces have at least 3 x 400 = 1200
        // bytes and never fit; two fit as long as the PNG part has at most 100 bytes, as 2 x 500 =
        // 1000.
        const QByteArray piece = pngBytes(6, 6) + QByteArray(400, 'x');
        state.setReferenceLimits({16, 1000});
        const QString file = writeFile(QStringLiteral("piece.png"), piece);
        QCoro::waitFor(state.pickFiles(QList<QUrl>(3, QUrl::fromLocalFile(file))));
        QCOMPARE(state.references()->count(), 2);
        QCOMPARE(snacks.count(), 3);
        // The notice is a fixed text and names 50 MB whatever limit is set.
        QCOMPARE(snacks.last().first().toString(), QStringLiteral("参考图总大小超过 50 MB"));

        // Lowered after both pictures were let in, so this time the send itself has to find the
        // total too large.
        state.setReferenceLimits({16, piece.size()});
        send(state, QStringLiteral("x"));
        QCOMPARE(snacks.count(), 4);
        QCOMPARE(snacks.last().first().toString(), QStringLiteral("参考图总大小超过 50 MB"));
        QVERIFY(chatRequests().isEmpty());
        QCOMPARE(state.messages()->count(), 0);
        QCOMPARE(state.text(), QStringLiteral("x"));
        QCOMPARE(state.references()->count(), 2);
    }

    // A picked file comes in over many turns of the event loop, so the
    // window keeps drawing; a pick made while another is still being read
    // joins as well, once read.
    void pickedFileIsReadInPieces()
    {
        ChatScreenParts chatParts;
        ChatScreenState &state = chatParts.state();
        state.setPickReadChunkSize(4096);
        QByteArray big = pngBytes(64, 64);
        // 65536 bytes on top of the PNG, which makes at least 16 pieces of 4096.
        big.append(QByteArray(64 * 1024, 'x'));
        const QString bigFile = writeFile("big.png", big);

        int turns = 0;
        QTimer turnCounter;
        // A timer with interval 0 fires about once per turn of the event loop, so its count tells
        // how often the loop got to run during the read.
        turnCounter.setInterval(0);
        connect(&turnCounter, &QTimer::timeout, [&turns] { ++turns; });
        turnCounter.start();

        state.pickImageFile(QUrl::fromLocalFile(bigFile));
        QVERIFY(!state.hasSelectedImage()); // not read on the spot
        QTRY_VERIFY(state.hasSelectedImage());
        QCOMPARE(state.selectedImages().first()->bytes, big);
        // Half a turn per piece is enough, which leaves room for pieces read together: 16 pieces
        // ask for at least 8 turns. A read in one go would stay far below that.
        QVERIFY2(turns >= big.size() / 4096 / 2, qPrintable(QString::number(turns)));

        // The first pick is still coming in when the second one is made.
        QSignalSpy changes(&state, &ChatScreenState::selectedImageChanged);
        const QByteArray small = pngBytes(2, 2);
        // The task starts at once and runs to its first wait. It is kept, not waited for, so the
        // second pick begins while this one is still reading.
        QCoro::Task<> first = state.pickFile(QUrl::fromLocalFile(bigFile));
        pick(state, QUrl::fromLocalFile(writeFile("small.png", small)));
        QCoro::waitFor(std::move(first));
        QCOMPARE(changes.count(), 2);
        // The big picture from the first half of the test is still selected, then come the small
        // one and the big one again. Pictures join when their reading ends, so the small one
        // overtakes the big one picked before it.
        QCOMPARE(state.selectedImages().size(), 3);
        QCOMPARE(state.selectedImages().at(1)->bytes, small);
        QCOMPARE(state.selectedImages().at(2)->bytes, big);
    }

    void pickImageAsksTheViewUnlessBusy()
    {
        answerChat(Reply::json(200, chatCompletion("ok")), 150);
        ChatScreenParts chatParts;
        ChatScreenState &state = chatParts.state();
        QSignalSpy asks(&state, &ChatScreenState::imagePickRequested);
        // The state only asks by signal; opening the dialog is left to the view.
        state.pickImage();
        QCOMPARE(asks.count(), 1);
        state.setText("x");
        state.handleSend();
        state.pickImage();
        QCOMPARE(asks.count(), 1);
        QTRY_VERIFY(!state.isLoading());
    }

    void snackBarsStopWhenTheScreenIsGone()
    {
        ChatScreenParts chatParts;
        ChatScreenState &state = chatParts.state();
        QSignalSpy snacks(&state, &ChatScreenState::snackBarRequested);
        // The downloads' host shows through the screen's routine.
        state.snackBarHost()->showSnackBar(QStringLiteral("图片已保存：a.png"));
        QCOMPARE(snacks.count(), 1);
        QCOMPARE(snacks.last().first().toString(), QStringLiteral("图片已保存：a.png"));
        state.reportPickFailure("no dialog");
        QCOMPARE(snacks.last().first().toString(), QStringLiteral("选择图片失败：no dialog"));
        // The state object itself lives on, so the calls below are still allowed; they just must
        // not show anything.
        state.dispose();
        state.snackBarHost()->showSnackBar(QStringLiteral("late"));
        // An empty file normally brings a notice, as picking() checks, so the unchanged count
        // shows that it was held back.
        pick(state, QUrl::fromLocalFile(writeFile("empty2.png", QByteArray())));
        QCOMPARE(snacks.count(), 2);
    }

};

// Makes the application object that the event loops inside QTRY_VERIFY and QCoro::waitFor need.
QTEST_MAIN(TestChatScreenState)
#include "tst_chat_screen_state.moc"
