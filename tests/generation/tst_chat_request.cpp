/*
 * Checks, without any network, the helpers that turn settings, text and pictures into a chat
 * request and a reply's bytes into JSON or an error message. Slots ending in _data fill a table,
 * and the slot with the same name minus that ending runs once per row, fetching its columns by
 * name. Expected values are written out in full or built with Qt's own Base64 encoder, so the
 * request is compared byte for byte and not only by meaning. The process environment is touched in
 * one test alone, through a guard that puts it back.
 */
#include "chat_request.h"
#include "chat_service.h"
#include "env_config.h"
#include "errors.h"
#include "json_writer.h"
#include "mime_type.h"

#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>

using namespace ChatRequest;

namespace {

// Sets an environment variable for the life of the guard and restores the
// previous state afterwards.
class EnvGuard
{
public:
    // The members are initialised in the order of their declaration and before the body runs, so
    // the old state is read before the variable changes.
    EnvGuard(const char *name, const std::optional<QByteArray> &value)
        : m_name(name)
        , m_wasSet(qEnvironmentVariableIsSet(name))
        , m_previous(qgetenv(name))
    {
        // std::nullopt stands for "not set at all", which the callers use to reach the default
        // settings.
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    // Guards for the same variable have to end in the reverse order of their creation, as nested
    // scopes do; otherwise an older guard's value would be overwritten by a newer one's.
    ~EnvGuard()
    {
        if (m_wasSet)
            qputenv(m_name, m_previous);
        else
            qunsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the guard; the string literals used here
    // do.
    const char *m_name;
    // qgetenv gives an empty array for an unset variable and for an empty one alike; this flag
    // tells the two apart when restoring.
    bool m_wasSet;
    QByteArray m_previous;
};

// The compact form has no white space or line breaks, so a decoded object can be compared with a
// one-line literal.
QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

// Qt Test finds the tests through the private slots: it runs them in the order of declaration and
// calls the _data slot before the test it belongs to. A new test needs its slot declared here, or
// it is not run.
class TestChatRequest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void endpoint_data();
    void endpoint();
    void settingsReadAtEachCall();
    void prompt_data();
    void prompt();
    void bodyWithoutImage();
    void bodyWithImage();
    void bodyEscapes();
    void base64MatchesQt();
    void bodyReadInPieces_data();
    void bodyReadInPieces();
    void decodeReply_data();
    void decodeReply();
    void decodeReplyRejectsNonJson_data();
    void decodeReplyRejectsNonJson();
    void errorMessage_data();
    void errorMessage();
    void maskSecret_data();
    void maskSecret();
    void mimeTypeFromFileName_data();
    void mimeTypeFromFileName();
};

// The rows expect this order of work: trim white space, drop the slashes at the end, then complete
// the path. A path ending in /chat/completions stays, one ending in /v1 gets /chat/completions,
// and anything else gets /v1/chat/completions.
void TestChatRequest::endpoint_data()
{
    QTest::addColumn<std::optional<QString>>("setting");
    QTest::addColumn<QString>("address");

    const QString d = QStringLiteral("https://default.test/v1/chat/completions");
    const QString b = QStringLiteral("https://relay.test");
    QTest::addRow("unset") << std::optional<QString>() << d;
    QTest::addRow("empty") << std::optional<QString>(QString()) << d;
    // U+3000, the ideographic space, counts as white space, so this setting is as good as unset
    // and the fallback is used.
    QTest::addRow("blank") << std::optional<QString>(QStringLiteral(" \t\u3000")) << d;
    QTest::addRow("B") << std::optional<QString>(b) << b + "/v1/chat/completions";
    QTest::addRow("B/") << std::optional<QString>(b + "/") << b + "/v1/chat/completions";
    QTest::addRow("B///") << std::optional<QString>(b + "///") << b + "/v1/chat/completions";
    QTest::addRow("B/v1") << std::optional<QString>(b + "/v1") << b + "/v1/chat/completions";
    QTest::addRow("B/v1/") << std::optional<QString>(b + "/v1/") << b + "/v1/chat/completions";
    // It is the end of the path that counts: /openai/v1 already ends in /v1, while /api in the
    // next row does not and gets it added.
    QTest::addRow("B/openai/v1") << std::optional<QString>(b + "/openai/v1") << b + "/openai/v1/chat/completions";
    QTest::addRow("B/api") << std::optional<QString>(b + "/api") << b + "/api/v1/chat/completions";
    // The comparison respects case: /V1 is not taken for /v1, so a second segment is added.
    QTest::addRow("B/V1") << std::optional<QString>(b + "/V1") << b + "/V1/v1/chat/completions";
    QTest::addRow("B/v1/chat/completions/") << std::optional<QString>(b + "/v1/chat/completions/")
                                            << b + "/v1/chat/completions";
    QTest::addRow("B/chat/completions") << std::optional<QString>(b + "/chat/completions") << b + "/chat/completions";
    // A byte order mark in front is trimmed as well. The slash here sits before a space and a line
    // break, so trimming has to come first: "/v1/ \n" becomes "/v1/", then "/v1".
    QTest::addRow("white space around") << std::optional<QString>(QStringLiteral("\uFEFF ") + b + "/v1/ \n")
                                        << b + "/v1/chat/completions";
    // Slashes are not white space, so the fallback is not used. Dropping them leaves an empty
    // base, and the result is a path without scheme or host; the service's tests expect a call to
    // such an address to fail.
    QTest::addRow("only slashes") << std::optional<QString>(QStringLiteral("///")) << QStringLiteral("/v1/chat/completions");
}

void TestChatRequest::endpoint()
{
    QFETCH(std::optional<QString>, setting);
    QFETCH(QString, address);
    // The fallback has a host of its own, so a row shows whether its address came from the setting
    // or from the default.
    QCOMPARE(endpointFor(setting, QStringLiteral("https://default.test/v1/chat/completions")), address);
}

// Calls the same static functions under two sets of variables in one process. Values kept from the
// first round would fail the second.
void TestChatRequest::settingsReadAtEachCall()
{
    {
        // Both values need cleaning: the address loses its last slash before it is completed, the
        // model name its surrounding blanks. Nothing connects to the port; only the text is
        // compared.
        EnvGuard base("OPENAI_BASE_URL", QByteArray("http://127.0.0.1:9/v1/"));
        EnvGuard model("OPENAI_IMAGE_MODEL", QByteArray("  my-model \t"));
        QCOMPARE(EnvGenerationSettings::endpoint(), QStringLiteral("http://127.0.0.1:9/v1/chat/completions"));
        QCOMPARE(EnvGenerationSettings::model(), QStringLiteral("my-model"));
    }
    // The guards of the block above are gone by now, so these two start from the environment the
    // test began with. A model of blanks counts as not set.
    EnvGuard base("OPENAI_BASE_URL", std::nullopt);
    EnvGuard model("OPENAI_IMAGE_MODEL", QByteArray("   "));
    QCOMPARE(EnvGenerationSettings::endpoint(), OpenAIChatService::defaultEndpoint);
    QVERIFY(OpenAIChatService::defaultEndpoint.startsWith(QLatin1String("https://")));
    QVERIFY(OpenAIChatService::defaultEndpoint.endsWith(QLatin1String("/v1/chat/completions")));
    QCOMPARE(EnvGenerationSettings::model(), QStringLiteral("gpt-image-2"));
}

// The prompt is the trimmed text, an empty line and a closing sentence with the ratio. Text that
// is empty after trimming is replaced by a stock sentence, and which one depends on whether a
// picture goes along.
void TestChatRequest::prompt_data()
{
    QTest::addColumn<bool>("hasReferenceImage");
    QTest::addColumn<QString>("ratio");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("prompt");
    QTest::addRow("text") << false << "16:9" << " 一只猫 " << "一只猫\n\n生成要求：尺寸比例 16:9。";
    QTest::addRow("empty, no image") << false << "1:1" << "" << "请生成一张图片。\n\n生成要求：尺寸比例 1:1。";
    QTest::addRow("blank, with image") << true << "3:4" << "\u3000\n" << "请基于输入图片生成新的画面。\n\n生成要求：尺寸比例 3:4。";
    QTest::addRow("text with image") << true << "9:16" << "make it blue" << "make it blue\n\n生成要求：尺寸比例 9:16。";
}

void TestChatRequest::prompt()
{
    QFETCH(bool, hasReferenceImage);
    QFETCH(QString, ratio);
    QFETCH(QString, text);
    QFETCH(QString, prompt);
    // The ratios in the rows come through unchanged. What becomes of an unlisted one is seen in
    // the service's tests, where 21:9 is sent as 1:1.
    QCOMPARE(composePrompt(hasReferenceImage, ImageGenerationOptions(ratio), text), prompt);
}

void TestChatRequest::bodyWithoutImage()
{
    const QByteArray body = buildBody(QStringLiteral("gpt-image-2"), QStringLiteral("一只猫\n\n生成要求：尺寸比例 1:1。"), {});
    QCOMPARE(body,
             QByteArray("{\"model\":\"gpt-image-2\",\"messages\":[{\"role\":\"user\",\"content\":"
                        "\"\xE4\xB8\x80\xE5\x8F\xAA\xE7\x8C\xAB\\n\\n\xE7\x94\x9F\xE6\x88\x90\xE8\xA6\x81\xE6\xB1\x82"
                        "\xEF\xBC\x9A\xE5\xB0\xBA\xE5\xAF\xB8\xE6\xAF\x94\xE4\xBE\x8B 1:1\xE3\x80\x82\"}],"
                        "\"temperature\":0.8}"));
}

void TestChatRequest::bodyWithImage()
{
    // The length is given because the data holds a zero byte, where a constructor without a length
    // would stop. Ten bytes leave one over from the groups of three, hence the "==" at the end of
    // the expected Base64.
    const auto image = std::make_shared<const ChatImageAttachment>(QByteArray("\x89PNG\r\n\x1a\n\x00\xff", 10),
                                                                  QStringLiteral("a.png"), QStringLiteral("image/png"));
    // One picture is enough to turn the content into an array, with the text part first.
    const QByteArray body = buildBody(QStringLiteral("m"), QStringLiteral("p"), {image});
    QCOMPARE(body,
             QByteArray("{\"model\":\"m\",\"messages\":[{\"role\":\"user\",\"content\":["
                        "{\"type\":\"text\",\"text\":\"p\"},"
                        "{\"type\":\"image_url\",\"image_url\":{\"url\":\"data:image/png;base64,iVBORw0KGgoA/w==\"}}"
                        "]}],\"temperature\":0.8}"));
}

void TestChatRequest::bodyEscapes()
{
    QString text = QStringLiteral("\"q\" \\ \b\f\n\r\t \x01\x1f \x7f é 😀 \u2028 ");
    text += QChar(0xD800);
    const QByteArray body = buildBody(QStringLiteral("m"), text, {});
    const QByteArray expected = "\"\\\"q\\\" \\\\ \\b\\f\\n\\r\\t \\u0001\\u001f \x7f \xC3\xA9 \xF0\x9F\x98\x80 "
                                "\xE2\x80\xA8 \\ud800\"";
    QVERIFY2(body.contains(expected), body.constData());
    // Every escape is one the JSON reader understands.
    QJsonParseError error;
    // Only the parse status matters here; the document itself is dropped.
    QJsonDocument::fromJson(body, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
}

// Sizes 0 to 63 meet each remainder of a division by three many times over, and so each length of
// "=" fill, the empty input included.
void TestChatRequest::base64MatchesQt()
{
    // The seed is fixed, so a failure comes back with the same bytes on the next run.
    QRandomGenerator random(7);
    for (int size = 0; size < 64; ++size) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (char &b : bytes)
            b = char(random.bounded(256));
        // The "x" already in the buffer shows that the encoder appends and does not overwrite.
        QByteArray out("x");
        JsonWriter::appendBase64(out, bytes);
        QCOMPARE(out, "x" + bytes.toBase64());
        // The size is computed without encoding, fill included: 10 bytes make four groups, so 16
        // characters.
        QCOMPARE(JsonWriter::base64Size(size), bytes.toBase64().size());
    }
}

// The body the network layer reads piece by piece, each piece's Base64
// written where it is read: every cut (inside a group of four, at a piece's
// edge, inside the "=" fill) gives the bytes of the body built whole.
void TestChatRequest::bodyReadInPieces_data()
{
    QTest::addColumn<qint64>("pieceSize");
    // One byte at a time cuts at every place. Sizes 3, 7 and 61 share no factor with the groups of
    // four, so their cuts move through a group from piece to piece; size 4 keeps the same offset.
    // The last row is far larger than the body and takes it in one read.
    QTest::addRow("1 byte") << qint64(1);
    QTest::addRow("3 bytes") << qint64(3);
    QTest::addRow("4 bytes") << qint64(4);
    QTest::addRow("7 bytes") << qint64(7);
    QTest::addRow("61 bytes") << qint64(61);
    QTest::addRow("the whole body") << qint64(1 << 20);
}

void TestChatRequest::bodyReadInPieces()
{
    QFETCH(qint64, pieceSize);
    QRandomGenerator random(3);
    QList<AttachmentPtr> images;
    QByteArray expected = "{\"model\":\"m\",\"messages\":[{\"role\":\"user\",\"content\":["
                          "{\"type\":\"text\",\"text\":\"p\"}";
    // One, two and no "=" of fill, and an image of one byte.
    for (const int size : {10, 11, 12, 1}) {
        QByteArray bytes(size, Qt::Uninitialized);
        for (char &b : bytes)
            b = char(random.bounded(256));
        images.append(std::make_shared<const ChatImageAttachment>(bytes, QStringLiteral("a.png"),
                                                                  QStringLiteral("image/png")));
        // 10 bytes give 16 characters ending in "==", 11 give 16 ending in "=", 12 give 16 without
        // fill, and the single byte gives 4 characters, two of them fill.
        expected += ",{\"type\":\"image_url\",\"image_url\":{\"url\":\"data:image/png;base64," + bytes.toBase64()
            + "\"}}";
    }
    // The last argument of requestBody() below, true, accounts for the "stream" member after the
    // temperature.
    expected += "]}],\"temperature\":0.8,\"stream\":true}";
    const RequestBody body = requestBody(QStringLiteral("m"), QStringLiteral("p"), images, true);
    // The size has to be right before anything has been read, fill and all.
    QCOMPARE(body.size(), expected.size());
    QByteArray read;
    QByteArray piece(pieceSize, Qt::Uninitialized);
    for (qint64 at = 0; at < body.size();) {
        const qint64 count = body.read(at, piece.data(), pieceSize);
        // A read may return less than was asked for, but not zero before the end: the loop would
        // never finish, so the test stops here instead.
        QVERIFY(count > 0 && count <= pieceSize);
        read.append(piece.constData(), count);
        at += count;
    }
    QCOMPARE(read, expected);
    // A read at the very end returns 0, neither an error nor old bytes.
    QCOMPARE(body.read(body.size(), piece.data(), pieceSize), 0);
    // Reading takes nothing away: the whole body can still be built after it was read in pieces.
    QCOMPARE(body.toByteArray(), expected);
}

// The decoder's result is an object in every row: an object passes as it is, any other JSON value
// is put under "data", and a body without content becomes {}.
void TestChatRequest::decodeReply_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("decoded");
    QTest::addRow("empty") << QByteArray() << "{}";
    // A byte order mark, a no-break space and an ideographic space count as white space here,
    // although JSON itself knows none of them as such.
    QTest::addRow("white space only") << QByteArray("\xEF\xBB\xBF \r\n\xC2\xA0\xE3\x80\x80") << "{}";
    QTest::addRow("object") << QByteArray(" {\"a\":1} \n") << "{\"a\":1}";
    QTest::addRow("array") << QByteArray("[1,\"x\"]") << "{\"data\":[1,\"x\"]}";
    QTest::addRow("string") << QByteArray("\"hi\"") << "{\"data\":\"hi\"}";
    QTest::addRow("number") << QByteArray("42") << "{\"data\":42}";
    // false and null are values of their own and must not be taken for an empty reply.
    QTest::addRow("false") << QByteArray("false") << "{\"data\":false}";
    QTest::addRow("null") << QByteArray("null") << "{\"data\":null}";
    // 0xFF occurs nowhere in valid UTF-8. It turns into U+FFFD, the bytes EF BF BD, and the rest
    // of the reply is still read.
    QTest::addRow("malformed UTF-8") << QByteArray("{\"a\":\"x\xFFy\"}") << "{\"a\":\"x\xEF\xBF\xBDy\"}";
}

void TestChatRequest::decodeReply()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, decoded);
    QCOMPARE(compact(decodeJsonFromResponse(body)), decoded);
}

