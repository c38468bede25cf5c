#pragma once

#include "history_error.h"

#include <QDateTime>
#include <QDir>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

Q_DECLARE_LOGGING_CATEGORY(lcHistory)

// The small pieces every part of the history store shares: statements that
// throw HistoryError on failure, and how its columns are read and written.
// Internal to the store.
namespace HistorySql {

inline const QString kGenerated = QStringLiteral("generated");
inline const QString kLocal = QStringLiteral("local");

// SQLite's primary result code of a failure, -1 when it has none.
int primaryCode(const QSqlError &error);
// Whether the failure means the file is not a sound database.
bool isDamage(const QSqlError &error);
QString describe(const QSqlError &error);
// The failure as a HistoryError, marked when the disk (or the database's
// size limit) is full.
HistoryError failure(const QSqlError &error);

QSqlQuery prepared(const QSqlDatabase &db, const QString &statement);
void run(QSqlQuery &query);
void runStatement(const QSqlDatabase &db, const QString &statement);

// Qt binds a null QString as SQL NULL; every text column is NOT NULL.
QString text(const QString &value);

// A picture's file as the database names it: a plain name inside the
// pictures folder. A damaged or foreign database may hold anything there;
// a name with a separator, a drive, "." or "..", or none, names no file.
QString pictureFile(const QDir &pictures, const QVariant &name);

QDateTime fromMs(qint64 ms);

} // namespace HistorySql
