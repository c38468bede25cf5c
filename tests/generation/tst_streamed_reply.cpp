/*
 * Runs the chat service against a loopback HTTP server and checks the request it sends, the
 * progress and result it gives for streamed and plain replies, and the kind of failure it reports
 * when a reply breaks off. A test that uses the server sets a handler returning a prepared Reply,
 * then calls send(), which runs one call to its end in the event loop and folds the result or the
 * exception into an Outcome. send() takes its settings from globals that init() fills, so init()
 * has to come first. The last two tests feed EventStreamReader directly, without a connection.
 */
#include "chat_service.h"
#include "errors.h"
#include "event_stream_reader.h"
#include "reply_interpretation.h"
#include "image_fixtures.h"
#include "loopback_server.h"
#include "wine_check.h"
#include "saved_environment.h"

#include <QCoroTask>
#include <QTest>

#include <chrono>

using TestSupport::LoopbackServer;
using TestSupport::RecordedRequest;
using TestSupport::Reply;
using namespace std::chrono_literals;

namespace {

const QByteArray kApiKey = "sk-test-0123456789abcdef";

// Where the calls take their settings: the loopback server, streamed,
// unless a test says otherwise.
std::shared_ptr<FixedGenerationSettings> g_settings;
// What send() hands to the service. Normally the same object as g_settings, so g_settings->set()
// reaches the next call; requestBytes() points it at the environment instead, and init() joins the
// two again for the next row.
std::shared_ptr<GenerationSettingsSource> g_source;

// How one call ended. response is set only when kind is "ok"; with the other kinds failure holds
// the text, so a test has to look at kind or response before it dereferences response.
struct Outcome
{
    std::optional<ChatResponse> response;
    QString failure;    // the text form of the failure
    QString kind;       // "ok", "exception", "platform", "gateway"
    QStringList progress;
};

// Runs one call and blocks, with the event loop turning, until it has ended. The loopback server
// answers from this same loop, so a wait that did not process events would never see a reply.
Outcome send(OpenAIChatService::Limits limits = {}, const QString &text = QStringLiteral("一只猫"))
{
    Outcome outcome;
    bool done = false;
    // The coroutine gets everything as parameters, not captures: parameters are copied into its
    // frame and outlive each co_await. limits and text are therefore passed by value, while
    // outcome and done point to locals of send().
    const auto run = [](Outcome *outcome, bool *done, OpenAIChatService::Limits limits, QString text) -> QCoro::Task<> {
        OpenAIChatService service(g_source, limits);
        QCoro::Task<ChatResponse> call = service.sendMessage(
            text, {}, ImageGenerationOptions(), nullptr,
            [outcome](const QString &line) { outcome->progress.append(line); });
        // The first handler that matches names the kind, so the order counts: Error stands last,
        // where it cannot take a failure that one of the two more exact handlers should report.
        try {
            outcome->response = co_await call;
            outcome->kind = QStringLiteral("ok");
        } catch (const GatewayCutOff &e) {
            outcome->failure = e.text();
            outcome->kind = QStringLiteral("gateway");
        } catch (const PlatformError &e) {
            outcome->failure = e.text();
            outcome->kind = QStringLiteral("platform");
        } catch (const Error &e) {
            outcome->failure = e.text();
            outcome->kind = QStringLiteral("exception");
        }
        *done = true;
    };
    // The returned task is dropped on purpose: a QCoro task starts at once, runs to its first
    // suspension and then goes on from the event loop without its handle.
    run(&outcome, &done, limits, text);
    // Returning early would leave the suspended coroutine with pointers to dead locals, so a call
    // that outlasts 20 s ends the whole process and not just the test. The limit must stay well
    // above the silence limits the tests pass in.
    if (!QTest::qWaitFor([&] { return done; }, 20000))
        qFatal("the call did not end");
    return outcome;
}

// JSON written with ' for ", so that the test source needs no raw strings.
QByteArray q(const char *json)
{
    // Every ' is replaced, so the JSON can hold no apostrophe. A \' in the text becomes \", which
    // is an escaped quote inside a JSON string.
    return QByteArray(json).replace('\'', '"');
}

// The blank line ends the event. json has to be a single line, since a raw line break in it would
// start a new field.
QByteArray sseEvent(const QByteArray &json)
{
    return "data: " + json + "\n\n";
}

QByteArray contentEvent(const QString &piece)
{
    // Backslashes go first. If they went last, the one just written for a line break would be
    // doubled, and the two characters \n would arrive as a backslash and an n.
    QByteArray escaped = piece.toUtf8();
    escaped.replace("\\", "\\\\").replace("\"", "\\\"").replace("\n", "\\n");
    // The escaped text is joined on after q() has run, so that an apostrophe in the piece is not
    // turned into a quote.
    return sseEvent(q("{'id':'c','object':'chat.completion.chunk','choices':[{'index':0,'delta':{'content':'") + escaped
                 + "\"}}]}");
}

const QByteArray kRoleEvent = sseEvent(q("{'choices':[{'index':0,'delta':{'role':'assistant'}}]}"));
const QByteArray kDone = "data: [DONE]\n\n";

// Four events but three progress lines, as the role event has no content. gatewayCutOffs_data()
// adds up the sizes of the first three by position, so a change of order or number here moves the
// place where its stream is cut.
QList<QByteArray> progressEvents()
{
    return {kRoleEvent, contentEvent(QStringLiteral("> 🎨 生成中...\n")), contentEvent(QStringLiteral("> 35.5%\n")),
            contentEvent(QStringLiteral("> 100%\n\n"))};
}

QString pngDataUrl()
{
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(ImageFixtures::png().toBase64());
}

} // namespace

