#pragma once

#include "message_list_model.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QSizeF>
#include <QString>
#include <QUrl>
#include <QVariant>

class ChatScreenState;

// The state of the picture viewer: which of the conversation's pictures it
// shows, and what its bar tells about it. Left and right walk through all
// pictures of the conversation in the order the list shows them. When the
// picture shown leaves the conversation (it is cleared, another one is
// opened), the viewer closes.
class PictureViewerState : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(ChatScreenState *chat READ chat WRITE setChat NOTIFY chatChanged FINAL)
    Q_PROPERTY(bool isOpen READ isOpen NOTIFY currentChanged FINAL)
    // 0-based place of the picture among the conversation's pictures.
    Q_PROPERTY(int index READ index NOTIFY currentChanged FINAL)
    Q_PROPERTY(int count READ count NOTIFY currentChanged FINAL)
    Q_PROPERTY(bool hasPrevious READ hasPrevious NOTIFY currentChanged FINAL)
    Q_PROPERTY(bool hasNext READ hasNext NOTIFY currentChanged FINAL)
    // What the view shows: the kept file, the bytes in memory or the address.
    Q_PROPERTY(QUrl source READ source NOTIFY currentChanged FINAL)
    Q_PROPERTY(QString name READ name NOTIFY currentChanged FINAL)
    // A generated picture (which can be downloaded), else a reference one.
    Q_PROPERTY(bool isGenerated READ isGenerated NOTIFY currentChanged FINAL)
    // The generated picture's record, for the download control's state.
    Q_PROPERTY(QVariant image READ image NOTIFY currentChanged FINAL)
    // The size of the picture's bytes; -1 while they are not at hand.
    Q_PROPERTY(qint64 byteCount READ byteCount NOTIFY currentChanged FINAL)

public:
    explicit PictureViewerState(QObject *parent = nullptr);

    ChatScreenState *chat() const { return m_chat; }
    void setChat(ChatScreenState *chat);

    bool isOpen() const { return m_current.isValid(); }
    int index() const;
    int count() const;
    bool hasPrevious() const { return isOpen() && index() > 0; }
    bool hasNext() const { return isOpen() && index() + 1 < count(); }
    QUrl source() const;
    QString name() const;
    bool isGenerated() const { return m_current.generated; }
    QVariant image() const;
    qint64 byteCount() const;

    // Shows one picture (see ChatScreenState for how pictures are named).
    // Answers whether there is such a picture.
    Q_INVOKABLE bool open(qint64 timestamp, bool generated, int index);
    Q_INVOKABLE void close();
    Q_INVOKABLE void next();
    Q_INVOKABLE void previous();
    // The bar's line: "1024 × 768 · 1.2 MB"; parts not known are left out.
    Q_INVOKABLE QString details(const QSizeF &pixels) const;

    // The actions on the picture shown.
    Q_INVOKABLE void copyPicture();
    Q_INVOKABLE void useAsReference();

Q_SIGNALS:
    void chatChanged();
    void currentChanged();

private:
    void show(ConversationPicture picture);
    void step(int by);
    // The conversation changed: close when the picture shown has gone.
    void recheck();

    QPointer<ChatScreenState> m_chat;
    ConversationPicture m_current;
    QList<QMetaObject::Connection> m_connections;
};
