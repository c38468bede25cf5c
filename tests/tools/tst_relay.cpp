// Runs the built qyv-relay and talks to it as the app would.

#include "event_stream_reader.h"
#include "reply_interpretation.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Limit in milliseconds for a single wait, not for a whole test; a test with several requests may
// take longer.
constexpr int kWaitMs = 20000;
// Sent with each chat request by chatRequest() and searched for in the relay's output by
// neverPrintsTheKey().
const QByteArray kSecret = "sk-relay-test-secret-0123";

// Waits in an event loop, so the network manager can go on working. A reply that has already
// finished must be caught first: the spy counts only signals sent after it was made and would wait
// out the full limit. True means finished, not successful; a 503 or 524 also returns true, so
// callers check the status themselves.
bool waitFinished(QNetworkReply *reply)
{
    if (reply->isFinished())
        return true;
    QSignalSpy spy(reply, &QNetworkReply::finished);
    return spy.wait(kWaitMs);
}

// One running relay; the address comes from the first line it prints.
class RelayProcess {
public:
    // Starts the relay and blocks until it has printed its address; url() is of use only after
    // this returned true. It returns false when the program does not start, ends or stays silent
    // before a full line, or prints something else first. In the last case firstLine() holds that
    // text for the failure message.
    bool start(const QStringList &args)
    {
        m_process.start(QStringLiteral(QYV_RELAY_PATH), args);
        if (!m_process.waitForStarted(kWaitMs))
            return false;
        // Output may arrive in pieces, so one signal that bytes are there does not mean a whole
        // line. The wait also fails when the process ends, so a relay that exits at once does not
        // cost the full limit.
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(kWaitMs))
                return false;
        }
        // trimmed() takes off the line end, be it \n or \r\n, which would otherwise be in the way
        // of the anchored pattern.
        m_firstLine = m_process.readLine().trimmed();
        // The capture runs from the scheme to the port, without a slash at the end. The anchors
        // refuse any extra text, so a changed greeting fails here and not later as a bad address.
        static const QRegularExpression pattern(QStringLiteral("^qyv-relay listening on (http://127\\.0\\.0\\.1:\\d+)$"));
        const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(m_firstLine));
        if (!match.hasMatch())
            return false;
        m_base = match.captured(1);
        return true;
    }
    // A failed QVERIFY returns from the test function at once, so stopping the relay here covers
    // failures too. The wait lets the process end before its QProcess is destroyed.
    ~RelayProcess()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    // Joins the two strings as they are, so the path must begin with a slash.
    QUrl url(const QString &path) const { return QUrl(m_base + path); }
    QByteArray firstLine() const { return m_firstLine; }
    // Returns all output since the first line, which start() has taken out. The process hands over
    // each byte once, so the pieces are gathered in m_output; otherwise a second call, as in a
    // repeated check, would miss what the first one read.
    QByteArray output()
    {
        m_output += m_process.readAllStandardOutput();
        return m_output;
    }

private:
    QProcess m_process;
    QByteArray m_firstLine;
    QByteArray m_output;
    // Empty until start() has matched the first line.
    QString m_base;
};

// Encodes in memory. The format is named because a buffer has no file name from which QImage could
// tell it.
QByteArray pngOf(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The body the app sends: content is the prompt, or [text part, image part].
QByteArray chatBody(const QString &prompt, const QByteArray &referencePng = {}, bool stream = false)
{
    // A plain string unless a reference picture is given; an empty referencePng stands for none
    // and keeps the string.
    QJsonValue content = prompt;
    if (!referencePng.isEmpty()) {
        content = QJsonArray{
            QJsonObject{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), prompt}},
            QJsonObject{{QStringLiteral("type"), QStringLiteral("image_url")},
                        {QStringLiteral("image_url"),
                         QJsonObject{{QStringLiteral("url"),
                                      QStringLiteral("data:image/png;base64,")
                                          + QString::fromLatin1(referencePng.toBase64())}}}},
        };
    }
    const QJsonObject message{{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), content}};
    QJsonObject body{{QStringLiteral("model"), QStringLiteral("gpt-image-2")},
                     {QStringLiteral("messages"), QJsonArray{message}},
                     {QStringLiteral("temperature"), 0.8}};
    // The key is left out instead of being sent as false, so a body without it is the test for
    // "not asked to stream".
    if (stream)
        body.insert(QStringLiteral("stream"), true);
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

