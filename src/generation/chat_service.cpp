#include "chat_service.h"

#include "chat_request.h"
#include "env_config.h"
#include "errors.h"
#include "logging.h"
#include "network_reply.h"
#include "one_shot_upload.h"
#include "relay_profiles.h"
#include "reply_interpretation.h"

#include <QCoroTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <algorithm>
#include <chrono>

namespace {

const QString kBaseUrlKey = QStringLiteral("OPENAI_BASE_URL");
const QString kModelKey = QStringLiteral("OPENAI_IMAGE_MODEL");
const QString kPlaceholderKey = QStringLiteral("<YOUR_OPENAI_API_KEY>");

// Room for a whole reply is made once its length is announced, up to this.
constexpr qint64 kMaxReservedBody = 512LL * 1024 * 1024;

// Moves what has arrived of the reply's body, up to one piece, to the end of
// body, reading straight into it. True when more is waiting.
bool takeArrived(QNetworkReply *reply, QByteArray &body)
{
    const qint64 waiting = reply->bytesAvailable();
    if (waiting <= 0)
        return false;
    const qint64 available = std::min<qint64>(waiting, ReplyInterpretation::kReadPieceSize);
    if (body.isEmpty()) {
        bool known = false;
        const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && announced > available)
            body.reserve(qsizetype(std::min(announced, kMaxReservedBody)));
    }
    const qsizetype at = body.size();
    body.resize(at + qsizetype(available));
    const qint64 read = reply->read(body.data() + at, available);
    body.resize(at + qsizetype(std::max<qint64>(read, 0)));
    return read > 0 && read < waiting;
}

} // namespace

const QString OpenAIChatService::defaultEndpoint = QStringLiteral("https://www.packyapi.com/v1/chat/completions");
const QString OpenAIChatService::defaultModel = QStringLiteral("gpt-image-2");

QString OpenAIChatService::apiUrl()
{
    return ChatRequest::endpointFor(EnvConfig::get(kBaseUrlKey), defaultEndpoint);
}

QString OpenAIChatService::model()
{
    const QString model = EnvConfig::trimmed(EnvConfig::get(kModelKey).value_or(QString()));
    return model.isEmpty() ? defaultModel : model;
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
                                                         std::shared_ptr<GenerationStop> stop)
{
    // Everything the caller passed by reference is copied before the first
    // suspension.
    const QString description = text;
    const ImageGenerationOptions chosenOptions = options;
    // A profile chosen a moment ago may still be reading its key from the
    // credential store.
    QCoro::Task<> settling = RelayProfiles::instance().settled();
    co_await settling;
    const QString apiKey = EnvConfig::getRequired();
    if (apiKey.isEmpty() || apiKey == kPlaceholderKey)
        throw Exception(QStringLiteral("请在环境变量或 .env 文件中填写可用的 API Key。"));
    if (const QString refused = ChatRequest::referenceLimitMessage(images); !refused.isEmpty())
        throw Exception(refused);
    // The call is made before it is awaited: g++ 12 can destroy temporaries
    // built inside a co_await expression twice.
    QCoro::Task<ChatResponse> call = exchange(apiKey, description, std::move(images), chosenOptions, std::move(stop));
    try {
        ChatResponse response = co_await call;
        response.text = ChatRequest::maskSecretIn(response.text, apiKey);
        co_return response;
    } catch (const Exception &e) {
        throw Exception(ChatRequest::maskSecretIn(e.message(), apiKey));
    } catch (const PlatformError &e) {
        throw PlatformError(ChatRequest::maskSecretIn(e.text(), apiKey));
    }
}

QCoro::Task<ChatResponse> OpenAIChatService::exchange(QString apiKey, QString text, QList<AttachmentPtr> images,
                                                      ImageGenerationOptions options,
                                                      std::shared_ptr<GenerationStop> stop)
{
    const ImageGenerationOptions normalized = options.normalized();
    const bool hasReferenceImage = !images.isEmpty();
    const QString prompt = ChatRequest::composePrompt(hasReferenceImage, normalized, text);

    const QUrl url(apiUrl());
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
    request.setRawHeader(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + apiKey.toUtf8());

    QByteArray body = ChatRequest::buildBody(model(), prompt, images);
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
    QMetaObject::Connection stopping;
    if (stop)
        stopping = QObject::connect(stop.get(), &GenerationStop::requested, reply.get(), &QNetworkReply::abort);
    if (stop && stop->isRequested())
        reply->abort();
    NetworkReply::Waiter waiter(reply.get());
    // The body is taken as it arrives, piece by piece: copying a reply of
    // many megabytes at its end would hold up the window for that long.
    QByteArray replyBody;
    while (!reply->isFinished()) {
        co_await waiter.next();
        while (takeArrived(reply.get(), replyBody))
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    }
    while (takeArrived(reply.get(), replyBody))
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    QObject::disconnect(stopping);

    if (stop && stop->isRequested())
        throw GenerationStopped();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // The channel wanted the body a second time: after a close before any
    // reply byte (no status), or to follow a 307 or 308 redirect (a status,
    // answered like any other below).
    if (reply->error() == QNetworkReply::ContentReSendError && !status.isValid())
        throw PlatformError(QStringLiteral("Connection closed before the reply began; the request was not sent again"));
    if (NetworkReply::isTransferError(reply->error()) || !status.isValid())
        throw PlatformError(reply->errorString());
    const int statusCode = status.toInt();
    qCDebug(lcGeneration) << "reply" << statusCode << "from" << url.host();
    const QString reasonPhrase =
        QString::fromUtf8(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray());
    reply.reset();

    if (statusCode < 200 || statusCode > 299) {
        // A failed reply whose body is not JSON (a gateway's HTML page, a
        // plain text) is read as an empty object, so that its status line
        // is shown.
        QJsonObject decoded;
        try {
            decoded = ChatRequest::decodeJsonFromResponse(replyBody);
        } catch (const PlatformError &) {
        }
        throw Exception(ChatRequest::extractErrorMessage(statusCode, reasonPhrase, decoded));
    }
    // A successful reply that is not JSON fails as such.
    QCoro::Task<ChatResponse> reading =
        ReplyInterpretation::readReplyInTurns(std::move(replyBody), hasReferenceImage, normalized);
    co_return co_await reading;
}
