// The history store's reads.
#include "history_store.h"

#include "data_image_url.h"
#include "history_sql.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

using namespace HistorySql;

namespace {

// The columns stand in the order summaryFrom reads them, the thumbnail's file name last at index
// 6. The inner joins pass over images with no kept picture, so the subquery gives the first kept
// one, or NULL when the conversation has none. It ends without a WHERE so that a caller can add
// its own.
const QString kSummarySelect = QStringLiteral(
    "SELECT c.id, c.title, c.created_at, c.updated_at, c.message_count, c.picture_count,"
    " (SELECT p.file_name FROM messages m JOIN message_images i ON i.message_id = m.id"
    "  JOIN pictures p ON p.digest = i.digest"
    "  WHERE m.conversation_id = c.id ORDER BY m.position, i.kind, i.position LIMIT 1)"
    " FROM conversations c");

// A page of the list: the conversations the page looks at are picked
// first (%2: the range after the last one looked at, through the index on
// updated_at, cut to the page), each with whether the filter finds it (%1);
// only those found are summed up with their first picture. The title, or
// any message of the conversation, is searched: through the full-text index
// for three characters or more (its answer is a set made once per page),
// else in the texts themselves, the messages of one conversation at a time,
// so that a page never reads more than the messages of its own
// conversations.
const QString kPageSelect = QStringLiteral(
    "SELECT w.id, w.title, w.created_at, w.updated_at, w.message_count, w.picture_count, w.found,"
    " CASE WHEN w.found THEN (SELECT p.file_name FROM messages m JOIN message_images i ON i.message_id = m.id"
    "  JOIN pictures p ON p.digest = i.digest"
    "  WHERE m.conversation_id = w.id ORDER BY m.position, i.kind, i.position LIMIT 1) END"
    " FROM (SELECT c.id, c.title, c.created_at, c.updated_at, c.message_count, c.picture_count, %1 AS found"
    "  FROM conversations c%2 ORDER BY c.updated_at DESC, c.id DESC LIMIT ?) w"
    " ORDER BY w.updated_at DESC, w.id DESC");

// How many conversations one page of conversations() looks at.
constexpr int kListPage = 500;

// Reads the row the query stands on; columns 0 to 5 are the same in both selects. kPageSelect puts
// its "found" flag at 6, which moves the thumbnail to 7, so a column added to either select must
// be matched here.
ConversationSummary summaryFrom(const QSqlQuery &query, const QDir &pictures, int thumbnailColumn = 6)
{
    ConversationSummary summary;
    summary.id = query.value(0).toLongLong();
    summary.title = query.value(1).toString();
    summary.createdAt = fromMs(query.value(2).toLongLong());
    summary.updatedAt = fromMs(query.value(3).toLongLong());
    summary.messageCount = query.value(4).toInt();
    summary.pictureCount = query.value(5).toInt();
    summary.thumbnailPath = pictureFile(pictures, query.value(thumbnailColumn));
    return summary;
}

// `text` as a LIKE pattern that finds it anywhere, its own % _ and \ taken
// literally.
QString containsPattern(const QString &text)
{
    // The backslash has to be doubled first; done later, it would also double the backslashes put
    // before % and _. "50%_a" becomes "%50\%\_a%". The pattern works only in a LIKE that names the
    // backslash with ESCAPE.
    QString pattern = text;
    pattern.replace(QLatin1String("\\"), QLatin1String("\\\\"))
        .replace(QLatin1String("%"), QLatin1String("\\%"))
        .replace(QLatin1String("_"), QLatin1String("\\_"));
    return QLatin1Char('%') + pattern + QLatin1Char('%');
}

} // namespace

// Chains pages until one comes back without a next key. The loop must test that key and not the
// rows, since a page whose conversations all fail the filter is empty although later pages may
// still hold matches.
QList<ConversationSummary> HistoryStore::conversations(const QString &filter) const
{
    QList<ConversationSummary> result;
    std::optional<ConversationKey> after;
    do {
        ConversationPage page = conversationPage(filter, after, kListPage);
        result += std::move(page.rows);
        after = page.next;
    } while (after);
    return result;
}

