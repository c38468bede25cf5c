#include "chat_service.h"

#include "chat_request.h"
#include "env_config.h"
#include "errors.h"
#include "logging.h"
#include "network_reply.h"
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

QCoro::Task<ChatResponse> OpenAIChatService::sendMessage(const QString &text,
                                                         std::shared_ptr<const ChatImageAttachment> image,
                                                         const ImageGenerationOptions &options)
{
    // Everything the caller passed by reference is copied before the first
    // suspension.
    const QString apiKey = EnvConfig::getRequired();
    if (apiKey.isEmpty() || apiKey == kPlaceholderKey)
        throw Exception(QStringLiteral("请在环境变量或 .env 文件中填写可用的 API Key。"));
    // The call is made before it is awaited: g++ 12 can destroy temporaries
    // built inside a co_await expression twice.
    QCoro::Task<ChatResponse> call = exchange(apiKey, text, std::move(image), options);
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
                                                      ImageGenerationOptions options)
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

    // A client of its own for this exchange; it and its connection go away
    // when the exchange ends.
    QNetworkAccessManager manager;
    manager.setTransferTimeout(0);
    NetworkReply::Pointer reply(manager.post(request, body));
    body = QByteArray(); // the reply holds the only reference now
    NetworkReply::Waiter waiter(reply.get());
    while (!reply->isFinished())
        co_await waiter.next();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (NetworkReply::isTransferError(reply->error()) || !status.isValid())
        throw PlatformError(reply->errorString());
    const int statusCode = status.toInt();
    qCDebug(lcGeneration) << "reply" << statusCode << "from" << url.host();
    const QString reasonPhrase =
        QString::fromUtf8(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray());
    const QByteArray replyBody = reply->readAll();
    reply.reset();

    // Decoded before the status is looked at: a body that is not JSON fails
    // as such, whatever the status.
    const QJsonObject decoded = ChatRequest::decodeJsonFromResponse(replyBody);
    if (statusCode < 200 || statusCode > 299)
        throw Exception(ChatRequest::extractErrorMessage(statusCode, reasonPhrase, decoded));

    const std::optional<QJsonValue> content = ReplyInterpretation::extractResponseContent(decoded);
    if (!content)
        throw Exception(QStringLiteral("无法解析 PackyAPI 响应。"));
    co_return ReplyInterpretation::parseResponseContent(*content, hasReferenceImage, normalized);
}
