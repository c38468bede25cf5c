/*
 * Turns a chat prompt into a PNG and keeps finished PNGs in memory for later download.
 * drawPicture() reads the aspect ratio and headline out of the prompt, sizes the canvas from the
 * ratio and paints background, headline, footer and optional reference inset in that order;
 * encodePng() then makes the bytes. noisePng() is the other source of pictures, aiming at a byte
 * size instead of a prompt. ImageStore pairs a hash with a list of ids in order of arrival, and
 * the two must change together.
 */
#include "relay_images.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFont>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Relay {

namespace {

// headline() skips lines that start with this. The pattern in aspectRatioFromPrompt() spells out
// the same words, so a change here has to be made there too.
const QString kRequirementPrefix = QStringLiteral("生成要求：");
const QString kReferenceLabel = QStringLiteral("参考图已收到");
// Counted in UTF-16 units, with the ellipsis of a shortened line included.
constexpr int kHeadlineMaxChars = 48;

// Families are tried in order, the Chinese ones first. The size is in pixels, not points, so the
// layout does not depend on the screen's resolution.
QFont relayFont(int pixelSize, bool bold)
{
    QFont font;
    font.setFamilies({QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Microsoft YaHei UI"),
                      QStringLiteral("Segoe UI"), QStringLiteral("Noto Sans")});
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

// A hue that stays the same for the same prompt on every run and platform.
int promptHue(const QString &prompt)
{
    const QByteArray digest = QCryptographicHash::hash(prompt.toUtf8(), QCryptographicHash::Md5);
    // The first two digest bytes form a number from 0 to 65535, reduced to a hue: 0x12 0x34 is
    // 4660, and 4660 % 360 is 340. The uchar casts matter where char is signed, as a byte from
    // 0x80 up would otherwise turn negative.
    const uint value = (uint(uchar(digest[0])) << 8) | uint(uchar(digest[1]));
    return int(value % 360);
}

// The dark copy, moved right and down by offset, has to be drawn first so that the white text lies
// on top of it.
void drawShadowedText(QPainter &painter, const QRect &rect, int flags, const QString &text, int offset)
{
    painter.setPen(QColor(0, 0, 0, 90));
    painter.drawText(rect.translated(offset, offset), flags, text);
    painter.setPen(Qt::white);
    painter.drawText(rect, flags, text);
}

} // namespace

QSize aspectRatioFromPrompt(const QString &prompt)
{
    static const QRegularExpression pattern(
        QStringLiteral("生成要求：尺寸比例\\s*(\\d{1,4})\\s*[:：]\\s*(\\d{1,4})\\s*。"));
    QRegularExpressionMatch last;
    // Runs through all matches and keeps the last, so a later requirement in the prompt overrides
    // an earlier one.
    for (auto it = pattern.globalMatch(prompt); it.hasNext();)
        last = it.next();
    if (!last.hasMatch())
        return {1, 1};
    const int w = last.captured(1).toInt();
    const int h = last.captured(2).toInt();
    // Out-of-range sides are not reduced: 200:100 becomes 1:1, not 2:1. The pattern allows four
    // digits at most, so toInt() cannot overflow.
    if (w < 1 || h < 1 || w > 100 || h > 100)
        return {1, 1};
    return {w, h};
}

// At 1024, a ratio of 16:9 gives 1024 x 576 and 9:16 gives 576 x 1024. The short side never goes
// below 16 pixels, so 100:1 gives 1024 x 16 where the exact height would be about 10.
QSize canvasSize(QSize ratio, int longSide)
{
    if (ratio.width() < 1 || ratio.height() < 1)
        ratio = {1, 1};
    if (ratio.width() >= ratio.height()) {
        const int h = std::max(16, int(qRound(double(longSide) * ratio.height() / ratio.width())));
        return {longSide, h};
    }
    const int w = std::max(16, int(qRound(double(longSide) * ratio.width() / ratio.height())));
    return {w, longSide};
}

QString headline(const QString &prompt)
{
    const QStringList lines = prompt.split(u'\n');
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(kRequirementPrefix))
            continue;
        // A line of 49 units or more is cut to 47 plus the ellipsis, which makes 48. A prompt
        // without a usable line falls through to the fixed name below.
        if (line.size() > kHeadlineMaxChars)
            return line.left(kHeadlineMaxChars - 1) + u'…';
        return line;
    }
    return QStringLiteral("qyv-relay");
}

