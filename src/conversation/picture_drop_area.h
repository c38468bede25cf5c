#pragma once

#include <QPointer>
#include <QQuickItem>

class ChatScreenState;

// The area of the window that takes dropped pictures: a dragged file or
// image data over it is offered to the chat screen, which makes it the
// reference image. Drags that carry neither (plain text, web links) are
// left to the items below.
class PictureDropArea : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(ChatScreenState *chat READ chat WRITE setChat NOTIFY chatChanged FINAL)
    // A drag that would be taken is over the area.
    Q_PROPERTY(bool containsDrag READ containsDrag NOTIFY containsDragChanged FINAL)
    // The drag over the area holds a picture (image data, or files that are
    // all pictures by their type): the hint says whether a drop is taken.
    Q_PROPERTY(bool dragHoldsPicture READ dragHoldsPicture NOTIFY containsDragChanged FINAL)

public:
    explicit PictureDropArea(QQuickItem *parent = nullptr);

    ChatScreenState *chat() const { return m_chat.data(); }
    void setChat(ChatScreenState *chat);
    bool containsDrag() const { return m_containsDrag; }
    bool dragHoldsPicture() const { return m_dragHoldsPicture; }
    // Whether dragged data is a picture or only picture files.
    static bool holdsPicture(const QMimeData *data);

Q_SIGNALS:
    void chatChanged();
    void containsDragChanged();

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void setContainsDrag(bool contains);

    QPointer<ChatScreenState> m_chat;
    bool m_containsDrag = false;
    bool m_dragHoldsPicture = false;
};
