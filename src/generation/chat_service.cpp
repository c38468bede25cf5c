#include "chat_service.h"
#include "text_trim.h"

#include "chat_request.h"
#include "event_stream_reader.h"
#include "errors.h"
#include "logging.h"
#include "network_reply.h"
#include "one_shot_upload.h"
#include "reply_interpretation.h"

#include <QCoroTimer>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <algorithm>
#include <chrono>

namespace {

const QString kPlaceholderKey = QStringLiteral("<YOUR_OPENAI_API_KEY>");
const QString kStreamKey = QStringLiteral("OPENAI_STREAM");

// What Qt holds of a reply before it is read: without a bound it buffers
// a fast body whole, beside the copy that is being read out of it.
constexpr qint64 kReadBufferSize = 1024 * 1024;

Exception replyTooLarge(qint64 limit)
{
    return Exception(QStringLiteral("回复内容超过 %1 MB，已停止接收。").arg(limit / (1024 * 1024)));
}

// Moves what has arrived of the reply's body, up to one piece, to the end of
// body, reading straight into it. True when more is waiting. Throws when
// the body would grow beyond limit.
bool takeArrived(QNetworkReply *reply, QByteArray &body, qint64 limit)
{
    const qint64 waiting = reply->bytesAvailable();
    if (waiting <= 0)
        return false;
    const qint64 available = std::min<qint64>(waiting, ReplyInterpretation::kReadPieceSize);
    if (body.size() + available > limit)
        throw replyTooLarge(limit);
    if (body.isEmpty()) {
        bool known = false;
        const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && announced > available)
            body.reserve(qsizetype(std::min(announced, limit)));
    }
    const qsizetype at = body.size();
    body.resize(at + qsizetype(available));
    const qint64 read = reply->read(body.data() + at, available);
    body.resize(at + qsizetype(std::max<qint64>(read, 0)));
    return read > 0 && read < waiting;
}

QByteArray mediaType(QNetworkReply *reply)
{
    const QByteArray type = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    const qsizetype semicolon = type.indexOf(';');
    return (semicolon < 0 ? type : type.left(semicolon)).trimmed().toLower();
}

// A page a gateway or proxy answers with in place of the relay.
bool isHtmlPage(const QByteArray &mediaType, const QByteArray &body)
{
    if (mediaType == "text/html")
        return true;
    const QByteArray start = body.left(256).trimmed().toLower();
    return start.startsWith("<!doctype html") || start.startsWith("<html");
}

// 502 Bad Gateway, 504 Gateway Timeout, and the 524 of gateways that give
// up on an origin after about 100 s.
bool isGatewayStatus(int status)
{
    return status == 502 || status == 504 || status == 524;
}

// A connection that closed or broke under a reply still being waited for.
bool isDroppedConnection(QNetworkReply::NetworkError error)
{
    return NetworkReply::isConnectionError(error) || error == QNetworkReply::ContentReSendError;
}

} // namespace

GatewayCutOff::GatewayCutOff(QString text)
    : m_text(std::move(text))
{
    setWhat(m_text);
}

const QString &GatewayCutOff::hint()
{
    static const QString text = QStringLiteral("网关在等待中断开了连接：图片可能仍在生成并已计费。");
    return text;
}

const QString OpenAIChatService::streamKey = kStreamKey;

const QString OpenAIChatService::defaultEndpoint = QStringLiteral("https://www.packyapi.com/v1/chat/completions");
const QString OpenAIChatService::defaultModel = QStringLiteral("gpt-image-2");

OpenAIChatService::OpenAIChatService(std::shared_ptr<GenerationSettingsSource> settings)
    : OpenAIChatService(std::move(settings), Limits())
{
}

OpenAIChatService::OpenAIChatService(std::shared_ptr<GenerationSettingsSource> settings, Limits limits)
    : m_settings(std::move(settings))
    , m_limits(limits)
{
}

bool OpenAIChatService::isUsableKey(const QString &apiKey)
{
    return !apiKey.isEmpty() && apiKey != kPlaceholderKey;
}

const QString &OpenAIChatService::unusableKeyMessage()
{
    static const QString text = QStringLiteral("请在环境变量或 .env 文件中填写可用的 API Key。");
    return text;
}

void GenerationStop::request()
{
    if (m_requested)
        return;
    m_requested = true;
    Q_EMIT requested();
}

GenerationStopped::GenerationStopped()
{
    setWhat(text());
}

