#pragma once

#include "records.h"
#include "request_body.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

// The pieces of one chat-completions exchange that involve no network: the
// address, the prompt and the body of the request, and the decoding of the
// reply and of its error message.
namespace ChatRequest {

// The request address for an OPENAI_BASE_URL setting: the default when the
// setting is absent or blank; otherwise the setting without trailing "/",
// completed to ".../v1/chat/completions" unless it already ends in
// "/chat/completions" (or in "/v1", which only needs "/chat/completions").
QString endpointFor(const std::optional<QString> &baseUrl, const QString &defaultEndpoint);

// The user's text (or a stock request when it is blank) followed by the
// aspect-ratio line.
QString composePrompt(bool hasReferenceImage, const ImageGenerationOptions &options, const QString &text);

// How many reference images one request may carry, and how many bytes they
// may hold in all.
inline constexpr qsizetype kMaxReferenceImages = 16;
inline constexpr qint64 kMaxReferenceBytes = 50LL * 1024 * 1024;

struct ReferenceLimits
{
    qsizetype maxImages = kMaxReferenceImages;
    qint64 maxBytes = kMaxReferenceBytes;
};

// Why these reference images may not be sent ("最多 16 张参考图",
// "参考图总大小超过 50 MB"), or an empty text when they may.
QString referenceLimitMessage(const QList<AttachmentPtr> &images, const ReferenceLimits &limits = {});
const QString &tooManyReferencesMessage();
const QString &referencesTooLargeMessage();

// The compact JSON body, keys in the order the service documents:
// {"model":…,"messages":[{"role":"user","content":…}],"temperature":0.8}.
// The content is the prompt, or with reference images a text part followed
// by one image part per image, in order, each address a Base64 data URL.
// With stream, "stream":true follows "temperature"; without it the body has
// no "stream" key. requestBody holds the images' Base64 as pieces that are
// encoded only where the body is read; buildBody is the same body in one
// array.
RequestBody requestBody(const QString &model, const QString &prompt, const QList<AttachmentPtr> &images,
                        bool stream = false);
QByteArray buildBody(const QString &model, const QString &prompt, const QList<AttachmentPtr> &images,
                     bool stream = false);

// The reply body as a JSON object: decoded as UTF-8 with replacement
// characters, trimmed; empty gives {}, a value other than an object is put
// under "data". Throws PlatformError with the JSON reader's text when the
// body is not JSON.
QJsonObject decodeJsonFromResponse(const QByteArray &body);

// The message of a failed reply: the "message" of an "error" object, else a
// top-level "message", else the status line; after the prefix, which is the
// generation's "图片生成请求失败：" unless another is given.
QString extractErrorMessage(int status, const QString &reasonPhrase, const QJsonObject &decoded,
                            const QString &prefix = {});

// Keys shorter than this are left in texts as they are.
inline constexpr qsizetype kMinMaskedSecretLength = 8;

// The text with every occurrence of the secret replaced by its masked form;
// a secret shorter than kMinMaskedSecretLength is not looked for.
QString maskSecretIn(QString text, const QString &secret);

} // namespace ChatRequest
