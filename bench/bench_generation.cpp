// Figures for the image generation client:
//  1. the reply interpretation on hostile content (linear time),
//  2. building the request body for a large reference image (time against
//     plain Base64, peak memory), and
//  3. reading a reply that holds one large picture as a data address (time
//     against decoding its Base64 alone, peak memory), and
//  4. building and sending a request with 16 reference images of 4 MiB each
//     to qyv-relay (processor time of all threads and of the calling thread
//     against their Base64 alone, beside Qt's upload path with the same
//     bytes built before and the same bytes on a plain socket; peak memory
//     against the body).
// Build in Release. Exit code 1 when a target is missed.

#include "bench_support.h"
#include "chat_request.h"
#include "chat_service.h"
#include "errors.h"
#include "event_stream_reader.h"
#include "json_writer.h"
#include "reply_interpretation.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QTcpSocket>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

namespace {

constexpr qsizetype kMiB = 1024 * 1024;

// The machine is shared, so each figure is the best of several runs, with
// the median printed beside it.
struct Timing
{
    double best = 0;   // milliseconds
    double median = 0;
};

Timing summarise(QList<double> times)
{
    std::sort(times.begin(), times.end());
    return {times.first(), times.at(times.size() / 2)};
}

double measureOnce(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

QString repeatTo(const QString &unit, qsizetype size)
{
    QString text;
    text.reserve(size);
    while (text.size() + unit.size() <= size)
        text += unit;
    text += unit.left(size - text.size());
    return text;
}

// "http://" every 20 characters, no white space and no image extension.
QString schemeToken(qsizetype size)
{
    return repeatTo(QStringLiteral("http://abcdefghijklm"), size);
}

// "![" over and over, never a closing bracket.
QString openBrackets(qsizetype size)
{
    return repeatTo(QStringLiteral("!["), size);
}

// Many small matches of each pattern in one text.
QString manyLinks(qsizetype size)
{
    return repeatTo(QStringLiteral("![a](https://x.test/a.png) "), size);
}

QString manyAddresses(qsizetype size)
{
    return repeatTo(QStringLiteral("http://x.test/a.png?q=1 "), size);
}

// A link that never closes its address, over and over.
QString openLinks(qsizetype size)
{
    return repeatTo(QStringLiteral("![a](http://x/"), size);
}

// One interpretation of the content, in milliseconds.
double interpretOnce(const QJsonValue &content)
{
    QElapsedTimer timer;
    timer.start();
    const ChatResponse response = ReplyInterpretation::parseResponseContent(content, false, ImageGenerationOptions());
    const double elapsed = double(timer.nsecsElapsed()) / 1e6;
    if (response.text.isEmpty())
        qFatal("unexpected interpretation");
    return elapsed;
}

// The growth of the peak resident size while work runs, in bytes, or -1.
qint64 peakGrowth(const std::function<void()> &work)
{
    if (!Bench::resetPeak())
        return -1;
    const qint64 before = Bench::statusKiB("VmHWM") * 1024;
    work();
    const qint64 after = Bench::statusKiB("VmHWM") * 1024;
    return before < 0 || after < 0 ? -1 : after - before;
}

bool report(bool ok, const QString &line)
{
    std::printf("%s %s\n", ok ? "PASS" : "FAIL", line.toUtf8().constData());
    return ok;
}

bool benchInterpretation()
{
    std::printf("== Reply interpretation on hostile content (best / median of 9 runs; 1 MiB = 1048576 characters)\n");
    bool ok = true;
    struct Case
    {
        const char *name;
        QString (*make)(qsizetype);
        bool judged;
    };
    const Case cases[] = {
        {"one token, \"http://\" every 20 characters", schemeToken, true},
        {"\"![\" without a closing bracket", openBrackets, true},
        {"\"![a](http://x/\" never closed (extra)", openLinks, false},
        {"Markdown links every 27 characters (extra)", manyLinks, false},
        {"bare addresses every 24 characters (extra)", manyAddresses, false},
    };
    for (const Case &c : cases) {
        // The two sizes take turns, so that a burst of load on the machine
        // falls on both alike.
        const QJsonValue small(c.make(kMiB));
        const QJsonValue large(c.make(8 * kMiB));
        QList<double> smallTimes;
        QList<double> largeTimes;
        for (int run = 0; run < 9; ++run) {
            smallTimes.append(interpretOnce(small));
            largeTimes.append(interpretOnce(large));
        }
        const Timing one = summarise(smallTimes);
        const Timing eight = summarise(largeTimes);
        const double ratio = eight.best / one.best;
        std::printf("   %s: 1 MiB %.2f / %.2f ms, 8 MiB %.2f / %.2f ms, ratio %.1f\n", c.name, one.best, one.median,
                    eight.best, eight.median, ratio);
        if (c.judged) {
            ok &= report(one.best <= 20.0, QStringLiteral("   1 MiB within 20 ms"));
            ok &= report(ratio <= 10.0, QStringLiteral("   8 MiB within 10 times 1 MiB"));
        }
    }
    return ok;
}

bool benchRequestBody()
{
    constexpr qsizetype kImageSize = 32 * kMiB;
    std::printf("== Request body for a %lld MiB reference image\n", qlonglong(kImageSize / kMiB));
    QByteArray bytes(kImageSize, Qt::Uninitialized);
    QRandomGenerator random(42);
    random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), kImageSize / 4);
    const QList<AttachmentPtr> image{
        std::make_shared<const ChatImageAttachment>(bytes, QStringLiteral("reference.png"), QStringLiteral("image/png"))};
    const QString prompt = QStringLiteral("一只猫\n\n生成要求：尺寸比例 1:1。");

