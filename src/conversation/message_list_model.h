#pragma once

#include "records.h"

#include <QAbstractListModel>
#include <QList>
#include <QQmlEngine>

// One picture of the conversation: a reference picture of a user's message
// or a generated one of a reply, named by its message, its kind and its
// place among the message's pictures of that kind.
struct ConversationPicture
{
    ChatMessagePtr message;
    bool generated = false;
    int index = 0;
    AttachmentPtr reference;
    GeneratedImagePtr image;

    bool isValid() const { return message != nullptr; }
    bool sameAs(qint64 timestamp, bool isGenerated, int at) const
    {
        return message && message->timestamp == timestamp && generated == isGenerated && index == at;
    }
};

// The conversation as the message list sees it: one row per ChatMessage,
// oldest first. Rows only ever join at the end, or all go at once; a row's
// identity is its message's timestamp, which is unique within the process.
class MessageListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The chat screen's state owns the conversation")

    Q_PROPERTY(int count READ count NOTIFY countChanged FINAL)
    // The conversation's title as the history keeps it: its first
    // description, or the name of its first reference picture when that
    // description is empty; empty while the first row is no user's message.
    Q_PROPERTY(QString title READ title NOTIFY titleChanged FINAL)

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
        // A failed or stopped reply to the user's message just above it:
        // that request can be sent again.
        CanRetryRole,
        // The relay profile and the model the message went out with (empty
        // for messages kept before they were recorded).
        ProfileNameRole,
        ModelNameRole,
        // A failed reply that a gateway most likely cut off (its text ends
        // with the gateway hint): the picture may have been paid for.
        WasCutOffRole,
    };
    Q_ENUM(Roles)

    explicit MessageListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_messages.size()); }
    QString title() const;
    // The title the history gives a conversation that begins with this
    // description and these reference pictures.
    static QString titleFor(const QString &text, const QList<AttachmentPtr> &images);
    const QList<ChatMessagePtr> &messages() const { return m_messages; }
    ChatMessagePtr at(int row) const;
    // The row of the message with this timestamp, or -1.
    Q_INVOKABLE int indexOfTimestamp(qint64 timestamp) const;

    // Every picture, in the order the list shows them: per message its
    // reference pictures, then its generated ones.
    QList<ConversationPicture> pictures() const;
    // One picture, or an invalid one when there is no such picture.
    ConversationPicture picture(qint64 timestamp, bool generated, int index) const;
    // The user's message whose request the reply at this row failed or
    // stopped, or null when the row is no such reply.
    ChatMessagePtr retryRequestAt(int row) const;
    // How a reply that ended without a result begins, or reads whole.
    static const QString &failurePrefix();
    static const QString &stoppedText();
    // Whether the reply at this row is a failure a gateway most likely caused.
    bool wasCutOffAt(int row) const;

    void append(ChatMessagePtr message);
    void clear();
    // Shows another conversation: the rows are replaced in one reset.
    void reset(QList<ChatMessagePtr> messages);

Q_SIGNALS:
    void countChanged();
    void titleChanged();

private:
    // Tells of a new title, after the rows changed.
    void updateTitle();

    QList<ChatMessagePtr> m_messages;
    QString m_title;
};
