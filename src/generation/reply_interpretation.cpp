/*
 * Turns the body of an API reply into a ChatResponse, whichever of several JSON layouts it uses.
 * readReply and readReplyInTurns lift the pictures out of the raw bytes, decode the smaller JSON
 * that remains and pass both to interpretReply, which walks the known places in a fixed order and
 * feeds one Collector. The key made for a reply has to be the same for lifting and for
 * interpreting, or the references cannot be resolved. The address helpers at the end are also used
 * by the Collector to name and type the images it finds.
 */
#include "reply_interpretation.h"

#include "chat_request.h"
#include "data_image_text.h"
#include "data_image_url.h"
#include "env_config.h"
#include "errors.h"
#include "image_lifter.h"
#include "image_link_patterns.h"
#include "json_writer.h"
#include "reply_collector.h"
#include "text_trim.h"

#include <QCoroTimer>
#include <QDateTime>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <memory>

namespace ReplyInterpretation {

namespace {

// Lower-cases ASCII capitals only. Full Unicode lower-casing maps no other
// character to the ASCII letters of the extensions looked for (U+0130 becomes
// "i" plus a combining dot), so the search gives the same answer; Qt's
// caseless comparison would fold more than that.
QString asciiLower(const QString &text)
{
    // The distance between the cases is 32, so "P" (80) becomes "p" (112); the loop changes this
    // copy and leaves the caller's text alone.
    QString lower = text;
    for (QChar &c : lower) {
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + (u'a' - u'A'));
    }
    return lower;
}

} // namespace

// Takes the first choice's message content and falls back to "data" when any step on the way is
// missing or of the wrong type. Later choices are not looked at. An empty string is still present,
// so it is returned and "data" is not.
std::optional<QJsonValue> extractResponseContent(const QJsonObject &reply)
{
    const QJsonValue choices = reply.value(QLatin1StringView("choices"));
    if (choices.isArray()) {
        const QJsonArray list = choices.toArray();
        if (!list.isEmpty() && list.first().isObject()) {
            const QJsonValue message = list.first().toObject().value(QLatin1StringView("message"));
            if (message.isObject()) {
                const QJsonValue content = message.toObject().value(QLatin1StringView("content"));
                if (isPresent(content))
                    return content;
            }
        }
    }
    const QJsonValue data = reply.value(QLatin1StringView("data"));
    if (isPresent(data))
        return data;
    return std::nullopt;
}

