#include "attachment_images.h"

#include "scaled_reading.h"

#include <QBuffer>
#include <QImageReader>
#include <QMutexLocker>

AttachmentImages &AttachmentImages::instance()
{
    static AttachmentImages images;
    return images;
}

QUrl AttachmentImages::sourceFor(const AttachmentPtr &attachment)
{
    if (!attachment)
        return {};
    return sourceFor(attachment, &attachment->bytes);
}

QUrl AttachmentImages::sourceFor(const GeneratedImagePtr &image)
{
    if (!image || !image->isInline())
        return {};
    return sourceFor(image, &image->data);
}

QUrl AttachmentImages::sourceFor(std::shared_ptr<const void> owner, const QByteArray *bytes)
{
    QMutexLocker locker(&m_mutex);
    const auto existing = m_idByObject.constFind(owner.get());
    if (existing != m_idByObject.cend()) {
        // The same address may have belonged to a record that is gone.
        if (m_byId.value(*existing).owner.lock() == owner)
            return QUrl(QStringLiteral("image://%1/%2").arg(QLatin1String(kProviderId), *existing));
    }
    // Expired entries are removed only here, when a new record is registered; until then find()
    // turns them down. The caller must already hold the mutex.
    purgeExpired();
    const QString id = QString::number(m_nextId++);
    m_byId.insert(id, Entry{owner, bytes});
    m_idByObject.insert(owner.get(), id);
    return QUrl(QStringLiteral("image://%1/%2").arg(QLatin1String(kProviderId), id));
}

AttachmentImages::Picture AttachmentImages::find(const QString &id) const
{
    QMutexLocker locker(&m_mutex);
    const auto it = m_byId.constFind(id);
    if (it == m_byId.cend())
        return {};
    // The strong reference goes out with the bytes pointer, so the record cannot vanish after the
    // lock is released.
    std::shared_ptr<const void> owner = it->owner.lock();
    if (!owner)
        return {};
    return Picture{std::move(owner), it->bytes};
}

void AttachmentImages::purgeExpired()
{
    for (auto it = m_byId.begin(); it != m_byId.end();) {
        if (it->owner.expired()) {
            // The search goes by id, not address: a newer record at the same address may have
            // replaced the mapping, and that one must stay.
            for (auto obj = m_idByObject.begin(); obj != m_idByObject.end(); ++obj) {
                if (*obj == it.key()) {
                    m_idByObject.erase(obj);
                    break;
                }
            }
            it = m_byId.erase(it);
        } else {
            ++it;
        }
    }
}

AttachmentImageProvider::AttachmentImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Image)
{
}

QImage AttachmentImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    const AttachmentImages::Picture picture = AttachmentImages::instance().find(id);
    if (!picture.owner) {
        // The record went while the loader's thread was busy (a reference
        // removed from the strip the moment it was picked): the view that
        // asked is going too, and gets an empty picture rather than an
        // error the toolkit would print.
        QImage empty(1, 1, QImage::Format_ARGB32_Premultiplied);
        empty.fill(Qt::transparent);
        if (size)
            *size = empty.size();
        return empty;
    }
    QBuffer buffer;
    buffer.setData(*picture.bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize original = reader.size();
    if (size)
        *size = original;
    QSize target;
    if (original.isValid() && requestedSize.isValid()
        && (requestedSize.width() < original.width() || requestedSize.height() < original.height())) {
        // Decode only as many pixels as the view shows: keep the proportions
        // and cover the requested box.
        target = original.scaled(requestedSize, Qt::KeepAspectRatioByExpanding).boundedTo(original);
    }
    return ScaledReading::read(reader, target);
}
