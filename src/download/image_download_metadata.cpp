#include "image_download_metadata.h"

#include "download_files.h"

#include <QDateTime>
#include <QUrl>

#include <optional>

namespace {

struct ImageFileType
{
    const char *extension;
    const char *mimeType;
};

constexpr ImageFileType kJpeg{".jpg", "image/jpeg"};
constexpr ImageFileType kPng{".png", "image/png"};
constexpr ImageFileType kWebp{".webp", "image/webp"};
constexpr ImageFileType kGif{".gif", "image/gif"};
constexpr ImageFileType kBmp{".bmp", "image/bmp"};
constexpr ImageFileType kHeic{".heic", "image/heic"};
constexpr ImageFileType kAvif{".avif", "image/avif"};

using MaybeType = std::optional<ImageFileType>;

// Whether the bytes at offset spell the ASCII text exactly (case matters).
bool matchesAscii(const QByteArray &bytes, qsizetype offset, const char *text)
{
    const qsizetype length = qsizetype(qstrlen(text));
    if (bytes.size() < offset + length)
        return false;
    for (qsizetype i = 0; i < length; ++i) {
        if (bytes.at(offset + i) != text[i])
            return false;
    }
    return true;
}

bool matchesPngHeader(const QByteArray &bytes)
{
    static const unsigned char signature[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    if (bytes.size() < 8)
        return false;
    for (int i = 0; i < 8; ++i) {
        if (static_cast<unsigned char>(bytes.at(i)) != signature[i])
            return false;
    }
    return true;
}

// Bytes 8 to 11 as four characters (one per byte), or empty when the body is
// shorter than 12 bytes.
QString readBrand(const QByteArray &bytes)
{
    if (bytes.size() < 12)
        return {};
    QString brand;
    for (qsizetype i = 8; i < 12; ++i)
        brand.append(QChar(static_cast<unsigned char>(bytes.at(i))));
    return brand;
}

MaybeType detectTypeFromBytes(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return std::nullopt;
    if (matchesPngHeader(bytes))
        return kPng;
    if (bytes.size() >= 3 && static_cast<unsigned char>(bytes.at(0)) == 0xFF
        && static_cast<unsigned char>(bytes.at(1)) == 0xD8 && static_cast<unsigned char>(bytes.at(2)) == 0xFF)
        return kJpeg;
    if (matchesAscii(bytes, 0, "GIF87a") || matchesAscii(bytes, 0, "GIF89a"))
        return kGif;
    if (matchesAscii(bytes, 0, "BM"))
        return kBmp;
    // A RIFF container that is not WebP (WAVE, AVI) falls through to the
    // ISO media test, which it fails.
    if (matchesAscii(bytes, 0, "RIFF") && matchesAscii(bytes, 8, "WEBP"))
        return kWebp;
    if (matchesAscii(bytes, 4, "ftyp")) {
        // Only the major brand counts; the compatible brands are ignored.
        const QString brand = readBrand(bytes).toLower();
        for (const char *heif : {"heic", "heix", "hevc", "hevx", "mif1"}) {
            if (brand.startsWith(QLatin1String(heif)))
                return kHeic;
        }
        if (brand.startsWith(QLatin1String("avif")))
            return kAvif;
    }
    return std::nullopt;
}

MaybeType detectTypeFromContentType(const QString &contentType)
{
    const qsizetype semicolon = contentType.indexOf(u';');
    const QString value = (semicolon >= 0 ? contentType.left(semicolon) : contentType).trimmed().toLower();
    if (value == QLatin1String("image/jpeg") || value == QLatin1String("image/jpg"))
        return kJpeg;
    if (value == QLatin1String("image/webp"))
        return kWebp;
    if (value == QLatin1String("image/gif"))
        return kGif;
    if (value == QLatin1String("image/bmp"))
        return kBmp;
    if (value == QLatin1String("image/heic") || value == QLatin1String("image/heif"))
        return kHeic;
    if (value == QLatin1String("image/avif"))
        return kAvif;
    if (value == QLatin1String("image/png"))
        return kPng;
    return std::nullopt;
}

MaybeType detectTypeFromFileName(const QString &name)
{
    const QString extension = DownloadFiles::extensionOf(name).toLower();
    if (extension == QLatin1String(".jpg") || extension == QLatin1String(".jpeg"))
        return kJpeg;
    if (extension == QLatin1String(".png"))
        return kPng;
    if (extension == QLatin1String(".webp"))
        return kWebp;
    if (extension == QLatin1String(".gif"))
        return kGif;
    if (extension == QLatin1String(".bmp"))
        return kBmp;
    if (extension == QLatin1String(".heic") || extension == QLatin1String(".heif"))
        return kHeic;
    if (extension == QLatin1String(".avif"))
        return kAvif;
    return std::nullopt;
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
    const QString lastSegment = slash >= 0 ? path.mid(slash + 1) : path;
    return QUrl::fromPercentEncoding(lastSegment.toUtf8()).trimmed();
}

} // namespace ImageDownloadNaming

ResolvedImageDownloadMetadata resolveImageDownloadMetadata(const QByteArray &bytes, const QString &contentType,
                                                           const QString &suggestedFileName, const QString &url)
{
    MaybeType type = detectTypeFromBytes(bytes);
    if (!type)
        type = detectTypeFromContentType(contentType);
    if (!type)
        type = detectTypeFromUrl(url);
    if (!type)
        type = detectTypeFromFileName(suggestedFileName);
    const ImageFileType chosen = type.value_or(kPng);
    return {normalizeFileName(QString::fromLatin1(chosen.extension), suggestedFileName, url)};
}