// Puts the key on the chat requests. The picture and manifest requests in the tests are built
// without it, so those addresses must answer without a key.
QNetworkRequest chatRequest(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Authorization", "Bearer " + kSecret);
    return request;
}

} // namespace

// The relay in m_relay runs with default settings and serves the tests of ratios, unknown
// addresses and the key. Tests that need other options start a RelayProcess of their own, which
// ends with the test function, and rejectsBadOptions() runs the bare program because no address is
// expected from it. Requests go out through m_nam, and each reply is held by a unique_ptr in its
// test.
class TestRelay : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void drawsRequestedRatio_data();
    void drawsRequestedRatio();
    void answersUnknownAddresses();
    void neverPrintsTheKey();
    void failsWithConfiguredStatusAfterDelay();
    void rejectsBadOptions_data();
    void rejectsBadOptions();
    void everyShapeGivesOnePicture_data();
    void everyShapeGivesOnePicture();
    void streamsWhenAsked_data();
    void streamsWhenAsked();
    void gatewayCutsSilentRequests();
    void servesAPackageFileAsItIs();

private:
    QNetworkAccessManager m_nam;
    // Made in initTestCase() and kept for the whole run, so its output gathers the log lines of
    // the earlier tests as well.
    std::unique_ptr<RelayProcess> m_relay;
};

void TestRelay::initTestCase()
{
    m_relay = std::make_unique<RelayProcess>();
    // Port 0 lets the system choose a free port. On failure the message shows what the relay
    // printed instead of its address, or nothing if it printed no full line.
    QVERIFY2(m_relay->start({QStringLiteral("--port"), QStringLiteral("0")}), m_relay->firstLine().constData());
}

void TestRelay::drawsRequestedRatio_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<bool>("withReference");
    QTest::addColumn<QSize>("size");

    // Names no ratio, so it can serve both the rows that add a ratio line and the one that expects
    // the default.
    const QString cat = QStringLiteral("一只在月光下弹琴的橘猫");
    // The relay takes the ratio from the prompt's text, as the body has no field for it. The
    // longer side is 1024: for 16:9 the height is 1024 * 9 / 16 = 576, and for 3:4 below the width
    // is 1024 * 3 / 4 = 768. The rows also vary what stands before /chat/completions, which must
    // not matter.
    QTest::addRow("16:9") << "/v1/chat/completions" << cat + "\n\n生成要求：尺寸比例 16:9。" << false
                          << QSize(1024, 576);
    QTest::addRow("9:16, base without /v1") << "/chat/completions" << cat + "\n\n生成要求：尺寸比例 9:16。" << false
                                            << QSize(576, 1024);
    QTest::addRow("no ratio line is 1:1") << "/openai/v1/chat/completions" << cat << false << QSize(1024, 1024);
    QTest::addRow("3:4 with reference") << "/v1/chat/completions"
                                        << "请基于输入图片生成新的画面。\n\n生成要求：尺寸比例 3:4。" << true
                                        << QSize(768, 1024);
}

