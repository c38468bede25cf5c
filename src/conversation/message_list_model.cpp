/*
 * Holds the conversation's messages as a flat list and serves their fields to the view by role.
 * Every change goes through append(), clear() or reset(), which wrap it in the matching model
 * notifications, then announce the count and recompute the cached title from the first row. Retry
 * and cut-off states are not stored: they are worked out from a reply's text and, for retry, the
 * row above. Pictures are looked up by message timestamp, kind and position.
 */
#include "message_list_model.h"

#include "attachment_images.h"
#include "chat_service.h"

#include <QVariantMap>

#include <utility>

MessageListModel::MessageListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int MessageListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the invisible root has rows, so a valid parent reports none.
    return parent.isValid() ? 0 : count();
}

QVariant MessageListModel::data(const QModelIndex &index, int role) const
{
    // Stale or foreign indexes give an empty value; past this check the row is in range and its
    // message is dereferenced without a null test.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const ChatMessage &message = *m_messages.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case TextRole:
        return message.text;
    case IsUserRole:
        return message.role == Role::User;
    case TimestampRole:
        return message.timestamp;
    case AspectRatioRole:
        return message.options.aspectRatio();
    case HasImagesRole:
        return message.hasImages();
    case LocalImagesRole: {
        // One entry per picture, with an empty address for a deleted one, so positions here agree
        // with the index that picture() takes.
        QVariantList sources;
        // A picture deleted from the gallery has no address: its place
        // says so.
        for (const AttachmentPtr &attachment : message.localImages)
            sources.append(attachment->isDeleted() ? QUrl() : AttachmentImages::instance().sourceFor(attachment));
        return sources;
    }
    case GeneratedImagesRole: {
        QVariantList images;
        for (qsizetype i = 0; i < message.generatedImages.size(); ++i) {
            const GeneratedImagePtr &image = message.generatedImages.at(i);
            // An inline picture is shown through the image provider and
            // saved from the record: its bytes never become a text here.
            images.append(QVariantMap{
                {QStringLiteral("url"), image->url},
                {QStringLiteral("fileName"), image->fileName},
                {QStringLiteral("mimeType"), image->mimeType},
                {QStringLiteral("inlineSource"), AttachmentImages::instance().sourceFor(image)},
                {QStringLiteral("record"), QVariant::fromValue(image)},
                {QStringLiteral("deleted"), image->isDeleted()},
            });
        }
        return images;
    }
    case CanRetryRole:
        return bool(retryRequestAt(index.row()));
    case ProfileNameRole:
        return message.origin.profileName;
    case ModelNameRole:
        return message.origin.model;
    case WasCutOffRole:
        return wasCutOffAt(index.row());
    default:
        return {};
    }
}

QHash<int, QByteArray> MessageListModel::roleNames() const
{
    // Replaces the base class's names, so QML sees only these; Qt::DisplayRole still answers in
    // data() but has no name here.
    return {
        {TextRole, "text"},
        {IsUserRole, "isUser"},
        {TimestampRole, "timestamp"},
        {AspectRatioRole, "aspectRatio"},
        {HasImagesRole, "hasImages"},
        {LocalImagesRole, "localImages"},
        {GeneratedImagesRole, "generatedImages"},
        {CanRetryRole, "canRetry"},
        {ProfileNameRole, "profileName"},
        {ModelNameRole, "modelName"},
        {WasCutOffRole, "wasCutOff"},
    };
}

// Accepts any row, negative ones included, and answers null outside the list. The lookups below
// rely on this instead of checking bounds themselves.
ChatMessagePtr MessageListModel::at(int row) const
{
    return row >= 0 && row < count() ? m_messages.at(row) : nullptr;
}

const QString &MessageListModel::failurePrefix()
{
    // Built once and kept for the life of the process, so the returned reference stays valid.
    // Replies are recognised by this exact text: with a changed wording, messages holding the
    // earlier one would no longer count as failed.
    static const QString text = QStringLiteral("生成失败：");
    return text;
}

const QString &MessageListModel::stoppedText()
{
    static const QString text = QStringLiteral("已停止生成。");
    return text;
}

ChatMessagePtr MessageListModel::retryRequestAt(int row) const
{
    // Rows only join at the end, so the pair never changes once it is there.
    const ChatMessagePtr reply = at(row);
    // For row 0 this asks for row -1 and gets null, so a reply with nothing above it has no
    // request to retry.
    const ChatMessagePtr request = at(row - 1);
    if (!reply || !request || reply->role != Role::Bot || request->role != Role::User)
        return nullptr;
    // A failure carries its details after the prefix, so only the beginning is compared; a stopped
    // reply must match as a whole.
    if (!reply->text.startsWith(failurePrefix()) && reply->text != stoppedText())
        return nullptr;
    return request;
}

