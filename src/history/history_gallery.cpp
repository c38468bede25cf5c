// The history store's gallery: every kept picture, its search, favourites
// and deletion.
#include "history_store.h"

#include "history_sql.h"
#include "write_transaction.h"

#include <QDir>

using namespace HistorySql;

namespace {

// Where a picture's description and conversation come from: the first
// message that shows it (the one that made it; a picture used again as a
// reference later is still known by where it was made), and the user's
// message that asked for it (the message itself for a reference picture,
// the one before the reply for a generated picture). Picked per row of a
// page only: the page's pictures are chosen first (%1, ordered and cut to
// the page), so that neither the rows sorted away nor those an offset skips
// are looked up. A picture no message shows any more (its message went
// while it was being kept) keeps its place, with no description.
const QString kGallerySelect = QStringLiteral(
    "SELECT p.digest, p.file_name, p.mime_type, p.byte_size, p.favourite, p.kept_at,"
    " m.conversation_id, i.kind, i.url, i.name,"
    " CASE WHEN m.id IS NULL THEN '' WHEN m.role = 'user' THEN m.text ELSE coalesce((SELECT u.text FROM messages u"
    "   WHERE u.conversation_id = m.conversation_id AND u.position < m.position AND u.role = 'user'"
    "   ORDER BY u.position DESC LIMIT 1), '') END"
    " FROM (%1) page"
    " JOIN pictures p ON p.digest = page.digest"
    " LEFT JOIN message_images i ON i.rowid = (SELECT i2.rowid FROM message_images i2 JOIN messages m2"
    "   ON m2.id = i2.message_id WHERE i2.digest = p.digest ORDER BY m2.timestamp, i2.rowid LIMIT 1)"
    " LEFT JOIN messages m ON m.id = i.message_id"
    " ORDER BY page.kept_at DESC, page.digest");

// A search's text as the full-text index reads it: one phrase, so that no
// word of the query is read as an operator.
QString searchValue(const QString &search)
{
    if (!HistoryStore::usesFullTextSearch(search))
        return search;
    QString phrase = search;
    phrase.replace(u'"', QStringLiteral("\"\""));
    return u'"' + phrase + u'"';
}

// The pictures a search finds: those whose description (the text of the
// user's message that describes them) holds it. Three characters or more
// go through the full-text index, whose answer is a set made once per
// query; a shorter search, which the index cannot serve, reads each
// picture's own description, never the texts of the other messages.
QString searchCondition(const QString &search)
{
    return HistoryStore::usesFullTextSearch(search)
        ? QStringLiteral(" p.described_by IN (SELECT rowid FROM message_search WHERE message_search MATCH ?)")
        : QStringLiteral(" (SELECT instr(lower(u.text), lower(?)) FROM messages u WHERE u.id = p.described_by) > 0");
}

QString galleryWhere(const GalleryQuery &query)
{
    QStringList conditions;
    if (query.favouritesOnly)
        conditions << QStringLiteral(" p.favourite <> 0");
    if (!query.search.trimmed().isEmpty())
        conditions << searchCondition(query.search.trimmed());
    return conditions.isEmpty() ? QString() : QStringLiteral(" WHERE") + conditions.join(QStringLiteral(" AND"));
}

void bindSearch(QSqlQuery &statement, const GalleryQuery &query)
{
    if (!query.search.trimmed().isEmpty())
        statement.addBindValue(searchValue(query.search.trimmed()));
}

// The messages' clock is local time counted as if it were UTC.
QDateTime fromMessageClock(qint64 microseconds)
{
    const QDateTime counted = QDateTime::fromMSecsSinceEpoch(microseconds / 1000, Qt::UTC);
    return QDateTime(counted.date(), counted.time(), Qt::LocalTime);
}

} // namespace

bool HistoryStore::usesFullTextSearch(const QString &query)
{
    // The trigram index finds any run of three characters or more.
    return query.trimmed().size() >= 3;
}

QList<GalleryPicture> HistoryStore::galleryPictures(const GalleryQuery &query, int offset, int limit) const
{
    return galleryPage(query, nullptr, offset, limit);
}

QList<GalleryPicture> HistoryStore::galleryPicturesAfter(const GalleryQuery &query, const GalleryPicture &after,
                                                         int limit) const
{
    return galleryPage(query, &after, 0, limit);
}