class TestStreamedReply : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanupTestCase();

    void requestBytes_data();
    void requestBytes();
    void streams_data();
    void streams();
    void eventsCutAtEveryByte_data();
    void eventsCutAtEveryByte();
    void gatewayCutOffs_data();
    void gatewayCutOffs();
    void chunksAreReadAsJson_data();
    void chunksAreReadAsJson();
    void progressAfterALongPictureLine();

private:
    std::unique_ptr<LoopbackServer> m_server;
    // What the tests change of the environment, put back at the end.
    const TestSupport::SavedEnvironment m_savedSettings{"OPENAI_API_KEY", "OPENAI_BASE_URL", "OPENAI_IMAGE_MODEL",
                                                        "OPENAI_STREAM"};
};

// Runs before every test function and every data row. The server is new each time, so its address
// has to be read again and the settings built anew; whatever a row changed in them is gone with
// the old object.
void TestStreamedReply::init()
{
    m_server = std::make_unique<LoopbackServer>();
    g_settings = std::make_shared<FixedGenerationSettings>(GenerationSettings{
        QString::fromLatin1(kApiKey), m_server->url(QStringLiteral("/v1/chat/completions")).toString(),
        OpenAIChatService::defaultModel, true});
    g_source = g_settings;
}

void TestStreamedReply::cleanupTestCase()
{
    m_server.reset();
    // Once at the end is enough: requestBytes() sets or unsets all four variables for each of its
    // rows, and the other tests take their settings from g_settings.
    m_savedSettings.restore();
}

void TestStreamedReply::requestBytes_data()
{
    // Optional, to keep a variable that is not set apart from one that is set but empty; both must
    // leave streaming off.
    QTest::addColumn<std::optional<QByteArray>>("setting");
    QTest::addColumn<bool>("streamed");
    QTest::addRow("unset") << std::optional<QByteArray>() << false;
    QTest::addRow("empty") << std::optional<QByteArray>("") << false;
    QTest::addRow("true") << std::optional<QByteArray>("true") << true;
    QTest::addRow("1") << std::optional<QByteArray>("1") << true;
    QTest::addRow("YES with spaces") << std::optional<QByteArray>(" YES ") << true;
    QTest::addRow("false") << std::optional<QByteArray>("false") << false;
    QTest::addRow("0") << std::optional<QByteArray>("0") << false;
    QTest::addRow("on (not a value that turns it on)") << std::optional<QByteArray>("on") << false;
}

