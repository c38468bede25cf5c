/*
 * Turns settings, prompt and reference images into the address and JSON body of a request, and
 * reply bytes into a JSON object or an error text. The body is assembled by hand as JSON text with
 * the images' Base64 set between its pieces, so that requestBody need not encode them itself. On
 * the way back, decodeJsonFromResponse makes an object of whatever JSON value came, and
 * extractErrorMessage looks in that object for the service's own words. The functions keep no
 * state between calls beyond constant texts.
 */
#include "chat_request.h"
#include "text_trim.h"

#include "env_config.h"
#include "errors.h"
#include "json_writer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace ChatRequest {

namespace {

const QString kErrorPrefix = QStringLiteral("图片生成请求失败：");

// A missing key reads as undefined, so it counts the same as an explicit null; an empty string
// does count as present.
bool isPresent(const QJsonValue &value)
{
    return !value.isUndefined() && !value.isNull();
}

[[noreturn]] void throwParseError(const QJsonParseError &error, qsizetype offset)
{
    throw PlatformError(QStringLiteral("JSON parse error: %1 (at offset %2)")
                            .arg(error.errorString())
                            .arg(qMax<qsizetype>(0, offset)));
}

// QJsonDocument reads only objects and arrays at the top; any other value is
// read as the single element of an array around it.
QJsonValue parseJson(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    QJsonParseError error;
    if (text.startsWith(u'{') || text.startsWith(u'[')) {
        const QJsonDocument document = QJsonDocument::fromJson(utf8, &error);
        if (error.error != QJsonParseError::NoError)
            throwParseError(error, error.offset);
        return document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
    }
    // The added '[' shifts every position by one byte, hence the offset less 1 in the error below.
    const QJsonDocument document = QJsonDocument::fromJson('[' + utf8 + ']', &error);
    if (error.error != QJsonParseError::NoError)
        throwParseError(error, error.offset - 1);
    const QJsonArray wrapper = document.array();
    if (wrapper.size() != 1) {
        // "1,2" reads as two elements once wrapped; as a document it is text
        // left over after the first value.
        error.error = QJsonParseError::GarbageAtEnd;
        throwParseError(error, utf8.indexOf(','));
    }
    return wrapper.first();
}

} // namespace

QString endpointFor(const std::optional<QString> &baseUrl, const QString &defaultEndpoint)
{
    QString base = baseUrl ? Text::trimmed(*baseUrl) : QString();
    if (base.isEmpty())
        return defaultEndpoint;
    // Slashes go first so that the endings below can match: ".../v1//" becomes ".../v1" and gains
    // only "/chat/completions".
    while (base.endsWith(u'/'))
        base.chop(1);
    if (base.endsWith(QLatin1StringView("/chat/completions")))
        return base;
    if (base.endsWith(QLatin1StringView("/v1")))
        return base + QStringLiteral("/chat/completions");
    return base + QStringLiteral("/v1/chat/completions");
}

QString composePrompt(bool hasReferenceImage, const ImageGenerationOptions &options, const QString &text)
{
    // The stock sentence replaces only the user's words; the aspect-ratio line follows in either
    // case.
    QString prompt = Text::trimmed(text);
    if (prompt.isEmpty())
        prompt = hasReferenceImage ? QStringLiteral("请基于输入图片生成新的画面。") : QStringLiteral("请生成一张图片。");
    return prompt + QStringLiteral("\n\n生成要求：尺寸比例 ") + options.aspectRatio() + QStringLiteral("。");
}

const QString &tooManyReferencesMessage()
{
    static const QString text = QStringLiteral("最多 %1 张参考图").arg(kMaxReferenceImages);
    return text;
}

const QString &referencesTooLargeMessage()
{
    static const QString text = QStringLiteral("参考图总大小超过 %1 MB").arg(kMaxReferenceBytes / (1024 * 1024));
    return text;
}

