// The history store's writes: each one transaction, picture files first; the
// schema is in history_schema.cpp, the reads in history_queries.cpp.
#include "history_store.h"

#include "data_image_url.h"
#include "history_sql.h"
#include "picture_file_writer.h"
#include "picture_previews.h"
#include "write_transaction.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

using namespace HistorySql;

// Gives back the path and fills digest and fileName, either from an entry of written or by running
// the writer now. Callers inside a transaction pass written so that the slow work is normally done
// already.
QString HistoryStore::storePictureFile(const QByteArray &bytes, const QString &contentType, QString *digest,
                                       QString *fileName, const QList<PreparedPicture> &written)
{
    const QDir folder(picturesFolder());
    for (const PreparedPicture &picture : written) {
        // An entry is matched by its data pointer and size, so a hit costs no second hashing. The
        // file must also still exist: a deletion may have removed it since it was written, and
        // then the loop finds nothing and the picture is written again below.
        if (picture.data == bytes.constData() && picture.size == bytes.size()
            && QFileInfo::exists(folder.filePath(picture.fileName))) {
            *digest = picture.digest;
            *fileName = picture.fileName;
            return folder.filePath(picture.fileName);
        }
    }
    // The whole picture in one piece: hashed, then written unless the same
    // content is kept already.
    PictureFileWriter writer(*this, bytes, contentType, std::max<qint64>(bytes.size(), 1));
    // step() is repeated until it returns true; the digest and file name are taken from prepared()
    // only after that.
    while (!writer.step()) {
    }
    const PreparedPicture picture = writer.prepared();
    *digest = picture.digest;
    *fileName = picture.fileName;
    return folder.filePath(picture.fileName);
}

namespace {

// The same writer loop as in storePictureFile, without a list to reuse. It takes the store as
// const, which lets the const writePictureFiles call it.
PreparedPicture writeWhole(const HistoryStore &store, const QByteArray &bytes, const QString &contentType)
{
    PictureFileWriter writer(store, bytes, contentType, std::max<qint64>(bytes.size(), 1));
    while (!writer.step()) {
    }
    return writer.prepared();
}

} // namespace

// Covers inline images and attachments only. A generated image whose address is itself a whole
// data address is not written here; appendMessage decodes and stores that one. The order of the
// list does not matter, since storePictureFile searches it. Pass the same message on to
// appendMessage, because the search goes by the buffers' addresses.
QList<PreparedPicture> HistoryStore::writePictureFiles(const ChatMessage &message) const
{
    QList<PreparedPicture> written;
    for (const GeneratedImagePtr &asset : message.generatedImages) {
        if (asset->isInline())
            written.append(writeWhole(*this, asset->data, asset->mimeType));
    }
    for (const AttachmentPtr &attachment : message.localImages)
        written.append(writeWhole(*this, attachment->bytes, attachment->mimeType));
    return written;
}

qint64 HistoryStore::createConversation(const QString &title)
{
    if (!m_isOpen)
        throw HistoryError(QStringLiteral("The history is not open"));
    // The false keeps Qt from opening the connection on its own: opening, with its checks and
    // migration, belongs to open().
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    WriteTransaction transaction(db);
    // Read once for both columns, so a new conversation starts with created_at equal to
    // updated_at.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QSqlQuery insert = prepared(db, QStringLiteral("INSERT INTO conversations(title, created_at, updated_at)"
                                                   " VALUES (?, ?, ?)"));
    // A title that is null or only blanks ends up as an empty string, not as NULL.
    insert.addBindValue(text(title.trimmed()));
    insert.addBindValue(now);
    insert.addBindValue(now);
    run(insert);
    const qint64 id = insert.lastInsertId().toLongLong();
    transaction.commit();
    return id;
}

