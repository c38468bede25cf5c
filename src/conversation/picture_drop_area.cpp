/*
 * Offers drags over a QML item to the chat screen state. The enter event decides whether the drag
 * is wanted, and the move events repeat that answer from m_containsDrag without looking at the
 * data again. Leaving and dropping both end the hover state, and a drop is then judged afresh by
 * takeDrop, whose answer decides whether the event is accepted.
 */
#include "picture_drop_area.h"

#include <QMimeData>
#include <QMimeDatabase>
#include <QUrl>

#include "chat_screen_state.h"

#include <QDropEvent>

PictureDropArea::PictureDropArea(QQuickItem *parent)
    : QQuickItem(parent)
{
    setFlag(ItemAcceptsDrops, true);
}

void PictureDropArea::setChat(ChatScreenState *chat)
{
    if (m_chat == chat)
        return;
    m_chat = chat;
    emit chatChanged();
}

void PictureDropArea::dragEnterEvent(QDragEnterEvent *event)
{
    const bool takes = m_chat && ChatScreenState::canTakeDrop(event->mimeData());
    // Set before setContainsDrag, because dragHoldsPicture has no signal of its own and is
    // announced through containsDragChanged.
    m_dragHoldsPicture = takes && holdsPicture(event->mimeData());
    if (takes)
        event->acceptProposedAction();
    else
        event->ignore();
    setContainsDrag(takes);
}

void PictureDropArea::dragMoveEvent(QDragMoveEvent *event)
{
    if (m_containsDrag)
        event->acceptProposedAction();
    else
        event->ignore();
}

void PictureDropArea::dragLeaveEvent(QDragLeaveEvent *event)
{
    Q_UNUSED(event);
    setContainsDrag(false);
}

void PictureDropArea::dropEvent(QDropEvent *event)
{
    // The hover ends whether or not the chat takes the drop.
    setContainsDrag(false);
    if (m_chat && m_chat->takeDrop(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

bool PictureDropArea::holdsPicture(const QMimeData *data)
{
    if (!data)
        return false;
    if (data->hasImage() || data->hasFormat(QStringLiteral("image/png")))
        return true;
    const QList<QUrl> urls = data->urls();
    if (urls.isEmpty())
        return false;
    // By the name, as a drag has no bytes yet; the drop reads them.
    static const QMimeDatabase types;
    // One web link or one file of another type makes the whole answer false: a.png together with
    // notes.txt does not count.
    for (const QUrl &url : urls) {
        if (!url.isLocalFile()
            || !types.mimeTypeForFile(url.toLocalFile(), QMimeDatabase::MatchExtension).name().startsWith(QLatin1String("image/")))
            return false;
    }
    return true;
}

void PictureDropArea::setContainsDrag(bool contains)
{
    if (m_containsDrag == contains)
        return;
    m_containsDrag = contains;
    emit containsDragChanged();
}
