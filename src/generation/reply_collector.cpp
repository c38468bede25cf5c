/*
 * Gathers the text and pictures of one reply into a single ChatResponse. Callers feed it pieces in
 * reading order through the add methods, which narrow down to addText, addImageUrl and
 * addDataImage; these fill the lists of text parts and images, and result() is called last to join
 * them. Pictures lifted out of the body beforehand appear in the text as references, resolved
 * through the lifted body and its key. Two sets keep the same address or the same bytes from being
 * taken twice, and no more than kMaxImagesPerReply images are kept.
 */
#include "reply_collector.h"

#include "errors.h"
#include "json_writer.h"
#include "reply_interpretation.h"
#include "text_trim.h"

#include <QDateTime>

#include <utility>

namespace ReplyInterpretation {

namespace {

// Half-open: start is the first position cut and end the first one kept again, so end - start is
// the length.
struct Range
{
    qsizetype start;
    qsizetype end;
};

// The text without the given ranges, which are sorted and do not overlap.
QString withoutRanges(const QString &text, const QList<Range> &ranges)
{
    if (ranges.isEmpty())
        return text;
    QString stripped;
    qsizetype kept = text.size();
    for (const Range &r : ranges)
        kept -= r.end - r.start;
    stripped.reserve(kept);
    // pos is where the last cut ended. Cutting 2 to 4 and 6 to 7 from "abcdefgh" keeps "ab", "ef"
    // and "h", the five characters reserved above.
    qsizetype pos = 0;
    for (const Range &r : ranges) {
        stripped += QStringView(text).mid(pos, r.start - pos);
        pos = r.end;
    }
    stripped += QStringView(text).mid(pos);
    return stripped;
}

bool overlaps(const DataImageUrl::TextMatch &data, const QList<ImageLinkPatterns::Match> &links)
{
    for (const ImageLinkPatterns::Match &m : links) {
        // Ranges that merely touch do not overlap: data at 10 to 40 and a link at 40 to 50 are
        // separate.
        if (m.start < data.end && data.start < m.end)
            return true;
    }
    return false;
}

bool isDataAddress(const QString &url)
{
    return url.size() >= 5 && QStringView(url).left(5).compare(QLatin1StringView("data:"), Qt::CaseInsensitive) == 0;
}

} // namespace

bool isPresent(const QJsonValue &value)
{
    return !value.isUndefined() && !value.isNull();
}

QString withoutLinks(const QString &text, const QList<ImageLinkPatterns::Match> &links)
{
    QList<Range> ranges;
    ranges.reserve(links.size());
    for (const ImageLinkPatterns::Match &m : links)
        ranges.append({m.start, m.end});
    return withoutRanges(text, ranges);
}

QString generatedName(const ImageGenerationOptions &options, QLatin1StringView extension)
{
    QString ratio = options.aspectRatio();
    // Windows allows no colon in a file name, so "16:9" gives "packy_16x9_" and the time. The
    // extension is appended as it is and has to bring its own dot.
    ratio.replace(u':', u'x');
    return QStringLiteral("packy_") + ratio + u'_' + QString::number(QDateTime::currentMSecsSinceEpoch())
        + extension;
}

// The options are held by reference and the lifted body by pointer, so both must outlive the
// collector. Without a lifted body, or with an empty key, no reference is resolved.
Collector::Collector(bool hasReferenceImage, const ImageGenerationOptions &options,
          const DataImageUrl::LiftedBody *lifted, QString liftKey)
    : m_hasReferenceImage(hasReferenceImage)
    , m_options(options)
    , m_lifted(lifted)
    , m_liftKey(std::move(liftKey))
{
}

std::optional<DataImageUrl::DataImage> Collector::liftedImage(QStringView reference) const
{
    if (!m_lifted || m_liftKey.isEmpty())
        return std::nullopt;
    // The index comes from text in the reply, so it is checked against the list before use; one
    // beyond the list counts as no picture.
    const qsizetype index = DataImageUrl::referenceIndex(reference.trimmed(), m_liftKey);
    if (index < 0 || index >= m_lifted->images.size())
        return std::nullopt;
    return m_lifted->images.at(index);
}

std::optional<DataImageUrl::DataImage> Collector::decodeAddress(QStringView address) const
{
    const qsizetype payload = DataImageUrl::payloadStart(address);
    // A payload that begins with U+0001 is looked up as a reference. When the lookup fails there
    // is no second try at decoding it as Base64.
    if (payload >= 0 && payload < address.size() && address.at(payload) == u'\x01')
        return liftedImage(address.sliced(payload));
    return DataImageUrl::decodeImage(address);
}

QString Collector::restored(const QString &text) const
{
    if (!m_lifted || !text.contains(u'\x01'))
        return text;
    QString out;
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype end = DataImageUrl::referenceEnd(text, pos);
        const std::optional<DataImageUrl::DataImage> image =
            end > 0 ? liftedImage(QStringView(text).sliced(pos, end - pos)) : std::nullopt;
        // What looks like a reference but names no lifted picture is copied one character at a
        // time, so the search resumes at the very next position and that text stays as received.
        if (image) {
            out += QString::fromLatin1(image->bytes.toBase64());
            pos = end;
        } else {
            out += text.at(pos++);
        }
    }
    return out;
}