    // Peak memory first, while nothing else has been allocated and freed.
    qint64 bodySize = 0;
    const qint64 buildPeak = peakGrowth([&] {
        const QByteArray body = ChatRequest::buildBody(QStringLiteral("gpt-image-2"), prompt, image);
        bodySize = body.size();
    });
    const qint64 base64Peak = peakGrowth([&] {
        const QByteArray encoded = bytes.toBase64();
        Q_UNUSED(encoded);
    });

    // Taking turns, as above.
    QList<double> base64Times;
    QList<double> buildTimes;
    for (int run = 0; run < 7; ++run) {
        base64Times.append(measureOnce([&] {
            const QByteArray encoded = bytes.toBase64();
            if (encoded.size() < kImageSize)
                qFatal("short");
        }));
        buildTimes.append(measureOnce([&] {
            const QByteArray body = ChatRequest::buildBody(QStringLiteral("gpt-image-2"), prompt, image);
            if (body.size() != bodySize)
                qFatal("size changed");
        }));
    }
    const Timing base64 = summarise(base64Times);
    const Timing build = summarise(buildTimes);

    std::printf("   body %lld bytes\n", qlonglong(bodySize));
    std::printf("   Base64 alone (QByteArray::toBase64): %.2f / %.2f ms\n", base64.best, base64.median);
    std::printf("   building the body:                  %.2f / %.2f ms (%.2f times Base64)\n", build.best, build.median,
                build.best / base64.best);
    bool ok = report(build.best <= 2 * base64.best, QStringLiteral("   body within twice the Base64 time"));

    std::printf("   peak memory: growth of the peak resident size (VmHWM in /proc/self/status) while the body\n"
                "   is built and held, after resetting the peak through /proc/self/clear_refs; the image itself\n"
                "   was resident before\n");
    if (buildPeak < 0) {
        std::printf("   (peak resident size not available on this system)\n");
        return ok;
    }
    std::printf("   building the body: %.1f MiB (%.2f times the image); Base64 alone: %.1f MiB\n",
                double(buildPeak) / kMiB, double(buildPeak) / kImageSize, double(base64Peak) / kMiB);
    ok &= report(buildPeak <= 3 * kImageSize, QStringLiteral("   peak extra memory within three times the image"));
    return ok;
}

// The whole reading of a reply body, as the client does it after the
// transfer: large pictures lifted out of the body, JSON decoding, then the
// interpretation. The client hands over its only copy of the body.
ChatResponse readReply(QByteArray body)
{
    return ReplyInterpretation::readReply(std::move(body), false, ImageGenerationOptions());
}

