#pragma once

#include <QSqlDatabase>

// One write: BEGIN IMMEDIATE takes the write lock at once (waiting up to the
// busy timeout for another writer), so the transaction can never fail
// half-way for want of it. Rolled back unless committed.
class WriteTransaction
{
public:
    // Throws HistoryError when the write lock cannot be had.
    explicit WriteTransaction(QSqlDatabase &db);
    ~WriteTransaction();
    WriteTransaction(const WriteTransaction &) = delete;
    WriteTransaction &operator=(const WriteTransaction &) = delete;
    // Throws HistoryError when the commit fails; rolled back then.
    void commit();

private:
    QSqlDatabase &m_db;
    bool m_done = false;
};
