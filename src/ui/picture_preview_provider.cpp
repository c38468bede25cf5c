#include "picture_preview_provider.h"

#include "picture_previews.h"
#include "scaled_reading.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QUuid>

namespace {

// Previews of opaque pictures are JPEG: at the size a bubble shows them
// nothing of the compression can be seen, and they decode several times
// faster than PNG.
constexpr int kJpegQuality = 90;

QString previewBaseName(const QString &fileName, QSize bound)
{
    return PicturePreviews::prefixOf(fileName)
        + QStringLiteral("%1x%2").arg(bound.width()).arg(bound.height());
}

// Writes the preview under its final name without leaving anything half
// written: a part file of its own, renamed once complete. Another view may
// have written the same preview meanwhile; then this one is dropped.
void writePreview(const QImage &image, const QDir &previews, const QString &baseName)
{
    if (!QDir().mkpath(previews.path()))
        return;
    const bool transparent = image.hasAlphaChannel();
    const QString target = previews.filePath(baseName + (transparent ? QStringLiteral(".png") : QStringLiteral(".jpg")));
    QFile part(previews.filePath(
        QStringLiteral(".%1.%2.part").arg(baseName, QUuid::createUuid().toString(QUuid::Id128))));
    if (!part.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return;
    QImageWriter writer(&part, transparent ? QByteArrayLiteral("png") : QByteArrayLiteral("jpeg"));
    if (!transparent)
        writer.setQuality(kJpegQuality);
    const bool written = writer.write(image) && part.flush();
    part.close();
    // QFile::rename never replaces an existing file.
    if (!written || part.error() != QFileDevice::NoError || !part.rename(target))
        part.remove();
}

} // namespace

PicturePreviewProvider::PicturePreviewProvider()
    : QQuickImageProvider(QQuickImageProvider::Image, QQmlImageProviderBase::ForceAsynchronousImageLoading)
{
}

QUrl PicturePreviewProvider::sourceFor(const QString &path)
{
    return QUrl(QStringLiteral("image://%1/").arg(QLatin1String(kProviderId))
                + QString::fromLatin1(QUrl::toPercentEncoding(QDir::cleanPath(QFileInfo(path).absoluteFilePath()))));
}

QImage PicturePreviewProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    return readPreview(QUrl::fromPercentEncoding(id.toUtf8()), size, requestedSize);
}

QImage PicturePreviewProvider::readPreview(const QString &keptPath, QSize *size, QSize requestedSize)
{
    const QFileInfo file(keptPath);
    if (!file.isAbsolute() || !PicturePreviews::isKeptPictureName(file.fileName()))
        return {};
    const bool bounded = requestedSize.width() > 0 && requestedSize.height() > 0;
    const QDir previews(file.dir().filePath(QLatin1String(PicturePreviews::kFolder)));
    const QString baseName = previewBaseName(file.fileName(), requestedSize);

    if (bounded) {
        for (const char *extension : {".jpg", ".png"}) {
            const QString path = previews.filePath(baseName + QLatin1String(extension));
            if (!QFileInfo::exists(path))
                continue;
            // The reader ends before the file may be removed: on Windows
            // a file that is open cannot be.
            const QImage preview = QImageReader(path).read();
            if (!preview.isNull()) {
                if (size)
                    *size = preview.size();
                return preview;
            }
            // Unreadable (damaged on disk): made again below.
            QFile::remove(path);
        }
    }

    QImageReader reader(file.absoluteFilePath());
    bool scaled = false;
    const QImage image = readScaled(reader, requestedSize, &scaled);
    if (image.isNull())
        return {};
    // A picture that is no larger than asked needs no copy of its own.
    if (scaled)
        writePreview(image, previews, baseName);
    if (size)
        *size = image.size();
    return image;
}

QImage PicturePreviewProvider::readScaled(QImageReader &reader, QSize requestedSize, bool *scaled)
{
    // Read as Qt Quick reads a picture file with a source size: scaled down
    // to fit within it, keeping its proportions, never scaled up.
    const bool bounded = requestedSize.width() > 0 && requestedSize.height() > 0;
    const QSize original = reader.size();
    QSize target;
    if (bounded && original.isValid()
        && (original.width() > requestedSize.width() || original.height() > requestedSize.height()))
        target = original.scaled(requestedSize, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    *scaled = target.isValid();
    QImage image = ScaledReading::read(reader, target);
    // A format that cannot tell its size before it is read.
    if (!image.isNull() && bounded
        && (image.width() > requestedSize.width() || image.height() > requestedSize.height())) {
        image = image.scaled(requestedSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        *scaled = true;
    }
    return image;
}

void PicturePreviewProvider::writePreviewOf(const QString &keptPath, QSize requestedSize, const QImage &image)
{
    const QFileInfo file(keptPath);
    if (image.isNull() || !PicturePreviews::isKeptPictureName(file.fileName()))
        return;
    writePreview(image, QDir(file.dir().filePath(QLatin1String(PicturePreviews::kFolder))),
                 previewBaseName(file.fileName(), requestedSize));
}