void TestChatRequest::decodeReplyRejectsNonJson_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addRow("html") << QByteArray("<html><body>502 Bad Gateway</body></html>");
    // Put between brackets, this text would be a valid array of two, so a decoder that reads bare
    // values that way has to notice the second one.
    QTest::addRow("two values") << QByteArray("1,2");
    QTest::addRow("unclosed object") << QByteArray("{\"a\":");
    QTest::addRow("text") << QByteArray("Bad Gateway");
}

void TestChatRequest::decodeReplyRejectsNonJson()
{
    QFETCH(QByteArray, body);
    try {
        decodeJsonFromResponse(body);
        // Reached only when nothing was thrown; QFAIL records the failure and leaves the function.
        QFAIL("decoded");
    } catch (const PlatformError &e) {
        // Only the start is compared, since the words after it depend on what the parser found.
        QVERIFY2(e.text().startsWith(QLatin1String("JSON parse error: ")), qPrintable(e.text()));
    }
}

// The rows fix the order of the sources: the message inside "error", then the message at the top
// level, then "HTTP" with status and reason.
void TestChatRequest::errorMessage_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");
    QTest::addRow("error object") << 429 << "Too Many Requests"
                                  << QByteArray("{\"error\":{\"message\":\"rate limited\"},\"message\":\"top\"}")
                                  << "图片生成请求失败：rate limited";
    // A number as message is shown as text and not skipped.
    QTest::addRow("error object with number") << 400 << "Bad Request" << QByteArray("{\"error\":{\"message\":12}}")
                                              << "图片生成请求失败：12";
    // A null message counts as none, so the search goes on to the top level.
    QTest::addRow("error object without message") << 400 << "Bad Request"
                                                  << QByteArray("{\"error\":{\"message\":null},\"message\":\"top\"}")
                                                  << "图片生成请求失败：top";
    // An "error" that is a plain string is not read for a message; the status line is shown
    // instead.
    QTest::addRow("string error") << 401 << "Unauthorized" << QByteArray("{\"error\":\"bad key\"}")
                                  << "图片生成请求失败：HTTP 401 Unauthorized";
    QTest::addRow("top-level message") << 500 << "Internal Server Error" << QByteArray("{\"message\":\"boom\"}")
                                       << "图片生成请求失败：boom";
    QTest::addRow("empty body") << 502 << "Bad Gateway" << QByteArray() << "图片生成请求失败：HTTP 502 Bad Gateway";
    // The array decodes to {"data":[]}, which has no message. With an empty reason the text ends
    // right after the number, without a trailing space.
    QTest::addRow("empty reason") << 503 << "" << QByteArray("[]") << "图片生成请求失败：HTTP 503";
}