void TestRelay::drawsRequestedRatio()
{
    QFETCH(QString, path);
    QFETCH(QString, prompt);
    QFETCH(bool, withReference);
    QFETCH(QSize, size);

    // Plain red, so that the pixel count at the end can find it again in the drawn picture.
    QImage reference(64, 64, QImage::Format_RGB32);
    reference.fill(QColor(255, 0, 0));
    std::unique_ptr<QNetworkReply> reply(
        m_nam.post(chatRequest(m_relay->url(path)), chatBody(prompt, withReference ? pngOf(reference) : QByteArray())));
    QVERIFY(waitFinished(reply.get()));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);

    const QJsonObject body = QJsonDocument::fromJson(reply->readAll()).object();
    QCOMPARE(body.value(QLatin1String("object")).toString(), QStringLiteral("chat.completion"));
    const QString content = body.value(QLatin1String("choices")).toArray().first().toObject()
                                .value(QLatin1String("message")).toObject()
                                .value(QLatin1String("content")).toString();
    // One line of text, a blank line, then the picture link and nothing after it. The capture is
    // the link's address, which the test goes on to fetch.
    static const QRegularExpression link(
        QStringLiteral("^\\S[^\\n]*\\n\\n!\\[image\\]\\((http://127\\.0\\.0\\.1:\\d+/images/[0-9a-f]+\\.png)\\)$"));
    const QRegularExpressionMatch match = link.match(content);
    QVERIFY2(match.hasMatch(), qPrintable(content));
    // The pattern accepts any port; this ties the link to the relay that answered.
    QVERIFY(QUrl(match.captured(1)).toString().startsWith(m_relay->url(QStringLiteral("/images/")).toString()));

    std::unique_ptr<QNetworkReply> image(m_nam.get(QNetworkRequest(QUrl(match.captured(1)))));
    QVERIFY(waitFinished(image.get()));
    QCOMPARE(image->error(), QNetworkReply::NoError);
    QCOMPARE(image->header(QNetworkRequest::ContentTypeHeader).toString(), QStringLiteral("image/png"));
    const QByteArray png = image->readAll();
    // The announced length must be that of the bytes received.
    QCOMPARE(image->header(QNetworkRequest::ContentLengthHeader).toLongLong(), png.size());
    QVERIFY(png.startsWith("\x89PNG\r\n\x1a\n"));
    const QImage picture = QImage::fromData(png, "PNG");
    QCOMPARE(picture.size(), size);

    // The reference shows as an inset: pure red only appears where it is drawn.
    int red = 0;
    // Looks at the lower right quarter and takes every second pixel in both directions. An inset
    // of 64 by 64 pixels lying there would give 32 * 32 = 1024 hits, far above the limit of 100.
    for (int y = picture.height() / 2; y < picture.height(); y += 2) {
        for (int x = picture.width() / 2; x < picture.width(); x += 2)
            red += picture.pixel(x, y) == qRgb(255, 0, 0);
    }
    // Checks both ways: with a reference there must be more than 100 red samples, without one
    // there must not, so a relay that draws red regardless fails the other rows.
    QCOMPARE(red > 100, withReference);
}

void TestRelay::answersUnknownAddresses()
{
    // A picture name of the right form that the relay does not know, and a path it does not serve.
    // Both must give a 404 with a JSON error message, which the app can show.
    const QStringList paths = {QStringLiteral("/images/0123456789abcdef.png"), QStringLiteral("/v2/nothing")};
    for (const QString &path : paths) {
        std::unique_ptr<QNetworkReply> reply(m_nam.get(QNetworkRequest(m_relay->url(path))));
        QVERIFY(waitFinished(reply.get()));
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);
        const QJsonObject body = QJsonDocument::fromJson(reply->readAll()).object();
        QVERIFY(!body.value(QLatin1String("error")).toObject().value(QLatin1String("message")).toString().isEmpty());
    }
    // A body that cannot be parsed is the sender's error and must be answered with 400, not by
    // dropping the connection.
    std::unique_ptr<QNetworkReply> notJson(
        m_nam.post(chatRequest(m_relay->url(QStringLiteral("/v1/chat/completions"))), QByteArray("{not json")));
    QVERIFY(waitFinished(notJson.get()));
    QCOMPARE(notJson->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 400);
}

void TestRelay::neverPrintsTheKey()
{
    std::unique_ptr<QNetworkReply> reply(
        m_nam.post(chatRequest(m_relay->url(QStringLiteral("/v1/chat/completions"))), chatBody(QStringLiteral("钥匙"))));
    QVERIFY(waitFinished(reply.get()));
    // The log comes through a pipe of its own and may arrive after the reply, so this tries again
    // until the line is there. It also gives the two checks below their worth: they look at a log
    // that is known to cover a request carrying the key.
    QTRY_VERIFY(m_relay->output().contains("POST /v1/chat/completions 200 "));
    QVERIFY(!m_relay->output().contains(kSecret));
    // Without this word in the output, the header was not printed with the key merely shortened or
    // masked.
    QVERIFY(!m_relay->output().contains("Bearer"));
}

