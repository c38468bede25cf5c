// A streamed reply read as server-sent events: however the bytes are cut
// into pieces, the reader ends in the same place (the same body, the same
// end, the same error and progress line), and the body it gives is always
// one the reply reading takes as JSON.

#include "fuzz_support.h"

#include "chat_request.h"
#include "errors.h"
#include "event_stream_reader.h"
#include "reply_interpretation.h"

namespace {

struct Reading
{
    QByteArray body;
    bool done = false;
    bool sawDone = false;
    QString error;
    QString progress;
};

// Feeds the stream cut before every offset in cuts (ascending).
Reading read(const QByteArray &stream, const QList<qsizetype> &cuts)
{
    EventStreamReader reader;
    qsizetype at = 0;
    for (const qsizetype cut : cuts) {
        reader.feed(QByteArrayView(stream).sliced(at, cut - at));
        at = cut;
    }
    reader.feed(QByteArrayView(stream).sliced(at));
    reader.finish();
    Reading reading;
    reading.done = reader.isDone();
    reading.sawDone = reader.sawDone();
    reading.error = reader.errorMessage();
    reading.progress = reader.progressLine();
    reading.body = reader.takeReplyBody();
    return reading;
}

bool same(const Reading &a, const Reading &b)
{
    return a.body == b.body && a.done == b.done && a.sawDone == b.sawDone && a.error == b.error
        && a.progress == b.progress;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray stream = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const Reading whole = read(stream, {});

    // Cut at offsets the input itself chooses, and, for a short stream,
    // after every byte.
    QList<qsizetype> cuts;
    quint32 state = 2166136261u;
    for (qsizetype at = 0; at < stream.size(); ++at) {
        state = (state ^ quint8(stream.at(at))) * 16777619u;
        if (state % 7 == 0 && (cuts.isEmpty() || cuts.last() < at))
            cuts.append(at);
    }
    FUZZ_CHECK(same(read(stream, cuts), whole));
    if (stream.size() <= 512) {
        QList<qsizetype> everyByte;
        for (qsizetype at = 1; at < stream.size(); ++at)
            everyByte.append(at);
        FUZZ_CHECK(same(read(stream, everyByte), whole));
    }

    FUZZ_CHECK(whole.body.startsWith("{\"choices\":[{\"message\":{") && whole.body.endsWith("}}]}"));
    try {
        const QJsonObject decoded = ChatRequest::decodeJsonFromResponse(whole.body);
        FUZZ_CHECK(decoded.contains(QLatin1StringView("choices")));
        try {
            const ChatResponse response = ReplyInterpretation::readReply(whole.body, false, ImageGenerationOptions());
            FUZZ_CHECK(!response.text.isEmpty() || !response.images.isEmpty());
        } catch (const Exception &) {
        }
    } catch (const PlatformError &e) {
        FuzzSupport::broken(qPrintable(QStringLiteral("the joined body is not JSON: ") + e.text()), __FILE__, __LINE__);
    }
    return 0;
}