void Collector::addText(const QString &text)
{
    const QList<ImageLinkPatterns::Match> links = ImageLinkPatterns::markdownImageLinks(text);
    const QList<ImageLinkPatterns::Match> bare = ImageLinkPatterns::directImageUrls(text);
    QList<Range> removed;
    QList<DataImageUrl::DataImage> dataImages;
    {
        QList<Range> dataRanges;
        for (const DataImageUrl::TextMatch &m : DataImageUrl::findInText(text)) {
            // A data address inside a link or a bare address is left to the loops further down,
            // which pass it to addImageUrl. Taking it here too would read it twice and could put
            // overlapping ranges into the list to cut.
            if (overlaps(m, links) || overlaps(m, bare))
                continue;
            std::optional<DataImageUrl::DataImage> image =
                decodeAddress(QStringView(text).mid(m.addressStart, m.addressEnd - m.addressStart));
            if (!image)
                continue;
            dataRanges.append({m.start, m.end});
            dataImages.append(std::move(*image));
        }
        // Both lists are in text order and never overlap each other.
        qsizetype i = 0;
        for (const ImageLinkPatterns::Match &m : links) {
            // Merges two sorted lists into the one sorted list withoutRanges needs: data at 5 and
            // 30 with a link at 12 comes out as 5, 12, 30. The loop after this one adds the data
            // ranges behind the last link.
            while (i < dataRanges.size() && dataRanges.at(i).start < m.start)
                removed.append(dataRanges.at(i++));
            removed.append({m.start, m.end});
        }
        while (i < dataRanges.size())
            removed.append(dataRanges.at(i++));
    }
    // The ranges are positions in the text as received, so they are cut before restored() changes
    // its length. Bare addresses are not among them and stay visible.
    const QString shown = Text::trimmed(restored(withoutRanges(text, removed)));
    if (!shown.isEmpty())
        m_textParts.append(shown);
    for (const ImageLinkPatterns::Match &m : links) {
        if (m.captureEnd > m.captureStart)
            addImageUrl(text.mid(m.captureStart, m.captureEnd - m.captureStart));
    }
    for (const ImageLinkPatterns::Match &m : bare) {
        if (m.end > m.start)
            addImageUrl(text.mid(m.start, m.end - m.start));
    }
    for (DataImageUrl::DataImage &image : dataImages)
        addDataImage(std::move(image));
}

