/*
 * Maps the extension of a file name to an image MIME type; the decision rests on the name alone
 * and never opens the file.
 */
#include "mime_type.h"

QString resolveMimeType(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(u'.');
    // For "photo." the dot is at 5 and the size is 6, so the name counts as having no extension.
    if (dot < 0 || dot == fileName.size() - 1)
        return QStringLiteral("image/png");
    const QString extension = fileName.mid(dot + 1).toLower();
    if (extension == QLatin1String("jpg") || extension == QLatin1String("jpeg"))
        return QStringLiteral("image/jpeg");
    if (extension == QLatin1String("gif"))
        return QStringLiteral("image/gif");
    if (extension == QLatin1String("webp"))
        return QStringLiteral("image/webp");
    if (extension == QLatin1String("bmp"))
        return QStringLiteral("image/bmp");
    if (extension == QLatin1String("heic") || extension == QLatin1String("heif"))
        return QStringLiteral("image/heic");
    return QStringLiteral("image/png");
}
