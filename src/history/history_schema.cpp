// The history store's database: opening, checking, setting a damaged file
// aside, the schema and its migrations.
#include "history_store.h"

#include "exclusive_files.h"
#include "history_sql.h"
#include "write_transaction.h"

#include <QAtomicInteger>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QThread>
#include <QUrl>

#include <utility>

using namespace HistorySql;

namespace {

// SQLite's primary result codes of a database another process holds.
constexpr int kSqliteBusy = 5;
constexpr int kSqliteLocked = 6;
// How long a statement that SQLite will not wait for waits before it is
// tried again.
constexpr unsigned long kBusyRetryMs = 20;

QString uniqueConnectionName()
{
    static QAtomicInteger<int> counter;
    return QStringLiteral("qyv-history-%1").arg(counter.fetchAndAddRelaxed(1));
}

const QStringList &currentSchemaAdditions()
{
    // From the first schema to the second: counts kept on each conversation,
    // so the drawer lists a long history without counting rows.
    static const QStringList statements{
        QStringLiteral("ALTER TABLE conversations ADD COLUMN message_count INTEGER NOT NULL DEFAULT 0"),
        QStringLiteral("ALTER TABLE conversations ADD COLUMN picture_count INTEGER NOT NULL DEFAULT 0"),
        QStringLiteral("UPDATE conversations SET"
                       " message_count = (SELECT count(*) FROM messages m WHERE m.conversation_id = conversations.id),"
                       " picture_count = (SELECT count(*) FROM message_images i JOIN messages m ON m.id = i.message_id"
                       "                  WHERE m.conversation_id = conversations.id)"),
    };
    return statements;
}

// From the second schema to the third: the relay profile and the model each
// message was sent with (empty for messages kept before).
const QStringList &originColumns()
{
    static const QStringList statements{
        QStringLiteral("ALTER TABLE messages ADD COLUMN profile_name TEXT NOT NULL DEFAULT ''"),
        QStringLiteral("ALTER TABLE messages ADD COLUMN model TEXT NOT NULL DEFAULT ''"),
    };
    return statements;
}

// From the third schema to the fourth: the gallery. Each picture knows when
// it was first kept (in the messages' clock, so that old and new pictures
// sort alike) and whether it is a favourite; a picture deleted from the
// gallery leaves its place in the message marked; the messages' texts are
// searched through a trigram full-text index, which finds a Chinese word
// inside a text.
const QStringList &gallerySchemaAdditions()
{
    static const QStringList statements{
        QStringLiteral("ALTER TABLE pictures ADD COLUMN favourite INTEGER NOT NULL DEFAULT 0"),
        QStringLiteral("ALTER TABLE pictures ADD COLUMN kept_at INTEGER NOT NULL DEFAULT 0"),
        QStringLiteral("UPDATE pictures SET kept_at = coalesce((SELECT min(m.timestamp) FROM message_images i"
                       " JOIN messages m ON m.id = i.message_id WHERE i.digest = pictures.digest), 0)"),
        QStringLiteral("CREATE INDEX pictures_by_kept ON pictures(kept_at)"),
        QStringLiteral("ALTER TABLE message_images ADD COLUMN deleted INTEGER NOT NULL DEFAULT 0"),
        QStringLiteral("CREATE VIRTUAL TABLE message_search USING fts5(text, content='messages', content_rowid='id',"
                       " tokenize='trigram')"),
        QStringLiteral("CREATE TRIGGER messages_searched AFTER INSERT ON messages BEGIN"
                       " INSERT INTO message_search(rowid, text) VALUES (new.id, new.text); END"),
        QStringLiteral("CREATE TRIGGER messages_unsearched AFTER DELETE ON messages BEGIN"
                       " INSERT INTO message_search(message_search, rowid, text) VALUES ('delete', old.id, old.text);"
                       " END"),
        QStringLiteral("CREATE TRIGGER messages_researched AFTER UPDATE OF text ON messages BEGIN"
                       " INSERT INTO message_search(message_search, rowid, text) VALUES ('delete', old.id, old.text);"
                       " INSERT INTO message_search(rowid, text) VALUES (new.id, new.text); END"),
        QStringLiteral("INSERT INTO message_search(message_search) VALUES ('rebuild')"),
    };
    return statements;
}

// From the fourth schema to the fifth: a conversation's id is never given
// again after it is deleted, so that a window or a process still holding
// the id of a conversation deleted elsewhere cannot write into a newer one.
// SQLite adds AUTOINCREMENT only to a table made anew; the messages keep
// naming their conversation by the same id.
const QStringList &conversationIdsNeverReused()
{
    static const QStringList statements{
        QStringLiteral("CREATE TABLE conversations_next("
                       " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                       " title TEXT NOT NULL,"
                       " created_at INTEGER NOT NULL,"
                       " updated_at INTEGER NOT NULL,"
                       " message_count INTEGER NOT NULL DEFAULT 0,"
                       " picture_count INTEGER NOT NULL DEFAULT 0)"),
        QStringLiteral("INSERT INTO conversations_next(id, title, created_at, updated_at, message_count, picture_count)"
                       " SELECT id, title, created_at, updated_at, message_count, picture_count FROM conversations"),
        QStringLiteral("DROP TABLE conversations"),
        QStringLiteral("ALTER TABLE conversations_next RENAME TO conversations"),
        QStringLiteral("CREATE INDEX conversations_by_update ON conversations(updated_at)"),
    };
    return statements;
}

// The user's message whose text describes the picture %1: the first
// message that shows it (by its clock, then as the rows were written), or
// the user's message before it when that is a reply. Nothing when no
// message shows it.
QString describingMessage(const QString &digest)
{
    return QStringLiteral(
               "(SELECT CASE WHEN m.role = 'user' THEN m.id ELSE (SELECT u.id FROM messages u"
               "   WHERE u.conversation_id = m.conversation_id AND u.position < m.position AND u.role = 'user'"
               "   ORDER BY u.position DESC LIMIT 1) END"
               " FROM message_images i JOIN messages m ON m.id = i.message_id"
               " WHERE i.digest = %1 ORDER BY m.timestamp, i.rowid LIMIT 1)")
        .arg(digest);
}

// From the fifth schema to the sixth: each picture names the user's message
// that describes it, so that a gallery search reads the pictures whose
// description matches straight from the full-text index's answer (one
// look-up each) instead of going through every message that matched, its
// reply and their pictures. Triggers keep the name right as pictures are
// linked to messages and messages are deleted.
const QStringList &pictureDescriptions()
{
    static const QStringList statements{
        QStringLiteral("ALTER TABLE pictures ADD COLUMN described_by INTEGER"),
        QStringLiteral("UPDATE pictures SET described_by = %1").arg(describingMessage(QStringLiteral("pictures.digest"))),
        QStringLiteral("CREATE INDEX pictures_by_description ON pictures(described_by)"),
        QStringLiteral("CREATE TRIGGER pictures_described AFTER INSERT ON message_images WHEN new.digest IS NOT NULL"
                       " BEGIN UPDATE pictures SET described_by = %1 WHERE digest = new.digest; END")
            .arg(describingMessage(QStringLiteral("new.digest"))),
        QStringLiteral("CREATE TRIGGER pictures_linked AFTER UPDATE OF digest ON message_images"
                       " WHEN new.digest IS NOT NULL"
                       " BEGIN UPDATE pictures SET described_by = %1 WHERE digest = new.digest; END")
            .arg(describingMessage(QStringLiteral("new.digest"))),
        QStringLiteral("CREATE TRIGGER pictures_unlinked AFTER DELETE ON message_images WHEN old.digest IS NOT NULL"
                       " BEGIN UPDATE pictures SET described_by = %1 WHERE digest = old.digest; END")
            .arg(describingMessage(QStringLiteral("old.digest"))),
        QStringLiteral("CREATE TRIGGER pictures_undescribed AFTER DELETE ON messages"
                       " BEGIN UPDATE pictures SET described_by = %1 WHERE described_by = old.id; END")
            .arg(describingMessage(QStringLiteral("pictures.digest"))),
    };
    return statements;
}

} // namespace

