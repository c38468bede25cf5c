#include "history_store.h"

#include "download_files.h"
#include "exclusive_files.h"
#include "image_download_metadata.h"
#include "picture_previews.h"

#include <QAtomicInteger>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>
#include <QSet>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QUuid>
#include <QVariant>

#include <algorithm>
#include <utility>

Q_LOGGING_CATEGORY(lcHistory, "qyv.history")

namespace {

// SQLite's primary result codes that mean the file is not a sound database.
constexpr int kSqliteBusy = 5;
constexpr int kSqliteLocked = 6;
constexpr int kSqliteCorrupt = 11;
// How long a statement that SQLite will not wait for waits before it is
// tried again.
constexpr unsigned long kBusyRetryMs = 20;
constexpr int kSqliteNotADatabase = 26;

const QString kGenerated = QStringLiteral("generated");
const QString kLocal = QStringLiteral("local");

QString uniqueConnectionName()
{
    static QAtomicInteger<int> counter;
    return QStringLiteral("qyv-history-%1").arg(counter.fetchAndAddRelaxed(1));
}

int primaryCode(const QSqlError &error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    return ok ? (code & 0xff) : -1;
}

bool isDamage(const QSqlError &error)
{
    const int code = primaryCode(error);
    return code == kSqliteCorrupt || code == kSqliteNotADatabase;
}

QString describe(const QSqlError &error)
{
    return error.databaseText().isEmpty() ? error.text() : error.databaseText();
}

// A data address carries its bytes: data:[<type>][;base64],<payload>.
struct DataAddress
{
    QString mimeType;
    QByteArray bytes;
    // The address without its payload, which is what the database keeps.
    QString prefix;
};

std::optional<DataAddress> parseDataAddress(const QString &url)
{
    if (!url.startsWith(QLatin1String("data:"), Qt::CaseInsensitive))
        return std::nullopt;
    const qsizetype comma = url.indexOf(QLatin1Char(','));
    if (comma < 0)
        return std::nullopt;
    const QString header = url.mid(5, comma - 5);
    const bool base64 = header.endsWith(QLatin1String(";base64"), Qt::CaseInsensitive);
    DataAddress address;
    address.mimeType = header.section(QLatin1Char(';'), 0, 0).trimmed();
    const QByteArray payload = url.mid(comma + 1).toLatin1();
    if (base64) {
        auto decoded = QByteArray::fromBase64Encoding(payload, QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return std::nullopt;
        address.bytes = *decoded;
    } else {
        address.bytes = QByteArray::fromPercentEncoding(payload);
    }
    address.prefix = url.left(comma + 1);
    return address;
}

// One write: BEGIN IMMEDIATE takes the write lock at once (waiting up to the
// busy timeout for another writer), so the transaction can never fail
// half-way for want of it. Rolled back unless committed.
class WriteTransaction
{
public:
    explicit WriteTransaction(QSqlDatabase &db)
        : m_db(db)
    {
        QSqlQuery begin(m_db);
        if (!begin.exec(QStringLiteral("BEGIN IMMEDIATE")))
            throw HistoryError(describe(begin.lastError()));
    }
    ~WriteTransaction()
    {
        if (!m_done) {
            QSqlQuery rollback(m_db);
            rollback.exec(QStringLiteral("ROLLBACK"));
        }
    }
    void commit()
    {
        QSqlQuery commit(m_db);
        if (!commit.exec(QStringLiteral("COMMIT")))
            throw HistoryError(describe(commit.lastError()));
        m_done = true;
    }

private:
    QSqlDatabase &m_db;
    bool m_done = false;
};

QSqlQuery prepared(const QSqlDatabase &db, const QString &statement)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.prepare(statement))
        throw HistoryError(describe(query.lastError()));
    return query;
}

void run(QSqlQuery &query)
{
    if (!query.exec())
        throw HistoryError(describe(query.lastError()));
}