void TestStreamedReply::requestBytes()
{
    QFETCH(std::optional<QByteArray>, setting);
    QFETCH(bool, streamed);
    // The setting as the program reads it, from its environment.
    qputenv("OPENAI_API_KEY", kApiKey);
    // The environment holds the address only down to /v1, while the fixed settings of init() hold
    // it down to /chat/completions.
    qputenv("OPENAI_BASE_URL", m_server->url(QStringLiteral("/v1")).toString().toUtf8());
    qunsetenv("OPENAI_IMAGE_MODEL");
    if (setting)
        qputenv("OPENAI_STREAM", *setting);
    else
        qunsetenv("OPENAI_STREAM");
    g_source = std::make_shared<EnvGenerationSettings>();
    // The reply is plain JSON for the streamed rows too: only the request matters here, and the
    // service accepts such a reply to a streamed call.
    m_server->setHandler([](const RecordedRequest &) {
        return Reply::json(200, q("{'choices':[{'message':{'content':'![a](https://img.test/a.png)'}}]}"));
    });
    const Outcome outcome = send({}, QStringLiteral("cat"));
    QVERIFY2(outcome.response, qPrintable(outcome.failure));
    QCOMPARE(m_server->requestCount(), 1);
    // Left without its closing brace, so that the comparison below can end it with or without the
    // stream member. The body is compared byte by byte: the order of the keys counts, and a call
    // that is not streamed has no stream key at all, not one set to false.
    const QByteArray plain = "{\"model\":\"gpt-image-2\",\"messages\":[{\"role\":\"user\",\"content\":\"cat\\n\\n"
                             "\xE7\x94\x9F\xE6\x88\x90\xE8\xA6\x81\xE6\xB1\x82\xEF\xBC\x9A\xE5\xB0\xBA\xE5\xAF\xB8"
                             "\xE6\xAF\x94\xE4\xBE\x8B 1:1\xE3\x80\x82\"}],\"temperature\":0.8";
    QCOMPARE(m_server->requests().first().body, plain + (streamed ? ",\"stream\":true}" : "}"));
    QCOMPARE(m_server->requests().first().header("Content-Type"), QByteArray("application/json"));
}