namespace {

void walkContent(Collector &collector, const QJsonValue &content)
{
    switch (content.type()) {
    case QJsonValue::String:
        collector.addText(content.toString());
        break;
    case QJsonValue::Array:
        // Elements that are not objects, such as bare strings in the array, are passed over.
        for (const QJsonValue &element : content.toArray()) {
            if (element.isObject())
                collector.addPart(element.toObject());
        }
        break;
    case QJsonValue::Object:
        collector.addObject(content.toObject());
        break;
    case QJsonValue::Double:
    // A bare number or boolean is shown as its text, so a content of 42 becomes the text part
    // "42".
    case QJsonValue::Bool: {
        const QString text = Text::trimmed(JsonWriter::text(content));
        if (!text.isEmpty())
            collector.addText(text);
        break;
    }
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
}

// A missing key or a value of another type gives an empty array, so callers can loop over the
// result without checking.
QJsonArray arrayAt(const QJsonObject &object, QLatin1StringView key)
{
    return object.value(key).toArray();
}

// The first choice's message, when there is one.
QJsonObject firstMessage(const QJsonObject &reply)
{
    const QJsonArray choices = arrayAt(reply, QLatin1StringView("choices"));
    if (choices.isEmpty())
        return {};
    // Each conversion yields an empty object when the type does not fit, so a malformed choice
    // reads as a message without fields.
    return choices.first().toObject().value(QLatin1StringView("message")).toObject();
}

// "message.images": strings, or objects with "image_url" (a string or
// {"url"}) or "url".
void readMessageImages(Collector &collector, const QJsonArray &images)
{
    for (const QJsonValue &element : images) {
        if (element.isString()) {
            collector.addImageUrl(element.toString());
            continue;
        }
        // An element that is no object becomes an empty one and matches none of the branches.
        // "image_url" is preferred, and "url" is read only when it gives no string.
        const QJsonObject object = element.toObject();
        const QJsonValue imageUrl = object.value(QLatin1StringView("image_url"));
        if (imageUrl.isString())
            collector.addImageUrl(imageUrl.toString());
        else if (imageUrl.isObject() && imageUrl.toObject().value(QLatin1StringView("url")).isString())
            collector.addImageUrl(imageUrl.toObject().value(QLatin1StringView("url")).toString());
        else if (object.value(QLatin1StringView("url")).isString())
            collector.addImageUrl(object.value(QLatin1StringView("url")).toString());
    }
}

// Images-style "data" entries that carry their bytes as "b64_json".
void readBase64Data(Collector &collector, const QJsonArray &data)
{
    // Entries without "b64_json" yield Undefined, which addBase64Image ignores.
    for (const QJsonValue &element : data)
        collector.addBase64Image(element.toObject().value(QLatin1StringView("b64_json")));
}

// Responses-style "output": image generation calls with a Base64 "result",
// and messages whose "content" parts are read like a content array.
void readOutput(Collector &collector, const QJsonArray &output)
{
    // Every item is read even after one has given a picture, so several generation calls in one
    // reply all count.
    for (const QJsonValue &element : output) {
        const QJsonObject item = element.toObject();
        const QString type = item.value(QLatin1StringView("type")).toString();
        if (type == QLatin1StringView("image_generation_call")) {
            collector.addBase64Image(item.value(QLatin1StringView("result")));
            continue;
        }
        // Any other item is judged by its content alone, whatever its type says. Objects and
        // numbers are left out here, although walkContent could read them.
        const QJsonValue content = item.value(QLatin1StringView("content"));
        if (content.isArray() || content.isString())
            walkContent(collector, content);
    }
}

// "candidates[].content.parts[]": inline data and text, in order.
void readCandidates(Collector &collector, const QJsonArray &candidates)
{
    for (const QJsonValue &candidate : candidates) {
        const QJsonArray parts =
            candidate.toObject().value(QLatin1StringView("content")).toObject().value(QLatin1StringView("parts")).toArray();
        for (const QJsonValue &partValue : parts) {
            const QJsonObject part = partValue.toObject();
            QJsonValue inlineData = part.value(QLatin1StringView("inlineData"));
            // Both spellings of the field are accepted; the one with the underscore is tried only
            // when the other holds no object.
            if (!inlineData.isObject())
                inlineData = part.value(QLatin1StringView("inline_data"));
            if (inlineData.isObject())
                collector.addBase64Image(inlineData.toObject().value(QLatin1StringView("data")));
            // Not an alternative to the inline data: a part with both gives its picture and its
            // text.
            const QJsonValue text = part.value(QLatin1StringView("text"));
            if (isPresent(text))
                collector.addText(JsonWriter::text(text));
        }
    }
}

} // namespace

// For content that was never lifted: the Collector gets no lifted body, so only addresses and
// inline Base64 can give pictures.
ChatResponse parseResponseContent(const QJsonValue &content, bool hasReferenceImage,
                                  const ImageGenerationOptions &options)
{
    Collector collector(hasReferenceImage, options);
    walkContent(collector, content);
    return collector.result();
}

ChatResponse interpretReply(const QJsonObject &reply, bool hasReferenceImage, const ImageGenerationOptions &options,
                            const DataImageUrl::LiftedBody *lifted, const QString &liftKey)
{
    const std::optional<QJsonValue> content = extractResponseContent(reply);
    const QJsonArray messageImages = firstMessage(reply).value(QLatin1StringView("images")).toArray();
    const QJsonArray data = arrayAt(reply, QLatin1StringView("data"));
    const QJsonArray output = arrayAt(reply, QLatin1StringView("output"));
    const QJsonArray candidates = arrayAt(reply, QLatin1StringView("candidates"));
    // "data" needs no mention, since a present one already makes content non-empty. An empty
    // "output" or "candidates" array counts as a source, so such a reply passes this check and
    // fails in result() with the message about missing pictures instead.
    const bool hasOtherSource = !messageImages.isEmpty() || reply.value(QLatin1StringView("output")).isArray()
        || reply.value(QLatin1StringView("candidates")).isArray();
    if (!content && !hasOtherSource)
        throw Exception(QStringLiteral("无法解析 PackyAPI 响应。"));

    Collector collector(hasReferenceImage, options, lifted, liftKey);
    if (content)
        walkContent(collector, *content);
    // Each further place is read only while no picture has been found.
    if (!collector.hasImages())
        readMessageImages(collector, messageImages);
    // When content came from "data", the same array is read a second time here, because
    // walkContent does not know "b64_json". An entry with only that field gives nothing in the
    // first pass and its picture in this one; an entry with a usable "url" has already given its
    // picture, and this pass is skipped.
    if (!collector.hasImages())
        readBase64Data(collector, data);
    if (!collector.hasImages())
        readOutput(collector, output);
    if (!collector.hasImages())
        readCandidates(collector, candidates);
    // Text gathered from a place that held no picture is kept, so it appears beside pictures found
    // later.
    return collector.result();
}

namespace {

// A key the reply cannot know, so that no text in it can pose as a
// reference to a lifted picture.
QString liftKey()
{
    // Up to 16 hexadecimal digits. It is never empty, as zero gives "0"; an empty key would make
    // the Collector refuse every reference.
    return QString::number(QRandomGenerator::global()->generate64(), 16);
}

} // namespace

ChatResponse readReply(QByteArray body, bool hasReferenceImage, const ImageGenerationOptions &options)
{
    const QString key = liftKey();
    // The Collector keeps a pointer to this value, so it has to live until interpretReply returns.
    // The key is plain hexadecimal, so toLatin1 loses nothing.
    const DataImageUrl::LiftedBody lifted = DataImageUrl::liftImages(std::move(body), key.toLatin1());
    const QJsonObject decoded = ChatRequest::decodeJsonFromResponse(lifted.body);
    return interpretReply(decoded, hasReferenceImage, options, &lifted, key);
}

// Does the same as readReply, but gives control back to the event loop while lifting. Body and
// options are taken by value because the coroutine is suspended between pieces, when a caller's
// own objects may be gone. Only the lifting is divided; decoding and interpreting run in one go
// afterwards.
QCoro::Task<ChatResponse> readReplyInTurns(QByteArray body, bool hasReferenceImage, ImageGenerationOptions options,
                                           qsizetype pieceSize)
{
    const QString key = liftKey();
    DataImageUrl::ImageLifter lifter(std::move(body), key.toLatin1());
    while (!lifter.advance(pieceSize)) {
        // Frames are drawn and input handled between the pieces.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    }
    // Taken only after advance has returned true, when the whole body has been gone through.
    const DataImageUrl::LiftedBody lifted = lifter.take();
    const QJsonObject decoded = ChatRequest::decodeJsonFromResponse(lifted.body);
    co_return interpretReply(decoded, hasReferenceImage, options, &lifted, key);
}

// Stands in for the text of a reply that has pictures only: three without a reference image give
// "已完成图片生成，共 3 张。".
QString summaryText(bool hasReferenceImage, qsizetype count)
{
    return (hasReferenceImage ? QStringLiteral("已完成参考图生成") : QStringLiteral("已完成图片生成"))
        + QStringLiteral("，共 ") + QString::number(count) + QStringLiteral(" 张。");
}

// Returns Markdown links first and bare addresses after them, each group in the order its search
// gives. Repeats are kept; it is the Collector that drops them.
QStringList extractImageUrls(const QString &text)
{
    QStringList urls;
    for (const ImageLinkPatterns::Match &m : ImageLinkPatterns::markdownImageLinks(text)) {
        if (m.captureEnd > m.captureStart)
            urls.append(text.mid(m.captureStart, m.captureEnd - m.captureStart));
    }
    for (const ImageLinkPatterns::Match &m : ImageLinkPatterns::directImageUrls(text)) {
        if (m.end > m.start)
            urls.append(text.mid(m.start, m.end - m.start));
    }
    return urls;
}

QString stripImageMarkdown(const QString &text)
{
    return withoutLinks(text, ImageLinkPatterns::markdownImageLinks(text));
}

// The order of the keys is their rank, and a blank value does not end the search: with "url" set
// to a space and "outputUrl" to "a.png", the result is "a.png".
std::optional<QString> readImageUrlFromMap(const QJsonObject &map)
{
    static const QLatin1StringView keys[] = {
        QLatin1StringView("url"), QLatin1StringView("image_url"), QLatin1StringView("imageUrl"),
        QLatin1StringView("output_url"), QLatin1StringView("outputUrl"),
    };
    for (const QLatin1StringView key : keys) {
        const QJsonValue value = map.value(key);
        if (!isPresent(value))
            continue;
        const QString url = Text::trimmed(JsonWriter::text(value));
        if (!url.isEmpty())
            return url;
    }
    return std::nullopt;
}

QString resolveMimeTypeFromUrl(const QString &url)
{
    // The extensions are looked for anywhere in the address, not only at its
    // end, in the table's order.
    const QString lower = asciiLower(url);
    // The table's extensions carry no dot, so one is put in front to keep "png" inside a word from
    // matching. Because the whole address is searched, "pic.PNG?w=200" is found despite the query.
    // The first row that matches wins.
    for (const ImageTypes::ExtensionRow &row : ImageTypes::byExtension) {
        if (lower.contains(u'.' + QString(row.extension)))
            return QString(row.type.mimeType);
    }
    return QStringLiteral("image/png");
}

QString resolveFileNameFromUrl(const QString &url, const ImageGenerationOptions &options)
{
    // Uses the last segment of the path, without the query: "/out/my%20cat.png?w=2" gives "my
    // cat.png". With a single segment lastIndexOf returns -1, and adding 1 starts at 0, so the
    // whole path is the name. A path ending in "/" leaves an empty segment and falls through to a
    // generated name.
    const QUrl parsed(url, QUrl::TolerantMode);
    if (parsed.isValid()) {
        // Split the encoded path so that an encoded "/" stays inside its segment.
        QString path = parsed.path(QUrl::FullyEncoded);
        if (path.startsWith(u'/'))
            path.remove(0, 1);
        if (!path.isEmpty()) {
            const QString last = path.mid(path.lastIndexOf(u'/') + 1);
            const QString name = Text::trimmed(QUrl::fromPercentEncoding(last.toUtf8()));
            if (!name.isEmpty())
                return name;
        }
    }
    // Nothing is known about the bytes at this point, so the name gets the PNG extension, in line
    // with the default type in resolveMimeTypeFromUrl.
    return generatedName(options, ImageTypes::png.extension);
}

} // namespace ReplyInterpretation
