#include "image_type.h"

namespace ImageTypes {

namespace {

// Whether the bytes at offset spell the ASCII text exactly (case matters).
bool matchesAscii(QByteArrayView bytes, qsizetype offset, QByteArrayView text)
{
    return bytes.size() >= offset + text.size() && bytes.sliced(offset, text.size()) == text;
}

char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

} // namespace

std::optional<ImageType> detectFromBytes(QByteArrayView bytes)
{
    static constexpr char pngSignature[] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1A', '\n'};
    if (bytes.isEmpty())
        return std::nullopt;
    if (matchesAscii(bytes, 0, QByteArrayView(pngSignature, 8)))
        return png;
    if (matchesAscii(bytes, 0, "\xFF\xD8\xFF"))
        return jpeg;
    if (matchesAscii(bytes, 0, "GIF87a") || matchesAscii(bytes, 0, "GIF89a"))
        return gif;
    if (matchesAscii(bytes, 0, "BM"))
        return bmp;
    // A RIFF container that is not WebP (WAVE, AVI) falls through to the ISO
    // media test, which it fails.
    if (matchesAscii(bytes, 0, "RIFF") && matchesAscii(bytes, 8, "WEBP"))
        return webp;
    if (matchesAscii(bytes, 4, "ftyp")) {
        // Only the major brand (bytes 8 to 11) counts, in any letter case;
        // the compatible brands are ignored.
        if (bytes.size() < 12)
            return std::nullopt;
        char brand[4];
        for (int i = 0; i < 4; ++i)
            brand[i] = asciiLower(bytes.at(8 + i));
        const QByteArrayView major(brand, 4);
        for (const char *heif : {"heic", "heix", "hevc", "hevx", "mif1"}) {
            if (major == QByteArrayView(heif))
                return heic;
        }
        if (major == QByteArrayView("avif"))
            return avif;
    }
    return std::nullopt;
}

std::optional<ImageType> fromExtension(QStringView extension)
{
    for (const ExtensionRow &row : byExtension) {
        if (extension.compare(row.extension, Qt::CaseInsensitive) == 0)
            return row.type;
    }
    return std::nullopt;
}

std::optional<ImageType> fromMimeType(QStringView contentType)
{
    const qsizetype semicolon = contentType.indexOf(u';');
    const QStringView value = (semicolon >= 0 ? contentType.left(semicolon) : contentType).trimmed();
    for (const ImageType &type : {jpeg, png, webp, gif, bmp, heic, avif}) {
        if (value.compare(type.mimeType, Qt::CaseInsensitive) == 0)
            return type;
    }
    if (value.compare(QLatin1StringView("image/jpg"), Qt::CaseInsensitive) == 0)
        return jpeg;
    if (value.compare(QLatin1StringView("image/heif"), Qt::CaseInsensitive) == 0)
        return heic;
    return std::nullopt;
}

} // namespace ImageTypes
