/*
 * Runs OpenAIChatService against an HTTP server on the loopback address and checks both ends: the
 * requests the server records and the response or failure the caller gets. Before each test init()
 * makes a new server and new settings, and the test then installs a handler that builds the reply.
 * send() runs one call to its end, while start() leaves it running so that it can be stopped; both
 * turn exceptions into an Outcome. The calls read their settings through g_source, so address,
 * model and handler have to be in place before a call begins.
 */
#include "await_task.h"
#include "chat_request.h"
#include "chat_service.h"
#include "env_config.h"
#include "errors.h"
#include "loopback_server.h"
#include "saved_environment.h"

#include <QCoroTask>
#include <QTcpServer>
#include <QRandomGenerator>
#include <QTest>

using TestSupport::LoopbackServer;
using TestSupport::RecordedRequest;
using TestSupport::Reply;

namespace {

// Longer than the eight characters from which keys are masked; with a shorter one the masking test
// could prove nothing.
const QByteArray kApiKey = "sk-test-0123456789abcdef";

// Where the calls take their settings: the loopback server, unless a test
// says otherwise.
std::shared_ptr<FixedGenerationSettings> g_settings;
// Normally the same object as g_settings, so a change made there reaches the next call.
// missingKeySendsNothing() puts another source in its place, and init() sets it back for the next
// test.
std::shared_ptr<GenerationSettingsSource> g_source;

// The calls go to this base address, completed as the program completes
// OPENAI_BASE_URL.
void useBaseUrl(const QString &base)
{
    // Works on a copy and sets it back whole, so key and model stay as they were.
    GenerationSettings settings = g_settings->settings();
    settings.endpoint = ChatRequest::endpointFor(base, OpenAIChatService::defaultEndpoint);
    g_settings->set(settings);
}

// How a call ended, as plain values that can be checked after the exception is gone. A response, a
// failure text and the stopped flag exclude each other.
struct Outcome
{
    std::optional<ChatResponse> response;
    QString failure; // the text form of the failure
    // The kind of exception is kept beside its text, since the tests demand a certain kind where
    // the words may vary. send() fills in both kinds, start() this one only.
    bool isPlatformError = false;
    bool isGatewayCutOff = false;
    bool stopped = false;
};

// Starts one call; *done turns true when it has ended.
void start(Outcome *outcome, bool *done, const QString &text, QList<AttachmentPtr> images = {},
           const ImageGenerationOptions &options = ImageGenerationOptions(),
           std::shared_ptr<GenerationStop> stop = nullptr)
{
    // The coroutine's own parameters, not captures: the closure is gone
    // once run() first suspends.
    const auto run = [](Outcome *outcome, bool *done, QString text, QList<AttachmentPtr> images,
                        ImageGenerationOptions options, std::shared_ptr<GenerationStop> stop) -> QCoro::Task<> {
        // The service is a local of the coroutine and so lives in its frame: it lasts through each
        // suspension until the call has ended.
        OpenAIChatService service(g_source);
        QCoro::Task<ChatResponse> call = service.sendMessage(text, images, options, stop);
        try {
            // co_await throws here what the call failed with, which puts it in reach of the
            // handlers below.
            outcome->response = co_await call;
        } catch (const GenerationStopped &) {
            outcome->stopped = true;
        } catch (const PlatformError &e) {
            outcome->failure = e.text();
            outcome->isPlatformError = true;
        } catch (const Error &e) {
            // Handlers are tried from top to bottom, so the general type has to stay last; in
            // front it would also take the types derived from it.
            outcome->failure = e.text();
        }
        *done = true;
    };
    // The returned task is dropped and the coroutine goes on by itself whenever the event loop
    // runs. It writes through outcome and done, so both must live until *done is true.
    run(outcome, done, text, std::move(images), options, std::move(stop));
}

// Runs one call to its end.
Outcome send(const QString &text, QList<AttachmentPtr> images = {},
             const ImageGenerationOptions &options = ImageGenerationOptions())
{
    // The counterpart of start(): awaitTask() comes back only when the call has ended, so handlers
    // and locals captured by reference stay valid throughout. No stop is passed.
    OpenAIChatService service(g_source);
    Outcome outcome;
    try {
        outcome.response = awaitTask(service.sendMessage(text, std::move(images), options));
    } catch (const PlatformError &e) {
        outcome.failure = e.text();
        outcome.isPlatformError = true;
    } catch (const GatewayCutOff &e) {
        // Kept apart from PlatformError, because replyRules() expects a gateway's page under
        // status 200 to be told from other text that is not JSON.
        outcome.failure = e.text();
        outcome.isGatewayCutOff = true;
    } catch (const Error &e) {
        outcome.failure = e.text();
    }
    return outcome;
}

// Wraps the content in a minimal chat reply. The argument must be JSON already, quotes included:
// "\"fine\"" gives "content":"fine", and an array of parts can be passed the same way.
QByteArray chatReply(const QByteArray &contentJson)
{
    return R"({"id":"x","choices":[{"index":0,"message":{"role":"assistant","content":)" + contentJson + "}}]}";
}

} // namespace