void runStatement(const QSqlDatabase &db, const QString &statement)
{
    QSqlQuery query(db);
    if (!query.exec(statement))
        throw HistoryError(describe(query.lastError()));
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

// Qt binds a null QString as SQL NULL; every text column is NOT NULL.
QString text(const QString &value)
{
    return value.isNull() ? QStringLiteral("") : value;
}

// A picture's file as the database names it: a plain name inside the
// pictures folder. A damaged or foreign database may hold anything there;
// a name with a separator, a drive, "." or "..", or none, names no file.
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
    WriteTransaction transaction(db);
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next())
        throw HistoryError(describe(query.lastError()));
    int version = query.value(0).toInt();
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
    runStatement(db, QStringLiteral("PRAGMA user_version=%1").arg(version));
    transaction.commit();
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
    if (!QSqlDatabase::contains(m_connectionName))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
}

namespace {

// The file name of a picture: its digest and the extension its bytes show.
QString pictureFileName(const QString &digest, const QByteArray &bytes, const QString &contentType)
{
    return digest
        + DownloadFiles::extensionOf(resolveImageDownloadMetadata(bytes.left(ImageDownloadNaming::kSignatureBytes),
                                                                  contentType, QStringLiteral("picture"), QString())
                                         .fileName);
}

std::unique_ptr<QFile> createPartFile(const QDir &folder, const QString &digest)
{
    if (!folder.exists() && !QDir().mkpath(folder.path()))
        throw HistoryError(QStringLiteral("Cannot create folder '%1'").arg(folder.path()));
    auto part = std::make_unique<QFile>(
        folder.filePath(QStringLiteral(".%1.%2.part").arg(digest, QUuid::createUuid().toString(QUuid::Id128))));
    if (!part->open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw HistoryError(QStringLiteral("Cannot create '%1': %2").arg(part->fileName(), part->errorString()));
    return part;
}

// Closes a part file whose bytes are all written and names it target
// without replacing; the part file is gone afterwards either way.
void finishPartFile(QFile &part, const QString &target)
{
    const bool flushed = part.flush();
    const QString writeError = part.errorString();
    part.close();
    if (!flushed || part.error() != QFileDevice::NoError) {
        part.remove();
        throw HistoryError(QStringLiteral("Cannot write '%1': %2").arg(part.fileName(), writeError));
    }
    const Platform::MoveOutcome moved = Platform::moveWithoutReplacing(part.fileName(), target);
    if (moved.result != Platform::MoveResult::Moved)
        part.remove();
    if (moved.result == Platform::MoveResult::Failed)
        throw HistoryError(QStringLiteral("Cannot name '%1': %2").arg(target, moved.errorText));
}

void failWrite(QFile &part)
{
    const QString writeError = part.errorString();
    part.close();
    part.remove();
    throw HistoryError(QStringLiteral("Cannot write '%1': %2").arg(part.fileName(), writeError));
}

} // namespace

QString HistoryStore::storePictureFile(const QByteArray &bytes, const QString &contentType, QString *digest,
                                       QString *fileName, const QList<PreparedPicture> &written)
{
    const QDir folder(picturesFolder());
    for (const PreparedPicture &picture : written) {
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
    while (!writer.step()) {
    }
    const PreparedPicture picture = writer.prepared();
    *digest = picture.digest;
    *fileName = picture.fileName;
    return folder.filePath(picture.fileName);
}

namespace {

PreparedPicture writeWhole(const HistoryStore &store, const QByteArray &bytes, const QString &contentType)
{
    PictureFileWriter writer(store, bytes, contentType, std::max<qint64>(bytes.size(), 1));
    while (!writer.step()) {
    }
    return writer.prepared();
}

} // namespace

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

PictureFileWriter::PictureFileWriter(const HistoryStore &store, QByteArray bytes, QString contentType,
                                     qint64 pieceSize)
    : m_picturesFolder(store.picturesFolder())
    , m_bytes(std::move(bytes))
    , m_contentType(std::move(contentType))
    , m_pieceSize(std::max<qint64>(pieceSize, 1))
{
}

PictureFileWriter::~PictureFileWriter()
{
    if (m_part) {
        m_part->close();
        m_part->remove();
    }
}

bool PictureFileWriter::step()
{
    if (m_done)
        return true;
    const qint64 size = m_bytes.size();
    if (m_hashed < size) {
        const qint64 piece = std::min(m_pieceSize, size - m_hashed);
        m_hash.addData(QByteArrayView(m_bytes.constData() + m_hashed, piece));
        m_hashed += piece;
        return false;
    }
    const QDir folder(m_picturesFolder);
    if (m_digest.isEmpty()) {
        m_digest = QString::fromLatin1(m_hash.result().toHex());
        m_fileName = pictureFileName(m_digest, m_bytes, m_contentType);
        if (QFileInfo::exists(folder.filePath(m_fileName))) {
            m_done = true; // the same content, kept before
            return true;
        }
        m_part = createPartFile(folder, m_digest);
    }
    if (m_written < size) {
        const qint64 piece = std::min(m_pieceSize, size - m_written);
        if (m_part->write(m_bytes.constData() + m_written, piece) != piece) {
            const std::unique_ptr<QFile> part = std::move(m_part);
            failWrite(*part);
        }
        m_written += piece;
        if (m_written < size)
            return false;
    }
    const std::unique_ptr<QFile> part = std::move(m_part);
    finishPartFile(*part, folder.filePath(m_fileName));
    m_done = true;
    return true;
}

PreparedPicture PictureFileWriter::prepared() const
{
    return PreparedPicture{m_bytes.constData(), m_bytes.size(), m_digest, m_fileName};
}

qint64 HistoryStore::createConversation(const QString &title)
{
    if (!m_isOpen)
        throw HistoryError(QStringLiteral("The history is not open"));
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    WriteTransaction transaction(db);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QSqlQuery insert = prepared(db, QStringLiteral("INSERT INTO conversations(title, created_at, updated_at)"
                                                   " VALUES (?, ?, ?)"));
    insert.addBindValue(text(title.trimmed()));
    insert.addBindValue(now);
    insert.addBindValue(now);
    run(insert);
    const qint64 id = insert.lastInsertId().toLongLong();
    transaction.commit();
    return id;
}

void HistoryStore::appendMessage(qint64 conversationId, const ChatMessage &message,
                                 const QList<PreparedPicture> &written)
{
    if (!m_isOpen)
        throw HistoryError(QStringLiteral("The history is not open"));
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    WriteTransaction transaction(db);

    QSqlQuery next = prepared(db, QStringLiteral("SELECT coalesce(max(position) + 1, 0) FROM messages"
                                                 " WHERE conversation_id = ?"));
    next.addBindValue(conversationId);
    run(next);
    const qint64 position = next.next() ? next.value(0).toLongLong() : 0;

    QSqlQuery insert = prepared(db, QStringLiteral("INSERT INTO messages(conversation_id, position, role, text,"
                                                   " aspect_ratio, timestamp) VALUES (?, ?, ?, ?, ?, ?)"));
    insert.addBindValue(conversationId);
    insert.addBindValue(position);
    insert.addBindValue(message.role == Role::User ? QStringLiteral("user") : QStringLiteral("bot"));
    insert.addBindValue(text(message.text));
    insert.addBindValue(text(message.options.aspectRatio()));
    insert.addBindValue(message.timestamp);
    run(insert);
    const qint64 messageId = insert.lastInsertId().toLongLong();

    QSqlQuery keep = prepared(db, QStringLiteral("INSERT OR IGNORE INTO pictures(digest, file_name, mime_type,"
                                                 " byte_size) VALUES (?, ?, ?, ?)"));
    QSqlQuery image = prepared(db, QStringLiteral("INSERT INTO message_images(message_id, kind, position, url, name,"
                                                  " mime_type, digest) VALUES (?, ?, ?, ?, ?, ?, ?)"));
    const auto keepBytes = [&](const QByteArray &bytes, const QString &mimeType) {
        QString digest;
        QString fileName;
        storePictureFile(bytes, mimeType, &digest, &fileName, written);
        keep.addBindValue(digest);
        keep.addBindValue(fileName);
        keep.addBindValue(text(mimeType));
        keep.addBindValue(qint64(bytes.size()));
        run(keep);
        return digest;
    };

    int index = 0;
    for (const GeneratedImagePtr &asset : message.generatedImages) {
        // A picture that came inside the reply carries its bytes beside a
        // bare "data:<type>;base64," head: keep those bytes as they are.
        QString url = asset->url;
        QVariant digest(QMetaType::fromType<QString>());
        if (asset->isInline()) {
            digest = keepBytes(asset->data, asset->mimeType);
        } else if (const std::optional<DataAddress> data = parseDataAddress(url)) {
            // A whole data address given as the address.
            digest = keepBytes(data->bytes, data->mimeType.isEmpty() ? asset->mimeType : data->mimeType);
            url = data->prefix;
        } else {
            // The same address kept before (another message showed it).
            QSqlQuery known = prepared(db, QStringLiteral("SELECT digest FROM message_images WHERE url = ?"
                                                          " AND digest IS NOT NULL LIMIT 1"));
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
        const QString digest = keepBytes(attachment->bytes, attachment->mimeType);
        image.addBindValue(messageId);
        image.addBindValue(kLocal);
        image.addBindValue(index++);
        image.addBindValue(QStringLiteral(""));
        image.addBindValue(text(attachment->name));
        image.addBindValue(text(attachment->mimeType));
        image.addBindValue(digest);
        run(image);
    }

    QSqlQuery touch = prepared(db, QStringLiteral("UPDATE conversations SET updated_at = ?,"
                                                  " message_count = message_count + 1,"
                                                  " picture_count = picture_count + ? WHERE id = ?"));
    touch.addBindValue(QDateTime::currentMSecsSinceEpoch());
    touch.addBindValue(qint64(message.generatedImages.size() + message.localImages.size()));
    touch.addBindValue(conversationId);
    run(touch);
    if (touch.numRowsAffected() != 1)
        throw HistoryError(QStringLiteral("No conversation %1 in the history").arg(conversationId));
    transaction.commit();
}

QString HistoryStore::keepPicture(const QString &url, const QByteArray &bytes, const QString &contentType)
{
    if (!m_isOpen)
        throw HistoryError(QStringLiteral("The history is not open"));
    const QList<PreparedPicture> written{writeWhole(*this, bytes, contentType)};
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    WriteTransaction transaction(db);
    QString digest;
    QString fileName;
    // Written before the lock; written again under it only when another
    // process's deletion took the file away meanwhile.
    const QString path = storePictureFile(bytes, contentType, &digest, &fileName, written);
    QSqlQuery keep = prepared(db, QStringLiteral("INSERT OR IGNORE INTO pictures(digest, file_name, mime_type,"
                                                 " byte_size) VALUES (?, ?, ?, ?)"));
    keep.addBindValue(digest);
    keep.addBindValue(fileName);
    keep.addBindValue(text(contentType));
    keep.addBindValue(qint64(bytes.size()));
    run(keep);
    QSqlQuery link = prepared(db, QStringLiteral("UPDATE message_images SET digest = ?"
                                                 " WHERE url = ? AND kind = 'generated' AND digest IS NULL"));
    link.addBindValue(digest);
    link.addBindValue(url);
    run(link);
    transaction.commit();
    return path;
}

void HistoryStore::removeUnusedPictureFiles(const QStringList &fileNames)
{
    const QDir folder(picturesFolder());
    const QDir previews(folder.filePath(QLatin1String(PicturePreviews::kFolder)));
    for (const QString &name : fileNames) {
        const QString path = pictureFile(folder, name);
        if (!path.isEmpty() && !QFile::remove(path) && QFileInfo::exists(path))
            qCWarning(lcHistory) << "cannot remove unused picture" << name;
        // Its scaled copies go with it: nothing of a deleted picture stays.
        if (!PicturePreviews::isKeptPictureName(name) || !previews.exists())
            continue;
        const QStringList copies = previews.entryList({PicturePreviews::prefixOf(name) + u'*'},
                                                      QDir::Files | QDir::Hidden);
        for (const QString &copy : copies) {
            if (!QFile::remove(previews.filePath(copy)))
                qCWarning(lcHistory) << "cannot remove the preview" << copy;
        }
    }
}

void HistoryStore::deleteConversation(qint64 id)
{
    if (!m_isOpen)
        throw HistoryError(QStringLiteral("The history is not open"));
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    QStringList unused;
    {
        WriteTransaction transaction(db);
        QSqlQuery remove = prepared(db, QStringLiteral("DELETE FROM conversations WHERE id = ?"));
        remove.addBindValue(id);
        run(remove);
        QSqlQuery orphans = prepared(db, QStringLiteral("SELECT file_name FROM pictures p WHERE NOT EXISTS"
                                                        " (SELECT 1 FROM message_images i WHERE i.digest = p.digest)"));
        run(orphans);
        while (orphans.next())
            unused << orphans.value(0).toString();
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
        QSqlQuery files = prepared(db, QStringLiteral("SELECT file_name FROM pictures"));
        run(files);
        while (files.next())
            unused << files.value(0).toString();
        runStatement(db, QStringLiteral("DELETE FROM conversations"));
        runStatement(db, QStringLiteral("DELETE FROM pictures"));
        transaction.commit();
    }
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
        QSqlQuery named = prepared(db, QStringLiteral("SELECT 1 FROM pictures WHERE file_name = ?"));
        QStringList unnamed;
        for (const QString &name : fileNames) {
            named.addBindValue(name);
            run(named);
            if (!named.next())
                unnamed << name;
            named.finish();
        }
        removeUnusedPictureFiles(unnamed);
        transaction.commit();
    } catch (const HistoryError &failure) {
        qCWarning(lcHistory) << "unused pictures left for the next start:" << failure.text();
    }
}

void HistoryStore::sweepUnnamedFiles()
{
    // Files no row names: pictures of a deletion that was killed before it
    // removed them, and the .part files of writes that were killed. A file
    // changed within the last minutes may be another process's write in
    // progress, or a picture written ahead of its message's rows: it stays.
    const QDir folder(picturesFolder());
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-m_settings.unnamedFileAge.count());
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
        removeUnnamedPictureFiles(unnamed);
    } catch (const HistoryError &failure) {
        qCWarning(lcHistory) << "cannot sweep unused pictures:" << failure.text();
    }
}

