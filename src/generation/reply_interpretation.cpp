#include "reply_interpretation.h"

#include "env_config.h"
#include "errors.h"
#include "image_link_patterns.h"
#include "json_writer.h"

#include <QDateTime>
#include <QJsonArray>
#include <QSet>
#include <QUrl>

#include <memory>

namespace ReplyInterpretation {

namespace {

bool isPresent(const QJsonValue &value)
{
    return !value.isUndefined() && !value.isNull();
}

QString withoutLinks(const QString &text, const QList<ImageLinkPatterns::Match> &links)
{
    if (links.isEmpty())
        return text;
    QString stripped;
    stripped.reserve(text.size());
    qsizetype pos = 0;
    for (const ImageLinkPatterns::Match &m : links) {
        stripped += QStringView(text).mid(pos, m.start - pos);
        pos = m.end;
    }
    stripped += QStringView(text).mid(pos);
    return stripped;
}

// The working state of one interpretation: images in the order their
// addresses were first seen, and the text parts in order.
class Collector
{
public:
    Collector(bool hasReferenceImage, const ImageGenerationOptions &options)
        : m_hasReferenceImage(hasReferenceImage)
        , m_options(options)
    {
    }

    // The text without its Markdown image links joins the text parts; every
    // address in the text as received, links first, joins the images.
    void addText(const QString &text)
    {
        const QList<ImageLinkPatterns::Match> links = ImageLinkPatterns::markdownImageLinks(text);
        const QString shown = EnvConfig::trimmed(withoutLinks(text, links));
        if (!shown.isEmpty())
            m_textParts.append(shown);
        for (const ImageLinkPatterns::Match &m : links) {
            if (m.captureEnd > m.captureStart)
                addImageUrl(text.mid(m.captureStart, m.captureEnd - m.captureStart));
        }
        for (const ImageLinkPatterns::Match &m : ImageLinkPatterns::directImageUrls(text)) {
            if (m.end > m.start)
                addImageUrl(text.mid(m.start, m.end - m.start));
        }
    }

    void addImageUrl(const QString &candidate)
    {
        const QString url = EnvConfig::trimmed(candidate);
        if (url.isEmpty() || m_seen.contains(url))
            return;
        m_seen.insert(url);
        m_images.append(std::make_shared<const GeneratedImageAsset>(
            url, resolveFileNameFromUrl(url, m_options), resolveMimeTypeFromUrl(url)));
    }

    void addObject(const QJsonObject &object)
    {
        const QJsonValue text = object.value(QLatin1StringView("text"));
        if (isPresent(text))
            addText(JsonWriter::text(text));
        if (const std::optional<QString> url = readImageUrlFromMap(object))
            addImageUrl(*url);
    }

    void addPart(const QJsonObject &part)
    {
        const QJsonValue typeValue = part.value(QLatin1StringView("type"));
        const QString type = isPresent(typeValue) ? JsonWriter::text(typeValue) : QString();
        if (type == QLatin1StringView("text") || type == QLatin1StringView("output_text")) {
            const QJsonValue text = part.value(QLatin1StringView("text"));
            if (isPresent(text)) {
                addText(JsonWriter::text(text));
                return;
            }
        } else if (type == QLatin1StringView("image_url") || type == QLatin1StringView("output_image")) {
            const QJsonValue image = part.value(QLatin1StringView("image_url"));
            if (isPresent(image)) {
                if (image.isObject()) {
                    const QJsonValue url = image.toObject().value(QLatin1StringView("url"));
                    if (isPresent(url))
                        addImageUrl(JsonWriter::text(url));
                } else if (image.isString()) {
                    addImageUrl(image.toString());
                }
                return;
            }
        }
        addObject(part);
    }

    ChatResponse result() const
    {
        // A single part is used as it is: a reply may be megabytes of text.
        const QString text = EnvConfig::trimmed(m_textParts.size() == 1 ? m_textParts.first()
                                                                       : m_textParts.join(QStringLiteral("\n\n")));
        if (!m_images.isEmpty()) {
            if (!text.isEmpty())
                return ChatResponse{text, m_images};
            const QString summary = (m_hasReferenceImage ? QStringLiteral("已完成参考图生成")
                                                         : QStringLiteral("已完成图片生成"))
                + QStringLiteral("，共 ") + QString::number(m_images.size()) + QStringLiteral(" 张。");
            return ChatResponse{summary, m_images};
        }
        if (!text.isEmpty())
            return ChatResponse{text, {}};
        throw Exception(QStringLiteral("接口已返回成功，但没有解析到图片结果。"));
    }

private:
    const bool m_hasReferenceImage;
    const ImageGenerationOptions &m_options;
    QList<GeneratedImagePtr> m_images;
    QStringList m_textParts;
    QSet<QString> m_seen;
};

// Lower-cases ASCII capitals only. Full Unicode lower-casing maps no other
// character to the ASCII letters of the extensions looked for (U+0130 becomes
// "i" plus a combining dot), so the search gives the same answer; Qt's
// caseless comparison would fold more than that.
QString asciiLower(const QString &text)
{
    QString lower = text;
    for (QChar &c : lower) {
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + (u'a' - u'A'));
    }
    return lower;
}

} // namespace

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

ChatResponse parseResponseContent(const QJsonValue &content, bool hasReferenceImage,
                                  const ImageGenerationOptions &options)
{
    Collector collector(hasReferenceImage, options);
    switch (content.type()) {
    case QJsonValue::String:
        collector.addText(content.toString());
        break;
    case QJsonValue::Array:
        for (const QJsonValue &element : content.toArray()) {
            if (element.isObject())
                collector.addPart(element.toObject());
        }
        break;
    case QJsonValue::Object:
        collector.addObject(content.toObject());
        break;
    case QJsonValue::Double:
    case QJsonValue::Bool: {
        const QString text = EnvConfig::trimmed(JsonWriter::text(content));
        if (!text.isEmpty())
            collector.addText(text);
        break;
    }
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return collector.result();
}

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
        const QString url = EnvConfig::trimmed(JsonWriter::text(value));
        if (!url.isEmpty())
            return url;
    }
    return std::nullopt;
}

QString resolveMimeTypeFromUrl(const QString &url)
{
    const QString lower = asciiLower(url);
    if (lower.contains(QLatin1StringView(".jpg")) || lower.contains(QLatin1StringView(".jpeg")))
        return QStringLiteral("image/jpeg");
    if (lower.contains(QLatin1StringView(".webp")))
        return QStringLiteral("image/webp");
    if (lower.contains(QLatin1StringView(".gif")))
        return QStringLiteral("image/gif");
    return QStringLiteral("image/png");
}

QString resolveFileNameFromUrl(const QString &url, const ImageGenerationOptions &options)
{
    const QUrl parsed(url, QUrl::TolerantMode);
    if (parsed.isValid()) {
        // Split the encoded path so that an encoded "/" stays inside its segment.
        QString path = parsed.path(QUrl::FullyEncoded);
        if (path.startsWith(u'/'))
            path.remove(0, 1);
        if (!path.isEmpty()) {
            const QString last = path.mid(path.lastIndexOf(u'/') + 1);
            const QString name = EnvConfig::trimmed(QUrl::fromPercentEncoding(last.toUtf8()));
            if (!name.isEmpty())
                return name;
        }
    }
    QString ratio = options.aspectRatio();
    ratio.replace(u':', u'x');
    return QStringLiteral("packy_") + ratio + u'_' + QString::number(QDateTime::currentMSecsSinceEpoch())
        + QStringLiteral(".png");
}

} // namespace ReplyInterpretation
