#pragma once

#include "history_error.h"
#include "history_records.h"
#include "records.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

struct HistoryStoreSettings
{
    // How long a write waits for another process's write to finish.
    std::chrono::milliseconds busyTimeout{5000};
    // A file in the pictures folder that no record names is removed when
    // the history is opened once it has not changed for this long (younger
    // ones may be another process's write in progress).
    std::chrono::milliseconds unnamedFileAge{std::chrono::minutes(10)};
};

// Every conversation and every picture, kept across restarts in one SQLite
// database (history.sqlite3) and a folder pictures/ beside it.
//
// Rules it keeps:
// - every write is one transaction (begun IMMEDIATE, so two writers queue on
//   the busy timeout instead of failing half-way); a process killed at any
//   moment leaves the database sound (WAL journal) and loses at most what
//   it was writing;
// - a picture is stored once per content: its file is named by its SHA-256
//   and type, written under a temporary name, flushed and renamed without
//   replacing, and only then referred to by the database;
// - a damaged or unreadable database is moved aside as
//   history.sqlite3.broken-<date>, never deleted, and a fresh one made;
// - a history in a folder that cannot be written is opened for reading only,
//   never set aside, migrated or swept;
// - the schema version is PRAGMA user_version; older databases are migrated
//   forward in one transaction; a newer one is left alone and refused;
// - nothing secret is ever written (no settings, no keys, no request
//   headers): only what the conversation shows.
class HistoryStore
{
public:
    static constexpr int kSchemaVersion = 6;
    static constexpr char kFileName[] = "history.sqlite3";
    static constexpr char kPicturesFolder[] = "pictures";

    enum class OpenStatus {
        Opened,
        // The database was damaged: it was moved aside and a fresh one made.
        Recovered,
        // The folder cannot be written (a read-only disk or folder): the
        // history is open for reading, and every write fails.
        OpenedReadOnly,
        // The folder or the database cannot be used (read-only, full, a
        // newer schema): the store stays closed; see openError().
        Unavailable,
    };

    explicit HistoryStore(QString folder, HistoryStoreSettings settings = {});
    ~HistoryStore();
    HistoryStore(const HistoryStore &) = delete;
    HistoryStore &operator=(const HistoryStore &) = delete;

    // Creates the folder when needed, opens, checks and migrates the
    // database. Never throws.
    OpenStatus open();
    bool isOpen() const { return m_isOpen; }
    bool isReadOnly() const { return m_readOnly; }
    const QString &openError() const { return m_openError; }
    // Where the damaged database was put when open() recovered.
    const QString &brokenPath() const { return m_brokenPath; }

    const QString &folder() const { return m_folder; }
    QString databasePath() const;
    QString picturesFolder() const;

    // Writes; each throws HistoryError on failure and then has changed nothing.

    // A new conversation; its title is the first description, trimmed.
    qint64 createConversation(const QString &title);
    // Appends a message at the end of a conversation, with its reference
    // images' bytes kept; generated images are recorded by address and kept
    // later (keepPicture), except data addresses, whose bytes are kept now.
    // Bytes whose file was written beforehand (written) are not hashed or
    // written again.
    void appendMessage(qint64 conversationId, const ChatMessage &message,
                       const QList<PreparedPicture> &written = {});
    // Writes the files of the pictures whose bytes the message carries
    // (inline generated images, reference images) outside any transaction,
    // for appendMessage's `written`: a writer then holds the write lock only
    // for its rows, never while it hashes and writes megabytes, so that
    // other processes' writes need not wait that long. Throws HistoryError.
    QList<PreparedPicture> writePictureFiles(const ChatMessage &message) const;
    // Keeps the bytes fetched from a generated image's address for every
    // message that shows that address (its file written before the write
    // lock is taken). Returns the kept file.
    QString keepPicture(const QString &url, const QByteArray &bytes, const QString &contentType);
    // Deletes conversations (committed first) and then the picture files no
    // longer used.
    void deleteConversation(qint64 id);
    void deleteAll();

    // Reads; each throws HistoryError on failure.

    // Newest first (by last change); only those whose title or any message
    // contains filter when it is not empty (case-insensitive for ASCII).
    QList<ConversationSummary> conversations(const QString &filter = {}) const;
    // The same a page at a time: of the `looked` conversations that follow
    // `after` (from the newest when none), those the filter finds. Each page
    // costs about the same wherever it stands and whatever the filter finds,
    // so a page of a search may hold few rows, or none, and still not be the
    // last (its `next` tells).
    ConversationPage conversationPage(const QString &filter, const std::optional<ConversationKey> &after,
                                      int looked) const;
    std::optional<ConversationSummary> conversation(qint64 id) const;
    // Whether the conversation is still there (another process may have
    // deleted it).
    bool hasConversation(qint64 id) const;
    // The messages of a conversation, oldest first, as they were recorded.
    // With keptInline, also the kept file of each picture that came inline,
    // by its record.
    QList<ChatMessagePtr> messages(qint64 id,
                                   QHash<const GeneratedImageAsset *, QString> *keptInline = nullptr) const;
    QList<KeptPicture> keptPictures(qint64 id) const;
    // The kept file for a generated image's address, if its bytes are kept.
    std::optional<QString> keptPicturePath(const QString &url) const;
    // Generated images' addresses recorded in a conversation whose bytes are
    // not kept yet (all conversations when id is 0).
    QStringList unkeptUrls(qint64 id = 0) const;

    // The gallery: every kept picture of every conversation, newest first
    // (by when it was first kept), one row per picture content, a page at a
    // time. With a search, only the pictures whose description (the text of
    // the user's message that asked for them, or that carried them as
    // references) contains it.
    QList<GalleryPicture> galleryPictures(const GalleryQuery &query, int offset, int limit) const;
    // The page that follows the picture after (as a page gave it): found
    // through the index from where it stands, so that a page far down costs
    // what the first one does.
    QList<GalleryPicture> galleryPicturesAfter(const GalleryQuery &query, const GalleryPicture &after,
                                               int limit) const;
    int galleryCount(const GalleryQuery &query) const;
    // Marks a picture (by its SHA-256) as a favourite or not; false when no
    // such picture is kept.
    bool setFavourite(const QString &digest, bool favourite);
    // Deletes a kept picture: its file and previews go, and every message
    // that showed it shows it as deleted (a generated one is not fetched
    // again). False when no such picture is kept.
    bool deletePicture(const QString &digest);

    // Whether the text contains the query, as the history's searches find
    // it: queries of three characters or more go through the full-text
    // index; shorter ones are looked for in the texts themselves.
    static bool usesFullTextSearch(const QString &query);

    // The schema of the first released version, for migration tests.
    static QStringList firstSchemaStatements();

private:
    QList<GalleryPicture> galleryPage(const GalleryQuery &query, const GalleryPicture *after, int offset,
                                      int limit) const;
    bool openDatabase();
    bool checkSound(QString *error, bool *damaged);
    void migrate();
    void moveAside();
    void closeDatabase();
    bool openReadOnly();
    QString storePictureFile(const QByteArray &bytes, const QString &contentType, QString *digest,
                             QString *fileName, const QList<PreparedPicture> &written = {});
    void removeUnusedPictureFiles(const QStringList &fileNames);
    // Removes those of the files that no record names, under the write lock.
    void removeUnnamedPictureFiles(const QStringList &fileNames);
    void sweepUnnamedFiles();

    const QString m_folder;
    const HistoryStoreSettings m_settings;
    const QString m_connectionName;
    bool m_isOpen = false;
    bool m_readOnly = false;
    QString m_openError;
    QString m_brokenPath;
};
