/*
 * Runs one SQL transaction over the lifetime of an object, with m_done telling the destructor
 * whether a rollback is still due.
 */
#include "write_transaction.h"

#include "history_error.h"
#include "history_sql.h"

WriteTransaction::WriteTransaction(QSqlDatabase &db)
    : m_db(db)
{
    QSqlQuery begin(m_db);
    if (!begin.exec(QStringLiteral("BEGIN IMMEDIATE")))
        throw HistorySql::failure(begin.lastError());
}

WriteTransaction::~WriteTransaction()
{
    if (!m_done) {
        QSqlQuery rollback(m_db);
        rollback.exec(QStringLiteral("ROLLBACK"));
    }
}

void WriteTransaction::commit()
{
    QSqlQuery commit(m_db);
    if (!commit.exec(QStringLiteral("COMMIT")))
        throw HistorySql::failure(commit.lastError());
    // Set only after COMMIT succeeded, so a failed commit is still rolled back.
    m_done = true;
}