QImage drawPicture(const PictureRequest &request)
{
    const QSize ratio = aspectRatioFromPrompt(request.prompt);
    const QSize size = canvasSize(ratio);
    // The pixels start uninitialised; the gradient fill below covers the whole canvas before
    // anything else is painted.
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);

    const int hue = promptHue(request.prompt);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0.0, QColor::fromHsv(hue, 150, 235));
    // Wrapped because fromHsv() takes hues from 0 to 359: a start hue of 340 ends at 50.
    gradient.setColorAt(1.0, QColor::fromHsv((hue + 70) % 360, 210, 110));
    painter.fillRect(image.rect(), gradient);

    const int shortSide = std::min(size.width(), size.height());
    const int margin = std::max(16, shortSide / 16);

    // The headline in the upper part, wrapped anywhere (Chinese has no spaces).
    const int headlineSize = std::clamp(shortSide / 9, 28, 96);
    painter.setFont(relayFont(headlineSize, true));
    // The headline box ends at 55 % of the height, which leaves the lower part to the footer and
    // the inset. On a 1024 square the margin is 64 and the box is 896 x 499.
    const QRect headlineRect(margin, margin, size.width() - 2 * margin, size.height() * 55 / 100 - margin);
    drawShadowedText(painter, headlineRect, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextWrapAnywhere,
                     headline(request.prompt), std::max(2, headlineSize / 24));

    const int smallSize = std::clamp(shortSide / 28, 14, 32);
    painter.setFont(relayFont(smallSize, false));
    QString footer = QStringLiteral("qyv-relay · %1:%2").arg(ratio.width()).arg(ratio.height());
    if (!request.model.isEmpty())
        footer += QStringLiteral(" · ") + request.model;
    const QSize box(size.width() * 30 / 100, size.height() * 30 / 100);
    // Room for the full inset box is kept free even when the reference scales down to something
    // narrower. On a 1024 square the box is 307 wide, leaving 1024 - 128 - 371 = 525 pixels for
    // the footer.
    const int footerWidth = size.width() - 2 * margin - (request.referenceSent ? box.width() + margin : 0);
    const QRect footerRect(margin, size.height() - margin - smallSize * 2, footerWidth, smallSize * 2);
    footer = painter.fontMetrics().elidedText(footer, Qt::ElideRight, footerWidth);
    drawShadowedText(painter, footerRect, Qt::AlignLeft | Qt::AlignBottom, footer, 1);

    if (request.referenceSent) {
        QSize thumbSize = request.reference.isNull() ? box
                                                     : request.reference.size().scaled(box, Qt::KeepAspectRatio);
        // A very flat reference can scale to almost no height: 4000 x 10 fitted into 307 x 307 is
        // under one pixel high. Eight pixels keep it visible at the cost of its proportions.
        thumbSize = thumbSize.expandedTo(QSize(8, 8));
        const QRect thumbRect(size.width() - margin - thumbSize.width(), size.height() - margin - thumbSize.height(),
                              thumbSize.width(), thumbSize.height());
        const int frame = std::max(3, shortSide / 200);
        // The frame is a larger white rectangle; the picture or grey box drawn next covers all but
        // its edge.
        painter.fillRect(thumbRect.adjusted(-frame, -frame, frame, frame), Qt::white);
        if (request.reference.isNull()) {
            painter.fillRect(thumbRect, QColor(120, 120, 120));
            painter.setPen(Qt::white);
            painter.drawText(thumbRect, Qt::AlignCenter | Qt::TextWordWrap, QStringLiteral("无法解码"));
        } else {
            painter.drawImage(thumbRect, request.reference);
        }
        const int labelHeight = smallSize * 2;
        // Sits directly on top of the frame and reaches one margin further left, giving the label
        // more width than a narrow inset has.
        const QRect labelRect(thumbRect.left() - margin, thumbRect.top() - frame - labelHeight,
                              thumbRect.width() + margin, labelHeight);
        painter.setFont(relayFont(smallSize, true));
        drawShadowedText(painter, labelRect, Qt::AlignRight | Qt::AlignBottom, kReferenceLabel, 1);
    }
    painter.end();
    return image;
}

