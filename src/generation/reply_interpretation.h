#pragma once

#include "image_lifter.h"
#include "records.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

// Turns the decoded reply of a successful generation request into the text
// and images to show. One set of rules accepts every shape the services
// behind the relay answer in: a string with Markdown image links or bare
// image addresses, an array of typed content parts, a single object, or an
// images-style "data" array. Unknown shapes are skipped piece by piece, never
// reported; an address is taken once, however often it appears.
namespace ReplyInterpretation {

// At most this many pictures are taken from one reply, in the order found;
// the text then tells how many more there were ("另有 N 张图片未显示"). A
// hostile or broken reply with thousands of links would otherwise build
// thousands of picture views and fetches.
inline constexpr qsizetype kMaxImagesPerReply = 64;

// The whole reading of a decoded reply: the content found by
// extractResponseContent walked by parseResponseContent's rules; then, only
// while no picture has been found, each in turn: the first message's
// "images", "data" entries with "b64_json", "output" items (image generation
// calls and message content), and "candidates[].content.parts". Data
// addresses become pictures only when their bytes are a recognised image.
// Throws Exception "无法解析 PackyAPI 响应。" when the reply has none of these
// places, and the failure of parseResponseContent when nothing is found.
//
// lifted holds the pictures DataImageUrl::liftImages took out of the body
// before it was parsed; references to them stand for their data.
ChatResponse interpretReply(const QJsonObject &reply, bool hasReferenceImage, const ImageGenerationOptions &options,
                            const DataImageUrl::LiftedBody *lifted = nullptr, const QString &liftKey = {});

// The whole reading of a successful reply body: large pictures lifted out,
// the rest decoded as JSON (ChatRequest::decodeJsonFromResponse, whose
// failure passes through), then interpretReply.
ChatResponse readReply(QByteArray body, bool hasReferenceImage, const ImageGenerationOptions &options);

// How much of a body readReplyInTurns works through in one turn.
inline constexpr qsizetype kReadPieceSize = 1024 * 1024;

// readReply with the pictures lifted out a piece per turn of the event loop,
// so that a reply of many megabytes never stops the window from drawing.
QCoro::Task<ChatResponse> readReplyInTurns(QByteArray body, bool hasReferenceImage, ImageGenerationOptions options,
                                           qsizetype pieceSize = kReadPieceSize);

// The content of the first choice's message, else "data", else nothing.
std::optional<QJsonValue> extractResponseContent(const QJsonObject &reply);

// The response for a content value. Throws Exception when the content holds
// neither an image nor any text.
ChatResponse parseResponseContent(const QJsonValue &content, bool hasReferenceImage,
                                  const ImageGenerationOptions &options);

// The text of a reply that brought pictures and no text of its own:
// "已完成图片生成，共 <count> 张。" (with a reference image "已完成参考图生成…").
QString summaryText(bool hasReferenceImage, qsizetype count);

// The image addresses in a text: Markdown image links first, then bare
// addresses; an address found by both passes appears twice.
QStringList extractImageUrls(const QString &text);
// The text with every Markdown image link removed.
QString stripImageMarkdown(const QString &text);
// The first usable address under "url", "image_url", "imageUrl",
// "output_url" or "outputUrl".
std::optional<QString> readImageUrlFromMap(const QJsonObject &map);
// "image/jpeg", "image/webp", "image/gif" or "image/png", by what the address
// contains anywhere.
QString resolveMimeTypeFromUrl(const QString &url);
// The address's last path segment, or a name made from the ratio and the
// time: packy_<W>x<H>_<milliseconds>.png.
QString resolveFileNameFromUrl(const QString &url, const ImageGenerationOptions &options);

} // namespace ReplyInterpretation