bool benchDataImageReply()
{
    constexpr qsizetype kImageSize = 8 * kMiB;
    std::printf("== Reply with one %lld MiB picture as a Markdown data address\n", qlonglong(kImageSize / kMiB));
    QByteArray bytes(kImageSize, Qt::Uninitialized);
    QRandomGenerator random(7);
    random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), kImageSize / 4);
    bytes.replace(0, 8, QByteArray("\x89PNG\r\n\x1a\n", 8));
    const QByteArray payload = bytes.toBase64();
    const QByteArray body = R"({"id":"x","choices":[{"index":0,"message":{"role":"assistant","content":")"
        "Here it is.\\n\\n![image](data:image/png;base64," + payload + ")\"}}]}";

    QByteArray ownCopy = body;
    ownCopy.detach();
    const qint64 readPeak = peakGrowth([&] {
        const ChatResponse response = readReply(std::move(ownCopy));
        if (response.images.size() != 1 || response.images.first()->data != bytes)
            qFatal("the picture was not read back");
    });
    const qint64 decodePeak = peakGrowth([&] {
        const QByteArray decoded = QByteArray::fromBase64(payload);
        Q_UNUSED(decoded);
    });

    QList<double> decodeTimes;
    QList<double> readTimes;
    for (int run = 0; run < 7; ++run) {
        decodeTimes.append(measureOnce([&] {
            if (QByteArray::fromBase64(payload).size() != kImageSize)
                qFatal("short");
        }));
        readTimes.append(measureOnce([&] {
            if (readReply(body).images.size() != 1)
                qFatal("no picture");
        }));
    }
    const Timing decode = summarise(decodeTimes);
    const Timing read = summarise(readTimes);
    std::printf("   body %lld bytes\n", qlonglong(body.size()));
    std::printf("   Base64 decoding alone (QByteArray::fromBase64): %.2f / %.2f ms\n", decode.best, decode.median);
    std::printf("   reading the reply:                             %.2f / %.2f ms (%.2f times the decoding)\n",
                read.best, read.median, read.best / decode.best);
    bool ok = report(read.best <= 3 * decode.best, QStringLiteral("   reading within three times the decoding"));
    if (readPeak < 0) {
        std::printf("   (peak resident size not available on this system)\n");
        return ok;
    }
    std::printf("   peak memory growth while reading (the body was resident before): %.1f MiB (%.2f times the "
                "picture); decoding alone: %.1f MiB\n",
                double(readPeak) / kMiB, double(readPeak) / kImageSize, double(decodePeak) / kMiB);
    ok &= report(readPeak <= 3 * kImageSize, QStringLiteral("   peak extra memory within three times the picture"));
    return ok;
}

// Processor time of this process (all threads) while work runs, in ms.
double cpuOf(const std::function<void()> &work)
{
    const double before = Bench::ownCpuMs();
    work();
    return Bench::ownCpuMs() - before;
}

// Processor time of the calling thread (the window's, in the app).
double threadCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

struct Cpu
{
    double process = 0; // ms, all threads
    double thread = 0;  // ms, the calling thread
};

Cpu cpuOfBoth(const std::function<void()> &work)
{
    const double process = Bench::ownCpuMs();
    const double thread = threadCpuMs();
    work();
    return {Bench::ownCpuMs() - process, threadCpuMs() - thread};
}

// A sequential device that serves bytes it shares, without copying them
// first, and cannot be rewound (as the client's body cannot).
class SharedBytes final : public QIODevice
{
public:
    explicit SharedBytes(const QByteArray &bytes)
        : m_bytes(bytes)
    {
        open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return true; }
    bool reset() override { return false; }
    bool seek(qint64) override { return false; }
    qint64 size() const override { return m_bytes.size(); }
    qint64 bytesAvailable() const override { return (m_bytes.size() - m_at) + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (m_at >= m_bytes.size())
            return -1;
        const qint64 count = std::min<qint64>(maxSize, m_bytes.size() - m_at);
        std::memcpy(data, m_bytes.constData() + m_at, size_t(count));
        m_at += count;
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    const QByteArray m_bytes;
    qint64 m_at = 0;
};

// What Qt's upload path alone costs for a body of this size: one POST of
// bytes built before, served from memory as they are, and its reply read
// whole.
void postPrebuilt(const QString &url, const QByteArray &bytes)
{
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(url)};
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Authorization", "Bearer bench-key");
    request.setHeader(QNetworkRequest::ContentLengthHeader, bytes.size());
    SharedBytes upload(bytes);
    std::unique_ptr<QNetworkReply> reply(manager.post(request, &upload));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    if (reply->error() != QNetworkReply::NoError || reply->readAll().isEmpty())
        qFatal("the prebuilt body was not answered: %s", qPrintable(reply->errorString()));
}