void Collector::addImageUrl(const QString &candidate)
{
    const QString url = Text::trimmed(candidate);
    if (url.isEmpty())
        return;
    // Data addresses are compared by their bytes in addDataImage, not by spelling, so an inline
    // and a lifted copy of one picture count once.
    if (isDataAddress(url)) {
        if (std::optional<DataImageUrl::DataImage> image = decodeAddress(QStringView(url)))
            addDataImage(std::move(*image));
        return;
    }
    if (m_seen.contains(url))
        return;
    // Recorded before the limit is checked, so an address repeated beyond the limit raises
    // m_leftOut only once.
    m_seen.insert(url);
    if (m_images.size() >= kMaxImagesPerReply) {
        ++m_leftOut;
        return;
    }
    m_images.append(std::make_shared<const GeneratedImageAsset>(
        url, resolveFileNameFromUrl(url, m_options), resolveMimeTypeFromUrl(url)));
}

void Collector::addDataImage(DataImageUrl::DataImage image)
{
    // One lookup: the bytes may be megabytes.
    const qsizetype seen = m_seenData.size();
    // An insert that leaves the size unchanged means the bytes were already there.
    m_seenData.insert(image.bytes);
    if (m_seenData.size() == seen)
        return;
    if (m_images.size() >= kMaxImagesPerReply) {
        ++m_leftOut;
        return;
    }
    const QString mimeType(image.type.mimeType);
    // The address is only a head, such as "data:image/png;base64,"; the bytes are handed over
    // beside it instead of being encoded again.
    m_images.append(std::make_shared<const GeneratedImageAsset>(
        QStringLiteral("data:") + mimeType + QStringLiteral(";base64,"),
        generatedName(m_options, image.type.extension), mimeType, std::move(image.bytes)));
}

// Tries a full data address first, then a reference to a lifted picture, then plain Base64. A
// missing field arrives as Undefined, which is no string, so callers may pass it unchecked.
void Collector::addBase64Image(const QJsonValue &value)
{
    if (!value.isString())
        return;
    const QString payload = value.toString();
    if (isDataAddress(Text::trimmed(payload))) {
        addImageUrl(payload);
        return;
    }
    if (std::optional<DataImageUrl::DataImage> image = liftedImage(QStringView(payload))) {
        addDataImage(std::move(*image));
        return;
    }
    std::optional<QByteArray> bytes = DataImageUrl::decodeBase64(QStringView(payload));
    if (!bytes)
        return;
    // Plain Base64 names no type, so the type is detected from the bytes; when none is recognised
    // the picture is dropped.
    if (const std::optional<ImageType> type = ImageTypes::detectFromBytes(*bytes))
        addDataImage({std::move(*bytes), *type});
}

void Collector::addObject(const QJsonObject &object)
{
    const QJsonValue text = object.value(QLatin1StringView("text"));
    if (isPresent(text))
        addText(JsonWriter::text(text));
    if (const std::optional<QString> url = readImageUrlFromMap(object))
        addImageUrl(*url);
}

// The type only chooses which field is tried first. If that field is missing or null, or the type
// is another one or absent, addObject reads the part as a loose object. A field that is present
// settles the part, so a "url" beside a text part's "text" is not read.
void Collector::addPart(const QJsonObject &part)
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

ChatResponse Collector::result() const
{
    // A single part is used as it is: a reply may be megabytes of text.
    const QString text = Text::trimmed(m_textParts.size() == 1 ? m_textParts.first()
                                                                   : m_textParts.join(QStringLiteral("\n\n")));
    if (!m_images.isEmpty()) {
        // With m_leftOut at 2 the text ends in "另有 2 张图片未显示".
        const QString leftOut = m_leftOut == 0
            ? QString()
            : QStringLiteral("\n\n另有 ") + QString::number(m_leftOut) + QStringLiteral(" 张图片未显示");
        if (!text.isEmpty())
            return ChatResponse{text + leftOut, m_images};
        return ChatResponse{summaryText(m_hasReferenceImage, m_images.size()) + leftOut, m_images};
    }
    if (!text.isEmpty())
        return ChatResponse{text, {}};
    // Neither text nor a picture was found, for example because the content was only spaces; the
    // caller gets an exception, not an empty response.
    throw Exception(QStringLiteral("接口已返回成功，但没有解析到图片结果。"));
}

} // namespace ReplyInterpretation