void TestRelay::failsWithConfiguredStatusAfterDelay()
{
    RelayProcess relay;
    // One option has its value as the next argument, the other after an equals sign; the relay
    // must take both forms.
    QVERIFY(relay.start({QStringLiteral("--fail-status"), QStringLiteral("503"), QStringLiteral("--delay-ms=300")}));
    QElapsedTimer timer;
    // Started before the request is sent, so the time measured includes the whole delay and cannot
    // come out short. There is no upper bound, as a busy machine may take longer.
    timer.start();
    std::unique_ptr<QNetworkReply> reply(
        m_nam.post(chatRequest(relay.url(QStringLiteral("/v1/chat/completions"))), chatBody(QStringLiteral("猫"))));
    QVERIFY(waitFinished(reply.get()));
    QVERIFY(timer.elapsed() >= 300);
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 503);
    // Compared byte for byte: the message names the status that was configured.
    QCOMPARE(reply->readAll(), QByteArray(R"({"error":{"message":"relay configured to fail with status 503"}})"));
}

void TestRelay::rejectsBadOptions_data()
{
    // Each row must be refused at the start. 70000 is above 65535, the highest port; the zero rows
    // show that zero is not taken as "off"; and the last row shows that a package file is looked
    // for before the relay serves anything.
    QTest::addColumn<QStringList>("args");
    QTest::addRow("unknown") << QStringList{QStringLiteral("--bogus")};
    QTest::addRow("port not a number") << QStringList{QStringLiteral("--port"), QStringLiteral("abc")};
    QTest::addRow("port too big") << QStringList{QStringLiteral("--port=70000")};
    QTest::addRow("status below 200") << QStringList{QStringLiteral("--fail-status"), QStringLiteral("99")};
    QTest::addRow("value missing") << QStringList{QStringLiteral("--delay-ms")};
    QTest::addRow("negative delay") << QStringList{QStringLiteral("--delay-ms"), QStringLiteral("-5")};
    QTest::addRow("unknown shape") << QStringList{QStringLiteral("--shape"), QStringLiteral("xml")};
    QTest::addRow("no picture size") << QStringList{QStringLiteral("--image-bytes"), QStringLiteral("0")};
    QTest::addRow("unknown stream shape") << QStringList{QStringLiteral("--stream-shape"), QStringLiteral("xml")};
    QTest::addRow("no progress interval") << QStringList{QStringLiteral("--progress-ms=0")};
    QTest::addRow("no cut-off") << QStringList{QStringLiteral("--gateway-cutoff-s=0")};
    QTest::addRow("no such package file") << QStringList{QStringLiteral("--offer-version=2.0.0"),
                                                         QStringLiteral("--package-file=/nonexistent/a.zip")};
}

void TestRelay::rejectsBadOptions()
{
    QFETCH(QStringList, args);
    QProcess process;
    process.start(QStringLiteral(QYV_RELAY_PATH), args);
    // A relay that accepted the bad option would go on serving, so the wait would run out and fail
    // the test.
    QVERIFY(process.waitForFinished(kWaitMs));
    // The exit code means something only after a normal exit, so a crash has to be ruled out
    // first.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 2);
    // Nothing may go to standard output, where a program starting the relay looks for its address;
    // the complaint belongs on standard error.
    QVERIFY(process.readAllStandardOutput().isEmpty());
    QVERIFY(process.readAllStandardError().startsWith("qyv-relay: "));
}

