#pragma once

#include "models.h"

#include <QHash>
#include <QMutex>
#include <QQuickImageProvider>
#include <QUrl>

#include <memory>

// Shows picked reference images to QML without copying them: each attachment
// gets an address "image://attachments/<id>" while it is alive. The registry
// holds attachments weakly, so it never keeps a removed message's picture in
// memory; an address whose attachment has gone yields no picture. Ids are
// never reused, so a cached picture can never stand for another attachment.
class AttachmentImages
{
public:
    static constexpr const char *kProviderId = "attachments";

    static AttachmentImages &instance();

    // The address of the attachment, registering it on first use.
    QUrl sourceFor(const AttachmentPtr &attachment);
    AttachmentPtr find(const QString &id) const;

private:
    AttachmentImages() = default;
    void purgeExpired();

    // The image loader may ask from its own thread.
    mutable QMutex m_mutex;
    quint64 m_nextId = 1;
    QHash<QString, std::weak_ptr<const ChatImageAttachment>> m_byId;
    QHash<const ChatImageAttachment *, QString> m_idByObject;
};

// The "attachments" image provider: decodes the attachment's bytes, scaled
// down to the requested size when one is given.
class AttachmentImageProvider final : public QQuickImageProvider
{
public:
    AttachmentImageProvider();
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
};
