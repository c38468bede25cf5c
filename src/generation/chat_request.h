#pragma once

#include "models.h"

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

// The compact JSON body, keys in the order the service documents:
// {"model":…,"messages":[{"role":"user","content":…}],"temperature":0.8}.
// The content is the prompt, or with an image a text part and an image part
// whose address is a Base64 data URL. The Base64 text is written straight
// into the body, which is allocated once.
QByteArray buildBody(const QString &model, const QString &prompt, const ChatImageAttachment *image);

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