// The same request written on a socket of this thread, without Qt's HTTP
// thread: the head, then the body encoded 256 KiB at a time, and the reply
// read until the relay closes the connection. Not a client (no TLS, no
// proxy, no reply parsing): what the bytes alone cost on this stack.
void postOnOwnSocket(const QUrl &url, const RequestBody &body)
{
    QTcpSocket socket;
    QEventLoop loop;
    bool closed = false;
    QByteArray reply;
    QObject::connect(&socket, &QTcpSocket::connected, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QTcpSocket::bytesWritten, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QTcpSocket::readyRead, &loop, [&] { reply += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, &loop, [&] {
        closed = true;
        loop.quit();
    });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &loop, [&](QAbstractSocket::SocketError error) {
        if (error != QAbstractSocket::RemoteHostClosedError)
            qFatal("own socket: %s", qPrintable(socket.errorString()));
    });
    socket.connectToHost(url.host(), quint16(url.port()));
    loop.exec();
    const QByteArray host = url.host().toUtf8() + ':' + QByteArray::number(url.port());
    socket.write("POST " + url.path().toUtf8() + " HTTP/1.1\r\nHost: " + host
                 + "\r\nContent-Type: application/json\r\nAuthorization: Bearer bench-key\r\nContent-Length: "
                 + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n");
    QByteArray piece(256 * 1024, Qt::Uninitialized);
    for (qint64 at = 0; at < body.size() && !closed;) {
        const qint64 count = body.read(at, piece.data(), piece.size());
        socket.write(piece.constData(), count);
        at += count;
        while (socket.bytesToWrite() > 0 && !closed)
            loop.exec();
    }
    while (!closed)
        loop.exec();
    if (!reply.startsWith("HTTP/1.1 200"))
        qFatal("own socket: %s", reply.left(200).constData());
}

bool benchManyReferences()
{
    const int kCount = qEnvironmentVariableIsSet("BENCH_REFERENCES") ? qEnvironmentVariableIntValue("BENCH_REFERENCES") : 16;
    constexpr qsizetype kEachSize = 4 * kMiB;
    std::printf("== A request with %d reference images of %lld MiB each, built and sent to qyv-relay\n", kCount,
                qlonglong(kEachSize / kMiB));
    QProcess relay;
    const QString base = Bench::startRelay(relay, QStringLiteral(QYV_RELAY_PATH));
    if (base.isEmpty())
        return report(false, QStringLiteral("   qyv-relay started"));
    qputenv("OPENAI_BASE_URL", base.toUtf8());
    qputenv("OPENAI_API_KEY", "bench-key");
    qunsetenv("OPENAI_IMAGE_MODEL");

    QList<AttachmentPtr> images;
    QRandomGenerator random(16);
    qint64 imageBytes = 0;
    for (int i = 0; i < kCount; ++i) {
        QByteArray bytes(kEachSize, Qt::Uninitialized);
        random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), kEachSize / 4);
        imageBytes += bytes.size();
        images.append(std::make_shared<const ChatImageAttachment>(bytes, QStringLiteral("r%1.png").arg(i),
                                                                  QStringLiteral("image/png")));
    }
    const QString prompt = ChatRequest::composePrompt(true, {}, QStringLiteral("合成"));
    const qsizetype bodySize = qsizetype(ChatRequest::requestBody(EnvGenerationSettings::model(), prompt, images).size());
    // 64 MiB of references is past the app's 50 MB: the bench lifts the
    // limit to measure the client itself.
    OpenAIChatService::Limits limits;
    limits.references.maxBytes = 2 * imageBytes;
    OpenAIChatService service(std::make_shared<EnvGenerationSettings>(), limits);
    const auto sendOnce = [&] {
        QCoro::Task<ChatResponse> call = service.sendMessage(QStringLiteral("合成"), images, ImageGenerationOptions());
        const ChatResponse response = QCoro::waitFor(std::move(call));
        if (response.images.isEmpty())
            qFatal("no picture in the reply");
    };
    const auto base64Once = [&] {
        qsizetype size = 0;
        for (const AttachmentPtr &image : images)
            size += image->bytes.toBase64().size();
        if (size < imageBytes)
            qFatal("short");
    };
    // Peak memory first, while no body has been allocated and freed (the
    // allocator would keep the pages of a freed body for the next one).
    const qint64 sendPeak = peakGrowth(sendOnce);
    // The body in one array, built once, for the network layer's own cost.
    const QByteArray prebuilt = ChatRequest::buildBody(EnvGenerationSettings::model(), prompt, images);
    if (prebuilt.size() != bodySize)
        qFatal("size changed");
    const QString url = ChatRequest::endpointFor(base, OpenAIChatService::defaultEndpoint);
    QList<double> base64Times;
    QList<double> sendTimes;
    QList<double> sendThread;
    QList<double> sendWall;
    QList<double> floorTimes;
    QList<double> floorThread;
    QList<double> socketTimes;
    const QUrl endpoint(url);
    for (int run = 0; run < 5; ++run) {
        base64Times.append(cpuOf(base64Once));
        QElapsedTimer wall;
        wall.start();
        const Cpu send = cpuOfBoth(sendOnce);
        sendWall.append(double(wall.nsecsElapsed()) / 1e6);
        sendTimes.append(send.process);
        sendThread.append(send.thread);
        const Cpu floor = cpuOfBoth([&] { postPrebuilt(url, prebuilt); });
        floorTimes.append(floor.process);
        floorThread.append(floor.thread);
        socketTimes.append(cpuOf([&] {
            postOnOwnSocket(endpoint, ChatRequest::requestBody(EnvGenerationSettings::model(), prompt, images));
        }));
    }
    Bench::stopRelay(relay);
    const Timing base64 = summarise(base64Times);
    const Timing send = summarise(sendTimes);
    const Timing thread = summarise(sendThread);
    const Timing wall = summarise(sendWall);
    const Timing floor = summarise(floorTimes);
    const Timing floorOnThread = summarise(floorThread);
    const Timing ownSocket = summarise(socketTimes);
    std::printf("   body %lld bytes (images %lld bytes)\n", qlonglong(bodySize), qlonglong(imageBytes));
    std::printf("   processor time, best / median of 5 runs:\n");
    std::printf("   Base64 of the images alone (QByteArray::toBase64):  %.1f / %.1f ms\n", base64.best, base64.median);
    std::printf("   building and sending the request, all threads:     %.1f / %.1f ms (%.2f times Base64);"
                " wall clock %.1f / %.1f ms, the relay's reading and reply included\n",
                send.best, send.median, send.best / base64.best, wall.best, wall.median);
    std::printf("     on the calling (window's) thread:                %.1f / %.1f ms (%.2f times Base64)\n",
                thread.best, thread.median, thread.best / base64.best);
    std::printf("   Qt's upload path alone: one POST of the same bytes built before, served from memory without a"
                " copy\n   (QNetworkAccessManager takes a body 16 KiB at a time, each piece a round trip to its own\n"
                "   thread and back):\n");
    std::printf("     all threads:                                     %.1f / %.1f ms (%.2f times Base64)\n",
                floor.best, floor.median, floor.best / base64.best);
    std::printf("     on the calling thread:                           %.1f / %.1f ms (%.2f times Base64)\n",
                floorOnThread.best, floorOnThread.median, floorOnThread.best / base64.best);
    std::printf("   the same request encoded and written on a plain socket of the calling thread (extra: what\n"
                "   the bytes cost without Qt's HTTP thread):          %.1f / %.1f ms (%.2f times Base64)\n",
                ownSocket.best, ownSocket.median, ownSocket.best / base64.best);
    bool ok = report(send.best <= 1.5 * base64.best, QStringLiteral("   within 1.5 times the Base64 alone"));
    if (sendPeak < 0) {
        std::printf("   (peak resident size not available on this system)\n");
        return ok;
    }
    std::printf("   peak memory growth while building and sending (the images were resident before): %.1f MiB"
                " (%.2f times the body)\n",
                double(sendPeak) / kMiB, double(sendPeak) / double(bodySize));
    ok &= report(sendPeak <= 2.5 * double(bodySize), QStringLiteral("   peak extra memory within 2.5 times the body"));
    return ok;
}


