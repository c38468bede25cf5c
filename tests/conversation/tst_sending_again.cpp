// Sending again from the chat screen's state, against a real HTTP server on
// 127.0.0.1: "重试" under a failed or stopped reply, and the walk through
// the descriptions sent before.

#include "chat_screen_parts.h"
#include "chat_screen_state.h"
#include "chat_state_fixture.h"
#include "loopback_server.h"
#include "test_fixtures.h"

#include <QCoroTask>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using TestSupport::LoopbackServer;
using TestSupport::RecordedRequest;
using TestSupport::Reply;
using TestSupport::chatCompletion;
using TestSupport::pngBytes;

// Sends descriptions through ChatScreenState to a loopback HTTP server and compares what reaches
// the server with what the message list and the composer hold afterwards. init() starts the relay
// and installs a chat route that fails m_failuresLeft times with 500 and then succeeds, so a test
// sets that counter just before the send that is to fail. Messages sit in rows of user text and
// reply, which is why row 1 is the first reply and a retry continues at row 2. cleanup() stops the
// relay again. The recall test uses the same sends only to fill the list of earlier descriptions.
class TestSendingAgain : public ChatStateFixture
{
    Q_OBJECT

private:
    // What the relay answers next: failures first, then a picture reply.
    int m_failuresLeft = 0;

    // Bodies come back in the order of chatRequests(), so at(0) is the first send and at(1) its
    // retry.
    QList<QByteArray> chatBodies() const
    {
        QList<QByteArray> bodies;
        for (const RecordedRequest &request : chatRequests())
            bodies.append(request.body);
        return bodies;
    }

private Q_SLOTS:
    void initTestCase() { prepareFiles(); }

    void init()
    {
        // The relay has to be started first, because the route below is set on m_server.
        startRelay();
        m_failuresLeft = 0;
        // The handler reads the counter when a request arrives, so a test can still change it
        // after init().
        m_server->route("/v1/chat/completions", [this](const RecordedRequest &) {
            if (m_failuresLeft > 0) {
                --m_failuresLeft;
                return Reply::json(500, "{\"error\":{\"message\":\"busy\"}}");
            }
            return Reply::json(200, chatCompletion(QStringLiteral("好了")));
        });
    }

    void cleanup() { stopRelay(); }

    void retrySendsTheSameRequestAsANewPair()
    {
        // One failure: the send gets the 500, the retry gets the picture reply.
        m_failuresLeft = 1;
        ChatScreenParts chatParts;
        ChatScreenState &state = chatParts.state();
        state.updateAspectRatio("16:9");
        QCoro::waitFor(state.pickFiles({QUrl::fromLocalFile(writeFile("ref.png", pngBytes(8, 6))),
                                        QUrl::fromLocalFile(writeFile("ref2.png", pngBytes(6, 8)))}));
        send(state, QStringLiteral("雪山"));
        QCOMPARE(state.messages()->count(), 2);
        QVERIFY(state.messages()->at(1)->text.startsWith(QStringLiteral("生成失败：")));
        QVERIFY(state.messages()->retryRequestAt(1));

        // The composer holds the next description meanwhile; the retry
        // leaves it and the options alone.
        state.setText(QStringLiteral("草稿"));
        state.updateAspectRatio("1:1");
        QCoro::waitFor(state.resend(1));

        const QList<QByteArray> bodies = chatBodies();
        QCOMPARE(bodies.size(), 2);
        // Equal byte for byte, so description, pictures and options all come from the failed
        // request and none from the composer.
        QCOMPARE(bodies.at(1), bodies.at(0));
        // 16:9 was in force at the first send and 1:1 at the retry; finding 16:9 shows which of
        // the two was used.
        QVERIFY(bodies.at(1).contains("16:9"));
        QVERIFY(bodies.at(1).contains("data:image/png;base64,"));
        // Two pairs: the failed one stays in rows 0 and 1, the retry adds rows 2 and 3.
        QCOMPARE(state.messages()->count(), 4);
        const ChatMessagePtr again = state.messages()->at(2);
        QCOMPARE(again->role, Role::User);
        QCOMPARE(again->text, QStringLiteral("雪山"));
        QCOMPARE(again->localImages.size(), 2);
        QVERIFY(again->localImages == state.messages()->at(0)->localImages);
        QCOMPARE(again->options.aspectRatio(), QStringLiteral("16:9"));
        QCOMPARE(state.messages()->at(3)->text, QStringLiteral("好了"));
        QCOMPARE(state.text(), QStringLiteral("草稿"));
        QVERIFY(!state.hasSelectedImage());
        QCOMPARE(state.aspectRatio(), QStringLiteral("1:1"));
        // The successful reply offers no retry; the failed one still does.
        QVERIFY(!state.messages()->retryRequestAt(3));
        QVERIFY(state.messages()->retryRequestAt(1));
    }