// Qt Test calls init() before each test and each table row, and cleanupTestCase() once after the
// last one.
class TestChatService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanupTestCase();

    void requestBytesWithoutImage();
    void requestBytesWithImage();
    void requestBytesWithSeveralImages_data();
    void requestBytesWithSeveralImages();
    void referencesOverTheLimitsSendNothing_data();
    void referencesOverTheLimitsSendNothing();
    void replyRules_data();
    void replyRules();
    void informationalStatus();
    void imagesOfAReply();
    void largeInlinePictureArrivesWhole_data();
    void largeInlinePictureArrivesWhole();
    void redirectIsNotFollowed_data();
    void redirectIsNotFollowed();
    void keyIsMaskedInEveryText();
    void missingKeySendsNothing_data();
    void missingKeySendsNothing();
    void transferFailures();
    void closedBeforeTheReplyIsNotSentAgain_data();
    void closedBeforeTheReplyIsNotSentAgain();
    void stopClosesTheConnection_data();
    void stopClosesTheConnection();
    void unusableAddress_data();
    void unusableAddress();
    void challengeKeepsTheServiceMessage();
    void eachCallHasItsOwnConnection();

private:
    // Made anew for each row, so its request and connection counts start from zero and a test can
    // compare them with exact numbers.
    std::unique_ptr<LoopbackServer> m_server;
    // What the tests change of the environment, put back at the end.
    const TestSupport::SavedEnvironment m_savedSettings{"OPENAI_API_KEY", "OPENAI_BASE_URL", "OPENAI_IMAGE_MODEL"};
};

void TestChatService::init()
{
    m_server = std::make_unique<LoopbackServer>();
    // The endpoint is left empty here and filled in by useBaseUrl() below, which reads these
    // settings and therefore has to come after them.
    g_settings = std::make_shared<FixedGenerationSettings>(
        GenerationSettings{QString::fromLatin1(kApiKey), QString(), OpenAIChatService::defaultModel, false});
    g_source = g_settings;
    // The base ends in "/v1/", so the completed address is /v1/chat/completions on this server's
    // own port.
    useBaseUrl(m_server->url(QStringLiteral("/v1/")).toString());
}

void TestChatService::cleanupTestCase()
{
    // The environment is restored only here, once for all tests. Changes made by
    // missingKeySendsNothing() last until then, but the other tests take fixed settings and do not
    // see them.
    m_server.reset();
    m_savedSettings.restore();
}