void TestRelay::everyShapeGivesOnePicture_data()
{
    QTest::addColumn<QString>("shape");
    QTest::addColumn<bool>("inlinePicture");
    QTest::addColumn<QString>("text");
    // > 0: the relay answers with its fixed picture of about this size.
    QTest::addColumn<int>("imageBytes");
    // Names 16:9 because the test's prompt asks for it. For the fixed pictures the sentence stays
    // the same, although their size is not checked against that ratio.
    const QString sentence = QStringLiteral("已生成一张 16:9 的图片。");
    // The images-style reply carries no text of its own.
    const QString summary = QStringLiteral("已完成图片生成，共 1 张。");
    // The markdown shape gives a link; the other shapes carry the picture's data in the reply
    // itself. A zero in the last column lets the relay draw the picture.
    QTest::addRow("markdown") << QStringLiteral("markdown") << false << sentence << 0;
    for (const char *shape : {"message-images", "data-url", "responses", "gemini"})
        QTest::addRow("%s", shape) << QString::fromLatin1(shape) << true << sentence << 0;
    QTest::addRow("b64-json") << QStringLiteral("b64-json") << true << summary << 0;
    // A picture large enough to be taken out of the body before it is parsed.
    QTest::addRow("markdown, 300 kB picture") << QStringLiteral("markdown") << false << sentence << 300'000;
    for (const char *shape : {"message-images", "data-url", "responses", "gemini"})
        QTest::addRow("%s, 300 kB picture", shape) << QString::fromLatin1(shape) << true << sentence << 300'000;
    QTest::addRow("b64-json, 300 kB picture") << QStringLiteral("b64-json") << true << summary << 300'000;
    // Smaller than any picture can be: the smallest there is.
    QTest::addRow("data-url, 1 byte picture") << QStringLiteral("data-url") << true << sentence << 1;
}

void TestRelay::everyShapeGivesOnePicture()
{
    // The reply of each shape, read as the app reads it: one picture (16:9
    // when drawn) and the relay's sentence.
    QFETCH(QString, shape);
    QFETCH(bool, inlinePicture);
    QFETCH(QString, text);
    QFETCH(int, imageBytes);
    RelayProcess relay;
    QStringList args{QStringLiteral("--shape"), shape};
    // Zero cannot be passed on: the relay refuses --image-bytes 0, as rejectsBadOptions() checks.
    // Leaving out the option is what makes it draw.
    if (imageBytes > 0)
        args << QStringLiteral("--image-bytes") << QString::number(imageBytes);
    QVERIFY(relay.start(args));
    std::unique_ptr<QNetworkReply> reply(m_nam.post(chatRequest(relay.url(QStringLiteral("/v1/chat/completions"))),
                                                    chatBody(QStringLiteral("一只猫\n\n生成要求：尺寸比例 16:9。"))));
    QVERIFY(waitFinished(reply.get()));
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    // Goes through the app's own reply reader, so the test fails when relay and app no longer
    // agree on a shape, even if each is consistent in itself.
    const ChatResponse response =
        ReplyInterpretation::readReply(reply->readAll(), false, ImageGenerationOptions(QStringLiteral("16:9")));
    QCOMPARE(response.text, text);
    QCOMPARE(response.images.size(), 1);
    const GeneratedImageAsset &image = *response.images.first();
    QCOMPARE(image.isInline(), inlinePicture);
    QCOMPARE(image.mimeType, QStringLiteral("image/png"));
    QByteArray bytes = image.data;
    // A linked picture has to be fetched while this test's relay still runs, which it does until
    // the function returns.
    if (!inlinePicture) {
        std::unique_ptr<QNetworkReply> picture(m_nam.get(QNetworkRequest(QUrl(image.url))));
        QVERIFY(waitFinished(picture.get()));
        bytes = picture->readAll();
    }
    const QImage decoded = QImage::fromData(bytes);
    // Only a drawn picture follows the ratio in the prompt, 1024 * 9 / 16 = 576; a fixed picture
    // is checked by its byte count instead.
    if (imageBytes == 0) {
        QCOMPARE(decoded.size(), QSize(1024, 576));
        return;
    }
    // A picture filled up to a given size must still be one that decodes. For 300,000 bytes the
    // check at the end allows 3,000 either way.
    QVERIFY(!decoded.isNull());
    if (imageBytes == 1) {
        QCOMPARE(decoded.size(), QSize(1, 1));
        return;
    }
    // About the size asked for: within 1 %.
    QVERIFY2(qAbs(bytes.size() - imageBytes) <= imageBytes / 100, QByteArray::number(bytes.size()).constData());
}