bool MessageListModel::wasCutOffAt(int row) const
{
    const ChatMessagePtr reply = at(row);
    return reply && reply->role == Role::Bot && reply->text.startsWith(failurePrefix())
        && reply->text.endsWith(GatewayCutOff::hint());
}

// Scans from the oldest row, so the cost grows with the length of the conversation.
int MessageListModel::indexOfTimestamp(qint64 timestamp) const
{
    for (int row = 0; row < count(); ++row) {
        if (m_messages.at(row)->timestamp == timestamp)
            return row;
    }
    return -1;
}

namespace {

void addPictures(const ChatMessagePtr &message, QList<ConversationPicture> &into)
{
    // Deleted pictures are only a place in their message: nothing to show.
    for (qsizetype i = 0; i < message->localImages.size(); ++i) {
        // The stored index is the place among all pictures, not among those left: with three
        // pictures and the middle one deleted, the entries carry 0 and 2. That keeps them valid
        // for picture().
        if (!message->localImages.at(i)->isDeleted())
            into.append(ConversationPicture{message, false, int(i), message->localImages.at(i), nullptr});
    }
    for (qsizetype i = 0; i < message->generatedImages.size(); ++i) {
        if (!message->generatedImages.at(i)->isDeleted())
            into.append(ConversationPicture{message, true, int(i), nullptr, message->generatedImages.at(i)});
    }
}

} // namespace

QList<ConversationPicture> MessageListModel::pictures() const
{
    QList<ConversationPicture> all;
    for (const ChatMessagePtr &message : m_messages)
        addPictures(message, all);
    return all;
}

ConversationPicture MessageListModel::picture(qint64 timestamp, bool generated, int index) const
{
    // An unknown timestamp gives row -1, which at() turns into null.
    const ChatMessagePtr message = at(indexOfTimestamp(timestamp));
    if (!message || index < 0)
        return {};
    // Unlike pictures(), this also returns a deleted picture, so callers have to look at
    // isDeleted() themselves.
    if (generated && index < message->generatedImages.size())
        return ConversationPicture{message, true, index, nullptr, message->generatedImages.at(index)};
    if (!generated && index < message->localImages.size())
        return ConversationPicture{message, false, index, message->localImages.at(index), nullptr};
    return {};
}

void MessageListModel::append(ChatMessagePtr message)
{
    if (!message)
        return;
    // The new row's number is the count before the append; views must hear of it through
    // beginInsertRows() before the list changes.
    const int row = count();
    beginInsertRows({}, row, row);
    m_messages.append(std::move(message));
    endInsertRows();
    emit countChanged();
    updateTitle();
}

void MessageListModel::clear()
{
    // Removing rows 0 to -1 would be an invalid range, so an empty list returns before any signal.
    if (m_messages.isEmpty())
        return;
    beginRemoveRows({}, 0, count() - 1);
    m_messages.clear();
    endRemoveRows();
    emit countChanged();
    updateTitle();
}

// The entries must not be null: append() filters nulls out, but here the list is taken as it is,
// and the readers dereference it.
void MessageListModel::reset(QList<ChatMessagePtr> messages)
{
    // Compared before the move below, while both sizes are still known.
    const bool countChanges = messages.size() != m_messages.size();
    beginResetModel();
    m_messages = std::move(messages);
    endResetModel();
    if (countChanges)
        emit countChanged();
    updateTitle();
}

QString MessageListModel::titleFor(const QString &text, const QList<AttachmentPtr> &images)
{
    // The picture's name stands in only for a truly empty text. A text of spaces is returned as it
    // is, and updateTitle() then trims it to an empty title.
    return text.isEmpty() && !images.isEmpty() && images.first() ? images.first()->name : text;
}

QString MessageListModel::title() const
{
    return m_title;
}

void MessageListModel::updateTitle()
{
    // value(0) yields null for an empty list, where at(0) would be out of range; the title then
    // becomes empty.
    const ChatMessagePtr first = m_messages.value(0);
    const QString title = first && first->role == Role::User ? titleFor(first->text, first->localImages).trimmed()
                                                             : QString();
    // Appending later rows leaves the first one alone, so this usually ends here and
    // titleChanged() is sent only for a real change.
    if (title == m_title)
        return;
    m_title = title;
    emit titleChanged();
}
