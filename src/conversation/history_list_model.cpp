#include "history_list_model.h"

#include <QElapsedTimer>
#include <QUrl>

#include <algorithm>

#include <utility>

HistoryListModel::HistoryListModel(QObject *parent)
    : QAbstractListModel(parent)
{
    // A search that finds few reads on a page per turn of the event loop.
    m_readOn.setSingleShot(true);
    m_readOn.setInterval(0);
    connect(&m_readOn, &QTimer::timeout, this, [this] {
        // As many pages as fit in a part of a frame: a search that finds
        // one conversation far down finds it sooner than a page a turn
        // would, and the window still draws between the turns.
        QElapsedTimer turn;
        turn.start();
        while (readPage() && m_next && count() < m_wanted && turn.elapsed() < kTurnMs) {
        }
        readOnLater();
    });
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

bool sameRow(const ConversationSummary &x, const ConversationSummary &y)
{
    return x.id == y.id && x.title == y.title && x.createdAt == y.createdAt && x.updatedAt == y.updatedAt
        && x.messageCount == y.messageCount && x.pictureCount == y.pictureCount && x.thumbnailPath == y.thumbnailPath;
}

// Whether the row comes after the key in the list's order.
bool isAfter(const ConversationSummary &row, const ConversationKey &key)
{
    const qint64 updated = row.updatedAt.toMSecsSinceEpoch();
    return updated < key.updatedAtMs || (updated == key.updatedAtMs && row.id < key.id);
}

} // namespace

bool HistoryListModel::canFetchMore(const QModelIndex &parent) const
{
    return !parent.isValid() && m_next.has_value();
}

void HistoryListModel::fetchMore(const QModelIndex &parent)
{
    if (parent.isValid() || !m_next)
        return;
    m_wanted = count() + m_rowsWanted;
    if (readPage())
        readOnLater();
}

void HistoryListModel::reload(const QString &filter)
{
    if (!m_reader)
        return;
    const std::optional<ConversationPage> page = m_reader(filter, std::nullopt, m_lookedAtOnce);
    if (!page)
        return;
    m_readOn.stop();
    // The list is read afresh each time the drawer opens: while its top is
    // what it was, the rows (and those read in below them) keep their views
    // and the list its place.
    const QList<ConversationSummary> &fresh = page->rows;
    const bool sameTop = filter == m_filter && fresh.size() <= m_rows.size()
        && std::equal(fresh.cbegin(), fresh.cend(), m_rows.cbegin(), sameRow)
        && (fresh.size() == m_rows.size() ? page->next.has_value() == m_next.has_value()
                                          : page->next && isAfter(m_rows.at(fresh.size()), *page->next));
    m_filter = filter;
    m_wanted = m_rowsWanted;
    if (sameTop) {
        readOnLater();
        return;
    }
    const bool countChanges = fresh.size() != m_rows.size();
    const bool wasComplete = isComplete();
    // Where it reads on from is set before the view hears of the rows: it
    // may ask for more at once.
    beginResetModel();
    m_rows = fresh;
    m_next = page->next;
    endResetModel();
    if (wasComplete != isComplete())
        Q_EMIT isCompleteChanged();
    if (countChanges)
        Q_EMIT countChanged();
    readOnLater();
}

bool HistoryListModel::readPage()
{
    if (!m_next || !m_reader)
        return false;
    const std::optional<ConversationPage> page = m_reader(m_filter, m_next, m_lookedAtOnce);
    if (!page) {
        // Told once; the list ends where it could be read.
        setNext(std::nullopt);
        return false;
    }
    if (page->rows.isEmpty()) {
        setNext(page->next);
        return true;
    }
    const bool wasComplete = isComplete();
    const int first = count();
    beginInsertRows({}, first, first + int(page->rows.size()) - 1);
    m_rows += page->rows;
    m_next = page->next;
    endInsertRows();
    if (wasComplete != isComplete())
        Q_EMIT isCompleteChanged();
    Q_EMIT countChanged();
    return true;
}

void HistoryListModel::setNext(std::optional<ConversationKey> next)
{
    const bool wasComplete = isComplete();
    m_next = next;
    if (wasComplete != isComplete())
        Q_EMIT isCompleteChanged();
}

void HistoryListModel::readOnLater()
{
    if (m_next && count() < m_wanted)
        m_readOn.start();
}

void HistoryListModel::remove(qint64 id)
{
    const auto found = std::find_if(m_rows.cbegin(), m_rows.cend(), [id](const auto &row) { return row.id == id; });
    if (found == m_rows.cend())
        return;
    const int row = int(found - m_rows.cbegin());
    beginRemoveRows({}, row, row);
    m_rows.removeAt(row);
    endRemoveRows();
    Q_EMIT countChanged();
}

void HistoryListModel::clear()
{
    m_readOn.stop();
    const bool countChanges = !m_rows.isEmpty();
    beginResetModel();
    m_rows.clear();
    endResetModel();
    setNext(std::nullopt);
    if (countChanges)
        Q_EMIT countChanged();
}