// The argument looked limits how many conversations are examined, not how many are returned: with
// a filter, a page may hold fewer rows, or none, and still have a next key. It should be at least
// 1, because next is taken from a row already looked at. An empty filter finds every conversation.
ConversationPage HistoryStore::conversationPage(const QString &filter, const std::optional<ConversationKey> &after,
                                                int looked) const
{
    if (!m_isOpen)
        throw HistoryError(QStringLiteral("The history is not open"));
    const QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    // The length is counted after trimming, so a filter of two letters and a space goes through
    // LIKE, although the filter is bound below with its spaces.
    const bool fullText = usesFullTextSearch(filter);
    QString found = QStringLiteral("1");
    if (!filter.isEmpty()) {
        // Only fixed SQL is assembled here; the filter's text enters through the placeholders, so
        // quotes in it cannot change the statement. The title is matched with LIKE in both cases,
        // as the full-text branch covers message texts alone.
        found = QStringLiteral("(c.title LIKE ? ESCAPE '\\' OR EXISTS (SELECT 1 FROM messages m"
                               " WHERE m.conversation_id = c.id AND %1))")
                    .arg(fullText ? QStringLiteral("m.id IN (SELECT rowid FROM message_search WHERE message_search MATCH ?)")
                                  : QStringLiteral("m.text LIKE ? ESCAPE '\\'"));
    }
    // Written so that the index on updated_at serves the range.
    const QString range = after ? QStringLiteral(" WHERE c.updated_at <= ? AND (c.updated_at < ? OR c.id < ?)")
                                : QString();
    QSqlQuery query = prepared(db, kPageSelect.arg(found, range));
    // Values are bound by position, so they must follow the placeholders' order in the finished
    // text: title, message search, range, then the limit.
    if (!filter.isEmpty()) {
        query.addBindValue(containsPattern(filter));
        if (fullText) {
            // Makes the filter one quoted phrase, its own quotes doubled: say "hi" becomes "say
            // ""hi""". Otherwise words such as OR would be read as operators.
            QString phrase = filter;
            phrase.replace(u'"', QStringLiteral("\"\""));
            query.addBindValue(u'"' + phrase + u'"');
        } else {
            query.addBindValue(containsPattern(filter));
        }
    }
    if (after) {
        query.addBindValue(after->updatedAtMs);
        query.addBindValue(after->updatedAtMs);
        query.addBindValue(after->id);
    }
    // One more than the page looks at, to know whether it is the last.
    query.addBindValue(looked + 1);
    run(query);
    ConversationPage page;
    const QDir pictures(picturesFolder());
    int seen = 0;
    ConversationKey last;
    while (query.next()) {
        // With looked = 500 the query may return 501 rows. The extra one proves that more follow
        // and is then dropped; next is the key of row 500, so the following page starts with the
        // dropped row.
        if (++seen > looked) {
            page.next = last;
            break;
        }
        // Recorded before the filter's answer is checked, so that rows not found also move the key
        // on. Otherwise a page ending in such rows would have them examined again by the next one.
        last = ConversationKey{query.value(3).toLongLong(), query.value(0).toLongLong()};
        if (query.value(6).toInt() != 0)
            page.rows.append(summaryFrom(query, pictures, 7));
    }
    return page;
}

std::optional<ConversationSummary> HistoryStore::conversation(qint64 id) const
{
    if (!m_isOpen)
        throw HistoryError(QStringLiteral("The history is not open"));
    const QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    QSqlQuery query = prepared(db, kSummarySelect + QStringLiteral(" WHERE c.id = ?"));
    query.addBindValue(id);
    run(query);
    // An unknown id is an ordinary answer here, not a failure.
    if (!query.next())
        return std::nullopt;
    return summaryFrom(query, QDir(picturesFolder()));
}

bool HistoryStore::hasConversation(qint64 id) const
{
    if (!m_isOpen)
        throw HistoryError(QStringLiteral("The history is not open"));
    const QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    QSqlQuery query = prepared(db, QStringLiteral("SELECT 1 FROM conversations WHERE id = ?"));
    query.addBindValue(id);
    run(query);
    return query.next();
}