// The count is checked before the sizes, and reaching a limit exactly is allowed: with the
// defaults 16 images pass and 17 do not. A null entry counts as an image but adds no bytes.
QString referenceLimitMessage(const QList<AttachmentPtr> &images, const ReferenceLimits &limits)
{
    if (images.size() > limits.maxImages)
        return tooManyReferencesMessage();
    qint64 total = 0;
    for (const AttachmentPtr &image : images)
        total += image ? image->bytes.size() : 0;
    if (total > limits.maxBytes)
        return referencesTooLargeMessage();
    return {};
}

RequestBody requestBody(const QString &model, const QString &prompt, const QList<AttachmentPtr> &images, bool stream)
{
    // Both tails begin by closing the user message and the messages array, so the content must be
    // complete before one is added.
    const QByteArrayView tail = stream ? QByteArrayView("}],\"temperature\":0.8,\"stream\":true}")
                                       : QByteArrayView("}],\"temperature\":0.8}");
    QByteArray text;
    text += "{\"model\":";
    JsonWriter::appendString(text, model);
    text += ",\"messages\":[{\"role\":\"user\",\"content\":";
    RequestBody body;
    if (images.isEmpty()) {
        JsonWriter::appendString(text, prompt);
        text += tail;
        body.append(text);
        return body;
    }
    text += "[{\"type\":\"text\",\"text\":";
    JsonWriter::appendString(text, prompt);
    text += '}';
    // text gathers JSON up to the next image and must be handed to body before that image's
    // Base64, since the pieces are read in the order they were appended. The closing "\"}}" stays
    // in text and goes out with what follows: two images give text, Base64, text, Base64, text.
    for (const AttachmentPtr &image : images) {
        text += ",{\"type\":\"image_url\",\"image_url\":{\"url\":\"";
        JsonWriter::appendStringContent(text, QStringLiteral("data:") + image->mimeType + QStringLiteral(";base64,"));
        body.append(text);
        text.clear();
        body.appendBase64(image->bytes);
        text += "\"}}";
    }
    text += ']';
    text += tail;
    body.append(text);
    return body;
}

QByteArray buildBody(const QString &model, const QString &prompt, const QList<AttachmentPtr> &images, bool stream)
{
    return requestBody(model, prompt, images, stream).toByteArray();
}

QJsonObject decodeJsonFromResponse(const QByteArray &body)
{
    const QString text = Text::trimmed(QString::fromUtf8(body));
    // Empty text must leave here: parseJson would wrap it as "[]", find no element and throw.
    if (text.isEmpty())
        return {};
    const QJsonValue value = parseJson(text);
    if (value.isObject())
        return value.toObject();
    // A bare 42 becomes {"data":42}, and an array is likewise kept whole under "data".
    return QJsonObject{{QStringLiteral("data"), value}};
}

QString extractErrorMessage(int status, const QString &reasonPhrase, const QJsonObject &decoded,
                            const QString &givenPrefix)
{
    const QString &prefix = givenPrefix.isEmpty() ? kErrorPrefix : givenPrefix;
    const QJsonValue error = decoded.value(QLatin1StringView("error"));
    // An "error" that is not an object, or whose "message" is missing or null, falls through to
    // the top-level "message": {"error":{"message":null},"message":"quota"} reports "quota".
    if (error.isObject()) {
        const QJsonValue message = error.toObject().value(QLatin1StringView("message"));
        if (isPresent(message))
            return prefix + JsonWriter::text(message);
    }
    const QJsonValue message = decoded.value(QLatin1StringView("message"));
    if (isPresent(message))
        return prefix + JsonWriter::text(message);
    // Trimming removes the space left at the end when the reason phrase is empty, as in "HTTP 502
    // ".
    return Text::trimmed(prefix + QStringLiteral("HTTP ") + QString::number(status) + u' ' + reasonPhrase);
}

// Works on its own copy of text. OpenAIChatService::sendMessage passes progress lines, response
// texts and error texts through here before they reach its caller.
QString maskSecretIn(QString text, const QString &secret)
{
    // A short key ("test", "123" on local relays) also occurs inside
    // ordinary words; replacing it there would garble the text and tell
    // little about the key anyway.
    if (secret.size() >= kMinMaskedSecretLength)
        text.replace(secret, EnvConfig::maskSecret(secret));
    return text;
}

} // namespace ChatRequest
