#pragma once

#include <QByteArrayView>
#include <QLatin1StringView>
#include <QStringView>

#include <optional>

// The picture formats the program recognises by their first bytes, shared by
// the reply reading (which takes a data address as an image only when its
// bytes are one of these) and the saving routine (which names the file by
// them).
struct ImageType
{
    QLatin1StringView extension; // with its leading dot, lower case
    QLatin1StringView mimeType;
};

namespace ImageTypes {

inline constexpr ImageType jpeg{QLatin1StringView(".jpg"), QLatin1StringView("image/jpeg")};
inline constexpr ImageType png{QLatin1StringView(".png"), QLatin1StringView("image/png")};
inline constexpr ImageType webp{QLatin1StringView(".webp"), QLatin1StringView("image/webp")};
inline constexpr ImageType gif{QLatin1StringView(".gif"), QLatin1StringView("image/gif")};
inline constexpr ImageType bmp{QLatin1StringView(".bmp"), QLatin1StringView("image/bmp")};
inline constexpr ImageType heic{QLatin1StringView(".heic"), QLatin1StringView("image/heic")};
inline constexpr ImageType avif{QLatin1StringView(".avif"), QLatin1StringView("image/avif")};

// How many leading bytes the detection reads.
inline constexpr qsizetype signatureBytes = 12;

// The one table of the extensions names and addresses carry, without their
// dot, in lower case; the order is the order of preference where an address
// is searched for them anywhere (".jpg" before ".webp" before ".gif").
// "jpeg" is JPEG's too, "heif" HEIC's.
struct ExtensionRow
{
    QLatin1StringView extension;
    ImageType type;
};
inline constexpr ExtensionRow byExtension[] = {
    {QLatin1StringView("jpg"), jpeg},  {QLatin1StringView("jpeg"), jpeg}, {QLatin1StringView("webp"), webp},
    {QLatin1StringView("gif"), gif},   {QLatin1StringView("png"), png},   {QLatin1StringView("bmp"), bmp},
    {QLatin1StringView("heic"), heic}, {QLatin1StringView("heif"), heic}, {QLatin1StringView("avif"), avif},
};

// The type of an extension (without its dot, any letter case); nothing for
// one the table does not hold.
std::optional<ImageType> fromExtension(QStringView extension);

// The type a content type names ("image/png; charset=x" counts as
// "image/png"; any letter case; "image/jpg" and "image/heif" too); nothing
// for another one.
std::optional<ImageType> fromMimeType(QStringView contentType);

// The type the leading bytes announce: PNG, JPEG, GIF, BMP, WebP, or HEIC and
// AVIF by the major brand of an ISO media file; nothing for anything else.
std::optional<ImageType> detectFromBytes(QByteArrayView bytes);

// Whether the leading bytes are a PNG picture's.
inline bool isPng(QByteArrayView bytes)
{
    const std::optional<ImageType> type = detectFromBytes(bytes);
    return type && type->extension == png.extension;
}

} // namespace ImageTypes