HistoryStore::HistoryStore(QString folder, HistoryStoreSettings settings)
    : m_folder(std::move(folder))
    , m_settings(settings)
    , m_connectionName(uniqueConnectionName())
{
}

HistoryStore::~HistoryStore()
{
    closeDatabase();
}

QString HistoryStore::databasePath() const
{
    return QDir(m_folder).filePath(QLatin1String(kFileName));
}

QString HistoryStore::picturesFolder() const
{
    return QDir(m_folder).filePath(QLatin1String(kPicturesFolder));
}

QStringList HistoryStore::firstSchemaStatements()
{
    return {
        QStringLiteral("CREATE TABLE conversations("
                       " id INTEGER PRIMARY KEY,"
                       " title TEXT NOT NULL,"
                       " created_at INTEGER NOT NULL,"
                       " updated_at INTEGER NOT NULL)"),
        QStringLiteral("CREATE INDEX conversations_by_update ON conversations(updated_at)"),
        QStringLiteral("CREATE TABLE messages("
                       " id INTEGER PRIMARY KEY,"
                       " conversation_id INTEGER NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,"
                       " position INTEGER NOT NULL,"
                       " role TEXT NOT NULL CHECK (role IN ('user', 'bot')),"
                       " text TEXT NOT NULL,"
                       " aspect_ratio TEXT NOT NULL,"
                       " timestamp INTEGER NOT NULL,"
                       " UNIQUE (conversation_id, position))"),
        QStringLiteral("CREATE TABLE pictures("
                       " digest TEXT PRIMARY KEY,"
                       " file_name TEXT NOT NULL,"
                       " mime_type TEXT NOT NULL,"
                       " byte_size INTEGER NOT NULL)"),
        QStringLiteral("CREATE TABLE message_images("
                       " message_id INTEGER NOT NULL REFERENCES messages(id) ON DELETE CASCADE,"
                       " kind TEXT NOT NULL CHECK (kind IN ('generated', 'local')),"
                       " position INTEGER NOT NULL,"
                       " url TEXT NOT NULL,"
                       " name TEXT NOT NULL,"
                       " mime_type TEXT NOT NULL,"
                       " digest TEXT REFERENCES pictures(digest),"
                       " PRIMARY KEY (message_id, kind, position))"),
        QStringLiteral("CREATE INDEX message_images_by_url ON message_images(url)"),
        QStringLiteral("CREATE INDEX message_images_by_digest ON message_images(digest)"),
    };
}

