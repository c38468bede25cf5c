#include "chat_service.h"

#include "chat_request.h"
#include "env_config.h"
#include "errors.h"
#include "logging.h"
#include "network_reply.h"
#include "one_shot_upload.h"
#include "reply_interpretation.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace {

const QString kBaseUrlKey = QStringLiteral("OPENAI_BASE_URL");
const QString kModelKey = QStringLiteral("OPENAI_IMAGE_MODEL");
const QString kPlaceholderKey = QStringLiteral("<YOUR_OPENAI_API_KEY>");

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

QCoro::Task<ChatResponse> OpenAIChatService::sendMessage(const QString &text,
                                                         std::shared_ptr<const ChatImageAttachment> image,
                                                         const ImageGenerationOptions &options,
                                                         std::shared_ptr<GenerationStop> stop)
{
    // Everything the caller passed by reference is copied before the first
    // suspension.
    const QString apiKey = EnvConfig::getRequired();
    if (apiKey.isEmpty() || apiKey == kPlaceholderKey)
        throw Exception(QStringLiteral("请在环境变量或 .env 文件中填写可用的 API Key。"));
    // The call is made before it is awaited: g++ 12 can destroy temporaries
    // built inside a co_await expression twice.
    QCoro::Task<ChatResponse> call = exchange(apiKey, text, std::move(image), options, std::move(stop));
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

QCoro::Task<ChatResponse> OpenAIChatService::exchange(QString apiKey, QString text,
                                                      std::shared_ptr<const ChatImageAttachment> image,
                                                      ImageGenerationOptions options,
                                                      std::shared_ptr<GenerationStop> stop)
{
    const ImageGenerationOptions normalized = options.normalized();
    const bool hasReferenceImage = image != nullptr;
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

    QByteArray body = ChatRequest::buildBody(model(), prompt, image.get());
    image.reset();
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
    while (!reply->isFinished())
        co_await waiter.next();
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
    QByteArray replyBody = reply->readAll();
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
    co_return ReplyInterpretation::readReply(std::move(replyBody), hasReferenceImage, normalized);
}