void TestRelay::streamsWhenAsked_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("askStream");
    QTest::addColumn<bool>("inlinePicture");
    // With a step every 40 ms in a delay of 200 ms, each step is 40 / 200 = 20 %. The percentages
    // expected in streamsWhenAsked() follow from these two numbers and change with them.
    const QStringList streaming{QStringLiteral("--stream"), QStringLiteral("--progress-ms=40"), QStringLiteral("--delay-ms=200")};
    QTest::addRow("content, a link") << streaming << true << false;
    QTest::addRow("content, a data address") << streaming + QStringList{QStringLiteral("--shape=data-url")} << true << true;
    QTest::addRow("delta.images") << streaming + QStringList{QStringLiteral("--stream-shape=images")} << true << true;
    // The relay is able to stream here, but the request decides: without the key in its body, the
    // answer is a single JSON body.
    QTest::addRow("not asked: one JSON body") << streaming << false << false;
}

void TestRelay::streamsWhenAsked()
{
    QFETCH(QStringList, args);
    QFETCH(bool, askStream);
    QFETCH(bool, inlinePicture);
    RelayProcess relay;
    QVERIFY(relay.start(args));
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<QNetworkReply> reply(m_nam.post(chatRequest(relay.url(QStringLiteral("/v1/chat/completions"))),
                                                    chatBody(QStringLiteral("一只猫"), {}, askStream)));
    QVERIFY(waitFinished(reply.get()));
    // Holds for both kinds of answer: progress may come earlier, but the finished reply must not
    // come before the delay is over.
    QVERIFY(timer.elapsed() >= 200);
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    // Only the beginning is compared, since a charset may follow the type.
    const bool isStream = reply->header(QNetworkRequest::ContentTypeHeader).toString().startsWith(
        QLatin1String("text/event-stream"));
    QCOMPARE(isStream, askStream);
    QByteArray body = reply->readAll();
    if (isStream) {
        EventStreamReader stream;
        QStringList progress;
        // Fed a byte at a time, as the slowest connection would bring it.
        for (qsizetype i = 0; i < body.size() && !stream.isDone(); ++i) {
            // Single bytes split the multi-byte characters and the line ends between calls, so the
            // reader must keep unfinished pieces from one call to the next.
            stream.feed(QByteArrayView(body).sliced(i, 1));
            // Notes a line only when it differs from the one before. On the empty list the index
            // is -1, for which value() returns an empty string, so an empty first line is not
            // noted.
            if (progress.value(progress.size() - 1) != stream.progressLine())
                progress.append(stream.progressLine());
        }
        // The loop also ends when the bytes run out; this tells a stream that was properly closed
        // from one that merely stopped.
        QVERIFY(stream.sawDone());
        // The reader puts the events together into a body that readReply() takes like an ordinary
        // reply, so the checks below serve both cases.
        body = stream.takeReplyBody();
        // Only the first five lines are fixed; whatever progress follows 80 % is left open.
        QCOMPARE(progress.mid(0, 5), (QStringList{QStringLiteral("🎨 生成中..."), QStringLiteral("20.0%"),
                                                   QStringLiteral("40.0%"), QStringLiteral("60.0%"),
                                                   QStringLiteral("80.0%")}));
    }
    const ChatResponse response = ReplyInterpretation::readReply(body, false, ImageGenerationOptions());
    QCOMPARE(response.images.size(), 1);
    QCOMPARE(response.images.first()->isInline(), inlinePicture);
    // The prompt names no ratio, so the sentence must say 1:1. It is searched for, not compared,
    // which leaves room for other text in a streamed reply.
    QVERIFY(response.text.contains(QStringLiteral("已生成一张 1:1 的图片。")));
}