HistoryStore::OpenStatus HistoryStore::open()
{
    closeDatabase();
    m_openError.clear();
    m_brokenPath.clear();
    if (!QDir().mkpath(m_folder) || !QDir().mkpath(picturesFolder())) {
        if (openReadOnly())
            return OpenStatus::OpenedReadOnly;
        m_openError = QStringLiteral("Cannot create folder '%1'").arg(m_folder);
        return OpenStatus::Unavailable;
    }

    bool damaged = false;
    QString error;
    if (openDatabase() && checkSound(&error, &damaged)) {
        try {
            migrate();
            m_isOpen = true;
            sweepUnnamedFiles();
            return OpenStatus::Opened;
        } catch (const HistoryError &failure) {
            error = failure.text();
        }
    }
    if (error.isEmpty())
        error = QSqlDatabase::database(m_connectionName, false).lastError().text();
    // A file the process may not read is as lost to it as a damaged one.
    const QFileInfo file(databasePath());
    if (file.exists() && !file.isReadable())
        damaged = true;
    closeDatabase();
    // A folder or file this process cannot write (a read-only disk, a
    // folder of another user's) still shows the conversations kept there.
    if (!QFileInfo(m_folder).isWritable() || (file.exists() && !file.isWritable())) {
        const QString writeError = error;
        if (openReadOnly())
            return OpenStatus::OpenedReadOnly;
        if (m_openError.isEmpty())
            m_openError = writeError;
        qCWarning(lcHistory) << "history unavailable:" << m_openError;
        return OpenStatus::Unavailable;
    }
    if (!damaged) {
        m_openError = error;
        qCWarning(lcHistory) << "history unavailable:" << error;
        return OpenStatus::Unavailable;
    }

    qCWarning(lcHistory) << "history damaged, set aside:" << error;
    moveAside();
    if (m_brokenPath.isEmpty()) {
        m_openError = error;
        return OpenStatus::Unavailable;
    }
    if (openDatabase() && checkSound(&error, &damaged)) {
        try {
            migrate();
            m_isOpen = true;
            return OpenStatus::Recovered;
        } catch (const HistoryError &failure) {
            error = failure.text();
        }
    }
    closeDatabase();
    m_openError = error;
    return OpenStatus::Unavailable;
}