void TestStreamedReply::streams_data()
{
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<QString>("kind");
    // Left empty for a failure, it is not compared.
    QTest::addColumn<QString>("text");        // the text shown, or the failure's text form
    QTest::addColumn<QStringList>("images");  // addresses (an inline picture's is its head)
    QTest::addColumn<QStringList>("progress");

    const QString markdown = QStringLiteral("![image](https://img.test/a.png)");
    const QStringList oneLink{QStringLiteral("https://img.test/a.png")};
    const QStringList progressLines{QStringLiteral("🎨 生成中..."), QStringLiteral("35.5%"), QStringLiteral("100%")};

    QTest::addRow("progress, then a Markdown picture")
        << Reply::eventStream(progressEvents() + QList<QByteArray>{contentEvent(markdown), kDone}, 5)
        << "ok" << QStringLiteral("已完成图片生成，共 1 张。") << oneLink << progressLines;

    // The address is cut across three events. The prose is the last progress line expected: the
    // unfinished "![ima" and the pieces after it must not show up as progress.
    QTest::addRow("progress, prose, then the picture in pieces")
        << Reply::eventStream(progressEvents()
                                  + QList<QByteArray>{contentEvent(QStringLiteral("这是你的图片：\n\n![ima")),
                                                      contentEvent(QStringLiteral("ge](https://img.test/a.p")),
                                                      contentEvent(QStringLiteral("ng)")), kDone},
                              5)
        << "ok" << QStringLiteral("这是你的图片：") << oneLink
        << progressLines + QStringList{QStringLiteral("这是你的图片：")};

    // q() turns only the part before the address. The address needs no escaping, since Base64 has
    // neither quotes nor backslashes, and the tail closes the string with a real quote.
    const QByteArray imagesEvent = sseEvent(q("{'choices':[{'index':0,'delta':{'images':[{'type':'image_url','image_url':{'url':'")
                                         + pngDataUrl().toLatin1() + "\"}}]}}]}");
    QTest::addRow("delta.images with a data address")
        << Reply::eventStream({kRoleEvent, contentEvent(QStringLiteral("> 生成中\n")),
                               contentEvent(QStringLiteral("已生成。")), imagesEvent, kDone})
        << "ok" << QStringLiteral("已生成。") << QStringList{QStringLiteral("data:image/png;base64,")}
        << QStringList{QStringLiteral("生成中"), QStringLiteral("已生成。")};

    QTest::addRow("one JSON reply despite the flag")
        << Reply::json(200, q("{'choices':[{'message':{'content':'![a](https://img.test/a.png)'}}]}")) << "ok"
        << QStringLiteral("已完成图片生成，共 1 张。") << oneLink << QStringList();

    // One event whose JSON is spread over two data lines. They are joined with a line break, which
    // falls between a colon and a brace, where JSON allows white space.
    QTest::addRow("CR LF, several data lines, comments, event and id fields")
        << Reply::eventStream({": comment\r\n\r\n", "event: message\r\nid: 7\r\ndata: {\"choices\":[{\"delta\":\r\n",
                               "data: {\"content\":\"" + markdown.toUtf8() + "\"}}]}\r\n\r\n",
                               "data: [DONE]\r\n\r\n"})
        << "ok" << QStringLiteral("已完成图片生成，共 1 张。") << oneLink << QStringList();

    QTest::addRow("CR alone ends lines")
        << Reply::eventStream({"data: {\"choices\":[{\"delta\":{\"content\":\"" + markdown.toUtf8() + "\"}}]}\r\r",
                               "data: [DONE]\r\r"})
        << "ok" << QStringLiteral("已完成图片生成，共 1 张。") << oneLink << QStringList();

    // 1.5 s of comments, 150 ms apart, against the limit of 1 s: a stall of
    // most of a second (seen under wine, on a loaded machine, with 250 ms)
    // still ends nothing.
    QList<QByteArray> keepAlive;
    for (int i = 0; i < 10; ++i)
        keepAlive.append(": keep-alive\n\n");
    // The limit is on silence, not on the length of the call: a comment carries no content, yet
    // its arrival starts the wait again.
    QTest::addRow("keep-alive comments for longer than the silence limit, then the picture")
        << Reply::eventStream(keepAlive + QList<QByteArray>{contentEvent(markdown), kDone}, 150) << "ok"
        << QStringLiteral("已完成图片生成，共 1 张。") << oneLink << QStringList();

    // The error ends the call even though a whole picture and [DONE] follow it, and the progress
    // shown before it stays.
    QTest::addRow("an error event")
        << Reply::eventStream(progressEvents()
                                  + QList<QByteArray>{sseEvent(q("{'error':{'message':'上游生成超时','type':'upstream_error'}}")),
                                                      contentEvent(markdown), kDone})
        << "exception" << QStringLiteral("Exception: 图片生成请求失败：上游生成超时") << QStringList() << progressLines;

    Reply drop = Reply::eventStream(progressEvents() + QList<QByteArray>{contentEvent(markdown), kDone}, 5);
    qint64 progressSize = 0;
    for (const QByteArray &piece : progressEvents())
        progressSize += piece.size();
    // The sum of the progress events puts the break exactly between the last of them and the
    // picture, so that all progress arrives and no part of the picture does.
    drop.resetAfterBytes = progressSize;
    QTest::addRow("dropped after the progress") << drop << "platform" << QString() << QStringList() << progressLines;

    Reply silent = Reply::eventStream(progressEvents() + QList<QByteArray>{contentEvent(markdown), kDone});
    silent.stallAfterBytes = progressSize;
    QTest::addRow("silent past the limit") << silent << "platform"
                                           << QStringLiteral("No data for 1 s; the stream was closed")
                                           << QStringList() << progressLines;

    // chopped(2) takes off both line breaks, so the last data line is ended only by the close of
    // the connection. It still counts, and with a picture received the missing [DONE] is no
    // failure.
    QTest::addRow("closed without [DONE], the last event without its blank line")
        << Reply::eventStream({kRoleEvent, contentEvent(QStringLiteral("好了\n\n")),
                               contentEvent(markdown).chopped(2)})
        << "ok" << QStringLiteral("好了") << oneLink << QStringList{QStringLiteral("好了")};

    // The counterpart of the row above: without [DONE] and with nothing but progress received, the
    // close is a failure and not an empty answer.
    QTest::addRow("closed without [DONE] after progress alone")
        << Reply::eventStream(progressEvents()) << "platform" << QString() << QStringList() << progressLines;
}

