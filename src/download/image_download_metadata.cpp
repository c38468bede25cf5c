/*
 * Settles a downloaded picture's type and builds its stored name from that type's extension and a
 * base name. An address is first cut down to its last path segment, which then serves both as a
 * hint for the type and as a possible base name. Nothing is kept between calls, and the clock is
 * read only when no usable base name is left.
 */
#include "image_download_metadata.h"

#include "download_files.h"
#include "image_type.h"

#include <QDateTime>
#include <QUrl>

#include <optional>

namespace {

using MaybeType = std::optional<ImageType>;
using namespace ImageTypes;

constexpr ImageType kJpeg = jpeg;
constexpr ImageType kPng = png;
constexpr ImageType kWebp = webp;
constexpr ImageType kGif = gif;
constexpr ImageType kBmp = bmp;
constexpr ImageType kHeic = heic;
constexpr ImageType kAvif = avif;

MaybeType detectTypeFromBytes(const QByteArray &bytes)
{
    return detectFromBytes(bytes);
}

MaybeType detectTypeFromContentType(const QString &contentType)
{
    return fromMimeType(contentType);
}

MaybeType detectTypeFromFileName(const QString &name)
{
    const QString extension = DownloadFiles::extensionOf(name);
    if (extension.isEmpty())
        return std::nullopt;
    // The extension arrives with its leading dot, so ".png" is looked up as "png".
    return fromExtension(QStringView(extension).mid(1));
}

MaybeType detectTypeFromUrl(const QString &url)
{
    const QString segment = ImageDownloadNaming::fileNameFromUrl(url);
    if (segment.isEmpty())
        return std::nullopt;
    return detectTypeFromFileName(segment);
}

QString timestampedName()
{
    return QStringLiteral("image_") + QString::number(QDateTime::currentMSecsSinceEpoch());
}

QString normalizeFileName(const QString &extension, const QString &suggestedFileName, const QString &url)
{
    QString base = suggestedFileName.trimmed();
    if (base.isEmpty()) {
        base = ImageDownloadNaming::fileNameFromUrl(url);
        if (base.isEmpty())
            base = timestampedName();
    }
    // The old extension goes even if it names another type: "cat.png" whose bytes are WebP becomes
    // "cat.webp".
    const QString oldExtension = DownloadFiles::extensionOf(base);
    if (!oldExtension.isEmpty())
        base.chop(oldExtension.size());
    // Only a base that is blank gets a new name; any other keeps its spaces.
    if (base.trimmed().isEmpty())
        base = timestampedName();
    return base + extension;
}

} // namespace

namespace ImageDownloadNaming {

QString fileNameFromUrl(const QString &url)
{
    const QUrl parsed(url, QUrl::TolerantMode);
    if (!parsed.isValid())
        return {};
    // Split the encoded path first, so an encoded "/" stays inside its segment.
    QString path = parsed.path(QUrl::FullyEncoded);
    if (path.isEmpty())
        return {};
    if (path.startsWith(u'/'))
        path.remove(0, 1);
    const qsizetype slash = path.lastIndexOf(u'/');
    // A path ending in a slash gives an empty segment, which callers take as no name.
    const QString lastSegment = slash >= 0 ? path.mid(slash + 1) : path;
    // Decoding after the cut means the result can itself hold a slash: "/img/a%2Fb.png" gives
    // "a/b.png".
    return QUrl::fromPercentEncoding(lastSegment.toUtf8()).trimmed();
}

} // namespace ImageDownloadNaming

ResolvedImageDownloadMetadata resolveImageDownloadMetadata(const QByteArray &bytes, const QString &contentType,
                                                           const QString &suggestedFileName, const QString &url)
{
    MaybeType type = detectTypeFromBytes(bytes);
    if (!type)
        type = detectTypeFromContentType(contentType);
    // For the type the address outranks the suggested name, while for the base name it is the
    // reverse. If bytes and content type tell nothing, an address ending in "a.gif" and the
    // suggestion "b.png" give "b.gif".
    if (!type)
        type = detectTypeFromUrl(url);
    if (!type)
        type = detectTypeFromFileName(suggestedFileName);
    const ImageType chosen = type.value_or(kPng);
    return {normalizeFileName(QString(chosen.extension), suggestedFileName, url)};
}