QCoro::Task<ChatResponse> OpenAIChatService::sendMessage(const QString &text, QList<AttachmentPtr> images,
                                                         const ImageGenerationOptions &options,
                                                         std::shared_ptr<GenerationStop> stop,
                                                         ProgressCallback onProgress)
{
    // Everything the caller passed by reference is copied before the first
    // suspension.
    const QString description = text;
    const ImageGenerationOptions chosenOptions = options;
    const Limits limits = m_limits;
    // The source is held by this frame: the client may go while the call runs.
    const std::shared_ptr<GenerationSettingsSource> source = m_settings;
    QCoro::Task<GenerationSettings> reading = source->read();
    const GenerationSettings settings = co_await reading;
    const QString &apiKey = settings.apiKey;
    if (!isUsableKey(apiKey))
        throw Exception(unusableKeyMessage());
    if (const QString refused = ChatRequest::referenceLimitMessage(images, limits.references); !refused.isEmpty())
        throw Exception(refused);
    ProgressCallback progress;
    if (onProgress) {
        progress = [apiKey, onProgress = std::move(onProgress)](const QString &line) {
            onProgress(ChatRequest::maskSecretIn(line, apiKey));
        };
    }
    // The call is made before it is awaited: g++ 12 can destroy temporaries
    // built inside a co_await expression twice.
    QCoro::Task<ChatResponse> call =
        exchange(settings, description, std::move(images), chosenOptions, std::move(stop), std::move(progress), limits);
    try {
        ChatResponse response = co_await call;
        response.text = ChatRequest::maskSecretIn(response.text, apiKey);
        response.receivedText = ChatRequest::maskSecretIn(response.receivedText, apiKey);
        co_return response;
    } catch (const Exception &e) {
        throw Exception(ChatRequest::maskSecretIn(e.message(), apiKey));
    } catch (const PlatformError &e) {
        throw PlatformError(ChatRequest::maskSecretIn(e.text(), apiKey));
    } catch (const GatewayCutOff &e) {
        throw GatewayCutOff(ChatRequest::maskSecretIn(e.text(), apiKey));
    }
}

