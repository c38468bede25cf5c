/*
 * Serves pictures from memory under image addresses, falling back to a file once the picture
 * object is gone. Making a picture enters it in a shared id table; a request looks the id up,
 * decodes the bytes while the picture lives, and otherwise reads the kept path if one was
 * recorded. The table has one lock and each picture another for its scaled copy; the two are never
 * held together.
 */
#include "fresh_pictures.h"

#include "picture_preview_provider.h"

#include <QBuffer>
#include <QHash>
#include <QImageReader>
#include <QMutexLocker>

#include <utility>

namespace {

// The registered pictures by id; the image loader asks from its own thread.
struct Registry
{
    struct Entry
    {
        std::weak_ptr<const FreshPicture> picture;
        // Set once kept: the address then shows this file.
        QString keptPath;
    };
    QMutex mutex;
    quint64 nextId = 1;
    QHash<QString, Entry> byId;
};

Registry &registry()
{
    static Registry pictures;
    return pictures;
}

} // namespace

FreshPicture::FreshPicture(QByteArray bytes)
    : m_bytes(std::move(bytes))
{
}

std::shared_ptr<FreshPicture> FreshPicture::make(QByteArray bytes)
{
    auto picture = std::make_shared<FreshPicture>(std::move(bytes));
    Registry &pictures = registry();
    // Entries with a kept path survive this sweep even when their picture has expired, because
    // their address must still lead to the file.
    QMutexLocker locker(&pictures.mutex);
    // Pictures let go unkept show nothing any more.
    for (auto it = pictures.byId.begin(); it != pictures.byId.end();)
        it = it->keptPath.isEmpty() && it->picture.expired() ? pictures.byId.erase(it) : std::next(it);
    picture->m_id = QString::number(pictures.nextId++);
    picture->m_source =
        QUrl(QStringLiteral("image://%1/%2").arg(QLatin1String(FreshPictureProvider::kProviderId), picture->m_id));
    pictures.byId.insert(picture->m_id, Registry::Entry{picture, {}});
    return picture;
}

void FreshPicture::markKept(const QString &path) const
{
    // The path takes effect only after the last holder lets the picture go; until then requests
    // still decode the bytes in memory.
    Registry &pictures = registry();
    QMutexLocker locker(&pictures.mutex);
    const auto entry = pictures.byId.find(m_id);
    if (entry != pictures.byId.end())
        entry->keptPath = path;
}

std::optional<FreshPicture::Scaled> FreshPicture::scaledCopy() const
{
    QMutexLocker locker(&m_mutex);
    return m_scaled;
}

void FreshPicture::offerScaledCopy(const QImage &image, QSize requestedSize) const
{
    QMutexLocker locker(&m_mutex);
    // The first offer wins: after requests at 200 and then 400 pixels, the 200 pixel copy stays.
    if (!m_scaled)
        m_scaled = Scaled{image, requestedSize};
}

FreshPictureProvider::FreshPictureProvider()
    : QQuickImageProvider(QQuickImageProvider::Image, QQmlImageProviderBase::ForceAsynchronousImageLoading)
{
}

QImage FreshPictureProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    std::shared_ptr<const FreshPicture> picture;
    QString keptPath;
    {
        Registry &pictures = registry();
        QMutexLocker locker(&pictures.mutex);
        // An unknown id gives a default entry, without picture or path, and so ends in a null
        // image.
        const Registry::Entry entry = pictures.byId.value(id);
        // Shared ownership keeps the bytes alive through the decoding below, which runs after the
        // registry's lock is released.
        picture = entry.picture.lock();
        keptPath = entry.keptPath;
    }
    if (!picture)
        return keptPath.isEmpty() ? QImage() : PicturePreviewProvider::readPreview(keptPath, size, requestedSize);
    QBuffer buffer;
    buffer.setData(picture->bytes());
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    bool scaled = false;
    const QImage image = PicturePreviewProvider::readScaled(reader, requestedSize, &scaled);
    if (scaled)
        picture->offerScaledCopy(image, requestedSize);
    if (size)
        *size = image.size();
    return image;
}
