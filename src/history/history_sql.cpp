/*
 * Turns Qt's SQL calls into ones that throw HistoryError on a failed prepare or exec, so callers
 * need not test a bool. A caller gets a query from prepared(), binds its values and passes it to
 * run(); runStatement() does it in one go for text without parameters. The other functions read an
 * error's code or convert stored values.
 */
#include "history_sql.h"

#include "history_error.h"

Q_LOGGING_CATEGORY(lcHistory, "qyv.history")

namespace HistorySql {

namespace {

// SQLite's primary result codes that mean the file is not a sound database.
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteNotADatabase = 26;

} // namespace

int primaryCode(const QSqlError &error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    // Extended codes keep the primary one in their low byte: 267 & 0xff is 11, so isDamage() also
    // recognises the finer variants of corruption.
    return ok ? (code & 0xff) : -1;
}

bool isDamage(const QSqlError &error)
{
    const int code = primaryCode(error);
    return code == kSqliteCorrupt || code == kSqliteNotADatabase;
}

HistoryError failure(const QSqlError &error)
{
    constexpr int kSqliteFull = 13;
    return HistoryError(describe(error), primaryCode(error) == kSqliteFull);
}

QString describe(const QSqlError &error)
{
    return error.databaseText().isEmpty() ? error.text() : error.databaseText();
}

QSqlQuery prepared(const QSqlDatabase &db, const QString &statement)
{
    QSqlQuery query(db);
    // Set before prepare(); rows can then only be walked once with next(), and Qt need not cache
    // them.
    query.setForwardOnly(true);
    if (!query.prepare(statement))
        throw failure(query.lastError());
    return query;
}

void run(QSqlQuery &query)
{
    if (!query.exec())
        throw failure(query.lastError());
}

void runStatement(const QSqlDatabase &db, const QString &statement)
{
    QSqlQuery query(db);
    if (!query.exec(statement))
        throw failure(query.lastError());
}

QString text(const QString &value)
{
    return value.isNull() ? QStringLiteral("") : value;
}

QString pictureFile(const QDir &pictures, const QVariant &name)
{
    if (name.isNull())
        return {};
    const QString text = name.toString();
    if (text.isEmpty() || text == QLatin1String(".") || text == QLatin1String("..") || text.contains(u'/')
        || text.contains(u'\\') || text.contains(u':') || text.contains(QChar(u'\0')))
        return {};
    return pictures.filePath(text);
}

QDateTime fromMs(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toLocalTime();
}

} // namespace HistorySql
