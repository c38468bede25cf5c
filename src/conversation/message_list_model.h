#pragma once

#include "models.h"

#include <QAbstractListModel>
#include <QList>
#include <QQmlEngine>

// The conversation as the message list sees it: one row per ChatMessage,
// oldest first. Rows only ever join at the end, or all go at once; a row's
// identity is its message's timestamp, which is unique within the process.
class MessageListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The chat screen's state owns the conversation")

    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Roles {
        TextRole = Qt::UserRole + 1,
        IsUserRole,
        TimestampRole,
        AspectRatioRole,
        HasImagesRole,
        // Addresses of the reference pictures ("image://attachments/<id>").
        LocalImagesRole,
        // One map per generated picture: url, fileName, mimeType, index.
        GeneratedImagesRole,
    };
    Q_ENUM(Roles)

    explicit MessageListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_messages.size()); }
    const QList<ChatMessagePtr> &messages() const { return m_messages; }
    ChatMessagePtr at(int row) const;
    // The row of the message with this timestamp, or -1.
    Q_INVOKABLE int indexOfTimestamp(qint64 timestamp) const;

    void append(ChatMessagePtr message);
    void clear();
    // Shows another conversation: the rows are replaced in one reset.
    void reset(QList<ChatMessagePtr> messages);

Q_SIGNALS:
    void countChanged();

private:
    QList<ChatMessagePtr> m_messages;
};
