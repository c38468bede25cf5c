#pragma once

#include <QString>
#include <QStringView>

// How the scaled copies of kept pictures are named. The history keeps each
// picture once, named by its content's SHA-256 digest and the extension its
// bytes show; the copies a bubble shows live in previews/ beside them, named
// <digest>-<width>x<height>.jpg (or .png). The history removes them with
// their picture; the preview provider makes and reads them.
namespace PicturePreviews {

inline constexpr char kFolder[] = "previews";
inline constexpr qsizetype kDigestLength = 64;
inline constexpr qsizetype kMaxExtensionLength = 10;

// Whether `fileName` is the name of a kept picture: 64 lowercase hex digits,
// a dot, and an extension of ASCII letters and digits.
inline bool isKeptPictureName(QStringView fileName)
{
    if (fileName.size() < kDigestLength + 2 || fileName.size() > kDigestLength + 1 + kMaxExtensionLength
        || fileName.at(kDigestLength) != u'.')
        return false;
    for (qsizetype i = 0; i < fileName.size(); ++i) {
        if (i == kDigestLength)
            continue;
        const QChar c = fileName.at(i);
        const bool digit = c >= u'0' && c <= u'9';
        const bool hex = digit || (c >= u'a' && c <= u'f');
        const bool extension = digit || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
        if (i < kDigestLength ? !hex : !extension)
            return false;
    }
    return true;
}

// What the names of every preview of the kept picture `fileName` start with.
inline QString prefixOf(const QString &fileName)
{
    return fileName.left(kDigestLength) + u'-';
}

} // namespace PicturePreviews
