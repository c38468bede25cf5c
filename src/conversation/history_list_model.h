#pragma once

#include "history_store.h"

#include <QAbstractListModel>
#include <QQmlEngine>

// The conversations of the history as the drawer lists them, newest first.
class HistoryListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Handed out by the chat screen's history")
    Q_PROPERTY(int count READ count NOTIFY countChanged FINAL)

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

    explicit HistoryListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_rows.size()); }
    const QList<ConversationSummary> &rows() const { return m_rows; }
    void reset(QList<ConversationSummary> rows);

Q_SIGNALS:
    void countChanged();

private:
    QList<ConversationSummary> m_rows;
};
