/*
 * Serves conversation summaries to a Qt list view: roleNames() gives the names a QML delegate
 * uses, data() answers one role for one row from m_rows, and reset() swaps the whole list. The
 * rows change only through reset(), which signals nothing when the new list equals the old.
 */
#include "history_list_model.h"

#include <QUrl>

#include <algorithm>

#include <utility>

HistoryListModel::HistoryListModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int HistoryListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so a valid parent, meaning a row asked for its children, has none.
    return parent.isValid() ? 0 : count();
}

QVariant HistoryListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= count())
        return {};
    const ConversationSummary &row = m_rows.at(index.row());
    switch (role) {
    case ConversationIdRole:
        return row.id;
    case TitleRole:
        return row.title;
    case UpdatedTextRole:
        return row.updatedAt.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    case MessageCountRole:
        return row.messageCount;
    case PictureCountRole:
        return row.pictureCount;
    case ThumbnailRole:
        return row.thumbnailPath.isEmpty() ? QUrl() : QUrl::fromLocalFile(row.thumbnailPath);
    default:
        return {};
    }
}

QHash<int, QByteArray> HistoryListModel::roleNames() const
{
    return {
        {ConversationIdRole, "conversationId"}, {TitleRole, "title"},
        {UpdatedTextRole, "updatedText"},       {MessageCountRole, "messageCount"},
        {PictureCountRole, "pictureCount"},     {ThumbnailRole, "thumbnail"},
    };
}

namespace {

bool sameRows(const QList<ConversationSummary> &a, const QList<ConversationSummary> &b)
{
    // The form with both end iterators also compares lengths, so a list that is only a prefix of
    // the other counts as different.
    return std::equal(a.cbegin(), a.cend(), b.cbegin(), b.cend(), [](const auto &x, const auto &y) {
        return x.id == y.id && x.title == y.title && x.createdAt == y.createdAt && x.updatedAt == y.updatedAt
            && x.messageCount == y.messageCount && x.pictureCount == y.pictureCount
            && x.thumbnailPath == y.thumbnailPath;
    });
}

} // namespace

void HistoryListModel::reset(QList<ConversationSummary> rows)
{
    // The list is read afresh each time the drawer opens; rows that did not
    // change keep their views.
    if (sameRows(rows, m_rows))
        return;
    // Worked out before the move, because afterwards the sizes no longer tell the old list from
    // the new.
    const bool countChanges = rows.size() != m_rows.size();
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
    if (countChanges)
        Q_EMIT countChanged();
}