// Compares a whole request without pictures, from the method to the last byte of the body.
void TestChatService::requestBytesWithoutImage()
{
    GenerationSettings settings = g_settings->settings();
    // Not the default model, so the body shows that the name comes from the settings.
    settings.model = QStringLiteral("image-model-x");
    g_settings->set(settings);
    m_server->setHandler([](const RecordedRequest &) { return Reply::json(200, chatReply(R"j("![a](https://img.test/a.png)")j")); });

    // The text carries blanks in front, quotes inside and a line break at the end: the body must
    // hold it trimmed, with the quotes escaped.
    const Outcome outcome = send(QStringLiteral("  一只\"猫\"\n"), {}, ImageGenerationOptions(QStringLiteral("21:9")));
    QVERIFY2(outcome.response, qPrintable(outcome.failure));
    QCOMPARE(m_server->requestCount(), 1);
    const RecordedRequest request = m_server->requests().first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.target, QByteArray("/v1/chat/completions"));
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(request.header("Authorization"), "Bearer " + kApiKey);
    // -1 means not found. The loop notes the places because looking a header up by name tells
    // nothing about the order.
    qsizetype contentType = -1;
    qsizetype authorization = -1;
    for (qsizetype i = 0; i < request.headers.size(); ++i) {
        // HTTP header names do not depend on case, so the spelling on the wire may differ from the
        // one here.
        if (request.headers[i].first.compare("Content-Type", Qt::CaseInsensitive) == 0)
            contentType = i;
        if (request.headers[i].first.compare("Authorization", Qt::CaseInsensitive) == 0)
            authorization = i;
    }
    // Two checks in one: with contentType at 0 or more, the second comparison also fails when
    // Authorization was not found.
    QVERIFY(contentType >= 0 && contentType < authorization);
    // A ratio outside the nine is sent as 1:1.
    QCOMPARE(request.body,
             QByteArray("{\"model\":\"image-model-x\",\"messages\":[{\"role\":\"user\",\"content\":"
                        "\"\xE4\xB8\x80\xE5\x8F\xAA\\\"\xE7\x8C\xAB\\\"\\n\\n\xE7\x94\x9F\xE6\x88\x90\xE8\xA6\x81\xE6\xB1\x82"
                        "\xEF\xBC\x9A\xE5\xB0\xBA\xE5\xAF\xB8\xE6\xAF\x94\xE4\xBE\x8B 1:1\xE3\x80\x82\"}],"
                        "\"temperature\":0.8}"));
}

void TestChatService::requestBytesWithImage()
{
    m_server->setHandler([](const RecordedRequest &) { return Reply::json(200, chatReply(R"("done")")); });
    // Five bytes with a zero at the end, so the length has to be given. They make 8 characters of
    // Base64, one of them fill: "/9j/4AA=".
    const auto image = std::make_shared<const ChatImageAttachment>(QByteArray("\xFF\xD8\xFF\xE0\x00", 5),
                                                                  QStringLiteral("p.jpg"), QStringLiteral("image/jpeg"));
    // With an empty text and a picture, the stock sentence for working from a picture takes the
    // place of the user's words.
    const Outcome outcome = send(QString(), {image}, ImageGenerationOptions(QStringLiteral("16:9")));
    QVERIFY2(outcome.response, qPrintable(outcome.failure));
    QCOMPARE(outcome.response->text, QStringLiteral("done"));
    QCOMPARE(m_server->requests().first().body,
             QByteArray("{\"model\":\"gpt-image-2\",\"messages\":[{\"role\":\"user\",\"content\":["
                        "{\"type\":\"text\",\"text\":\"\xE8\xAF\xB7\xE5\x9F\xBA\xE4\xBA\x8E\xE8\xBE\x93\xE5\x85\xA5"
                        "\xE5\x9B\xBE\xE7\x89\x87\xE7\x94\x9F\xE6\x88\x90\xE6\x96\xB0\xE7\x9A\x84\xE7\x94\xBB\xE9\x9D\xA2"
                        "\xE3\x80\x82\\n\\n\xE7\x94\x9F\xE6\x88\x90\xE8\xA6\x81\xE6\xB1\x82\xEF\xBC\x9A\xE5\xB0\xBA\xE5\xAF\xB8"
                        "\xE6\xAF\x94\xE4\xBE\x8B 16:9\xE3\x80\x82\"},"
                        "{\"type\":\"image_url\",\"image_url\":{\"url\":\"data:image/jpeg;base64,/9j/4AA=\"}}]}],"
                        "\"temperature\":0.8}"));
}

// The parts of a body with reference images, each image part as the
// service reads it: a data address of the image's type and Base64.
QByteArray imagePart(const ChatImageAttachment &image)
{
    // Built apart from the program's own writer, with Qt's encoder, so a mistake there is not
    // repeated in the expected bytes. Latin-1 is enough, as MIME types are ASCII.
    return "{\"type\":\"image_url\",\"image_url\":{\"url\":\"data:" + image.mimeType.toLatin1() + ";base64,"
        + image.bytes.toBase64() + "\"}}";
}

// Picture i has firstSize + i * step bytes, so in rows with a step no two pictures are of the same
// length.
void TestChatService::requestBytesWithSeveralImages_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<qsizetype>("firstSize");
    QTest::addColumn<qsizetype>("step");
    // Sizes 1 and 38, which end in "==" and "=".
    QTest::addRow("two") << 2 << qsizetype(1) << qsizetype(37);
    // Sizes from 1 to 556 bytes. The step of 37 leaves 1 when divided by three, so the fill
    // changes from picture to picture: 1, 38 and 75 bytes end in "==", "=" and nothing.
    QTest::addRow("sixteen") << 16 << qsizetype(1) << qsizetype(37);
    // The network layer takes the body in pieces of its own size: large
    // pictures have their Base64 cut at every place within its groups of
    // four, and pieces that end inside an image part or between two.
    QTest::addRow("one of 1 MiB and a byte") << 1 << qsizetype(1024 * 1024 + 1) << qsizetype(0);
    // From 40,000 up to 40,000 + 15 * 7,919 = 158,785 bytes, about 1.6 MB in all: a large body
    // that still stays far below the limit on the total.
    QTest::addRow("sixteen of 40 to 160 KB") << 16 << qsizetype(40000) << qsizetype(7919);
}

void TestChatService::requestBytesWithSeveralImages()
{
    QFETCH(int, count);
    QFETCH(qsizetype, firstSize);
    QFETCH(qsizetype, step);
    m_server->setHandler([](const RecordedRequest &) { return Reply::json(200, chatReply(R"("done")")); });
    // Pictures of other types and sizes, so that a part out of its place
    // or a shared buffer shows.
    QList<AttachmentPtr> images;
    // Seeded with the count, so a row sends the same bytes on each run.
    QRandomGenerator random(count);
    const QString types[] = {QStringLiteral("image/png"), QStringLiteral("image/jpeg"), QStringLiteral("image/webp")};
    for (int i = 0; i < count; ++i) {
        QByteArray bytes(firstSize + i * step, Qt::Uninitialized);
        for (char &b : bytes)
            b = char(random.bounded(256));
        // The type comes from the attachment and not from its name: "1.png" goes out as
        // image/jpeg. The name does not appear in the expected body at all.
        images.append(std::make_shared<const ChatImageAttachment>(bytes, QStringLiteral("%1.png").arg(i), types[i % 3]));
    }
    const Outcome outcome = send(QStringLiteral("合成"), images, ImageGenerationOptions(QStringLiteral("3:2")));
    QVERIFY2(outcome.response, qPrintable(outcome.failure));
    QByteArray expected = "{\"model\":\"gpt-image-2\",\"messages\":[{\"role\":\"user\",\"content\":["
                          "{\"type\":\"text\",\"text\":\"\xE5\x90\x88\xE6\x88\x90\\n\\n\xE7\x94\x9F\xE6\x88\x90\xE8\xA6"
                          "\x81\xE6\xB1\x82\xEF\xBC\x9A\xE5\xB0\xBA\xE5\xAF\xB8\xE6\xAF\x94\xE4\xBE\x8B 3:2\xE3\x80\x82\"}";
    // The parts must come in the order of the list, right after the text part.
    for (const AttachmentPtr &image : images)
        expected += ',' + imagePart(*image);
    expected += "]}],\"temperature\":0.8}";
    QCOMPARE(m_server->requests().size(), 1);
    QCOMPARE(m_server->requests().first().body, expected);
}

// The two limits are tested apart: seventeen tiny pictures break only the one on the count, two
// large ones only the one on the total.
void TestChatService::referencesOverTheLimitsSendNothing_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<qsizetype>("eachSize");
    QTest::addColumn<QString>("failure");
    QTest::addRow("a 17th picture") << 17 << qsizetype(10) << QStringLiteral("Exception: 最多 16 张参考图");
    // Each picture is far below 50 MiB by itself, but together they come to 52,428,802 bytes
    // against a limit of 52,428,800. It is the sum that counts.
    QTest::addRow("one byte over 50 MiB in all")
        << 2 << qsizetype(25 * 1024 * 1024 + 1) << QStringLiteral("Exception: 参考图总大小超过 50 MB");
}

// Goes over a limit first and then exactly to it with the same server, so the last count covers
// both calls.
void TestChatService::referencesOverTheLimitsSendNothing()
{
    QFETCH(int, count);
    QFETCH(qsizetype, eachSize);
    QFETCH(QString, failure);
    m_server->setHandler([](const RecordedRequest &) { return Reply::json(200, chatReply(R"("done")")); });
    const QByteArray bytes(eachSize, 'x');
    QList<AttachmentPtr> images;
    for (int i = 0; i < count; ++i)
        images.append(std::make_shared<const ChatImageAttachment>(bytes, QStringLiteral("a.png"), QStringLiteral("image/png")));
    const Outcome outcome = send(QStringLiteral("x"), images);
    QCOMPARE(outcome.failure, failure);
    // The refusal has to come before the network: the handler would have answered with success.
    QVERIFY(m_server->requests().isEmpty());
    // At the limits themselves the request goes out.
    images.removeLast();
    // With one picture removed the first row is at 16, its limit. The second row has 26,214,401
    // bytes left and gets 26,214,399 more, which makes exactly 52,428,800.
    if (count == 2)
        images.append(std::make_shared<const ChatImageAttachment>(QByteArray(eachSize - 2, 'x'), QStringLiteral("a.png"),
                                                                  QStringLiteral("image/png")));
    QVERIFY2(send(QStringLiteral("x"), images).response, "refused at the limit");
    // One request after two calls: the refused one did not arrive late either.
    QCOMPARE(m_server->requests().size(), 1);
}

// Any status outside 200-299 is a failure, with the service's message where the body is JSON that
// has one and the status line otherwise. Within 200-299 the body decides.
void TestChatService::replyRules_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reason");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("result"); // "ok: <text>", "Exception: ..." or "platform: <start of text>"

    const QByteArray json = "application/json";
    const QByteArray content = chatReply(R"("fine")");
    QTest::addRow("error object") << 429 << QByteArray("Too Many Requests") << json
                                  << QByteArray(R"({"error":{"message":"slow down","type":"rate"}})")
                                  << "Exception: 图片生成请求失败：slow down";
    QTest::addRow("400 error object") << 400 << QByteArray("Bad Request") << json
                                      << QByteArray(R"({"error":{"message":"bad size"}})")
                                      << "Exception: 图片生成请求失败：bad size";
    QTest::addRow("top-level message") << 500 << QByteArray("Internal Server Error") << json
                                       << QByteArray(R"({"message":"upstream down"})")
                                       << "Exception: 图片生成请求失败：upstream down";
    QTest::addRow("string error") << 401 << QByteArray("Unauthorized") << json << QByteArray(R"({"error":"bad key"})")
                                  << "Exception: 图片生成请求失败：HTTP 401 Unauthorized";
    QTest::addRow("empty body") << 502 << QByteArray("Bad Gateway") << json << QByteArray()
                                << "Exception: 图片生成请求失败：HTTP 502 Bad Gateway";
    // A body of one blank counts as empty, and without a reason the text ends after the number.
    QTest::addRow("empty reason") << 503 << QByteArray() << json << QByteArray(" ")
                                  << "Exception: 图片生成请求失败：HTTP 503";
    // A gateway's own page in place of the service's JSON shows the status line.
    QTest::addRow("html 502") << 502 << QByteArray("Bad Gateway") << QByteArray("text/html")
                              << QByteArray("<html><body><h1>502 Bad Gateway</h1></body></html>")
                              << "Exception: 图片生成请求失败：HTTP 502 Bad Gateway";
    QTest::addRow("html 524") << 524 << QByteArray("A Timeout Occurred") << QByteArray("text/html")
                              << QByteArray("<!DOCTYPE html>\n<html><head><title>524</title></head></html>")
                              << "Exception: 图片生成请求失败：HTTP 524 A Timeout Occurred";
    QTest::addRow("plain 429") << 429 << QByteArray("Too Many Requests") << QByteArray("text/plain")
                               << QByteArray("rate limited, retry later")
                               << "Exception: 图片生成请求失败：HTTP 429 Too Many Requests";
    // The body breaks off inside its message. The part that did arrive is not shown; the user gets
    // the status line.
    QTest::addRow("json-looking 504 cut short") << 504 << QByteArray("Gateway Timeout") << json
                                                << QByteArray(R"({"error":{"message":"up)")
                                                << "Exception: 图片生成请求失败：HTTP 504 Gateway Timeout";
    // A page of a gateway or proxy in the relay's place.
    QTest::addRow("html 200") << 200 << QByteArray("OK") << QByteArray("text/html") << QByteArray("<html></html>")
                              << "gateway: JSON parse error: ";
    // An empty body under a success status is a failure with its own text, different from that of
    // the next row, where the reply can be read but holds no usable content.
    QTest::addRow("200 empty") << 200 << QByteArray("OK") << json << QByteArray()
                               << "Exception: 无法解析 PackyAPI 响应。";
    QTest::addRow("200 nothing usable") << 200 << QByteArray("OK") << json << chatReply(R"(["a","b"])")
                                        << "Exception: 接口已返回成功，但没有解析到图片结果。";
    // A bare array has no "choices". The decoder puts it under "data", and the parts are found
    // there.
    QTest::addRow("200 top-level array") << 200 << QByteArray("OK") << json
                                         << QByteArray(R"([{"type":"text","text":"from data"}])")
                                         << "ok: from data";
    QTest::addRow("200") << 200 << QByteArray("OK") << json << content << "ok: fine";
    // 299 is the last status taken as success. The next row sends the same good content with 300
    // and must fail.
    QTest::addRow("299") << 299 << QByteArray("Odd") << json << content << "ok: fine";
    QTest::addRow("300") << 300 << QByteArray("Multiple Choices") << json << content
                         << "Exception: 图片生成请求失败：HTTP 300 Multiple Choices";
    QTest::addRow("404 text body") << 404 << QByteArray("Not Found") << QByteArray("text/plain")
                                   << QByteArray("not found") << "Exception: 图片生成请求失败：HTTP 404 Not Found";
    // The same parse error as for the HTML page above, but plain text is expected as a platform
    // error and not as a gateway's doing.
    QTest::addRow("200 text body") << 200 << QByteArray("OK") << QByteArray("text/plain") << QByteArray("ok")
                                   << "platform: JSON parse error: ";
}

// The start of the result column selects the check; what follows it is the expected text.
void TestChatService::replyRules()
{
    QFETCH(int, status);
    QFETCH(QByteArray, reason);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QString, result);

    // Capturing by reference is enough: send() returns only after the call has ended, and the
    // row's values live longer than that.
    m_server->setHandler([&](const RecordedRequest &) {
        Reply reply = Reply::text(status, body, contentType);
        // Set by hand, because some rows use a reason that is empty or not the standard one for
        // the status.
        reply.reason = reason;
        return reply;
    });
    const Outcome outcome = send(QStringLiteral("x"));
    if (result.startsWith(QLatin1String("ok: "))) {
        QVERIFY2(outcome.response, qPrintable(outcome.failure));
        // The numbers cut off the prefixes: 4 characters for "ok: ", and further down 10 for
        // "platform: " and 9 for "gateway: ".
        QCOMPARE(outcome.response->text, result.mid(4));
    } else if (result.startsWith(QLatin1String("platform: "))) {
        QVERIFY(outcome.isPlatformError);
        // Only the start is compared, since the parser's own words follow it.
        QVERIFY2(outcome.failure.startsWith(result.mid(10)), qPrintable(outcome.failure));
    } else if (result.startsWith(QLatin1String("gateway: "))) {
        QVERIFY(outcome.isGatewayCutOff);
        QVERIFY2(outcome.failure.startsWith(result.mid(9)), qPrintable(outcome.failure));
    } else {
        // The service's own messages must not look like platform errors and are compared in full.
        // A call that succeeded against expectation fails here too, as its failure text is empty.
        QVERIFY(!outcome.isPlatformError);
        QCOMPARE(outcome.failure, result);
    }
    // Holds for every row: not even a 429 or 503 is sent a second time.
    QCOMPARE(m_server->requestCount(), 1);
}

