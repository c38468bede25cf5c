#include "attachment_images.h"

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
    QMutexLocker locker(&m_mutex);
    const auto existing = m_idByObject.constFind(attachment.get());
    if (existing != m_idByObject.cend()) {
        // The same address may have belonged to an attachment that is gone.
        if (m_byId.value(*existing).lock() == attachment)
            return QUrl(QStringLiteral("image://%1/%2").arg(QLatin1String(kProviderId), *existing));
    }
    purgeExpired();
    const QString id = QString::number(m_nextId++);
    m_byId.insert(id, attachment);
    m_idByObject.insert(attachment.get(), id);
    return QUrl(QStringLiteral("image://%1/%2").arg(QLatin1String(kProviderId), id));
}

AttachmentPtr AttachmentImages::find(const QString &id) const
{
    QMutexLocker locker(&m_mutex);
    return m_byId.value(id).lock();
}

void AttachmentImages::purgeExpired()
{
    for (auto it = m_byId.begin(); it != m_byId.end();) {
        if (it->expired()) {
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
    const AttachmentPtr attachment = AttachmentImages::instance().find(id);
    if (!attachment)
        return {};
    QBuffer buffer;
    buffer.setData(attachment->bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize original = reader.size();
    if (size)
        *size = original;
    if (original.isValid() && requestedSize.isValid()
        && (requestedSize.width() < original.width() || requestedSize.height() < original.height())) {
        // Decode only as many pixels as the view shows: keep the proportions
        // and cover the requested box.
        reader.setScaledSize(original.scaled(requestedSize, Qt::KeepAspectRatioByExpanding)
                                 .boundedTo(original));
    }
    return reader.read();
}