// Works in two passes: the images are read first and grouped by message, then the messages are
// read in order and each takes its group. If keptInline is given, it receives the file of each
// generated picture whose bytes were loaded from disk. Its keys are bare pointers that own
// nothing, so they are good only while the returned messages, or another owner, keep the assets
// alive.
QList<ChatMessagePtr> HistoryStore::messages(qint64 id, QHash<const GeneratedImageAsset *, QString> *keptInline) const
{
    if (!m_isOpen)
        throw HistoryError(QStringLiteral("The history is not open"));
    const QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    // One read transaction, so the messages and their images agree even
    // while another process writes.
    QSqlQuery begin(db);
    begin.exec(QStringLiteral("BEGIN"));
    // Ends the transaction on every way out, exceptions included. Being declared before imageQuery
    // and query, the guard runs after both are destroyed, so neither is still reading when COMMIT
    // is executed.
    const auto end = qScopeGuard([&db] { QSqlQuery(db).exec(QStringLiteral("COMMIT")); });

    struct Images
    {
        QList<GeneratedImagePtr> generated;
        QList<AttachmentPtr> local;
    };
    QHash<qint64, Images> images;
    // The left join keeps images whose digest is NULL, such as deleted ones and those never kept;
    // they arrive with a NULL file name and are told apart below. The order by position within
    // each kind is the order in which the lists are filled.
    QSqlQuery imageQuery = prepared(
        db, QStringLiteral("SELECT i.message_id, i.kind, i.url, i.name, i.mime_type, p.file_name, i.deleted"
                           " FROM messages m JOIN message_images i ON i.message_id = m.id"
                           " LEFT JOIN pictures p ON p.digest = i.digest"
                           " WHERE m.conversation_id = ? ORDER BY m.position, i.kind, i.position"));
    imageQuery.addBindValue(id);
    run(imageQuery);
    const QDir pictures(picturesFolder());
    while (imageQuery.next()) {
        Images &entry = images[imageQuery.value(0).toLongLong()];
        const QString kind = imageQuery.value(1).toString();
        QString url = imageQuery.value(2).toString();
        const QString name = imageQuery.value(3).toString();
        const QString mimeType = imageQuery.value(4).toString();
        const QString file = pictureFile(pictures, imageQuery.value(5));
        const bool isDataAddress = url.startsWith(QLatin1String("data:"), Qt::CaseInsensitive);
        // Must come before any file is read: deletePicture clears the digest, so there is no file
        // name left, and a deleted reference image would otherwise be logged as missing and
        // dropped. An attachment without bytes, or an asset without an address, stands in its
        // place.
        if (imageQuery.value(6).toInt() != 0) {
            // Deleted from the gallery: its place shows that it was.
            if (kind == kLocal)
                entry.local.append(std::make_shared<ChatImageAttachment>(QByteArray(), name, mimeType));
            else
                entry.generated.append(std::make_shared<GeneratedImageAsset>(QString(), name, mimeType));
            continue;
        }
        // Reference images and inline pictures need their bytes from disk. A generated picture
        // with an ordinary address skips this and is returned by address alone.
        if (kind == kLocal || isDataAddress) {
            QFile input(file);
            QByteArray bytes;
            if (!file.isEmpty() && input.open(QIODevice::ReadOnly))
                bytes = input.readAll();
            if (kind == kLocal) {
                // A reference image without bytes is left out with a warning, and its message is
                // still returned. An inline generated picture in the same state keeps its place
                // below, but with empty bytes and no entry in keptInline.
                if (bytes.isEmpty()) {
                    qCWarning(lcHistory) << "reference image missing:" << file;
                    continue;
                }
                entry.local.append(std::make_shared<ChatImageAttachment>(bytes, name, mimeType));
                continue;
            }
            // Back as it came in the reply: the kept bytes beside the bare
            // head of its address, never megabytes of address text that
            // every view binding it would hash and parse again.
            auto asset = std::make_shared<GeneratedImageAsset>(url, name, mimeType, bytes);
            // Has to precede the append, which moves asset away and leaves it null.
            if (keptInline && !bytes.isEmpty())
                keptInline->insert(asset.get(), file);
            entry.generated.append(std::move(asset));
            continue;
        }
        entry.generated.append(std::make_shared<GeneratedImageAsset>(url, name, mimeType));
    }

    QList<ChatMessagePtr> result;
    QSqlQuery query = prepared(db, QStringLiteral("SELECT id, role, text, aspect_ratio, timestamp, profile_name, model"
                                                  " FROM messages WHERE conversation_id = ? ORDER BY position"));
    query.addBindValue(id);
    run(query);
    while (query.next()) {
        // A message without images has no entry in the hash; value() then gives empty lists and
        // adds nothing to it.
        const Images entry = images.value(query.value(0).toLongLong());
        // Any stored role other than "user" is read as the bot's.
        const Role role = query.value(1).toString() == QLatin1String("user") ? Role::User : Role::Bot;
        result.append(std::make_shared<ChatMessage>(query.value(2).toString(), role,
                                                    ImageGenerationOptions(query.value(3).toString()),
                                                    query.value(4).toLongLong(), entry.generated, entry.local,
                                                    MessageOrigin{query.value(5).toString(), query.value(6).toString()}));
    }
    return result;
}

