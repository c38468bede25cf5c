/*
 * Builds the conversation's records and fills their const fields once, from arguments taken by
 * value and moved in. A ratio is stored as given and checked only by normalized(), which
 * copyWith() goes through. A new message draws its time from nextTimestamp(), whose last result is
 * shared by the whole process; a restored one keeps the time it is given.
 */
#include "records.h"

#include <QDateTime>

#include <chrono>
#include <utility>

ChatImageAttachment::ChatImageAttachment(QByteArray bytes, QString name, QString mimeType)
    : bytes(std::move(bytes))
    , name(std::move(name))
    , mimeType(std::move(mimeType))
{
}

const QStringList &ImageGenerationOptions::supportedAspectRatios()
{
    static const QStringList ratios = {
        QStringLiteral("1:1"), QStringLiteral("3:2"), QStringLiteral("2:3"),
        QStringLiteral("4:3"), QStringLiteral("3:4"), QStringLiteral("5:4"),
        QStringLiteral("4:5"), QStringLiteral("16:9"), QStringLiteral("9:16"),
    };
    return ratios;
}

ImageGenerationOptions::ImageGenerationOptions(QString aspectRatio)
    : m_aspectRatio(std::move(aspectRatio))
{
}

ImageGenerationOptions ImageGenerationOptions::normalized() const
{
    // The match is exact, so "16:10", "1:1 " or an empty text falls back to "1:1".
    if (supportedAspectRatios().contains(m_aspectRatio))
        return ImageGenerationOptions(m_aspectRatio);
    return ImageGenerationOptions(QStringLiteral("1:1"));
}

ImageGenerationOptions ImageGenerationOptions::copyWith(const QString &aspectRatio) const
{
    // The current ratio plays no part: an unsupported argument gives "1:1", not the old value.
    return ImageGenerationOptions(aspectRatio).normalized();
}

GeneratedImageAsset::GeneratedImageAsset(QString url, QString fileName, QString mimeType, QByteArray data)
    : url(std::move(url))
    , fileName(std::move(fileName))
    , mimeType(std::move(mimeType))
    , data(std::move(data))
{
}

QString GeneratedImageAsset::fullUrl() const
{
    if (!isInline())
        return url;
    // Encoded afresh on each call and about a third longer than the bytes: "abc" as image/png
    // gives "data:image/png;base64,YWJj".
    return QStringLiteral("data:") + mimeType + QStringLiteral(";base64,") + QString::fromLatin1(data.toBase64());
}

ChatMessage::ChatMessage(QString text, Role role, ImageGenerationOptions options,
                         QList<GeneratedImagePtr> generatedImages, QList<AttachmentPtr> localImages,
                         MessageOrigin origin)
    : text(std::move(text))
    , role(role)
    , timestamp(nextTimestamp())
    , generatedImages(std::move(generatedImages))
    , localImages(std::move(localImages))
    , options(std::move(options))
    , origin(std::move(origin))
{
}

ChatMessage::ChatMessage(QString text, Role role, ImageGenerationOptions options, qint64 timestamp,
                         QList<GeneratedImagePtr> generatedImages, QList<AttachmentPtr> localImages,
                         MessageOrigin origin)
    : text(std::move(text))
    , role(role)
    , timestamp(timestamp)
    , generatedImages(std::move(generatedImages))
    , localImages(std::move(localImages))
    , options(std::move(options))
    , origin(std::move(origin))
{
}

qint64 ChatMessage::nextTimestamp()
{
    static qint64 last = 0;
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    const qint64 utcMicros = std::chrono::duration_cast<std::chrono::microseconds>(sinceEpoch).count();
    // Widened before multiplying, since one hour is already 3,600,000,000 microseconds, too much
    // for a 32-bit int.
    const qint64 offsetMicros = qint64(QDateTime::currentDateTime().offsetFromUtc()) * 1000000;
    const qint64 now = utcMicros + offsetMicros;
    // With last at 1000, a clock reading of 1000 or 990 gives 1001. When the local offset drops by
    // an hour, stamps advance by one until the clock catches up.
    last = now > last ? now : last + 1;
    return last;
}