void TestChatService::informationalStatus()
{
    // A final status of 199 takes the error path like any status outside
    // 200-299: Qt treats only 100 (and 101 on upgrades) as interim, so 199
    // arrives as the reply itself.
    m_server->setHandler([](const RecordedRequest &) {
        // The body would be a good reply under 200, so only the status can make this call fail.
        Reply reply = Reply::json(199, chatReply(R"("fine")"));
        reply.reason = "Odd";
        return reply;
    });
    const Outcome outcome = send(QStringLiteral("x"));
    QCOMPARE(outcome.failure, QStringLiteral("Exception: 图片生成请求失败：HTTP 199 Odd"));
}

// Follows pictures and text through one reply that names a picture in several ways.
void TestChatService::imagesOfAReply()
{
    m_server->setHandler([](const RecordedRequest &) {
        // The first address comes twice, as a Markdown picture in the text and as a part of its
        // own, and must give one picture. The last part has its address as a plain string instead
        // of an object with "url".
        return Reply::json(200, chatReply(R"j([{"type":"text","text":"Two cats ![one](https://img.test/a/cat.JPG?x=1)"},)j"
                                          R"({"type":"image_url","image_url":{"url":"https://img.test/a/cat.JPG?x=1"}},)"
                                          R"({"type":"output_image","image_url":"https://img.test/b/"}])"));
    });
    const auto image = std::make_shared<const ChatImageAttachment>(QByteArray("x"), QStringLiteral("x.png"),
                                                                  QStringLiteral("image/png"));
    const Outcome outcome = send(QStringLiteral("cats"), {image}, ImageGenerationOptions(QStringLiteral("4:3")));
    QVERIFY2(outcome.response, qPrintable(outcome.failure));
    // The Markdown picture is taken out of the text, and the blank before it goes too.
    QCOMPARE(outcome.response->text, QStringLiteral("Two cats"));
    QCOMPARE(outcome.response->images.size(), 2);
    // The query stays in the address, which may need it, but is left out of the file name. The
    // type follows from the extension in capitals.
    QCOMPARE(outcome.response->images[0]->url, QStringLiteral("https://img.test/a/cat.JPG?x=1"));
    QCOMPARE(outcome.response->images[0]->fileName, QStringLiteral("cat.JPG"));
    QCOMPARE(outcome.response->images[0]->mimeType, QStringLiteral("image/jpeg"));
    // An address ending in a slash has no file name to take. The made-up one carries the requested
    // ratio, with 4:3 written as 4x3 because a colon is not allowed in file names everywhere, and
    // the type falls back to image/png.
    QCOMPARE(outcome.response->images[1]->url, QStringLiteral("https://img.test/b/"));
    QVERIFY(outcome.response->images[1]->fileName.startsWith(QLatin1String("packy_4x3_")));
    QCOMPARE(outcome.response->images[1]->mimeType, QStringLiteral("image/png"));
}

void TestChatService::largeInlinePictureArrivesWhole_data()
{
    // The body is taken a piece at a time and its picture lifted over turns
    // of the event loop; however the body comes, the picture is whole.
    QTest::addColumn<int>("chunkSize");
    QTest::addColumn<bool>("chunked");
    QTest::addColumn<bool>("withoutLength");
    QTest::addRow("at once, with a length") << 0 << false << false;
    // The encoded picture has about 4.2 million characters, so this makes some 60 pieces. Neither
    // this size nor the next is a multiple of four, so the edges of the pieces fall at changing
    // places within the groups of Base64.
    QTest::addRow("in small pieces") << 70'001 << false << false;
    QTest::addRow("chunked") << 300'007 << true << false;
    // With neither a length nor chunks, the closing of the connection is the only sign that the
    // body is complete, so here it must not be taken for an error.
    QTest::addRow("until the connection closes") << 0 << false << true;
}

void TestChatService::largeInlinePictureArrivesWhole()
{
    QFETCH(int, chunkSize);
    QFETCH(bool, chunked);
    QFETCH(bool, withoutLength);
    // Three MiB and five bytes. The size is no multiple of three, so the Base64 ends in fill.
    QByteArray bytes(3 * 1024 * 1024 + 5, Qt::Uninitialized);
    QRandomGenerator generator(11);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    // Replaces eight bytes by eight, so the size stays the same and the data begins with the PNG
    // signature. The length is given explicitly, as for the other binary literals.
    bytes.replace(0, 8, QByteArray("\x89PNG\r\n\x1a\n", 8));
    const QByteArray body = chatReply("\"Here ![p](data:image/png;base64," + bytes.toBase64() + ")\"");
    m_server->setHandler([&](const RecordedRequest &) {
        Reply reply = Reply::json(200, body);
        reply.chunkSize = chunkSize;
        reply.chunked = chunked;
        reply.omitContentLength = withoutLength;
        return reply;
    });
    const Outcome outcome = send(QStringLiteral("big"));
    QVERIFY2(outcome.response, qPrintable(outcome.failure));
    // The picture's Markdown is gone from the text, whatever its size.
    QCOMPARE(outcome.response->text, QStringLiteral("Here"));
    QCOMPARE(outcome.response->images.size(), 1);
    QVERIFY(outcome.response->images.first()->data == bytes);
}

void TestChatService::redirectIsNotFollowed_data()
{
    QTest::addColumn<int>("status");
    QTest::addRow("301") << 301;
    QTest::addRow("302") << 302;
    QTest::addRow("307") << 307;
    QTest::addRow("308") << 308;
}

void TestChatService::redirectIsNotFollowed()
{
    QFETCH(int, status);
    // A second server with a good reply: a followed redirect would show as a success with its text
    // and as a connection here.
    LoopbackServer elsewhere;
    elsewhere.setHandler([](const RecordedRequest &) { return Reply::json(200, chatReply(R"("stolen")")); });
    // A full address, since the target has another port; a path alone would lead back to the first
    // server.
    const QByteArray target = elsewhere.url(QStringLiteral("/v1/chat/completions")).toString().toUtf8();
    m_server->setHandler([&](const RecordedRequest &) { return Reply::redirect(status, target); });

    const Outcome outcome = send(QStringLiteral("x"));
    // A redirect is reported like any other status outside 200-299, by its status line.
    QCOMPARE(outcome.failure, QStringLiteral("Exception: 图片生成请求失败：HTTP %1 %2")
                                  .arg(status)
                                  .arg(QString::fromLatin1(TestSupport::reasonPhrase(status))));
    QCOMPARE(m_server->requestCount(), 1);
    // Nothing reaches the redirect's target, not even a moment later.
    QVERIFY(!QTest::qWaitFor([&] { return elsewhere.connectionCount() > 0; }, 50));
    // The wait above keeps the event loop turning, so this server had its chance to accept.
    // Connections are counted as well, because one opened without a request would already be too
    // much.
    QCOMPARE(elsewhere.requestCount(), 0);
    QCOMPARE(elsewhere.connectionCount(), 0);
}

// A service can echo the key wherever it sends text. The handlers do so in an error message, in
// the reason of the status line and in the content of a good reply, and none of the three may show
// it.
void TestChatService::keyIsMaskedInEveryText()
{
    // Taken from the program's own function: this test is about where masking is applied, not
    // about its exact form.
    const QString masked = EnvConfig::maskSecret(QString::fromUtf8(kApiKey));
    m_server->setHandler([](const RecordedRequest &request) {
        // mid(7) drops "Bearer " and leaves the key just as the call sent it.
        return Reply::json(401, R"({"error":{"message":"Incorrect API key provided: )" + request.header("Authorization").mid(7)
                                    + R"(. You can find your key elsewhere."}})");
    });
    Outcome outcome = send(QStringLiteral("x"));
    QCOMPARE(outcome.failure, QStringLiteral("Exception: 图片生成请求失败：Incorrect API key provided: ") + masked
                                  + QStringLiteral(". You can find your key elsewhere."));

    m_server->setHandler([](const RecordedRequest &request) {
        // The body is empty, so the text falls back to the status line, and the key in the reason
        // has to be masked there too.
        Reply reply = Reply::json(403, "");
        reply.reason = "Forbidden for " + request.header("Authorization").mid(7);
        return reply;
    });
    outcome = send(QStringLiteral("x"));
    QCOMPARE(outcome.failure, QStringLiteral("Exception: 图片生成请求失败：HTTP 403 Forbidden for ") + masked);

    // Success is no exception: the text of a good reply is masked as well.
    m_server->setHandler([](const RecordedRequest &request) {
        return Reply::json(200, chatReply("\"echo " + request.header("Authorization").mid(7) + "\""));
    });
    outcome = send(QStringLiteral("x"));
    QVERIFY2(outcome.response, qPrintable(outcome.failure));
    QCOMPARE(outcome.response->text, QStringLiteral("echo ") + masked);
}