// Lists the conversation's pictures in display order. The inner join leaves out images that have
// no kept picture, and a picture shown by two messages is listed twice, with the same digest.
QList<KeptPicture> HistoryStore::keptPictures(qint64 id) const
{
    if (!m_isOpen)
        throw HistoryError(QStringLiteral("The history is not open"));
    const QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    QSqlQuery query = prepared(db, QStringLiteral("SELECT p.file_name, i.url, i.name, i.mime_type, p.byte_size, p.digest"
                                                  " FROM messages m JOIN message_images i ON i.message_id = m.id"
                                                  " JOIN pictures p ON p.digest = i.digest"
                                                  " WHERE m.conversation_id = ? ORDER BY m.position, i.kind,"
                                                  " i.position"));
    query.addBindValue(id);
    run(query);
    QList<KeptPicture> result;
    const QDir pictures(picturesFolder());
    while (query.next()) {
        const QString file = pictureFile(pictures, query.value(0));
        if (file.isEmpty())
            continue;
        // For an inline picture the stored address is just the head of a data address and cannot
        // be loaded, so an empty address is returned and the file must be used instead.
        const QString url = query.value(1).toString();
        result.append(KeptPicture{file,
                                  url.startsWith(QLatin1String("data:"), Qt::CaseInsensitive) ? QString() : url,
                                  query.value(2).toString(), query.value(3).toString(), query.value(4).toLongLong(),
                                  query.value(5).toString()});
    }
    return result;
}

// A lookup that may simply miss: a closed history, a failed query and an unknown address all give
// nothing, where the other reads throw on a closed history.
std::optional<QString> HistoryStore::keptPicturePath(const QString &url) const
{
    if (!m_isOpen)
        return std::nullopt;
    const QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (url.startsWith(QLatin1String("data:"), Qt::CaseInsensitive)) {
        // A data address is kept by its picture's content; the bare head of
        // an inline picture names none.
        const std::optional<DataImageUrl::DataImage> data = DataImageUrl::decodeImage(url);
        if (!data)
            return std::nullopt;
        // The digest is computed from the decoded bytes, so two data addresses that spell the same
        // picture differently find the same file. toHex writes lower case, the form in which
        // setFavourite and deletePicture look digests up too.
        query.prepare(QStringLiteral("SELECT file_name FROM pictures WHERE digest = ?"));
        query.addBindValue(
            QString::fromLatin1(QCryptographicHash::hash(data->bytes, QCryptographicHash::Sha256).toHex()));
    } else {
        // Several messages may carry the same address, and one kept picture is enough. The join
        // passes over rows whose picture was not kept.
        query.prepare(QStringLiteral("SELECT p.file_name FROM message_images i JOIN pictures p ON p.digest = i.digest"
                                     " WHERE i.url = ? LIMIT 1"));
        query.addBindValue(url);
    }
    if (!query.exec() || !query.next())
        return std::nullopt;
    const QString path = pictureFile(QDir(picturesFolder()), query.value(0));
    // A row can outlive its file, so the path is returned only if the file is there now.
    if (path.isEmpty() || !QFileInfo::exists(path))
        return std::nullopt;
    return path;
}

// Gives the addresses of generated pictures that have no kept file, each once and in no set order.
// An id of 0 means all conversations.
QStringList HistoryStore::unkeptUrls(qint64 id) const
{
    if (!m_isOpen)
        throw HistoryError(QStringLiteral("The history is not open"));
    const QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    // A NULL digest alone is not enough, because deletePicture leaves one as well; testing deleted
    // = 0 keeps pictures the user removed out of the list.
    QString statement = QStringLiteral("SELECT DISTINCT i.url FROM message_images i JOIN messages m ON m.id = i.message_id"
                                       " WHERE i.kind = 'generated' AND i.digest IS NULL AND i.deleted = 0");
    if (id != 0)
        statement += QStringLiteral(" AND m.conversation_id = ?");
    // The id is bound under the same test that added its placeholder; the two must change together
    // or the number of values no longer fits.
    QSqlQuery query = prepared(db, statement);
    if (id != 0)
        query.addBindValue(id);
    run(query);
    QStringList urls;
    while (query.next())
        urls << query.value(0).toString();
    return urls;
}
