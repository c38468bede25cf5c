/*
 * Asks a relay for its models with a single GET and turns the answer into a list for picking.
 * fetch drives the rest: modelsUrlFor gives the address, the reply is gathered under two time
 * limits and a size limit, then idsOf pulls the ids out and ordered sorts them. The checks on the
 * reply run from the outside in (time, size, transfer, status, JSON, list), so the error names the
 * outermost thing that went wrong.
 */
#include "model_list.h"

#include "text_trim.h"

#include "chat_request.h"
#include "chat_service.h"
#include "endpoint_trust.h"
#include "env_config.h"
#include "errors.h"
#include "network_reply.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSet>
#include <QUrl>

#include <algorithm>

namespace {

const QString kFailurePrefix = QStringLiteral("获取模型列表失败：");
const QString kCompletionsPath = QStringLiteral("/chat/completions");

// A list of models is a few kilobytes; a relay that sends more is not
// answering this question.
constexpr qint64 kMaxReplyBytes = 8LL * 1024 * 1024;

} // namespace

// Swaps the last part of the completed generation address: ".../v1/chat/completions" becomes
// ".../v1/models". An address with another ending is kept whole and gets "/models" added.
QString ModelList::modelsUrlFor(const std::optional<QString> &baseUrl)
{
    QString endpoint = ChatRequest::endpointFor(baseUrl, OpenAIChatService::defaultEndpoint);
    if (endpoint.endsWith(kCompletionsPath))
        endpoint.chop(kCompletionsPath.size());
    return endpoint + QStringLiteral("/models");
}

// A mark counts anywhere inside the id, so "my-FLUX-dev" is an image model.
bool ModelList::isImageModel(const QString &id)
{
    static const QStringList marks = {QStringLiteral("image"),  QStringLiteral("dall-e"),
                                      QStringLiteral("flux"),   QStringLiteral("imagen"),
                                      QStringLiteral("seedream"), QStringLiteral("midjourney")};
    return std::any_of(marks.cbegin(), marks.cend(),
                       [&id](const QString &mark) { return id.contains(mark, Qt::CaseInsensitive); });
}

QStringList ModelList::ordered(const QStringList &ids)
{
    QStringList images;
    QStringList others;
    QSet<QString> seen;
    for (const QString &id : ids) {
        // Repeats are compared with case, so "Flux" and "flux" both stay.
        if (id.isEmpty() || seen.contains(id))
            continue;
        seen.insert(id);
        (isImageModel(id) ? images : others).append(id);
    }
    // Ids that differ only in case fall back to the exact comparison, which keeps the result
    // independent of the input order: "B", "a", "A" sort as "A", "a", "B".
    const auto byName = [](const QString &a, const QString &b) {
        const int order = a.compare(b, Qt::CaseInsensitive);
        return order != 0 ? order < 0 : a < b;
    };
    std::sort(images.begin(), images.end(), byName);
    std::sort(others.begin(), others.end(), byName);
    return images + others;
}

QStringList ModelList::idsOf(const QJsonObject &decoded)
{
    const QJsonValue data = decoded.value(QLatin1String("data"));
    if (!data.isArray()) {
        // Some relays answer a refusal with status 200.
        if (decoded.value(QLatin1String("error")).isObject() || decoded.contains(QLatin1String("message")))
            throw Exception(ChatRequest::extractErrorMessage(200, QString(), decoded, kFailurePrefix));
        throw Exception(kFailurePrefix + QStringLiteral("接口返回的不是模型列表。"));
    }
    QStringList ids;
    for (const QJsonValue &item : data.toArray()) {
        // An item that is neither a string nor an object with a string "id" yields an empty id and
        // is dropped below, without failing the whole list.
        const QString id = item.isString() ? item.toString() : item.toObject().value(QLatin1String("id")).toString();
        if (!Text::trimmed(id).isEmpty())
            ids.append(Text::trimmed(id));
    }
    return ids;
}

// The parameters are taken by value because the coroutine outlives the call expression: references
// could dangle after the first co_await.
QCoro::Task<QStringList> ModelList::fetch(QString baseUrl, QString apiKey, ModelListSettings settings)
{
    const QUrl url(modelsUrlFor(baseUrl));
    if (!url.isValid() || url.host().isEmpty())
        throw PlatformError(QStringLiteral("接口地址无效：") + url.toString());
    // The key goes to an address another .env file chose only after a yes,
    // as for a generation (the dialog and qyv-cli ask before they call).
    if (!apiKey.isEmpty()) {
        if (const std::optional<EndpointTrust::Question> question = EndpointTrust::pendingFor(baseUrl))
            throw Exception(EndpointTrust::questionText(*question));
    }

    QNetworkRequest request(url);
    // A redirect therefore arrives as an ordinary 3xx reply and ends in the status check below as
    // a failure.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setRawHeader(QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json"));
    if (!apiKey.isEmpty())
        request.setRawHeader(QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + apiKey.toUtf8());

    // Declared before the reply so that it is destroyed after it.
    QNetworkAccessManager manager;
    NetworkReply::Pointer reply(manager.get(request));
    NetworkReply::Waiter waiter(reply.get());
    waiter.startHeadLimit(settings.headLimit);
    waiter.startLimit(settings.overallLimit);
    QByteArray body;
    bool tooLarge = false;
    // Each wake-up drains what has arrived, so the size limit acts during the transfer and not
    // after it.
    while (!reply->isFinished() && !waiter.limitExpired() && !waiter.headLimitExpired()) {
        co_await waiter.next();
        body += reply->readAll();
        if (body.size() > kMaxReplyBytes) {
            tooLarge = true;
            break;
        }
    }
    if (waiter.limitExpired() || waiter.headLimitExpired()) {
        // Rounded up to whole seconds: 20000 ms shows as 20, 1500 ms as 2.
        const qint64 limitMs = (waiter.headLimitExpired() ? settings.headLimit : settings.overallLimit).count();
        throw PlatformError(kFailurePrefix + QStringLiteral("接口在 %1 秒内没有回应。").arg((limitMs + 999) / 1000));
    }
    if (tooLarge)
        throw Exception(kFailurePrefix + QStringLiteral("接口返回的不是模型列表。"));
    // Picks up what the loop did not read, which is everything if the reply had finished before
    // the first wait.
    body += reply->readAll();

    // Without a status no HTTP answer came at all. The error string may quote the request, so the
    // key is masked in it.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (NetworkReply::isTransferError(reply->error()) || !status.isValid())
        throw PlatformError(ChatRequest::maskSecretIn(kFailurePrefix + reply->errorString(), apiKey));
    const int statusCode = status.toInt();
    const QString reasonPhrase =
        QString::fromUtf8(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray());
    reply.reset();

    QJsonObject decoded;
    bool isJson = true;
    try {
        decoded = ChatRequest::decodeJsonFromResponse(body);
    } catch (const PlatformError &) {
        isJson = false;
    }
    // Checked before isJson, so that an HTML error page is reported by its status and not as a
    // wrong address.
    if (statusCode < 200 || statusCode > 299) {
        // A gateway's HTML page is read as an empty object: its status line
        // says what happened.
        throw Exception(ChatRequest::maskSecretIn(
            ChatRequest::extractErrorMessage(statusCode, reasonPhrase, decoded, kFailurePrefix), apiKey));
    }
    if (!isJson)
        throw Exception(kFailurePrefix + QStringLiteral("接口返回的不是 JSON（可能是网页），请检查接口地址。"));
    co_return ordered(idsOf(decoded));
}
