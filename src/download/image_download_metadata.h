#pragma once

#include <QByteArray>
#include <QString>

// What a downloaded image is stored as: its file name, made of a base name
// and the extension of the detected type (one of .jpg .png .webp .gif .bmp
// .heic .avif). The name is not yet safe for the file system; the saving
// routine makes it so.
struct ResolvedImageDownloadMetadata
{
    QString fileName;
};

// Chooses the type and the file name of a downloaded image from, in this
// order of precedence: the leading bytes of the body, the content type, the
// last segment of the address and the suggested file name; PNG when none of
// them tells. Only the first 12 bytes of the body are looked at, so passing
// the beginning of a longer body gives the same result.
ResolvedImageDownloadMetadata resolveImageDownloadMetadata(const QByteArray &bytes, const QString &contentType,
                                                           const QString &suggestedFileName, const QString &url);

namespace ImageDownloadNaming {

// The last path segment of an address, percent-decoded and trimmed; empty
// when the address does not parse or names no segment.
QString fileNameFromUrl(const QString &url);

// How many leading bytes of a body the type detection reads.
inline constexpr qsizetype kSignatureBytes = 12;

} // namespace ImageDownloadNaming
