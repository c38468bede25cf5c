/*
 * Maps a file name to a MIME type through the shared extension table, with PNG as fallback.
 */
#include "mime_type.h"

#include "image_type.h"

QString resolveMimeType(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(u'.');
    const std::optional<ImageType> type =
        dot < 0 ? std::nullopt : ImageTypes::fromExtension(QStringView(fileName).mid(dot + 1));
    return QString(type.value_or(ImageTypes::png).mimeType);
}