// Works in one transaction: finds the next position, inserts the message row, stores each picture
// with its rows, then updates the conversation's counters. That last update also proves the
// conversation exists, so a throw anywhere before commit() leaves no part of the message behind.
void HistoryStore::appendMessage(qint64 conversationId, const ChatMessage &message,
                                 const QList<PreparedPicture> &written)
{
    if (!m_isOpen)
        throw HistoryError(QStringLiteral("The history is not open"));
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    WriteTransaction transaction(db);

    // Positions 0, 1 and 2 give 3; a conversation without messages gives 0 through coalesce. It is
    // read inside the write transaction, so no other writer can take the same position before the
    // insert.
    QSqlQuery next = prepared(db, QStringLiteral("SELECT coalesce(max(position) + 1, 0) FROM messages"
                                                 " WHERE conversation_id = ?"));
    next.addBindValue(conversationId);
    run(next);
    const qint64 position = next.next() ? next.value(0).toLongLong() : 0;

    QSqlQuery insert = prepared(db, QStringLiteral("INSERT INTO messages(conversation_id, position, role, text,"
                                                   " aspect_ratio, timestamp, profile_name, model)"
                                                   " VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
    insert.addBindValue(conversationId);
    insert.addBindValue(position);
    // Any role other than User is stored as "bot".
    insert.addBindValue(message.role == Role::User ? QStringLiteral("user") : QStringLiteral("bot"));
    insert.addBindValue(text(message.text));
    insert.addBindValue(text(message.options.aspectRatio()));
    insert.addBindValue(message.timestamp);
    insert.addBindValue(text(message.origin.profileName));
    insert.addBindValue(text(message.origin.model));
    run(insert);
    const qint64 messageId = insert.lastInsertId().toLongLong();

    // Both statements are prepared once and run again for each picture; Qt starts the positional
    // binding afresh after each exec. With OR IGNORE, content that is already kept leaves the
    // existing row as it is, including its kept_at.
    QSqlQuery keep = prepared(db, QStringLiteral("INSERT OR IGNORE INTO pictures(digest, file_name, mime_type,"
                                                 " byte_size, kept_at) VALUES (?, ?, ?, ?, ?)"));
    QSqlQuery image = prepared(db, QStringLiteral("INSERT INTO message_images(message_id, kind, position, url, name,"
                                                  " mime_type, digest) VALUES (?, ?, ?, ?, ?, ?, ?)"));
    // Stores the file first and then the row that names it, so a committed row does not point to a
    // file still to be written. The digest returned is what links the message_images row to the
    // picture.
    const auto keepBytes = [&](const QByteArray &bytes, const QString &mimeType) {
        QString digest;
        QString fileName;
        storePictureFile(bytes, mimeType, &digest, &fileName, written);
        keep.addBindValue(digest);
        keep.addBindValue(fileName);
        keep.addBindValue(text(mimeType));
        keep.addBindValue(qint64(bytes.size()));
        keep.addBindValue(message.timestamp);
        run(keep);
        return digest;
    };

    // Positions are counted per kind: two generated images and one attachment get generated 0 and
    // 1, and local 0.
    int index = 0;
    for (const GeneratedImagePtr &asset : message.generatedImages) {
        // A picture that came inside the reply carries its bytes beside a
        // bare "data:<type>;base64," head: keep those bytes as they are.
        QString url = asset->url;
        // A null string variant, bound as SQL NULL unless a branch below sets it. NULL marks a
        // picture whose bytes are not kept yet, and keepPicture looks for it when it links fetched
        // bytes.
        QVariant digest(QMetaType::fromType<QString>());
        if (asset->isInline()) {
            digest = keepBytes(asset->data, asset->mimeType);
        } else if (std::optional<DataImageUrl::DataImage> data = DataImageUrl::decodeImage(url)) {
            // A whole data address given as the address: its picture is
            // kept, and the address without its payload.
            digest = keepBytes(data->bytes, QString(data->type.mimeType));
            // For "data:image/png;base64,AAAA" the 22 characters up to and including the comma
            // stay. The cut must follow keepBytes and decodeImage, which need the full address.
            url = url.left(DataImageUrl::payloadStart(url));
        } else {
            // The same address kept before (another message showed it).
            QSqlQuery known = prepared(db, QStringLiteral("SELECT digest FROM message_images WHERE url = ?"
                                                          " AND digest IS NOT NULL LIMIT 1"));
            // When no row matches, digest stays NULL and the address waits for keepPicture. When
            // one does, the new message shares the kept picture without another fetch.
            known.addBindValue(url);
            run(known);
            if (known.next())
                digest = known.value(0);
        }
        image.addBindValue(messageId);
        image.addBindValue(kGenerated);
        image.addBindValue(index++);
        image.addBindValue(text(url));
        image.addBindValue(text(asset->fileName));
        image.addBindValue(text(asset->mimeType));
        image.addBindValue(digest);
        run(image);
    }
    index = 0;
    for (const AttachmentPtr &attachment : message.localImages) {
        // An attachment carries its own bytes, so unlike a generated image its digest is always
        // set.
        const QString digest = keepBytes(attachment->bytes, attachment->mimeType);
        image.addBindValue(messageId);
        image.addBindValue(kLocal);
        image.addBindValue(index++);
        // A reference image has no address; the empty string satisfies the NOT NULL column.
        image.addBindValue(QStringLiteral(""));
        image.addBindValue(text(attachment->name));
        image.addBindValue(text(attachment->mimeType));
        image.addBindValue(digest);
        run(image);
    }

    // The counters are raised in the same transaction as the rows they count, so they change
    // together or not at all.
    QSqlQuery touch = prepared(db, QStringLiteral("UPDATE conversations SET updated_at = ?,"
                                                  " message_count = message_count + 1,"
                                                  " picture_count = picture_count + ? WHERE id = ?"));
    touch.addBindValue(QDateTime::currentMSecsSinceEpoch());
    // Counts image rows, not distinct contents: two generated images and one attachment add 3,
    // even if two of them hold the same bytes.
    touch.addBindValue(qint64(message.generatedImages.size() + message.localImages.size()));
    touch.addBindValue(conversationId);
    run(touch);
    // No row is touched when the conversation is gone, for instance deleted by another process.
    // Throwing before commit() drops the message rows; picture files already written stay without
    // a row until a later sweep finds them old enough.
    if (touch.numRowsAffected() != 1)
        throw HistoryError(QStringLiteral("No conversation %1 in the history").arg(conversationId));
    transaction.commit();
}

// Stores the file, adds the pictures row if the content is new, then links every waiting message
// image with this address. All database changes share one transaction.
QString HistoryStore::keepPicture(const QString &url, const QByteArray &bytes, const QString &contentType)
{
    if (!m_isOpen)
        throw HistoryError(QStringLiteral("The history is not open"));
    // Hashing and writing happen here, before the write lock. The same bytes object is passed to
    // storePictureFile below, which therefore finds this entry.
    const QList<PreparedPicture> written{writeWhole(*this, bytes, contentType)};
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    WriteTransaction transaction(db);
    QString digest;
    QString fileName;
    // Written before the lock; written again under it only when another
    // process's deletion took the file away meanwhile.
    const QString path = storePictureFile(bytes, contentType, &digest, &fileName, written);
    // Kept as of the first message that shows it, in the messages' clock.
    QSqlQuery keep = prepared(db, QStringLiteral("INSERT OR IGNORE INTO pictures(digest, file_name, mime_type,"
                                                 " byte_size, kept_at) VALUES (?, ?, ?, ?,"
                                                 " coalesce((SELECT min(m.timestamp) FROM message_images i"
                                                 "  JOIN messages m ON m.id = i.message_id WHERE i.url = ?), 0))"));
    // If messages with timestamps 5000 and 8000 show the address, kept_at becomes 5000; if none
    // does, it becomes 0. Content kept earlier keeps its old row and its old kept_at.
    keep.addBindValue(digest);
    keep.addBindValue(fileName);
    keep.addBindValue(text(contentType));
    keep.addBindValue(qint64(bytes.size()));
    keep.addBindValue(url);
    run(keep);
    // A picture deleted from the gallery is not taken up again.
    QSqlQuery link = prepared(db, QStringLiteral("UPDATE message_images SET digest = ?"
                                                 " WHERE url = ? AND kind = 'generated' AND digest IS NULL"
                                                 " AND deleted = 0"));
    // One update links every matching row, however many messages show the address. Rows that
    // already have a digest are not changed, and matching no row is not an error.
    link.addBindValue(digest);
    link.addBindValue(url);
    run(link);
    transaction.commit();
    return path;
}

// Does not consult the database: the caller must already know that no row names these files.
// removeUnnamedPictureFiles checks that and holds the write lock during the call. A file that
// cannot be removed is logged and the loop goes on.
void HistoryStore::removeUnusedPictureFiles(const QStringList &fileNames)
{
    const QDir folder(picturesFolder());
    const QDir previews(folder.filePath(QLatin1String(PicturePreviews::kFolder)));
    for (const QString &name : fileNames) {
        // pictureFile returns an empty path for a name that could lead out of the folder, and
        // nothing is removed for it. remove() also fails for a file that is already gone, so the
        // warning needs the second check that it still exists.
        const QString path = pictureFile(folder, name);
        if (!path.isEmpty() && !QFile::remove(path) && QFileInfo::exists(path))
            qCWarning(lcHistory) << "cannot remove unused picture" << name;
        // Its scaled copies go with it: nothing of a deleted picture stays.
        if (!PicturePreviews::isKeptPictureName(name) || !previews.exists())
            continue;
        // A picture can have several scaled copies; they share the prefix made from its name, so a
        // wildcard finds them all.
        const QStringList copies = previews.entryList({PicturePreviews::prefixOf(name) + u'*'},
                                                      QDir::Files | QDir::Hidden);
        for (const QString &copy : copies) {
            if (!QFile::remove(previews.filePath(copy)))
                qCWarning(lcHistory) << "cannot remove the preview" << copy;
        }
    }
}

// Runs in two stages: the rows are deleted and committed, then the files are removed under a
// second transaction. An id that does not exist raises no error here.
void HistoryStore::deleteConversation(qint64 id)
{
    if (!m_isOpen)
        throw HistoryError(QStringLiteral("The history is not open"));
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    QStringList unused;
    {
        // The braces end this transaction before removeUnnamedPictureFiles begins its own on the
        // same connection, since SQLite does not nest transactions.
        WriteTransaction transaction(db);
        // Only the conversation row is named; the orphan search below counts on its message_images
        // rows going with it.
        QSqlQuery remove = prepared(db, QStringLiteral("DELETE FROM conversations WHERE id = ?"));
        remove.addBindValue(id);
        run(remove);
        // A picture that another conversation still shows has a message_images row left and is not
        // listed. The names must be collected before the DELETE below, which removes the rows that
        // hold them.
        QSqlQuery orphans = prepared(db, QStringLiteral("SELECT file_name FROM pictures p WHERE NOT EXISTS"
                                                        " (SELECT 1 FROM message_images i WHERE i.digest = p.digest)"));
        run(orphans);
        while (orphans.next())
            unused << orphans.value(0).toString();
        // Uses the same condition as the SELECT within the same write transaction, so the rows
        // deleted are those whose files were just listed.
        runStatement(db, QStringLiteral("DELETE FROM pictures WHERE NOT EXISTS"
                                        " (SELECT 1 FROM message_images i WHERE i.digest = pictures.digest)"));
        transaction.commit();
    }
    removeUnnamedPictureFiles(unused);
}

void HistoryStore::deleteAll()
{
    if (!m_isOpen)
        throw HistoryError(QStringLiteral("The history is not open"));
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    QStringList unused;
    {
        WriteTransaction transaction(db);
        // Read before the rows are deleted, because afterwards nothing would say which files to
        // remove.
        QSqlQuery files = prepared(db, QStringLiteral("SELECT file_name FROM pictures"));
        run(files);
        while (files.next())
            unused << files.value(0).toString();
        runStatement(db, QStringLiteral("DELETE FROM conversations"));
        runStatement(db, QStringLiteral("DELETE FROM pictures"));
        transaction.commit();
    }
    // Called after the commit, like in deleteConversation: had the deletion failed, the files
    // would still be needed and the exception would have skipped this line.
    removeUnnamedPictureFiles(unused);
}

void HistoryStore::removeUnnamedPictureFiles(const QStringList &fileNames)
{
    if (fileNames.isEmpty())
        return;
    // The rows went first, in their own transaction: a process killed from
    // here on leaves files that no row names, which the next open sweeps,
    // never a conversation without its pictures. The files go while the
    // write lock is held, after a last look at the rows, so that another
    // writer that took up the same content meanwhile keeps its file.
    try {
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        WriteTransaction transaction(db);
        // Asked again for each name, although the caller found it unused: between its commit and
        // this lock another process may have stored the same content and named the file again.
        QSqlQuery named = prepared(db, QStringLiteral("SELECT 1 FROM pictures WHERE file_name = ?"));
        QStringList unnamed;
        for (const QString &name : fileNames) {
            named.addBindValue(name);
            run(named);
            if (!named.next())
                unnamed << name;
            // Resets the statement so that it can be bound for the next name and holds no open
            // cursor while the files are removed.
            named.finish();
        }
        removeUnusedPictureFiles(unnamed);
        // No row was changed; the commit just ends the transaction and releases the write lock,
        // after the files are gone.
        transaction.commit();
    } catch (const HistoryError &failure) {
        // Logged rather than thrown: the rows are already deleted and committed, so an exception
        // would make deleteConversation or deleteAll look as if nothing had changed. The files
        // left behind are found by sweepUnnamedFiles.
        qCWarning(lcHistory) << "unused pictures left for the next start:" << failure.text();
    }
}

// Narrows down in steps: files old enough, then those without a row, then a last check under the
// write lock in removeUnnamedPictureFiles. The first two take no write lock, so a folder with
// nothing to sweep does not hold up other writers.
void HistoryStore::sweepUnnamedFiles()
{
    // Files no row names: pictures of a deletion that was killed before it
    // removed them, and the .part files of writes that were killed. A file
    // changed within the last minutes may be another process's write in
    // progress, or a picture written ahead of its message's rows: it stays.
    const QDir folder(picturesFolder());
    // With the default of ten minutes, a sweep at 12:00 considers files last changed at 11:50 or
    // earlier.
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-m_settings.unnamedFileAge.count());
    // Lists files only, so the previews folder inside is not a candidate; hidden and system
    // entries are included so that leftovers of those kinds are seen too.
    const QFileInfoList entries = folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    QStringList candidates;
    for (const QFileInfo &entry : entries) {
        if (entry.lastModified().toUTC() <= before)
            candidates << entry.fileName();
    }
    if (candidates.isEmpty())
        return;
    try {
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        QSet<QString> named;
        {
            // The inner braces destroy the query, and with it its read cursor, before
            // removeUnnamedPictureFiles begins a write transaction on this connection.
            QSqlQuery names = prepared(db, QStringLiteral("SELECT file_name FROM pictures"));
            run(names);
            while (names.next())
                named.insert(names.value(0).toString());
        }
        QStringList unnamed;
        for (const QString &name : std::as_const(candidates)) {
            if (!named.contains(name))
                unnamed << name;
        }
        if (unnamed.isEmpty())
            return;
        qCInfo(lcHistory) << "sweeping" << unnamed.size() << "files no record names";
        // The set of names may be out of date by now; the rows are looked up once more there, and
        // a file named in the meantime stays.
        removeUnnamedPictureFiles(unnamed);
    } catch (const HistoryError &failure) {
        // Reached when the names cannot be read, as removeUnnamedPictureFiles catches its own
        // HistoryError. Left-over files do no harm to the records, so the sweep gives up without
        // failing its caller.
        qCWarning(lcHistory) << "cannot sweep unused pictures:" << failure.text();
    }
}