bool HistoryStore::openDatabase()
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    db.setDatabaseName(databasePath());
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(m_settings.busyTimeout.count()));
    return db.open();
}

bool HistoryStore::checkSound(QString *error, bool *damaged)
{
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    QSqlQuery query(db);
    // The first statement is the first to read the file: a file that is not
    // a database fails here. Switching a fresh database to the log needs it
    // alone, and SQLite answers "busy" at once instead of waiting while
    // another process opens or writes it: the switch is tried again until
    // the busy timeout has passed.
    QDeadlineTimer deadline(m_settings.busyTimeout);
    for (;;) {
        if (query.exec(QStringLiteral("PRAGMA journal_mode=WAL")) && query.next())
            break;
        const int code = primaryCode(query.lastError());
        if ((code != kSqliteBusy && code != kSqliteLocked) || deadline.hasExpired()) {
            *error = describe(query.lastError());
            *damaged = isDamage(query.lastError());
            return false;
        }
        query.finish();
        QThread::msleep(kBusyRetryMs);
    }
    if (query.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
        *error = QStringLiteral("Cannot use a write-ahead log (journal mode %1)").arg(query.value(0).toString());
        return false;
    }
    if (!query.exec(QStringLiteral("PRAGMA quick_check")) || !query.next()) {
        *error = describe(query.lastError());
        *damaged = isDamage(query.lastError());
        return false;
    }
    if (query.value(0).toString() != QLatin1String("ok")) {
        *error = query.value(0).toString();
        *damaged = true;
        return false;
    }
    query.finish();
    // The check read every page of the file into the connection's cache
    // (up to its 2 MB); few of them are asked for again soon.
    (void)query.exec(QStringLiteral("PRAGMA shrink_memory"));
    // A kill can only lose what the log has not got yet; NORMAL keeps every
    // committed transaction through a process crash.
    for (const char *pragma : {"PRAGMA foreign_keys=ON", "PRAGMA synchronous=NORMAL"}) {
        if (!query.exec(QLatin1String(pragma))) {
            *error = describe(query.lastError());
            return false;
        }
    }
    return true;
}