void TestChatRequest::errorMessage()
{
    QFETCH(int, status);
    QFETCH(QString, reason);
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    // The body passes through the decoder first, so the rows hold valid JSON or nothing; a page
    // that is not JSON would throw before the message is looked for.
    QCOMPARE(extractErrorMessage(status, reason, decodeJsonFromResponse(body)), message);
}

// Expected for a long key are its first three characters, "…" and its last four, at each place it
// occurs. Keys below eight characters are left alone.
void TestChatRequest::maskSecret_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::addRow("long key, every occurrence")
        << QStringLiteral("sk-abcdefghijklmnop1234")
        << QStringLiteral("Incorrect API key provided: sk-abcdefghijklmnop1234. Again sk-abcdefghijklmnop1234")
        << QStringLiteral("Incorrect API key provided: sk-…1234. Again sk-…1234");
    QTest::addRow("key absent") << QStringLiteral("sk-abcdefghijklmnop1234") << QStringLiteral("no key here")
                                << QStringLiteral("no key here");
    // Local relays take keys like "test": such a key sits inside ordinary
    // words, and masking it would mangle the service's message.
    QTest::addRow("4 characters kept") << QStringLiteral("test") << QStringLiteral("a test of key test")
                                       << QStringLiteral("a test of key test");
    // The seven characters also begin the longer number 12345678, which masking would have
    // damaged.
    QTest::addRow("7 characters kept") << QStringLiteral("1234567") << QStringLiteral("id 12345678")
                                       << QStringLiteral("id 12345678");
    // At eight characters nothing of the key is shown: three in front and four at the end would
    // give away seven of them.
    QTest::addRow("8 characters masked") << QStringLiteral("12345678") << QStringLiteral("key 12345678 wrong")
                                         << QStringLiteral("key … wrong");
}