// A key that is not set and the sample value give the same message, while a placeholder in angle
// brackets gets one of its own.
void TestChatService::missingKeySendsNothing_data()
{
    QTest::addColumn<std::optional<QByteArray>>("key");
    QTest::addColumn<QString>("failure");
    const QString missing = QStringLiteral(
        "Exception: Missing required environment variable: OPENAI_API_KEY\n"
        "Please set OPENAI_API_KEY in your .env file or environment variables.\n"
        "See .env.example for configuration instructions.");
    QTest::addRow("unset") << std::optional<QByteArray>() << missing;
    QTest::addRow("sample value") << std::optional<QByteArray>("your-api-key-here") << missing;
    QTest::addRow("placeholder") << std::optional<QByteArray>("<YOUR_OPENAI_API_KEY>")
                                 << QStringLiteral("Exception: 请在环境变量或 .env 文件中填写可用的 API Key。");
}

void TestChatService::missingKeySendsNothing()
{
    QFETCH(std::optional<QByteArray>, key);
    QFETCH(QString, failure);
    // The key as the program reads it, from its environment.
    qputenv("OPENAI_BASE_URL", m_server->url(QStringLiteral("/v1/")).toString().toUtf8());
    // The base address above points to the test's server, so a request sent in spite of the key
    // would be seen there.
    if (key)
        qputenv("OPENAI_API_KEY", *key);
    else
        qunsetenv("OPENAI_API_KEY");
    // From here on the call reads the environment and not the fixed settings.
    g_source = std::make_shared<EnvGenerationSettings>();
    // A good reply, so that a request sent by mistake would end in success and not in some other
    // failure.
    m_server->setHandler([](const RecordedRequest &) { return Reply::json(200, chatReply(R"("fine")")); });
    QCOMPARE(send(QStringLiteral("x")).failure, failure);
    // Counts connections and not requests: the key must be checked before a connection is even
    // opened. The wait allows for one that comes a little late.
    QVERIFY(!QTest::qWaitFor([&] { return m_server->connectionCount() > 0; }, 20));
}