QByteArray encodePng(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// For 1000000 bytes, 999930 remain for pixels, the width is 577 and a row takes 3 * 577 + 1 = 1732
// bytes, so 577 rows fit and the file comes to about 999434 bytes. Very small sizes end at a
// single pixel.
QByteArray noisePng(qint64 bytes)
{
    // A PNG of RGB noise is its pixels (three bytes each), one filter byte per
    // row and some 70 bytes of chunks and stream framing around them.
    constexpr qint64 kFraming = 70;
    const qint64 pixelBytes = std::max<qint64>(bytes - kFraming, 4);
    const int width = std::max(1, int(std::sqrt(double(pixelBytes) / 3.0)));
    const int height = std::max<qint64>(1, pixelBytes / (3LL * width + 1));
    QImage image(width, height, QImage::Format_RGB888);
    // Seeding with the requested size is what makes the picture repeatable.
    QRandomGenerator random{quint32(bytes)};
    for (int y = 0; y < height; ++y) {
        uchar *line = image.scanLine(y);
        for (int x = 0; x < 3 * width; x += 4) {
            const quint32 value = random.generate();
            // The last copy of a row is cut to the bytes left: at width 577 a row has 1731 bytes,
            // so the step at x = 1728 copies three.
            std::memcpy(line + x, &value, size_t(std::min(4, 3 * width - x)));
        }
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    // Noise does not compress: storing it as it is is as small and far quicker.
    writer.setQuality(100);
    writer.write(image);
    return png;
}

// The media type in the address is not looked at; fromData() detects the format from the bytes. An
// ordinary web address returns a null image at the first test.
QImage imageFromDataUrl(const QString &dataUrl)
{
    if (!dataUrl.startsWith(QLatin1String("data:"), Qt::CaseInsensitive))
        return {};
    const qsizetype comma = dataUrl.indexOf(u',');
    if (comma < 0)
        return {};
    const QString meta = dataUrl.mid(5, comma - 5);
    if (!meta.endsWith(QLatin1String(";base64"), Qt::CaseInsensitive))
        return {};
    // Stops at the first invalid character, where the default decoding would skip it and go on
    // with altered data.
    const auto decoded = QByteArray::fromBase64Encoding(dataUrl.mid(comma + 1).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return {};
    return QImage::fromData(*decoded);
}

// A capacity of at least one keeps add() from dropping the picture it has just stored.
ImageStore::ImageStore(int capacity) : m_capacity(std::max(1, capacity)) {}

// Each new id goes into both containers, and eviction takes the front of m_order and the same key
// from the hash. Reading a picture does not renew it: age counts from add().
QString ImageStore::add(QByteArray png)
{
    const QString id = QUuid::createUuid().toString(QUuid::Id128);
    m_images.insert(id, std::move(png));
    m_order.append(id);
    while (m_order.size() > m_capacity)
        m_images.remove(m_order.takeFirst());
    return id;
}

std::optional<QByteArray> ImageStore::find(const QString &id) const
{
    const auto it = m_images.constFind(id);
    if (it == m_images.constEnd())
        return std::nullopt;
    return *it;
}

int ImageStore::size() const
{
    return int(m_images.size());
}

} // namespace Relay