QList<GalleryPicture> HistoryStore::galleryPage(const GalleryQuery &query, const GalleryPicture *after, int offset,
                                                int limit) const
{
    if (!m_isOpen)
        throw HistoryError(QStringLiteral("The history is not open"));
    const QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    QString where = galleryWhere(query);
    if (after) {
        // Written so that the index on kept_at serves the range.
        where += (where.isEmpty() ? QStringLiteral(" WHERE") : QStringLiteral(" AND"))
            + QStringLiteral(" p.kept_at <= ? AND (p.kept_at < ? OR p.digest > ?)");
    }
    const QString page = QStringLiteral("SELECT p.digest AS digest, p.kept_at AS kept_at FROM pictures p") + where
        + QStringLiteral(" ORDER BY p.kept_at DESC, p.digest LIMIT ? OFFSET ?");
    QSqlQuery statement = prepared(db, kGallerySelect.arg(page));
    bindSearch(statement, query);
    if (after) {
        statement.addBindValue(after->keptAt);
        statement.addBindValue(after->keptAt);
        statement.addBindValue(after->digest);
    }
    statement.addBindValue(limit);
    statement.addBindValue(offset);
    run(statement);
    QList<GalleryPicture> result;
    const QDir pictures(picturesFolder());
    while (statement.next()) {
        GalleryPicture picture;
        picture.digest = statement.value(0).toString();
        picture.filePath = pictureFile(pictures, statement.value(1));
        picture.mimeType = statement.value(2).toString();
        picture.byteSize = statement.value(3).toLongLong();
        picture.favourite = statement.value(4).toInt() != 0;
        picture.keptAt = statement.value(5).toLongLong();
        picture.created = fromMessageClock(picture.keptAt);
        picture.conversationId = statement.value(6).toLongLong();
        const QString url = statement.value(8).toString();
        picture.url = url.startsWith(QLatin1String("data:"), Qt::CaseInsensitive) ? QString() : url;
        picture.fileName = statement.value(9).toString();
        picture.description = statement.value(10).toString();
        if (!picture.filePath.isEmpty())
            result.append(std::move(picture));
    }
    return result;
}

int HistoryStore::galleryCount(const GalleryQuery &query) const
{
    if (!m_isOpen)
        throw HistoryError(QStringLiteral("The history is not open"));
    const QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    QSqlQuery statement = prepared(db, QStringLiteral("SELECT count(*) FROM pictures p") + galleryWhere(query));
    bindSearch(statement, query);
    run(statement);
    return statement.next() ? statement.value(0).toInt() : 0;
}

bool HistoryStore::setFavourite(const QString &digest, bool favourite)
{
    if (!m_isOpen)
        throw HistoryError(QStringLiteral("The history is not open"));
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    WriteTransaction transaction(db);
    QSqlQuery update = prepared(db, QStringLiteral("UPDATE pictures SET favourite = ? WHERE digest = ?"));
    update.addBindValue(favourite ? 1 : 0);
    update.addBindValue(digest.toLower());
    run(update);
    const bool found = update.numRowsAffected() > 0;
    transaction.commit();
    return found;
}

bool HistoryStore::deletePicture(const QString &digest)
{
    if (!m_isOpen)
        throw HistoryError(QStringLiteral("The history is not open"));
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    QString fileName;
    {
        WriteTransaction transaction(db);
        QSqlQuery find = prepared(db, QStringLiteral("SELECT file_name FROM pictures WHERE digest = ?"));
        find.addBindValue(digest.toLower());
        run(find);
        if (!find.next())
            return false;
        fileName = find.value(0).toString();
        find.finish();
        QSqlQuery mark = prepared(db, QStringLiteral("UPDATE message_images SET digest = NULL, deleted = 1"
                                                     " WHERE digest = ?"));
        mark.addBindValue(digest.toLower());
        run(mark);
        QSqlQuery remove = prepared(db, QStringLiteral("DELETE FROM pictures WHERE digest = ?"));
        remove.addBindValue(digest.toLower());
        run(remove);
        transaction.commit();
    }
    removeUnnamedPictureFiles({fileName});
    return true;
}