void HistoryStore::migrate()
{
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    // A table made anew is dropped and replaced: with the foreign keys on,
    // dropping the conversations would delete every message. The switch
    // works only outside a transaction; the keys are checked before the
    // commit instead.
    runStatement(db, QStringLiteral("PRAGMA foreign_keys=OFF"));
    const auto keysBackOn = qScopeGuard([&db] { QSqlQuery(db).exec(QStringLiteral("PRAGMA foreign_keys=ON")); });
    WriteTransaction transaction(db);
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next())
        throw failure(query.lastError());
    int version = query.value(0).toInt();
    // An open statement would keep SQLite from dropping a table.
    query.finish();
    if (version > kSchemaVersion)
        throw HistoryError(QStringLiteral("The history was written by a newer version (schema %1)").arg(version));
    if (version == kSchemaVersion)
        return; // rolled back: nothing was written
    if (version == 0) {
        for (const QString &statement : firstSchemaStatements())
            runStatement(db, statement);
        version = 1;
    }
    if (version == 1) {
        for (const QString &statement : currentSchemaAdditions())
            runStatement(db, statement);
        version = 2;
    }
    if (version == 2) {
        for (const QString &statement : originColumns())
            runStatement(db, statement);
        version = 3;
    }
    if (version == 3) {
        for (const QString &statement : gallerySchemaAdditions())
            runStatement(db, statement);
        version = 4;
    }
    if (version == 4) {
        for (const QString &statement : conversationIdsNeverReused())
            runStatement(db, statement);
        version = 5;
    }
    if (version == 5) {
        for (const QString &statement : pictureDescriptions())
            runStatement(db, statement);
        version = 6;
    }
    if (!query.exec(QStringLiteral("PRAGMA foreign_key_check")))
        throw failure(query.lastError());
    if (query.next())
        throw HistoryError(QStringLiteral("The history's records do not match (table %1)").arg(query.value(0).toString()));
    runStatement(db, QStringLiteral("PRAGMA user_version=%1").arg(version));
    transaction.commit();
}

bool HistoryStore::openReadOnly()
{
    const QFileInfo file(databasePath());
    if (!file.isFile() || !file.isReadable())
        return false;
    // The log's index (-shm) cannot be made in a folder that cannot be
    // written: a file whose log is gone is read as it stands (immutable).
    const QString address = QUrl::fromLocalFile(databasePath()).toString(QUrl::FullyEncoded);
    for (const char *parameter : {"?mode=ro", "?immutable=1"}) {
        closeDatabase();
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
        db.setDatabaseName(address + QLatin1String(parameter));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1")
                                 .arg(m_settings.busyTimeout.count()));
        if (!db.open()) {
            m_openError = describe(db.lastError());
            continue;
        }
        QSqlQuery query(db);
        if (!query.exec(QStringLiteral("PRAGMA quick_check")) || !query.next()) {
            m_openError = describe(query.lastError());
            continue;
        }
        if (query.value(0).toString() != QLatin1String("ok")) {
            m_openError = query.value(0).toString();
            break;
        }
        if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next()) {
            m_openError = describe(query.lastError());
            continue;
        }
        const int version = query.value(0).toInt();
        query.finish();
        if (version != kSchemaVersion) {
            m_openError = QStringLiteral("The history in a folder that cannot be written has schema %1 and cannot be"
                                         " upgraded")
                              .arg(version);
            break;
        }
        m_openError.clear();
        m_isOpen = true;
        m_readOnly = true;
        qCWarning(lcHistory) << "history opened read-only:" << m_folder;
        return true;
    }
    closeDatabase();
    return false;
}

void HistoryStore::moveAside()
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString base = databasePath() + QStringLiteral(".broken-") + stamp;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString target = attempt == 0 ? base : base + QLatin1Char('-') + QString::number(attempt);
        const Platform::MoveOutcome moved = Platform::moveWithoutReplacing(databasePath(), target);
        if (moved.result == Platform::MoveResult::TargetExists)
            continue;
        if (moved.result == Platform::MoveResult::Failed) {
            qCWarning(lcHistory) << "cannot set the damaged history aside:" << moved.errorText;
            return;
        }
        // The log and index of the damaged file belong to it: left in place
        // they would be replayed into the fresh database.
        for (const char *suffix : {"-wal", "-shm"}) {
            const QString from = databasePath() + QLatin1String(suffix);
            if (QFileInfo::exists(from))
                Platform::moveWithoutReplacing(from, target + QLatin1String(suffix));
        }
        m_brokenPath = target;
        return;
    }
}

void HistoryStore::closeDatabase()
{
    m_isOpen = false;
    m_readOnly = false;
    if (!QSqlDatabase::contains(m_connectionName))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
}