QCoro::Task<ChatResponse> OpenAIChatService::exchange(GenerationSettings settings, QString text, QList<AttachmentPtr> images,
                                                      ImageGenerationOptions options,
                                                      std::shared_ptr<GenerationStop> stop,
                                                      ProgressCallback onProgress, Limits limits)
{
    const ImageGenerationOptions normalized = options.normalized();
    const bool hasReferenceImage = !images.isEmpty();
    const QString prompt = ChatRequest::composePrompt(hasReferenceImage, normalized, text);
    const bool streamAsked = settings.stream;

    const QUrl url(settings.endpoint);
    if (!url.isValid())
        throw PlatformError(url.errorString());

    QNetworkRequest request(url);
    // The key goes only where the settings point: a redirect is answered as
    // the failure it is, never followed with the Authorization header.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Image generation takes as long as it takes; the exchange waits for the
    // service or for the connection to fail.
    request.setTransferTimeout(0);
    // One request per connection leaves HTTP/2 nothing to multiplex; plain
    // HTTP/1.1 is what relays are built and tested for.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setRawHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json"));
    request.setRawHeader(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + settings.apiKey.toUtf8());

    RequestBody body = ChatRequest::requestBody(settings.model, prompt, images, streamAsked);
    images.clear();
    request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    // Without this the network layer copies a sequential body into a buffer
    // of its own, which it can rewind and send again.
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);

    // A client of its own for this exchange; it and its connection go away
    // when the exchange ends.
    QNetworkAccessManager manager;
    manager.setTransferTimeout(0);
    // Every generation may be paid for: the body can be sent once only, so a
    // connection that closes before the reply begins is a failure, never a
    // second request.
    OneShotUpload upload(std::move(body));
    NetworkReply::Pointer reply(manager.post(request, &upload));
    reply->setReadBufferSize(kReadBufferSize);
    QElapsedTimer waited;
    waited.start();
    QMetaObject::Connection stopping;
    if (stop)
        stopping = QObject::connect(stop.get(), &GenerationStop::requested, reply.get(), &QNetworkReply::abort);
    if (stop && stop->isRequested())
        reply->abort();
    NetworkReply::Waiter waiter(reply.get());
    // The body is taken as it arrives, piece by piece: copying a reply of
    // many megabytes at its end would hold up the window for that long. A
    // stream is read event by event as it comes.
    QByteArray replyBody;
    std::unique_ptr<EventStreamReader> stream;
    bool headSeen = false;
    bool fellSilent = false;
    qint64 streamed = 0;
    QString shownProgress;
    for (;;) {
        if (!headSeen && NetworkReply::hasFinalHead(reply.get())) {
            headSeen = true;
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            // A body announced beyond the limit is not read at all.
            bool known = false;
            const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
            if (known && announced > limits.maxReplyBytes)
                throw replyTooLarge(limits.maxReplyBytes);
            if (status >= 200 && status <= 299 && mediaType(reply.get()) == "text/event-stream") {
                stream = std::make_unique<EventStreamReader>();
                waiter.startSilenceLimit(limits.streamSilence);
            }
        }
        if (stream) {
            if (waiter.silenceExpired()) {
                fellSilent = true;
                break;
            }
            bool arrived = false;
            while (!stream->isDone()) {
                const QByteArray piece = reply->read(ReplyInterpretation::kReadPieceSize);
                if (piece.isEmpty())
                    break;
                arrived = true;
                streamed += piece.size();
                if (streamed > limits.maxReplyBytes)
                    throw replyTooLarge(limits.maxReplyBytes);
                stream->feed(piece);
                if (reply->bytesAvailable() > 0)
                    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            }
            if (arrived && !stream->isDone())
                waiter.startSilenceLimit(limits.streamSilence);
            if (onProgress && stream->progressLine() != shownProgress) {
                shownProgress = stream->progressLine();
                onProgress(shownProgress);
            }
            // The relay has said all it will; the connection is not waited on.
            if (stream->isDone())
                break;
        } else {
            while (takeArrived(reply.get(), replyBody, limits.maxReplyBytes))
                co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        }
        if (reply->isFinished() && reply->bytesAvailable() <= 0)
            break;
        co_await waiter.next();
    }
    QObject::disconnect(stopping);

    if (stop && stop->isRequested())
        throw GenerationStopped();
    // A drop after a long wait is told as what it most likely was.
    const bool waitedLong = waited.elapsed() > limits.gatewayWait.count();
    const auto transferFailure = [waitedLong](QNetworkReply::NetworkError error, const QString &text) {
        if (waitedLong && isDroppedConnection(error))
            throw GatewayCutOff(text);
        throw PlatformError(text);
    };
    if (fellSilent) {
        throw PlatformError(QStringLiteral("No data for %1 s; the stream was closed")
                                .arg(QString::number(double(limits.streamSilence.count()) / 1000.0)));
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (stream) {
        const QNetworkReply::NetworkError error = stream->isDone() ? QNetworkReply::NoError : reply->error();
        const QString errorString = reply->errorString();
        reply.reset();
        if (!stream->errorMessage().isEmpty())
            throw Exception(stream->errorMessage());
        if (NetworkReply::isTransferError(error))
            transferFailure(error, errorString);
        stream->finish();
        // A stream cut off before its reply began (a close can look clean
        // when the last chunk was lost).
        if (!stream->sawDone() && stream->hasOnlyProgress())
            transferFailure(QNetworkReply::RemoteHostClosedError,
                            QStringLiteral("The stream ended before the reply came"));
        const int progressLines = stream->sawPicture() ? stream->progressLinesBeforePicture() : 0;
        QCoro::Task<ChatResponse> reading =
            ReplyInterpretation::readReplyInTurns(stream->takeReplyBody(), hasReferenceImage, normalized);
        stream.reset();
        ChatResponse response = co_await reading;
        if (progressLines > 0 && !response.images.isEmpty()) {
            QString shown = EventStreamReader::withoutLeadingProgress(response.text, progressLines);
            if (shown.isEmpty())
                shown = ReplyInterpretation::summaryText(hasReferenceImage, response.images.size());
            if (shown != response.text)
                response.receivedText = std::exchange(response.text, shown);
        }
        co_return response;
    }
    // The channel wanted the body a second time: after a close before any
    // reply byte (no status), or to follow a 307 or 308 redirect (a status,
    // answered like any other below).
    if (reply->error() == QNetworkReply::ContentReSendError && !status.isValid())
        transferFailure(reply->error(),
                        QStringLiteral("Connection closed before the reply began; the request was not sent again"));
    if (NetworkReply::isTransferError(reply->error()) || !status.isValid())
        transferFailure(reply->error(), reply->errorString());
    const int statusCode = status.toInt();
    qCDebug(lcGeneration) << "reply" << statusCode << "from" << url.host();
    const QString reasonPhrase =
        QString::fromUtf8(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray());
    const bool htmlPage = isHtmlPage(mediaType(reply.get()), replyBody);
    // A body cut short can end without an error: its announced length tells.
    bool lengthKnown = false;
    const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&lengthKnown);
    reply.reset();
    if (statusCode >= 200 && statusCode <= 299 && lengthKnown && replyBody.size() < announced)
        transferFailure(QNetworkReply::RemoteHostClosedError,
                        QStringLiteral("Connection closed after %1 of %2 bytes of the reply")
                            .arg(replyBody.size())
                            .arg(announced));

    if (statusCode < 200 || statusCode > 299) {
        // A failed reply whose body is not JSON (a gateway's HTML page, a
        // plain text) is read as an empty object, so that its status line
        // is shown.
        QJsonObject decoded;
        try {
            decoded = ChatRequest::decodeJsonFromResponse(replyBody);
        } catch (const PlatformError &) {
        }
        const Exception failure(ChatRequest::extractErrorMessage(statusCode, reasonPhrase, decoded));
        if (htmlPage || isGatewayStatus(statusCode))
            throw GatewayCutOff(failure.text());
        throw failure;
    }
    // A successful reply that is not JSON fails as such.
    QCoro::Task<ChatResponse> reading =
        ReplyInterpretation::readReplyInTurns(std::move(replyBody), hasReferenceImage, normalized);
    try {
        co_return co_await reading;
    } catch (const PlatformError &e) {
        if (htmlPage)
            throw GatewayCutOff(e.text());
        throw;
    }
}