    void retryOfAStoppedRequestAndOnlyOncePerPress()
    {
        // Declared before chatParts, so it is destroyed after the state that talks to it.
        LoopbackServer relay;
        qputenv("OPENAI_BASE_URL", relay.url("/v1").toString().toUtf8());
        relay.setHandler([](const RecordedRequest &) {
            Reply reply = Reply::json(200, chatCompletion("late"));
            // Without an answer the request stays open until stopGeneration() ends it, so the test
            // need not race against a reply.
            reply.stallBeforeHead = true;
            return reply;
        });
        ChatScreenParts chatParts;
        ChatScreenState &state = chatParts.state();
        state.setText(QStringLiteral("慢"));
        state.handleSend();
        QTRY_COMPARE(relay.requestCount(), 1);
        state.stopGeneration();
        QCOMPARE(state.messages()->at(1)->text, QStringLiteral("已停止生成。"));

        // Pressed twice before the first request ends: one request only.
        state.retry(1);
        QVERIFY(state.isLoading());
        state.retry(1);
        state.retry(3);
        QTRY_COMPARE(relay.requestCount(), 2);
        // Three rows while the retry runs: the first message, its stopped reply and the repeated
        // message. Row 3, asked for above, does not exist yet.
        QCOMPARE(state.messages()->count(), 3);
        state.stopGeneration();
        QCOMPARE(relay.requestCount(), 2);
        // Stopping adds the fourth row, the reply of the stopped retry, without a further request.
        QCOMPARE(state.messages()->count(), 4);
    }

    void noRetryWhereThereIsNothingToRetry()
    {
        ChatScreenParts chatParts;
        ChatScreenState &state = chatParts.state();
        send(state, QStringLiteral("好的请求"));
        QCOMPARE(state.messages()->count(), 2);
        // Before the first row, the user's message, a successful reply, one past the end and far
        // past it.
        for (int row : {-1, 0, 1, 2, 99})
            QVERIFY(!state.messages()->retryRequestAt(row));
        QCoro::waitFor(state.resend(1));
        QCoro::waitFor(state.resend(0));
        // The one body is that of the first send; neither resend() reached the server.
        QCOMPARE(chatBodies().size(), 1);
        QCOMPARE(state.messages()->count(), 2);

        // A failure whose request was cleared away has nothing to send.
        m_failuresLeft = 1;
        state.setText(QStringLiteral("x"));
        state.handleSend();
        state.clearMessages();
        QTRY_VERIFY(!state.isLoading());
        // The clearing takes the user's message away but not the running request, whose failure
        // then arrives as the only row.
        QCOMPARE(state.messages()->count(), 1);
        QVERIFY(!state.messages()->retryRequestAt(0));
    }

    void recallWalksBackAndForth()
    {
        ChatScreenParts chatParts;
        ChatScreenState &state = chatParts.state();
        // Nothing sent: the keys are not taken.
        QVERIFY(!state.recallPrevious());
        QVERIFY(!state.recallNext());
        send(state, QStringLiteral("一"));
        send(state, QStringLiteral("二"));
        send(state, QStringLiteral("二"));
        QCoro::waitFor(state.pickFile(QUrl::fromLocalFile(writeFile("only.png", pngBytes(4, 4)))));
        // Puts an entry without text between 二 and 三, which the walk below has to pass over.
        send(state, QString()); // a picture alone has no description
        send(state, QStringLiteral("三"));

        struct Step
        {
            bool previous;
            bool taken;
            QString text;
        };
        // Five sends give three stops, 三, 二 and 一: the picture without text is skipped and the two
        // equal 二 in a row count once.
        const QList<Step> walk = {
            {false, false, ""}, // not walking yet
            {true, true, "三"},
            {true, true, "二"},
            {true, true, "一"},
            {true, true, "一"}, // the oldest stays
            {false, true, "二"},
            {false, true, "三"},
            {false, true, ""}, // past the newest: empty again
            {false, false, ""},
            {true, true, "三"},
        };
        for (qsizetype i = 0; i < walk.size(); ++i) {
            const Step &step = walk.at(i);
            const bool taken = step.previous ? state.recallPrevious() : state.recallNext();
            // The message carries the step's index, since a bare failure in the loop would not
            // tell which step it was.
            QVERIFY2(taken == step.taken && state.text() == step.text,
                     qPrintable(QStringLiteral("step %1: %2 %3").arg(i).arg(taken).arg(state.text())));
        }

        // Once the user edits the text, the keys are theirs again.
        state.setText(QStringLiteral("三，改过"));
        QVERIFY(!state.recallPrevious());
        QVERIFY(!state.recallNext());
        QCOMPARE(state.text(), QStringLiteral("三，改过"));

        // A new conversation has nothing to walk through.
        state.setText(QString());
        // The text was emptied before this, because edited text alone already makes
        // recallPrevious() decline and would hide the effect of the clearing.
        state.clearMessages();
        QVERIFY(!state.recallPrevious());
    }
};

// No window is made here, so a QCoreApplication is enough to run the event loop for the HTTP
// traffic.
QTEST_GUILESS_MAIN(TestSendingAgain)
#include "tst_sending_again.moc"