namespace {

const QString kSummarySelect = QStringLiteral(
    "SELECT c.id, c.title, c.created_at, c.updated_at, c.message_count, c.picture_count,"
    " (SELECT p.file_name FROM messages m JOIN message_images i ON i.message_id = m.id"
    "  JOIN pictures p ON p.digest = i.digest"
    "  WHERE m.conversation_id = c.id ORDER BY m.position, i.kind, i.position LIMIT 1)"
    " FROM conversations c");

ConversationSummary summaryFrom(const QSqlQuery &query, const QDir &pictures)
{
    ConversationSummary summary;
    summary.id = query.value(0).toLongLong();
    summary.title = query.value(1).toString();
    summary.createdAt = fromMs(query.value(2).toLongLong());
    summary.updatedAt = fromMs(query.value(3).toLongLong());
    summary.messageCount = query.value(4).toInt();
    summary.pictureCount = query.value(5).toInt();
    summary.thumbnailPath = pictureFile(pictures, query.value(6));
    return summary;
}

} // namespace

QList<ConversationSummary> HistoryStore::conversations(const QString &filter) const
{
    if (!m_isOpen)
        throw HistoryError(QStringLiteral("The history is not open"));
    const QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    QString statement = kSummarySelect;
    if (!filter.isEmpty())
        statement += QStringLiteral(" WHERE c.title LIKE ? ESCAPE '\\'");
    statement += QStringLiteral(" ORDER BY c.updated_at DESC, c.id DESC");
    QSqlQuery query = prepared(db, statement);
    if (!filter.isEmpty()) {
        QString pattern = filter;
        pattern.replace(QLatin1String("\\"), QLatin1String("\\\\"))
            .replace(QLatin1String("%"), QLatin1String("\\%"))
            .replace(QLatin1String("_"), QLatin1String("\\_"));
        query.addBindValue(QLatin1Char('%') + pattern + QLatin1Char('%'));
    }
    run(query);
    QList<ConversationSummary> result;
    const QDir pictures(picturesFolder());
    while (query.next())
        result.append(summaryFrom(query, pictures));
    return result;
}