void TestStreamedReply::streams()
{
    QFETCH(Reply, reply);
    QFETCH(QString, kind);
    QFETCH(QString, text);
    QFETCH(QStringList, images);
    QFETCH(QStringList, progress);
    // Captured by value, because the server keeps the handler after this function's locals are
    // gone.
    m_server->setHandler([reply](const RecordedRequest &) { return reply; });

    // The first limit is the silence allowed, the second the wait after which a dropped connection
    // counts as a gateway's cut. At 30 s no row here reaches the second, so the drops are
    // "platform".
    const Outcome outcome = send({1s, 30s});
    QCOMPARE(outcome.kind, kind);
    // Events that arrive together show only the latest line; those that
    // arrive apart show each in turn.
    qsizetype next = 0;
    // Checks that the lines heard are a subsequence of those expected. Hearing "35.5%", "100%"
    // finds indexes 1 and 2 and passes; the reverse order finds 2, then searches from 3 and fails.
    // The step past each match keeps one expected line from serving twice.
    for (const QString &line : std::as_const(outcome.progress)) {
        next = progress.indexOf(line, next);
        QVERIFY2(next >= 0, qPrintable(outcome.progress.join(u'|')));
        ++next;
    }
    // The latest line may never be skipped. value() gives an empty string for index -1, so two
    // empty lists agree, and hearing nothing where progress was expected fails.
    QCOMPARE(outcome.progress.value(outcome.progress.size() - 1), progress.value(progress.size() - 1));
    if (kind != QLatin1String("ok")) {
        if (!text.isEmpty())
            QCOMPARE(outcome.failure, text);
        return;
    }
    QCOMPARE(outcome.response->text, text);
    QStringList urls;
    for (const GeneratedImagePtr &image : outcome.response->images)
        urls.append(image->url);
    QCOMPARE(urls, images);
    // The history keeps what the relay sent, progress lines included.
    const QString &received = outcome.response->receivedText;
    // Compared both ways: the received text must be there when the row's progress begins with a
    // generating line, and must be empty otherwise, as in the row whose only line is plain prose.
    // The isEmpty() test also guards first(), which needs an element.
    QCOMPARE(received.isEmpty(), progress.isEmpty() || !progress.first().contains(QStringLiteral("生成中")));
    if (!received.isEmpty())
        QVERIFY2(received.startsWith(u'>') && received.contains(progress.first()), qPrintable(received));
}

void TestStreamedReply::eventsCutAtEveryByte_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addRow("LF") << QByteArray(": hi\n\ndata: {\"choices\":[{\"delta\":{\"content\":\"> 50%\\n![a](https://i.test/x.png)\"}}]}\n\n"
                                      "data: [DONE]\n\n");
    QTest::addRow("CR LF, two data lines")
        << QByteArray("data: {\"choices\":[{\"delta\":\r\ndata: {\"content\":\"> 50%\\n![a](https://i.test/x.png)\"}}]}\r\n\r\n"
                      "data: [DONE]\r\n\r\n");
}

void TestStreamedReply::eventsCutAtEveryByte()
{
    QFETCH(QByteArray, stream);
    // From 1 to size - 1, so that neither piece is empty. The cuts fall inside field names, inside
    // JSON escapes and between a CR and its LF, and each is a call of its own that must give the
    // same result.
    for (qsizetype cut = 1; cut < stream.size(); ++cut) {
        m_server->setHandler([&](const RecordedRequest &) {
            return Reply::eventStream({stream.left(cut), stream.mid(cut)}, 2);
        });
        const Outcome outcome = send();
        QVERIFY2(outcome.response, qPrintable(QStringLiteral("cut at %1: %2").arg(cut).arg(outcome.failure)));
        QCOMPARE(outcome.response->text, QStringLiteral("已完成图片生成，共 1 张。"));
        QCOMPARE(outcome.response->images.size(), 1);
        QCOMPARE(outcome.response->images.first()->url, QStringLiteral("https://i.test/x.png"));
    }
}