// A stream of server-sent events that carries content in events of random
// sizes from 1 byte to 64 KiB (sizes spread evenly over their logarithm, so
// that small events are as common as large ones), then [DONE].
QByteArray eventStreamOf(const QByteArray &contentUtf8, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray stream;
    stream.reserve(contentUtf8.size() * 2);
    stream += "data: {\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\"}}]}\n\n";
    const QString content = QString::fromUtf8(contentUtf8);
    qsizetype at = 0;
    while (at < content.size()) {
        const double exponent = random.generateDouble() * 16.0; // 2^0 .. 2^16
        qsizetype size = std::max<qsizetype>(1, qsizetype(std::pow(2.0, exponent)));
        size = std::min(size, content.size() - at);
        stream += "data: {\"id\":\"chatcmpl-1\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,"
                  "\"delta\":{\"content\":";
        JsonWriter::appendString(stream, QStringView(content).mid(at, size));
        stream += "}}]}\n\n";
        at += size;
    }
    stream += "data: [DONE]\n\n";
    return stream;
}

// The whole reading of a stream as the client does it: the bytes in the
// pieces it takes off the connection, then the joined reply.
ChatResponse readStream(const QByteArray &stream, qsizetype piece)
{
    EventStreamReader reader;
    for (qsizetype at = 0; at < stream.size() && !reader.isDone(); at += piece)
        reader.feed(QByteArrayView(stream).sliced(at, std::min(piece, stream.size() - at)));
    reader.finish();
    return ReplyInterpretation::readReply(reader.takeReplyBody(), false, ImageGenerationOptions());
}