void TestRelay::gatewayCutsSilentRequests()
{
    RelayProcess relay;
    // The answer takes 5 s but the gateway cuts after 1 s without a byte. Progress every 100 ms
    // stays well inside that second, so only a request that did not ask for a stream falls silent
    // long enough.
    QVERIFY(relay.start({QStringLiteral("--gateway-cutoff-s=1"), QStringLiteral("--delay-ms=5000"),
                         QStringLiteral("--stream"), QStringLiteral("--progress-ms=100")}));
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<QNetworkReply> plain(m_nam.post(chatRequest(relay.url(QStringLiteral("/v1/chat/completions"))),
                                                    chatBody(QStringLiteral("一只猫"))));
    QVERIFY(waitFinished(plain.get()));
    // Not before the cut-off and not as late as the answer: the reply must come from the gateway's
    // limit, not from the delay running out.
    QVERIFY(timer.elapsed() >= 1000 && timer.elapsed() < 5000);
    QCOMPARE(plain->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 524);
    // The cut request gets an HTML page instead of the JSON error used elsewhere, so the app has
    // to cope with a body that is not JSON.
    QVERIFY(plain->header(QNetworkRequest::ContentTypeHeader).toString().startsWith(QLatin1String("text/html")));
    QVERIFY(plain->readAll().contains("524: A timeout occurred"));

    // A stream keeps bringing bytes, and so goes on past the cut-off.
    timer.restart();
    std::unique_ptr<QNetworkReply> streamed(m_nam.post(chatRequest(relay.url(QStringLiteral("/v1/chat/completions"))),
                                                       chatBody(QStringLiteral("一只猫"), {}, true)));
    // -1 until the first bytes arrive, then the time of the latest ones; the bytes themselves are
    // thrown away.
    qint64 lastData = -1;
    connect(streamed.get(), &QNetworkReply::readyRead, this, [&] {
        streamed->readAll();
        lastData = timer.elapsed();
    });
    // 1500 ms is half a second past the cut-off and well before the answer at 5000 ms. Stopping on
    // a finished reply as well lets a wrongly cut stream fail at the next line instead of after
    // the full limit.
    QTRY_VERIFY_WITH_TIMEOUT(lastData > 1500 || streamed->isFinished(), kWaitMs);
    // Still open after the cut-off, which is the point of the test. It does not wait for the end:
    // on return the reply is destroyed first, then the relay.
    QVERIFY(!streamed->isFinished());
    QCOMPARE(streamed->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
}

// The package of a real build is offered as the file it is: the manifest
// names its digest and the address that serves those very bytes.
void TestRelay::servesAPackageFileAsItIs()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QByteArray bytes("PK\x03\x04 not really a zip, served as it is");
    // 0xa5 alone is not valid UTF-8, and 70,000 bytes are more than 65,536, so a file passed
    // through text or cut at a 16-bit length would differ in the last comparison.
    bytes.append(QByteArray(70000, '\xa5'));
    QFile file(dir.filePath(QStringLiteral("Qyv_Tamblor-9.9.9-windows-x64.zip")));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    // Closing writes out what is still buffered; otherwise the relay could read a shorter file and
    // announce another digest.
    file.close();

    RelayProcess relay;
    // Started after the file is complete, as the relay refuses a package file that does not exist.
    QVERIFY(relay.start({QStringLiteral("--offer-version"), QStringLiteral("9.9.9"), QStringLiteral("--package-file"),
                         file.fileName()}));
    std::unique_ptr<QNetworkReply> manifest(m_nam.get(QNetworkRequest(relay.url(QStringLiteral("/update/version.json")))));
    QVERIFY(waitFinished(manifest.get()));
    const QJsonObject offer = QJsonDocument::fromJson(manifest->readAll()).object();
    QCOMPARE(offer.value(QStringLiteral("version")).toString(), QStringLiteral("9.9.9"));
    // The digest is worked out here from the bytes in memory, so it does not depend on what the
    // relay read.
    QCOMPARE(offer.value(QStringLiteral("sha256")).toString(),
             QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    // Follows the address from the manifest, as an updater would, instead of building one; a wrong
    // address in the manifest therefore fails the test.
    std::unique_ptr<QNetworkReply> package(
        m_nam.get(QNetworkRequest(QUrl(offer.value(QStringLiteral("downloadUrl")).toString()))));
    QVERIFY(waitFinished(package.get()));
    QCOMPARE(package->readAll(), bytes);
}

// Sets up an application without a window system, which gives the network requests and waits their
// event loop; QImage can draw and decode without a GUI.
QTEST_GUILESS_MAIN(TestRelay)
#include "tst_relay.moc"
