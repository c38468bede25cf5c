#pragma once

#include "history_store.h"

#include <QAbstractListModel>
#include <QQmlEngine>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <optional>

// The conversations of the history as the drawer lists them, newest first,
// read a page at a time as the list scrolls (canFetchMore and fetchMore).
//
// Rules it keeps: a page reads on from the last conversation the page before
// it looked at, never by counting rows from the top, so that a page far down
// or a search costs what the first page does; one read looks at a bounded
// number of conversations, so that a search that finds few never holds the
// window up: it reads on over the following turns of the event loop until
// it has a page of rows or has looked at every conversation.
class HistoryListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Handed out by the chat screen's history")
    Q_PROPERTY(int count READ count NOTIFY countChanged FINAL)
    // True once every conversation the filter finds is read in.
    Q_PROPERTY(bool isComplete READ isComplete NOTIFY isCompleteChanged FINAL)

public:
    enum Roles {
        ConversationIdRole = Qt::UserRole + 1,
        TitleRole,
        // Local date and time of the last change, "yyyy-MM-dd HH:mm".
        UpdatedTextRole,
        MessageCountRole,
        PictureCountRole,
        // A file address of the first kept picture, or an empty address.
        ThumbnailRole,
    };
    Q_ENUM(Roles)

    // How many conversations one read looks at, and how many rows a request
    // for more (the list reached its end) reads on for.
    static constexpr int kLookedAtOnce = 200;
    static constexpr int kRowsWanted = 50;
    // How long the reads of one turn may go on.
    static constexpr int kTurnMs = 8;

    // Reads the page of the list with the filter that follows `after`
    // (HistoryStore::conversationPage); none on a failure, which it has told.
    using PageReader = std::function<std::optional<ConversationPage>(
        const QString &filter, const std::optional<ConversationKey> &after, int looked)>;

    explicit HistoryListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

    int count() const { return int(m_rows.size()); }
    bool isComplete() const { return !m_next.has_value(); }
    const QList<ConversationSummary> &rows() const { return m_rows; }

    void setReader(PageReader reader) { m_reader = std::move(reader); }
    // For tests: how many conversations one read looks at, and how many
    // rows a request for more reads on for.
    void setPageSizes(int looked, int wanted)
    {
        m_lookedAtOnce = std::max(1, looked);
        m_rowsWanted = std::max(1, wanted);
    }

    // Reads the first page afresh with the filter. When the filter is the
    // same and the first page brings the rows the list begins with, the list
    // stays as it is (and the rows keep their views).
    void reload(const QString &filter);
    // Reads on for more rows, if there are more.
    Q_INVOKABLE void readMore() { fetchMore({}); }
    // A conversation is gone: its row leaves the list where it stands.
    void remove(qint64 id);
    // Every conversation is gone.
    void clear();

Q_SIGNALS:
    void countChanged();
    void isCompleteChanged();

private:
    // Reads one page on; false when it could not be read.
    bool readPage();
    void setNext(std::optional<ConversationKey> next);
    // Reads on over later turns until the list holds m_wanted rows.
    void readOnLater();

    PageReader m_reader;
    QString m_filter;
    QList<ConversationSummary> m_rows;
    std::optional<ConversationKey> m_next;
    int m_wanted = 0;
    int m_lookedAtOnce = kLookedAtOnce;
    int m_rowsWanted = kRowsWanted;
    QTimer m_readOn;
};