void TestChatRequest::maskSecret()
{
    QFETCH(QString, key);
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(maskSecretIn(text, key), shown);
}

// The type follows from what stands after the last dot, in any mixture of case; no content is
// looked at. Names that give no known extension get image/png.
void TestChatRequest::mimeTypeFromFileName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("mimeType");
    QTest::addRow("jpg") << "a.jpg" << "image/jpeg";
    QTest::addRow("JPG") << "photo.JPG" << "image/jpeg";
    QTest::addRow("jpeg") << "a.b.Jpeg" << "image/jpeg";
    QTest::addRow("png") << "a.png" << "image/png";
    QTest::addRow("gif") << "a.gif" << "image/gif";
    QTest::addRow("webp") << "a.WEBP" << "image/webp";
    QTest::addRow("bmp") << "a.bmp" << "image/bmp";
    QTest::addRow("heic") << "a.heic" << "image/heic";
    // Both spellings map to image/heic; there is no separate type for heif.
    QTest::addRow("heif") << "a.heif" << "image/heic";
    // A real picture format, but not one of the known extensions, so it gets the same answer as no
    // extension at all.
    QTest::addRow("tiff") << "a.tiff" << "image/png";
    QTest::addRow("no extension") << "photo" << "image/png";
    QTest::addRow("trailing dot") << "photo." << "image/png";
    QTest::addRow("only an extension") << ".jpg" << "image/jpeg";
}

void TestChatRequest::mimeTypeFromFileName()
{
    QFETCH(QString, name);
    QFETCH(QString, mimeType);
    QCOMPARE(resolveMimeType(name), mimeType);
}

// Guiless: the tests run under a QCoreApplication and need no display. The .moc include below is
// required because the Q_OBJECT class is defined in this .cpp.
QTEST_GUILESS_MAIN(TestChatRequest)
#include "tst_chat_request.moc"
