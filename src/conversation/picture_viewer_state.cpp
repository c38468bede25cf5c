/*
 * Keeps one current picture and works out everything the viewer shows from it and the chat's
 * message list on request. Opening, closing and stepping all go through show(), which replaces
 * m_current and emits currentChanged, the one signal behind all properties but the chat. Signals
 * from the message list and the history either refresh those properties or, when rows have gone,
 * lead to recheck(), which may close the viewer.
 */
#include "picture_viewer_state.h"

#include "attachment_images.h"
#include "byte_size.h"
#include "chat_history.h"
#include "chat_screen_state.h"
#include "image_download_metadata.h"

#include <QFileInfo>

PictureViewerState::PictureViewerState(QObject *parent)
    : QObject(parent)
{
}

void PictureViewerState::setChat(ChatScreenState *chat)
{
    if (m_chat == chat)
        return;
    // The connections start at the message list and the history, not at the chat, so each is
    // dropped by its own handle. Left in place, they would let the former conversation close or
    // refresh the viewer.
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_chat = chat;
    m_current = {};
    if (chat) {
        MessageListModel *messages = chat->messages();
        m_connections = {
            connect(messages, &QAbstractItemModel::rowsRemoved, this, &PictureViewerState::recheck),
            connect(messages, &QAbstractItemModel::modelReset, this, &PictureViewerState::recheck),
            // Counts change as replies arrive; a picture's source and size
            // change as the history keeps it.
            connect(messages, &QAbstractItemModel::rowsInserted, this, &PictureViewerState::currentChanged),
            connect(chat->history(), &ChatHistory::pictureRevisionChanged, this, &PictureViewerState::currentChanged),
            connect(chat->history(), &ChatHistory::pictureChanged, this, &PictureViewerState::currentChanged),
        };
    }
    // Both signals wait until the chat, the connections and the emptied picture are in place, so a
    // binding that reads back sees the new state.
    emit chatChanged();
    emit currentChanged();
}

// The place is searched for on each call by timestamp, kind and index instead of being stored, so
// it stays right when earlier pictures go. It is -1 when the viewer is closed, the chat is gone or
// the picture is no longer listed.
int PictureViewerState::index() const
{
    if (!m_chat || !isOpen())
        return -1;
    const QList<ConversationPicture> all = m_chat->messages()->pictures();
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (all.at(i).sameAs(m_current.message->timestamp, m_current.generated, m_current.index))
            return int(i);
    }
    return -1;
}

int PictureViewerState::count() const
{
    return m_chat ? int(m_chat->messages()->pictures().size()) : 0;
}

// Reference and inline pictures resolve from m_current alone and work without a chat; a picture
// known by its address needs the chat's history and gives an empty address without it.
QUrl PictureViewerState::source() const
{
    if (m_current.reference)
        return AttachmentImages::instance().sourceFor(m_current.reference);
    if (!m_current.image)
        return {};
    if (m_current.image->isInline())
        return AttachmentImages::instance().sourceFor(m_current.image);
    return m_chat ? m_chat->history()->pictureSource(m_current.image->url) : QUrl();
}

QString PictureViewerState::name() const
{
    if (m_current.reference)
        return m_current.reference->name;
    if (!m_current.image)
        return {};
    // Trimmed first, so a name made of blanks counts as missing and falls back to the address,
    // then to the general word.
    QString name = m_current.image->fileName.trimmed();
    if (name.isEmpty() && !m_current.image->isInline())
        name = ImageDownloadNaming::fileNameFromUrl(m_current.image->url);
    return name.isEmpty() ? QStringLiteral("图片") : name;
}

QVariant PictureViewerState::image() const
{
    return m_current.image ? QVariant::fromValue(m_current.image) : QVariant();
}

// An empty picture answers 0, which details() still shows, whereas -1 makes it leave the size out.
qint64 PictureViewerState::byteCount() const
{
    if (m_current.reference)
        return m_current.reference->bytes.size();
    if (!m_current.image)
        return -1;
    if (m_current.image->isInline())
        return m_current.image->data.size();
    if (m_chat) {
        if (const std::optional<QString> kept = m_chat->history()->keptImagePath(m_current.image->url))
            return QFileInfo(*kept).size();
    }
    return -1;
}

bool PictureViewerState::open(qint64 timestamp, bool generated, int index)
{
    if (!m_chat)
        return false;
    const ConversationPicture picture = m_chat->messages()->picture(timestamp, generated, index);
    if (!picture.isValid())
        return false;
    show(picture);
    return true;
}

void PictureViewerState::close()
{
    show({});
}

void PictureViewerState::next()
{
    step(1);
}

void PictureViewerState::previous()
{
    step(-1);
}

void PictureViewerState::step(int by)
{
    // A place of 0 or more also proves that m_chat is set, which the next use of it relies on.
    const int at = index();
    if (at < 0)
        return;
    const QList<ConversationPicture> all = m_chat->messages()->pictures();
    // There is no wrapping round: with three pictures, next from place 2 gives 3 and is ignored,
    // while previous from place 2 shows place 1.
    const int target = at + by;
    if (target >= 0 && target < all.size())
        show(all.at(target));
}

void PictureViewerState::show(ConversationPicture picture)
{
    m_current = std::move(picture);
    emit currentChanged();
}

void PictureViewerState::recheck()
{
    // A picture that stays may still have moved: when the one at place 0 is removed, place 2
    // becomes 1 and the count drops, so the properties are announced in that case too.
    if (isOpen() && index() < 0)
        close();
    else
        emit currentChanged();
}

QString PictureViewerState::details(const QSizeF &pixels) const
{
    QStringList parts;
    // A size of 0 × 0 adds no part; with an unknown byte count as well, the line is empty.
    if (pixels.width() > 0 && pixels.height() > 0)
        parts.append(QStringLiteral("%1 × %2").arg(qRound(pixels.width())).arg(qRound(pixels.height())));
    const qint64 bytes = byteCount();
    if (bytes >= 0)
        parts.append(ByteSize::format(bytes));
    return parts.join(QStringLiteral(" · "));
}

void PictureViewerState::copyPicture()
{
    // The chat is given the picture's timestamp, kind and index, not the record held here.
    if (m_chat && isOpen())
        m_chat->copyPicture(m_current.message->timestamp, m_current.generated, m_current.index);
}

void PictureViewerState::useAsReference()
{
    if (m_chat && isOpen())
        m_chat->useAsReference(m_current.message->timestamp, m_current.generated, m_current.index);
}