std::optional<ConversationSummary> HistoryStore::conversation(qint64 id) const
{
    if (!m_isOpen)
        throw HistoryError(QStringLiteral("The history is not open"));
    const QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    QSqlQuery query = prepared(db, kSummarySelect + QStringLiteral(" WHERE c.id = ?"));
    query.addBindValue(id);
    run(query);
    if (!query.next())
        return std::nullopt;
    return summaryFrom(query, QDir(picturesFolder()));
}

QList<ChatMessagePtr> HistoryStore::messages(qint64 id, QHash<const GeneratedImageAsset *, QString> *keptInline) const
{
    if (!m_isOpen)
        throw HistoryError(QStringLiteral("The history is not open"));
    const QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    // One read transaction, so the messages and their images agree even
    // while another process writes.
    QSqlQuery begin(db);
    begin.exec(QStringLiteral("BEGIN"));
    const auto end = qScopeGuard([&db] { QSqlQuery(db).exec(QStringLiteral("COMMIT")); });

    struct Images
    {
        QList<GeneratedImagePtr> generated;
        QList<AttachmentPtr> local;
    };
    QHash<qint64, Images> images;
    QSqlQuery imageQuery = prepared(
        db, QStringLiteral("SELECT i.message_id, i.kind, i.url, i.name, i.mime_type, p.file_name"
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
        if (kind == kLocal || isDataAddress) {
            QFile input(file);
            QByteArray bytes;
            if (!file.isEmpty() && input.open(QIODevice::ReadOnly))
                bytes = input.readAll();
            if (kind == kLocal) {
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
            if (keptInline && !bytes.isEmpty())
                keptInline->insert(asset.get(), file);
            entry.generated.append(std::move(asset));
            continue;
        }
        entry.generated.append(std::make_shared<GeneratedImageAsset>(url, name, mimeType));
    }

    QList<ChatMessagePtr> result;
    QSqlQuery query = prepared(db, QStringLiteral("SELECT id, role, text, aspect_ratio, timestamp FROM messages"
                                                  " WHERE conversation_id = ? ORDER BY position"));
    query.addBindValue(id);
    run(query);
    while (query.next()) {
        const Images entry = images.value(query.value(0).toLongLong());
        const Role role = query.value(1).toString() == QLatin1String("user") ? Role::User : Role::Bot;
        result.append(std::make_shared<ChatMessage>(query.value(2).toString(), role,
                                                    ImageGenerationOptions(query.value(3).toString()),
                                                    query.value(4).toLongLong(), entry.generated, entry.local));
    }
    return result;
}

QList<KeptPicture> HistoryStore::keptPictures(qint64 id) const
{
    if (!m_isOpen)
        throw HistoryError(QStringLiteral("The history is not open"));
    const QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    QSqlQuery query = prepared(db, QStringLiteral("SELECT p.file_name, i.url, i.name, i.mime_type"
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
        const QString url = query.value(1).toString();
        result.append(KeptPicture{file,
                                  url.startsWith(QLatin1String("data:"), Qt::CaseInsensitive) ? QString() : url,
                                  query.value(2).toString(), query.value(3).toString()});
    }
    return result;
}

std::optional<QString> HistoryStore::keptPicturePath(const QString &url) const
{
    if (!m_isOpen)
        return std::nullopt;
    const QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (const std::optional<DataAddress> data = parseDataAddress(url)) {
        query.prepare(QStringLiteral("SELECT file_name FROM pictures WHERE digest = ?"));
        query.addBindValue(
            QString::fromLatin1(QCryptographicHash::hash(data->bytes, QCryptographicHash::Sha256).toHex()));
    } else {
        query.prepare(QStringLiteral("SELECT p.file_name FROM message_images i JOIN pictures p ON p.digest = i.digest"
                                     " WHERE i.url = ? LIMIT 1"));
        query.addBindValue(url);
    }
    if (!query.exec() || !query.next())
        return std::nullopt;
    const QString path = pictureFile(QDir(picturesFolder()), query.value(0));
    if (path.isEmpty() || !QFileInfo::exists(path))
        return std::nullopt;
    return path;
}

QStringList HistoryStore::unkeptUrls(qint64 id) const
{
    if (!m_isOpen)
        throw HistoryError(QStringLiteral("The history is not open"));
    const QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    QString statement = QStringLiteral("SELECT DISTINCT i.url FROM message_images i JOIN messages m ON m.id = i.message_id"
                                       " WHERE i.kind = 'generated' AND i.digest IS NULL");
    if (id != 0)
        statement += QStringLiteral(" AND m.conversation_id = ?");
    QSqlQuery query = prepared(db, statement);
    if (id != 0)
        query.addBindValue(id);
    run(query);
    QStringList urls;
    while (query.next())
        urls << query.value(0).toString();
    return urls;
}
