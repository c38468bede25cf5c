#pragma once

#include "records.h"

#include <QHash>
#include <QMutex>
#include <QQuickImageProvider>
#include <QUrl>

#include <memory>

// Shows pictures held in memory to QML without copying them: picked
// reference images, and generated pictures that came inside the reply. Each
// gets an address "image://attachments/<id>" while it is alive. The registry
// holds its records weakly, so it never keeps a removed message's picture in
// memory; an address whose record has gone yields an empty (transparent)
// picture. Ids are never
// reused, so a cached picture can never stand for another record.
class AttachmentImages
{
public:
    static constexpr const char *kProviderId = "attachments";

    static AttachmentImages &instance();

    // The address of the record's picture, registering it on first use.
    QUrl sourceFor(const AttachmentPtr &attachment);
    // Only inline pictures have one; an empty address for any other.
    QUrl sourceFor(const GeneratedImagePtr &image);

    // The picture's bytes, with the record that keeps them alive; null when
    // the record has gone.
    struct Picture
    {
        std::shared_ptr<const void> owner;
        const QByteArray *bytes = nullptr;
    };
    Picture find(const QString &id) const;

private:
    AttachmentImages() = default;
    QUrl sourceFor(std::shared_ptr<const void> owner, const QByteArray *bytes);
    void purgeExpired();

    struct Entry
    {
        std::weak_ptr<const void> owner;
        const QByteArray *bytes;
    };

    // The image loader may ask from its own thread.
    mutable QMutex m_mutex;
    quint64 m_nextId = 1;
    QHash<QString, Entry> m_byId;
    QHash<const void *, QString> m_idByObject;
};

// The "attachments" image provider: decodes the attachment's bytes, scaled
// down to the requested size when one is given.
class AttachmentImageProvider final : public QQuickImageProvider
{
public:
    AttachmentImageProvider();
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;
};