// Two failures below HTTP, one before a connection exists and one in the middle of a reply. Both
// must arrive as platform errors.
void TestChatService::transferFailures()
{
    // Nobody listens on a port that was just released.
    QTcpServer probe;
    // Without a port number the system picks a free one. Closing the probe frees it again, and a
    // connection to it is then refused.
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    useBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
    Outcome outcome = send(QStringLiteral("x"));
    QVERIFY(outcome.isPlatformError);
    QVERIFY2(outcome.failure.contains(QLatin1String("refused"), Qt::CaseInsensitive), qPrintable(outcome.failure));

    // The connection dies in the middle of the body: no partial reply is read.
    useBaseUrl(m_server->url(QStringLiteral("/")).toString());
    m_server->setHandler([](const RecordedRequest &) {
        // The reply is marked 200 and would give a picture if it came whole. Its body is cut
        // within the first stretch of JSON: the first 20 bytes end at "choices":, well before the
        // address.
        Reply reply = Reply::json(200, chatReply(R"("![a](https://img.test/a.png) and more text")"));
        reply.resetAfterBytes = 20;
        return reply;
    });
    outcome = send(QStringLiteral("x"));
    QVERIFY(outcome.isPlatformError);
    QVERIFY(!outcome.failure.isEmpty());
    // This prefix marks the service's own messages; a broken transfer carries the text of the
    // network layer instead.
    QVERIFY(!outcome.failure.startsWith(QLatin1String("Exception: ")));
}

// An orderly close and a reset reach the client in different ways, and neither may lead to a
// second request.
void TestChatService::closedBeforeTheReplyIsNotSentAgain_data()
{
    QTest::addColumn<bool>("reset");
    QTest::addRow("FIN") << false;
    QTest::addRow("RST") << true;
}

void TestChatService::closedBeforeTheReplyIsNotSentAgain()
{
    // The request arrives whole and the server hangs up without a byte: left
    // to itself, Qt's channel would send the paid request a second time.
    QFETCH(bool, reset);
    m_server->setHandler([&](const RecordedRequest &) {
        Reply reply;
        // Exactly one of the two is set per row.
        reply.closeBeforeHead = !reset;
        reply.resetBeforeHead = reset;
        return reply;
    });
    // 300 KiB become exactly 409,600 characters of Base64, which is 400 * 1024. With the JSON
    // around them the body is larger than that, as the last check asks.
    const auto image = std::make_shared<const ChatImageAttachment>(QByteArray(300 * 1024, 'x'), QStringLiteral("p.png"),
                                                                  QStringLiteral("image/png"));
    const Outcome outcome = send(QStringLiteral("x"), {image});
    QVERIFY(!outcome.response);
    QVERIFY(outcome.isPlatformError);
    QVERIFY2(outcome.failure.contains(QLatin1String("Connection closed")), qPrintable(outcome.failure));
    // The check that matters most here: the server saw the request once.
    QCOMPARE(m_server->requestCount(), 1);
    // The end of the body is there, so the server hung up after the whole request and not in the
    // middle of it.
    QVERIFY(m_server->requests().first().body.endsWith("\"temperature\":0.8}"));
    QVERIFY(m_server->requests().first().body.size() > 400 * 1024);
}

void TestChatService::stopClosesTheConnection_data()
{
    QTest::addColumn<bool>("stopBeforeTheReply");
    QTest::addRow("waiting for the reply") << true;
    QTest::addRow("reply arriving slowly") << false;
}

// Uses start() and not send(), because the stop has to be requested while the call is still
// running.
void TestChatService::stopClosesTheConnection()
{
    QFETCH(bool, stopBeforeTheReply);
    m_server->setHandler([&](const RecordedRequest &) {
        Reply reply = Reply::json(200, chatReply(R"("![a](https://img.test/a.png) and more text")"));
        if (stopBeforeTheReply) {
            // No byte of a reply is sent, so the call cannot end by itself.
            reply.stallBeforeHead = true;
        } else {
            // The body has 120 bytes, so four at a time every 200 ms take about six seconds. A
            // call that ends within the second allowed below was ended by the stop and not by the
            // reply.
            reply.chunkSize = 4;
            reply.chunkDelayMs = 200;
        }
        return reply;
    });
    Outcome outcome;
    bool done = false;
    const auto stop = std::make_shared<GenerationStop>();
    // Comes back as soon as the call first suspends; the waits below run the event loop that
    // carries it on.
    start(&outcome, &done, QStringLiteral("x"), {}, ImageGenerationOptions(), stop);
    // Waits until the server has the request. A stop before that would test a call that was never
    // sent.
    QVERIFY(QTest::qWaitFor([&] { return m_server->requestCount() == 1; }, 10000));
    QCOMPARE(m_server->openConnectionCount(), 1);
    stop->request();
    QVERIFY(QTest::qWaitFor([&] { return done; }, 1000));
    // A stop is an end of its own kind: neither a response nor a failure text.
    QVERIFY(outcome.stopped);
    QVERIFY(!outcome.response);
    // Ending the call is not enough, the connection has to close too. The server learns of it
    // through the event loop, hence the wait.
    QVERIFY(QTest::qWaitFor([&] { return m_server->openConnectionCount() == 0; }, 1000));
    stop->request(); // again, after the end: nothing happens
}

void TestChatService::unusableAddress_data()
{
    QTest::addColumn<QByteArray>("baseUrl");
    // Completed to the path /v1/chat/completions, which has neither scheme nor host.
    QTest::addRow("only slashes") << QByteArray("///");
    QTest::addRow("space in the host") << QByteArray("http://exa mple.test");
    // Port numbers end at 65535.
    QTest::addRow("bad port") << QByteArray("http://127.0.0.1:99999");
}

// Addresses that cannot be called must end as an ordinary platform error, with a text to show and
// without the key in it.
void TestChatService::unusableAddress()
{
    QFETCH(QByteArray, baseUrl);
    useBaseUrl(QString::fromUtf8(baseUrl));
    const Outcome outcome = send(QStringLiteral("x"));
    QVERIFY(outcome.isPlatformError);
    QVERIFY(!outcome.failure.isEmpty());
    QVERIFY2(!outcome.failure.contains(QString::fromUtf8(kApiKey)), qPrintable(outcome.failure));
}

void TestChatService::challengeKeepsTheServiceMessage()
{
    // A 401 with a challenge makes Qt ask for credentials; none are given,
    // and the reply's own message still reaches the user.
    m_server->setHandler([](const RecordedRequest &) {
        Reply reply = Reply::json(401, R"({"error":{"message":"invalid token"}})");
        // This header is what makes Qt ask for a user name and password; a bare 401 as in
        // replyRules() does not carry it.
        reply.headers.append(qMakePair(QByteArray("WWW-Authenticate"), QByteArray("Bearer realm=\"relay\"")));
        return reply;
    });
    QCOMPARE(send(QStringLiteral("x")).failure, QStringLiteral("Exception: 图片生成请求失败：invalid token"));
    // The challenge must not lead to a second try of the same request.
    QCOMPARE(m_server->requestCount(), 1);
}

// Both calls go to the same host and port, where HTTP would allow one connection to serve them in
// turn.
void TestChatService::eachCallHasItsOwnConnection()
{
    m_server->setHandler([](const RecordedRequest &) { return Reply::json(200, chatReply(R"("fine")")); });
    QVERIFY(send(QStringLiteral("a")).response);
    QVERIFY(send(QStringLiteral("b")).response);
    QCOMPARE(m_server->requestCount(), 2);
    // As many connections as requests, so nothing was reused. The check after it polls, since the
    // server notices a closed connection only when the event loop runs.
    QCOMPARE(m_server->connectionCount(), 2);
    // The client of a finished call is gone, and its connection with it.
    QTRY_COMPARE(m_server->openConnectionCount(), 0);
}

QTEST_GUILESS_MAIN(TestChatService)
#include "tst_chat_service.moc"