bool benchStreamedDataImageReply()
{
    constexpr qsizetype kImageSize = 8 * kMiB;
    std::printf("== The same reply streamed: one %lld MiB picture as a Markdown data address in events of 1 B to "
                "64 KiB\n",
                qlonglong(kImageSize / kMiB));
    QByteArray bytes(kImageSize, Qt::Uninitialized);
    QRandomGenerator random(7);
    random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), kImageSize / 4);
    bytes.replace(0, 8, QByteArray("\x89PNG\r\n\x1a\n", 8));
    const QByteArray content = "Here it is.\n\n![image](data:image/png;base64," + bytes.toBase64() + ")";
    QByteArray whole = "{\"id\":\"x\",\"choices\":[{\"index\":0,\"message\":{\"role\":\"assistant\",\"content\":";
    JsonWriter::appendString(whole, QString::fromUtf8(content));
    whole += "}}]}";
    const QByteArray stream = eventStreamOf(content, 11);
    qsizetype events = stream.count("\n\ndata: ");

    // The client takes what has arrived, up to kReadPieceSize at a time; a
    // fast connection fills whole pieces, a slow one brings less at a time
    // (then the reading is spread over the seconds the stream takes).
    const qsizetype clientPiece = ReplyInterpretation::kReadPieceSize;
    const qsizetype smallPiece = 64 * 1024;
    if (readStream(stream, smallPiece).images.size() != 1 || readStream(stream, clientPiece).images.first()->data != bytes)
        qFatal("the picture was not read back from the stream");
    QList<double> wholeTimes;
    QList<double> streamTimes;
    QList<double> smallPieceTimes;
    for (int run = 0; run < 7; ++run) {
        wholeTimes.append(measureOnce([&] {
            if (readReply(whole).images.size() != 1)
                qFatal("no picture");
        }));
        streamTimes.append(measureOnce([&] {
            if (readStream(stream, clientPiece).images.size() != 1)
                qFatal("no picture");
        }));
        smallPieceTimes.append(measureOnce([&] {
            if (readStream(stream, smallPiece).images.size() != 1)
                qFatal("no picture");
        }));
    }
    const Timing plain = summarise(wholeTimes);
    const Timing streamed = summarise(streamTimes);
    const Timing small = summarise(smallPieceTimes);
    std::printf("   stream %lld bytes in %lld events; whole body %lld bytes\n", qlonglong(stream.size()),
                qlonglong(events), qlonglong(whole.size()));
    std::printf("   reading the whole reply:                %.2f / %.2f ms\n", plain.best, plain.median);
    std::printf("   reading it streamed, 1 MiB pieces:      %.2f / %.2f ms (%.2f times the whole reply)\n",
                streamed.best, streamed.median, streamed.best / plain.best);
    std::printf("   reading it streamed, 64 KiB pieces:     %.2f / %.2f ms (%.2f times the whole reply; extra)\n",
                small.best, small.median, small.best / plain.best);
    return report(streamed.best <= 1.5 * plain.best,
                  QStringLiteral("   streamed within 1.5 times the whole reply"));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const bool onlyDataImage = app.arguments().contains(QStringLiteral("--data-image"));
    if (onlyDataImage)
        return benchDataImageReply() ? 0 : 1;
    if (app.arguments().contains(QStringLiteral("--stream")))
        return benchStreamedDataImageReply() ? 0 : 1;
    if (app.arguments().contains(QStringLiteral("--references")))
        return benchManyReferences() ? 0 : 1;
    bool ok = benchInterpretation();
    ok &= benchRequestBody();
    ok &= benchDataImageReply();
    ok &= benchManyReferences();
    return ok ? 0 : 1;
}