void TestStreamedReply::gatewayCutOffs_data()
{
    QTest::addColumn<bool>("streaming");
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("failure"); // empty: not compared

    const QByteArray page = "<!DOCTYPE html><html><head><title>524: A timeout occurred</title></head><body></body></html>";
    QTest::addRow("502 with a JSON error") << false << Reply::json(502, q("{'error':{'message':'upstream'}}"))
                                           << "gateway" << QStringLiteral("Exception: 图片生成请求失败：upstream");
    QTest::addRow("504 without a body") << false << Reply::text(504, "") << "gateway"
                                        << QStringLiteral("Exception: 图片生成请求失败：HTTP 504 Gateway Timeout");
    Reply cloudflare = Reply::text(524, page, "text/html; charset=UTF-8");
    // With no reason phrase the failure text ends at the number, while the 504 row above has
    // "Gateway Timeout" after it.
    cloudflare.reason = "";
    QTest::addRow("524 gateway page") << false << cloudflare << "gateway"
                                      << QStringLiteral("Exception: 图片生成请求失败：HTTP 524");
    QTest::addRow("503 HTML page") << false << Reply::text(503, page, "text/html") << "gateway" << QString();
    // The status says success, but a web page is no reply of the service, so it is classed with
    // the gateway errors.
    QTest::addRow("200 HTML page (a proxy's)") << false << Reply::text(200, page, "text/html") << "gateway"
                                               << QString();
    // A 500 with a JSON error is the service's own answer and stays an ordinary exception, unlike
    // the 502 above with a body of the same form.
    QTest::addRow("500 with a JSON error is not one") << false << Reply::json(500, q("{'error':{'message':'bad'}}"))
                                                      << "exception" << QStringLiteral("Exception: 图片生成请求失败：bad");
    QTest::addRow("429 is not one") << false << Reply::text(429, "") << "exception" << QString();

    QTest::addRow("dropped before the reply, early") << false << [] {
        Reply r;
        r.resetBeforeHead = true;
        return r;
    }() << "platform" << QString();
    Reply lateReset;
    lateReset.body = "{\"choices\":[{\"message\":{\"content\":\"x\"}}]}";
    // Longer than the 250 ms that gatewayCutOffs() allows, so the same kind of drop that is
    // "platform" in the row before is "gateway" here.
    lateReset.headDelayMs = 400;
    lateReset.resetAfterBytes = 5;
    QTest::addRow("dropped inside the reply after a long wait") << false << lateReset << "gateway" << QString();

    Reply streamDrop = Reply::eventStream(progressEvents() + QList<QByteArray>{contentEvent(QStringLiteral("x")), kDone}, 200);
    // Cuts after the third event. With the pieces 200 ms apart, at least 400 ms have passed by
    // then, again beyond the 250 ms.
    streamDrop.resetAfterBytes = kRoleEvent.size() + progressEvents().at(1).size() + progressEvents().at(2).size();
    QTest::addRow("stream dropped after a long wait") << true << streamDrop << "gateway" << QString();
}

void TestStreamedReply::gatewayCutOffs()
{
    QFETCH(bool, streaming);
    QFETCH(Reply, reply);
    QFETCH(QString, kind);
    QFETCH(QString, failure);
    if (!streaming) {
        // The object is changed in place, so g_source, which shares it, sees the change. Nothing
        // is put back, since init() makes new settings for the next row.
        GenerationSettings plain = g_settings->settings();
        plain.stream = false;
        g_settings->set(plain);
    }
    // Under wine a reset that comes after the client has read every byte
    // before it is never reported (no FD_CLOSE follows, seen in wine 8's
    // socket trace); the stream's silence limit then ends it, as a platform
    // failure. On Windows the reset is reported.
    if (streaming && reply.resetAfterBytes >= 0 && TestSupport::runsUnderWine())
        QSKIP("wine reports no reset after the client has read everything before it (no FD_CLOSE)");
    m_server->setHandler([reply](const RecordedRequest &) { return reply; });
    // 250 ms lies between the immediate drop and the delayed ones. The 5 s of silence are far
    // above every delay in the rows, so that the silence limit does not end a call first.
    const Outcome outcome = send({5s, 250ms});
    QCOMPARE(outcome.kind, kind);
    if (!failure.isEmpty())
        QCOMPARE(outcome.failure, failure);
}

void TestStreamedReply::chunksAreReadAsJson_data()
{
    // Each event's data, and the text the stream then gives ("" when the
    // stream gives no content at all).
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("text");
    QTest::addRow("escapes") << q("{'choices':[{'delta':{'content':'a\\'b\\\\c\\u00e9\\/d'}}]}") << QStringLiteral("a\"b\\cé/d");
    QTest::addRow("white space and other keys")
        << q(" { 'id' : 1.5e3 , 'choices' : [ { 'index' : 0 , 'delta' : { 'role' : null , 'content' : 'x' } } ] } ")
        << QStringLiteral("x");
    QTest::addRow("a key written with an escape") << q("{'choices':[{'delta':{'\\u0063ontent':'y'}}]}")
                                                  << QStringLiteral("y");
    QTest::addRow("an empty delta, then the message")
        << q("{'choices':[{'delta':{},'message':{'content':'m'}}]}") << QStringLiteral("m");
    QTest::addRow("the second choice is not read") << q("{'choices':[{'delta':{}},{'delta':{'content':'z'}}]}")
                                                   << QString();
    QTest::addRow("content that is not a string") << q("{'choices':[{'delta':{'content':42}}]}") << QString();
    // The content is complete before the fault is met, yet none of it may be used: an event counts
    // only when its whole object is good. The row with text after the object asks the same.
    QTest::addRow("not whole") << q("{'choices':[{'delta':{'content':'x'}}]") << QString();
    // Not JSON, but the JSON reader takes it; so does the stream.
    QTest::addRow("a raw control character in a string")
        << QByteArray("{\"choices\":[{\"delta\":{\"content\":\"a\x01" "b\"}}]}") << QStringLiteral("a\u0001b");
    QTest::addRow("text after the object") << q("{'choices':[{'delta':{'content':'x'}}]} {}") << QString();
    QTest::addRow("a number that is not one") << q("{'n':01,'choices':[{'delta':{'content':'x'}}]}") << QString();
}

void TestStreamedReply::chunksAreReadAsJson()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, text);
    EventStreamReader reader;
    reader.feed("data: " + data + "\n\n");
    // Adds the same picture to every row, so that each stream has a readable answer and the text
    // shows what the first event gave. The escaped line break keeps the picture off that text's
    // line.
    reader.feed("data: {\"choices\":[{\"delta\":{\"content\":\"\\n![a](https://i.test/x.png)\"}}]}\n\ndata: [DONE]\n\n");
    QVERIFY(reader.sawDone());
    const ChatResponse response = ReplyInterpretation::readReply(reader.takeReplyBody(), false, ImageGenerationOptions());
    QCOMPARE(response.images.size(), 1);
    // When the first event gave nothing, the answer is a picture alone, and the standard sentence
    // takes the place of the text.
    QCOMPARE(response.text, text.isEmpty() ? QStringLiteral("已完成图片生成，共 1 张。") : text);
}

void TestStreamedReply::progressAfterALongPictureLine()
{
    // A picture's Base64 line, its "/" written "\/" as some JSON writers do,
    // then a line of text: the text is the progress line.
    EventStreamReader reader;
    // The picture's parenthesis stays open, so the events that follow all continue this one line.
    reader.feed(contentEvent(QStringLiteral("> 50%\n![a](data:image/png;base64,")));
    // Each piece is 16,002 bytes as sent, with the two-character escape in its middle; three of
    // them make a line of some 48,000 bytes.
    const QByteArray base64 = QByteArray(8000, 'A') + "\\/" + QByteArray(8000, 'B');
    for (int i = 0; i < 3; ++i)
        reader.feed(sseEvent(q("{'choices':[{'delta':{'content':'") + base64 + "\"}}]}"));
    // While the picture's line is still open, the progress stays at the last line before it.
    QCOMPARE(reader.progressLine(), QStringLiteral("50%"));
    // Closes the picture and starts a new line. That line has no line break of its own yet and is
    // already the progress line, but it does not raise the count of lines before the picture,
    // which stays at 1.
    reader.feed(contentEvent(QStringLiteral(")\n后记")));
    QCOMPARE(reader.progressLine(), QStringLiteral("后记"));
    QCOMPARE(reader.progressLinesBeforePicture(), 1);
    QVERIFY(reader.sawPicture());
}

// Makes an application object without a GUI, which is enough for the event loop that send() and
// the server need.
QTEST_GUILESS_MAIN(TestStreamedReply)
#include "tst_streamed_reply.moc"
