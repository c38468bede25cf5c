// The history's database and picture files: what is kept comes back whole,
// old databases are migrated, damaged ones set aside, and neither a kill
// nor a second writer can break it.

#include "await_task.h"
#include "chat_history.h"
#include "file_scan.h"
#include "file_size_limit.h"
#include "save_to_downloads.h"
#include "history_store.h"
#include "known_folders.h"
#include "loopback_server.h"
#include "test_fixtures.h"

#include <QCoroTask>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <csignal>
#include <unistd.h>
#endif

using TestSupport::LoopbackServer;
using TestSupport::RecordedRequest;
using TestSupport::Reply;
using TestSupport::fakePng;
using TestSupport::fileBytes;

namespace {

// Runs the history store, and the ChatHistory layer above it, against real temporary folders.
// Results are checked through their own reading calls and from outside, with a raw SQLite
// connection and plain file reads. The binary has two roles: main looks at an environment variable
// and either runs the test class or becomes a child that appends messages until it is killed or
// has reached its count. The kill test and the two-writer test start the same binary again in that
// second role. Each test makes its own temporary folder, so the tests share only the process and
// its environment.
constexpr int kWaitMs = 20000;
// The child process modes of this test binary.
constexpr char kWriterVariable[] = "QYV_TEST_HISTORY_WRITER";

// Replaces the whole content of the file. True only if the file opened and the write took every
// byte; the QFile closes as it goes out of scope, so a caller can read the file right after.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Opens the database file directly, apart from the store.
class RawDatabase
{
public:
    // Qt keeps connections in a process-wide table under their names, so the name is made from
    // this object's address: two objects alive at once get two connections. The result of open()
    // is not looked at here; a failed open shows as a failing exec() or an invalid value().
    explicit RawDatabase(const QString &path)
        : m_name(QStringLiteral("raw-%1").arg(quintptr(this)))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        db.open();
    }
    // The handle returned by database() is a temporary and is gone at the end of its statement,
    // before removeDatabase() runs. Qt wants no handle of a connection left when the connection is
    // removed.
    ~RawDatabase()
    {
        // The false keeps Qt from opening the connection again just to hand it out for closing.
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    // Returns the first column of the first row. A statement that fails or gives no row yields an
    // invalid QVariant, which converts to an empty string or to 0, so a check that expects "no
    // rows" can compare with an empty string.
    QVariant value(const QString &statement)
    {
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        if (!query.exec(statement) || !query.next())
            return {};
        return query.value(0);
    }
    bool exec(const QString &statement)
    {
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        return query.exec(statement);
    }
    // Binds the values in order to the "?" marks of the statement, so paths and other text need no
    // SQL quoting.
    bool exec(const QString &statement, const QVariantList &values)
    {
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        if (!query.prepare(statement))
            return false;
        for (const QVariant &value : values)
            query.addBindValue(value);
        return query.exec();
    }

private:
    // Only the name is a member, not the QSqlDatabase itself: a member handle would still exist
    // while the destructor removes the connection.
    QString m_name;
};

// The child: appends messages to a conversation of its own as fast as it
// can and says "committed N" after each commit; with a count it stops there.
int runWriter(const QString &folder, int count)
{
    HistoryStore store(folder);
    // Every status but Unavailable goes on to write. The codes 3 for a failed open and 4 for a
    // failed write tell the parent which step ended the child, and the reason goes to stderr for
    // the parent's failure text.
    if (store.open() == HistoryStore::OpenStatus::Unavailable) {
        std::fprintf(stderr, "open failed: %s\n", qPrintable(store.openError()));
        return 3;
    }
    try {
        // The process id in the title tells the conversations of two writers apart.
        const qint64 conversation = store.createConversation(QStringLiteral("writer %1").arg(QCoreApplication::applicationPid()));
        // A count of 0 makes the first half of the condition true for good, so the loop ends only
        // by an error or a kill; a count of 40 stops after i = 39.
        for (int i = 0; count == 0 || i < count; ++i) {
            // Large enough that a kill often lands inside the write.
            const QString text = QStringLiteral("message %1 ").arg(i).repeated(400);
            // The content repeats after seven messages, so the writer meets both new pictures and
            // ones already kept. With a process id whose remainder by 5 is 3 the numbers run from
            // 3 to 9; another writer's range, 0 to 6 for instance, overlaps it, so two writers can
            // also bring the same content.
            const auto attachment = std::make_shared<ChatImageAttachment>(fakePng(i % 7 + int(QCoreApplication::applicationPid() % 5)), QStringLiteral("ref.png"), QStringLiteral("image/png"));
            store.appendMessage(conversation, ChatMessage(text, Role::User, ImageGenerationOptions(QStringLiteral("4:3")), {}, {attachment}));
            // Printed only after appendMessage() has returned, so each line stands for a message
            // that must survive a kill.
            std::printf("committed %d\n", i + 1);
            // Output to a pipe is buffered in blocks. Without the flush the parent would see no
            // line for many commits and count too few, or wait in vain.
            std::fflush(stdout);
        }
    } catch (const HistoryError &failure) {
        // A HistoryError ends the child instead of being tried again, so a writer that loses out
        // against another one shows as a failed test.
        std::fprintf(stderr, "write failed: %s\n", qPrintable(failure.text()));
        return 4;
    }
    return 0;
}

} // namespace

// Qt Test runs each private slot as a test; a slot whose name ends in _data fills the rows with
// which the slot of the same name is run. A failing QCOMPARE or QVERIFY returns from its function
// at once, so later lines may rely on the checks before them, such as an index on a list whose
// size was just compared.
class TestHistoryStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void storesAndReopensEveryField();
    void picturesAreKeptOnceByContent();
    void migratesTheFirstSchema();
    void refusesANewerSchema();
    void conversationIdsAreNeverReused();
    void damagedDatabaseIsSetAside_data();
    void damagedDatabaseIsSetAside();
    void unusableFolderLeavesGenerationAlone_data();
    void unusableFolderLeavesGenerationAlone();
    void fullDiskIsToldOnceAndLosesNothingKept();
    void largePicturesAreWrittenInPieces();
    void deletingRemovesOnlyUnusedPictures();
    void pictureNamesOutsideTheFolderAreNoPictures();
    void pictureKeptAndSavedAfterItsServerIsGone();
    void pictureOfAnUnrecordedMessageIsKeptOnce();
    void keptPicturesReadTheDrawersListOnlyOnceItIsAskedFor();
    void restoredInlinePicturesShowTheirPreview();
    void killDuringWritesLeavesASoundDatabase();
    void twoWritersAtOnce();
};

// Writes through one store, lets it be destroyed, and reads through a second store on the same
// folder, so what is compared comes from the disk and not from memory.
void TestHistoryStore::storesAndReopensEveryField()
{
    QTemporaryDir dir;
    const QByteArray reference = fakePng(1);
    const QByteArray inlinePicture = fakePng(2, 300);
    const QString dataUrl = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(inlinePicture.toBase64());
    const ImageGenerationOptions ratio(QStringLiteral("16:9"));
    // The text holds a line break, a tab and non-ASCII characters, and the attachment's name a
    // space, so a trimmed or wrongly encoded field would differ when read back.
    const ChatMessage request(QStringLiteral("海边日落\n第二行 \t with tab"), Role::User, ratio, {},
                              {std::make_shared<ChatImageAttachment>(reference, QStringLiteral("参考 图.png"),
                                                                     QStringLiteral("image/png"))});
    const ChatMessage reply(QStringLiteral("完成"), Role::Bot, ratio,
                            {std::make_shared<GeneratedImageAsset>(QStringLiteral("https://img.example/a/1.webp?sig=x"),
                                                                   QStringLiteral("1.webp"), QStringLiteral("image/webp")),
                             std::make_shared<GeneratedImageAsset>(dataUrl, QStringLiteral("inline.png"),
                                                                   QStringLiteral("image/png"))});
    const ChatMessage failure(QStringLiteral("生成失败：Exception: 余额不足"), Role::Bot, ratio);
    // Declared outside the block because the second store asks for the conversation the first one
    // made.
    qint64 id = 0;
    {
        HistoryStore store(dir.path());
        QCOMPARE(store.open(), HistoryStore::OpenStatus::Opened);
        // The spaces around the title are there for the summary check further down: the ends are
        // trimmed while the line break inside stays.
        id = store.createConversation(QStringLiteral("  海边日落\n第二行  "));
        store.appendMessage(id, request);
        store.appendMessage(id, reply);
        store.appendMessage(id, failure);
    }
    HistoryStore store(dir.path());
    QCOMPARE(store.open(), HistoryStore::OpenStatus::Opened);
    const QList<ChatMessagePtr> messages = store.messages(id);
    QCOMPARE(messages.size(), 3);
    // In the order of the appendMessage() calls, so index i names the same message here and in the
    // list read back.
    const QList<const ChatMessage *> originals{&request, &reply, &failure};
    for (int i = 0; i < 3; ++i) {
        const ChatMessage &stored = *messages.at(i);
        const ChatMessage &original = *originals.at(i);
        QCOMPARE(stored.text, original.text);
        QCOMPARE(stored.role, original.role);
        // Compared exactly: the time of the message itself must come back, not the time at which
        // it was stored or read.
        QCOMPARE(stored.timestamp, original.timestamp);
        QCOMPARE(stored.options.aspectRatio(), QStringLiteral("16:9"));
        // The sizes are compared first because the loop below indexes the original's list with the
        // stored list's range.
        QCOMPARE(stored.generatedImages.size(), original.generatedImages.size());
        for (int k = 0; k < stored.generatedImages.size(); ++k) {
            // Compares fullUrl() and not url, because the inline picture changes its form: the
            // original holds everything in its address, the restored one a bare head plus bytes.
            // Put together, both must give the same address.
            QCOMPARE(stored.generatedImages.at(k)->fullUrl(), original.generatedImages.at(k)->fullUrl());
            QCOMPARE(stored.generatedImages.at(k)->fileName, original.generatedImages.at(k)->fileName);
            QCOMPARE(stored.generatedImages.at(k)->mimeType, original.generatedImages.at(k)->mimeType);
        }
        QCOMPARE(stored.localImages.size(), original.localImages.size());
        for (int k = 0; k < stored.localImages.size(); ++k) {
            QCOMPARE(stored.localImages.at(k)->bytes, original.localImages.at(k)->bytes);
            QCOMPARE(stored.localImages.at(k)->name, original.localImages.at(k)->name);
            QCOMPARE(stored.localImages.at(k)->mimeType, original.localImages.at(k)->mimeType);
        }
    }

    // The data address comes back as a picture of the reply does: its bytes
    // beside the bare head, not megabytes of address text.
    const GeneratedImagePtr restoredInline = messages.at(1)->generatedImages.at(1);
    QVERIFY(restoredInline->isInline());
    QCOMPARE(restoredInline->url, QStringLiteral("data:image/png;base64,"));
    QCOMPARE(restoredInline->data, inlinePicture);

    const std::optional<ConversationSummary> summary = store.conversation(id);
    QVERIFY(summary);
    // "  海边日落\n第二行  " went in; only the outer spaces are gone.
    QCOMPARE(summary->title, QStringLiteral("海边日落\n第二行"));
    QCOMPARE(summary->messageCount, 3);
    // One reference image and two generated ones. The network picture counts although its bytes
    // have not been fetched.
    QCOMPARE(summary->pictureCount, 3);
    // Equality is allowed, since creating and appending can fall on the same clock reading.
    QVERIFY(summary->updatedAt >= summary->createdAt);
    // The reference image is the first picture, and its bytes are kept.
    QCOMPARE(fileBytes(summary->thumbnailPath), reference);
    // The data address's bytes were kept when the message was; the
    // network address is not kept until it is fetched.
    QCOMPARE(fileBytes(store.keptPicturePath(dataUrl).value_or(QString())), inlinePicture);
    QVERIFY(!store.keptPicturePath(QStringLiteral("https://img.example/a/1.webp?sig=x")));
    // The opposite view of the two checks above: the inline picture is missing from this list
    // because its bytes are already on disk.
    QCOMPARE(store.unkeptUrls(id), QStringList{QStringLiteral("https://img.example/a/1.webp?sig=x")});

    // A picture inside a reply arrives as its bytes beside a bare data head:
    // its bytes are what is kept.
    const QByteArray replyBytes = fakePng(3, 200);
    // A second conversation, so that the thumbnail can only come from the reply's own picture.
    const qint64 second = store.createConversation(QStringLiteral("inline"));
    store.appendMessage(second, ChatMessage(QString(), Role::Bot, ratio,
                                            {std::make_shared<GeneratedImageAsset>(
                                                QStringLiteral("data:image/png;base64,"), QStringLiteral("r.png"),
                                                QStringLiteral("image/png"), replyBytes)}));
    const std::optional<ConversationSummary> inlineSummary = store.conversation(second);
    QVERIFY(inlineSummary);
    // With no reference image in the conversation, the generated picture gives the thumbnail.
    QCOMPARE(fileBytes(inlineSummary->thumbnailPath), replyBytes);

    // Nothing but the conversation is written: no settings, no key.
    qputenv("OPENAI_API_KEY", "sk-never-stored-0123456789");
    // The -wal file is read as well: in SQLite's write-ahead mode recent commits stay there until
    // a checkpoint moves them, so the main file alone could lack them.
    const QByteArray database = fileBytes(store.databasePath()) + fileBytes(store.databasePath() + QStringLiteral("-wal"));
    QVERIFY(!database.contains("sk-never-stored"));
}

// The same bytes arrive three ways, as an attachment in two conversations and as the fetched
// content of an address, and must end in one file named by their SHA-256 digest.
void TestHistoryStore::picturesAreKeptOnceByContent()
{
    QTemporaryDir dir;
    HistoryStore store(dir.path());
    QCOMPARE(store.open(), HistoryStore::OpenStatus::Opened);
    const QByteArray bytes = fakePng(3);
    const auto attachment = std::make_shared<ChatImageAttachment>(bytes, QStringLiteral("a.png"), QStringLiteral("image/png"));
    const qint64 first = store.createConversation(QStringLiteral("one"));
    const qint64 second = store.createConversation(QStringLiteral("two"));
    store.appendMessage(first, ChatMessage(QString(), Role::User, {}, {}, {attachment}));
    store.appendMessage(second, ChatMessage(QString(), Role::User, {}, {}, {attachment}));
    // Nothing is fetched from this address. It serves as the key under which keepPicture() files
    // the bytes handed to it.
    const QString url = QStringLiteral("http://127.0.0.1:9/p.png");
    store.appendMessage(first, ChatMessage(QStringLiteral("r"), Role::Bot, {},
                                           {std::make_shared<GeneratedImageAsset>(url, QStringLiteral("p.png"),
                                                                                  QStringLiteral("image/png"))}));
    // Fetched bytes the same as the reference image: still one file.
    const QString kept = store.keepPicture(url, bytes, QStringLiteral("image/png"));
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    QCOMPARE(QFileInfo(kept).fileName(), digest + QStringLiteral(".png"));
    // Hidden files are listed too, so a leftover temporary file with a leading dot would also
    // break the comparison.
    const QStringList files = QDir(store.picturesFolder()).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(files, QStringList{digest + QStringLiteral(".png")});
    QCOMPARE(store.keptPicturePath(url).value_or(QString()), kept);
}

// Builds a version 1 database by hand with the store's own first statements, closes it, and lets
// the store migrate it on open. The checks then cover the old rows, new writes on top of them and
// the final state of the file.
void TestHistoryStore::migratesTheFirstSchema()
{
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QLatin1String(HistoryStore::kFileName));
    const QByteArray bytes = fakePng(4);
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("pictures")));
    // The row added to pictures below names this file, so it must lie in the pictures folder under
    // the digest for the thumbnail to be found.
    QVERIFY(writeFile(QDir(dir.path()).filePath(QStringLiteral("pictures/") + digest + QStringLiteral(".png")), bytes));
    {
        RawDatabase raw(path);
        for (const QString &statement : HistoryStore::firstSchemaStatements())
            QVERIFY(raw.exec(statement));
        // user_version is a number SQLite keeps in the file header. It is 0 in a new file, so it
        // has to be set for the file to stand for version 1.
        QVERIFY(raw.exec(QStringLiteral("PRAGMA user_version=1")));
        // The inserts name no columns, so their values must match the first schema in count and
        // order. Id 7 is chosen above 1 so that the id check at the end can tell "one after the
        // last" from "start again".
        QVERIFY(raw.exec(QStringLiteral("INSERT INTO conversations VALUES (7, '旧的', 1000, 2000)")));
        QVERIFY(raw.exec(QStringLiteral("INSERT INTO messages VALUES (1, 7, 0, 'user', '猫', '3:2', 5)")));
        QVERIFY(raw.exec(QStringLiteral("INSERT INTO messages VALUES (2, 7, 1, 'bot', '好', '3:2', 6)")));
        // The first arg() replaces both %1 marks with the digest and the second fills %2 with the
        // size. The digest is plain hex, so it brings no new % mark for the second call to catch.
        QVERIFY(raw.exec(QStringLiteral("INSERT INTO pictures VALUES ('%1', '%1.png', 'image/png', %2)")
                             .arg(digest)
                             .arg(bytes.size())));
        QVERIFY(raw.exec(QStringLiteral("INSERT INTO message_images VALUES (2, 'generated', 0, 'http://x/c.png',"
                                        " 'c.png', 'image/png', '%1')")
                             .arg(digest)));
        // NULL in place of the digest: a picture that is known by its address but whose bytes were
        // not kept.
        QVERIFY(raw.exec(QStringLiteral("INSERT INTO message_images VALUES (2, 'generated', 1, 'http://x/d.png',"
                                        " 'd.png', 'image/png', NULL)")));
    }
    HistoryStore store(dir.path());
    QCOMPARE(store.open(), HistoryStore::OpenStatus::Opened);
    const QList<ConversationSummary> list = store.conversations();
    QCOMPARE(list.size(), 1);
    QCOMPARE(list.first().id, 7);
    QCOMPARE(list.first().title, QStringLiteral("旧的"));
    QCOMPARE(list.first().messageCount, 2);
    // Both generated pictures count, the kept one and the one without a digest.
    QCOMPARE(list.first().pictureCount, 2);
    QCOMPARE(fileBytes(list.first().thumbnailPath), bytes);
    const QList<ChatMessagePtr> messages = store.messages(7);
    QCOMPARE(messages.size(), 2);
    QCOMPARE(messages.at(1)->generatedImages.size(), 2);
    QCOMPARE(messages.at(0)->options.aspectRatio(), QStringLiteral("3:2"));
    // The kept picture is in the gallery, found by the old description,
    // and not a favourite.
    const QList<GalleryPicture> gallery = store.galleryPictures({QStringLiteral("猫"), false}, 0, 10);
    // The picture hangs on message 2, the reply, while the search text is that of message 1, the
    // request before it. The second picture has no kept bytes and so no place in the gallery,
    // which leaves one entry.
    QCOMPARE(gallery.size(), 1);
    QCOMPARE(gallery.first().digest, digest);
    QCOMPARE(gallery.first().description, QStringLiteral("猫"));
    QVERIFY(!gallery.first().favourite);
    // The title is "旧的", so this hit can only come from the text of a message.
    QCOMPARE(store.conversations(QStringLiteral("好")).size(), 1);
    // Kept before profiles were recorded: no profile, no model.
    QCOMPARE(messages.at(0)->origin.profileName, QString());
    QCOMPARE(messages.at(1)->origin.model, QString());
    // Writes go on with the migrated counts, and record where a message went.
    store.appendMessage(7, ChatMessage(QStringLiteral("再来"), Role::User, {}, {}, {},
                                       MessageOrigin{QStringLiteral("中转 A"), QStringLiteral("flux-dev")}));
    // Two migrated messages and the new one make 3; the new one must also sort behind positions 0
    // and 1, which is why it is read at index 2.
    QCOMPARE(store.conversation(7)->messageCount, 3);
    QCOMPARE(store.messages(7).at(2)->origin.profileName, QStringLiteral("中转 A"));
    QCOMPARE(store.messages(7).at(2)->origin.model, QStringLiteral("flux-dev"));
    store.appendMessage(7, ChatMessage(QStringLiteral("又"), Role::User, {}));
    // The migrated conversation's id is not given again once it is deleted.
    store.deleteConversation(7);
    // With 7 deleted the table is empty, so the number 8 cannot be worked out from the rows left;
    // the migration has to carry over the highest id ever given.
    QCOMPARE(store.createConversation(QStringLiteral("新的")), 8);
    // Opened beside the store, which is still alive: SQLite lets a second connection read what the
    // first has committed.
    RawDatabase raw(path);
    QCOMPARE(raw.value(QStringLiteral("PRAGMA user_version")).toInt(), HistoryStore::kSchemaVersion);
    // foreign_key_check returns one row for each broken reference, so no rows, read here as an
    // empty string, means every reference holds.
    QCOMPARE(raw.value(QStringLiteral("PRAGMA foreign_key_check")).toString(), QString());
}

// A window still showing a conversation another process deleted holds its
// id: a new conversation given that id would take the window's messages.
void TestHistoryStore::conversationIdsAreNeverReused()
{
    QTemporaryDir dir;
    {
        HistoryStore store(dir.path());
        QCOMPARE(store.open(), HistoryStore::OpenStatus::Opened);
        // In a fresh database the ids run 1, 2, and so on. The later checks depend on exactly this
        // many conversations being made.
        const qint64 first = store.createConversation(QStringLiteral("一"));
        const qint64 last = store.createConversation(QStringLiteral("二"));
        store.appendMessage(last, ChatMessage(QStringLiteral("猫"), Role::User, {}));
        store.deleteConversation(last);
        // With 2 deleted the highest row left is 1, so an id taken as "highest plus one" would be
        // 2 again; 3 is expected.
        const qint64 next = store.createConversation(QStringLiteral("三"));
        QVERIFY2(next > last, qPrintable(QStringLiteral("%1 after %2").arg(next).arg(last)));
        store.deleteConversation(next);
        store.deleteConversation(first);
    }
    // Nor after the file is opened again with every conversation gone.
    HistoryStore store(dir.path());
    QCOMPARE(store.open(), HistoryStore::OpenStatus::Opened);
    // Ids 1, 2 and 3 were given and all are deleted. Only a counter kept in the file itself can
    // lead to 4 after reopening.
    QCOMPARE(store.createConversation(QStringLiteral("四")), 4);
    // The new conversation must not pick up rows that a deleted one left behind.
    QVERIFY(store.messages(4).isEmpty());
}

// A database written under a higher schema version must be refused and left untouched, since it is
// sound data and not damage.
void TestHistoryStore::refusesANewerSchema()
{
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QLatin1String(HistoryStore::kFileName));
    {
        RawDatabase raw(path);
        QVERIFY(raw.exec(QStringLiteral("CREATE TABLE future(x)")));
        // One above the current version, so the test stays right when the schema version grows.
        QVERIFY(raw.exec(QStringLiteral("PRAGMA user_version=%1").arg(HistoryStore::kSchemaVersion + 1)));
    }
    HistoryStore store(dir.path());
    QCOMPARE(store.open(), HistoryStore::OpenStatus::Unavailable);
    QVERIFY(store.openError().contains(QStringLiteral("newer")));
    // Left as it was: not set aside, not migrated.
    QVERIFY(QDir(dir.path()).entryList({QStringLiteral("*.broken-*")}).isEmpty());
    // Read through a raw connection, because the store has refused the file and cannot tell its
    // version.
    RawDatabase raw(path);
    QCOMPARE(raw.value(QStringLiteral("PRAGMA user_version")).toInt(), HistoryStore::kSchemaVersion + 1);
}

void TestHistoryStore::damagedDatabaseIsSetAside_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("unreadable");
    QTest::addRow("text, not a database") << QByteArray("these are not the pages of a database\n").repeated(100) << false;
    // The length of 16 is given so that the closing zero byte belongs to the array: it is part of
    // SQLite's header string, and without the length the array would end after 15 bytes.
    QByteArray torn("SQLite format 3\0", 16);
    // 16 + 4080 gives 4096 bytes, with a correct opening string and nonsense in every header field
    // after it. The start looks like SQLite and the rest does not.
    torn.append(QByteArray(4080, '\xff'));
    QTest::addRow("torn header") << torn << false;
#ifdef Q_OS_UNIX // (Windows has no unreadable mode bits for a file)
    // The content stays empty in this row because the test makes a real database itself and takes
    // its bytes from there.
    QTest::addRow("unreadable file") << QByteArray() << true;
#endif
}

// Goes through ChatHistory, since setting a file aside must also be told to the user. It prepares
// a bad file, opens, checks the one notice and the renamed file, and then starts once more on the
// fresh database.
void TestHistoryStore::damagedDatabaseIsSetAside()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, unreadable);
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QLatin1String(HistoryStore::kFileName));
    if (unreadable) {
#ifdef Q_OS_UNIX
        if (::geteuid() == 0)
            QSKIP("root reads every file");
#endif
        {
            // A real database with one conversation in it, so the later count of 0 shows that a
            // new database was made and the old one was not simply opened.
            HistoryStore store(dir.path());
            QCOMPARE(store.open(), HistoryStore::OpenStatus::Opened);
            store.createConversation(QStringLiteral("kept"));
        }
        // Taken after the store has closed and before reading is forbidden, so these are the
        // file's last bytes.
        content = fileBytes(path);
        // The owner may write but not read. A rename depends on the rights of the folder, not of
        // the file, so the file can still be moved aside.
        QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
    } else {
        QVERIFY(writeFile(path, content));
    }

    ChatHistory history(nullptr, dir.path());
    // Connected before open(), because the notice is sent from inside that call.
    QSignalSpy notices(&history, &ChatHistory::notice);
    history.open();
    QCOMPARE(notices.size(), 1);
    QCOMPARE(notices.first().first().toString(), QStringLiteral("历史记录已损坏，已另存并新建。"));
    QVERIFY(history.isOpen());
    QCOMPARE(history.store()->conversations().size(), 0);

    const QStringList broken = QDir(dir.path()).entryList({QStringLiteral("history.sqlite3.broken-*")});
    QCOMPARE(broken.size(), 1);
    // Only the prefix and the day are compared; what follows them in the name is left open.
    QVERIFY(broken.first().startsWith(QStringLiteral("history.sqlite3.broken-")
                                      + QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))));
    const QString brokenPath = QDir(dir.path()).filePath(broken.first());
    // A renamed file keeps its mode, so reading has to be allowed again before the bytes can be
    // compared. For the other rows this changes nothing that matters.
    QFile::setPermissions(brokenPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QCOMPARE(fileBytes(brokenPath), content);

    // The fresh database works, and a second start tells nothing more.
    QVERIFY(history.beginConversation(QStringLiteral("new")) > 0);
    // A second history on the same folder stands for the next start of the program. It finds the
    // fresh database and must open it without a notice.
    ChatHistory again(nullptr, dir.path());
    QSignalSpy againNotices(&again, &ChatHistory::notice);
    again.open();
    QVERIFY(again.isOpen());
    QCOMPARE(againNotices.size(), 0);
}

// Two kinds of folder in which no database can be created: a path already taken by a plain file
// and, on Unix, a folder whose mode bits forbid new entries.
void TestHistoryStore::unusableFolderLeavesGenerationAlone_data()
{
    QTest::addColumn<bool>("readOnly");
    QTest::addRow("a file where the folder should be") << false;
#ifdef Q_OS_UNIX // (a read-only folder on Windows still takes new files)
    QTest::addRow("read-only folder") << true;
#endif
}

// Opening fails quietly and the calls that follow report failure by returning id 0 instead of
// throwing, so a caller can go on without a history.
void TestHistoryStore::unusableFolderLeavesGenerationAlone()
{
    QFETCH(bool, readOnly);
    QTemporaryDir dir;
    const QString folder = QDir(dir.path()).filePath(QStringLiteral("data"));
    if (readOnly) {
#ifdef Q_OS_UNIX
        if (::geteuid() == 0)
            QSKIP("root writes into read-only folders");
#endif
        QVERIFY(QDir().mkpath(folder));
        // Read and enter, but no write: the folder can be listed, while creating a file in it
        // fails.
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    } else {
        QVERIFY(writeFile(folder, "not a folder"));
    }
    ChatHistory history(nullptr, folder);
    QSignalSpy notices(&history, &ChatHistory::notice);
    history.open();
    QVERIFY(!history.isOpen());
    // open() itself sends nothing, as nothing has been lost yet.
    QCOMPARE(notices.size(), 0);
    // The first message that cannot be kept is told, once.
    QCOMPARE(history.beginConversation(QStringLiteral("a")), 0);
    // The second refusal also gives 0 but must not add a second notice; the count of 1 below
    // covers both calls.
    QCOMPARE(history.beginConversation(QStringLiteral("b")), 0);
    QCOMPARE(notices.size(), 1);
    QVERIFY(notices.first().first().toString().startsWith(QStringLiteral("历史记录无法保存：")));
    // A folder that cannot be used is not taken for a damaged database, so nothing is renamed.
    QVERIFY(QDir(dir.path()).entryList({QStringLiteral("*.broken-*")}).isEmpty());
    // Gives the write right back so that the clean-up of the temporary folder can remove whatever
    // may lie inside.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Records one message before the limit, two under it and one after it. Only the middle two may be
// lost, and the loss of both is told in one notice.
void TestHistoryStore::fullDiskIsToldOnceAndLosesNothingKept()
{
#ifndef Q_OS_UNIX
    QSKIP("emulates a full disk with a file size limit");
#else
    QTemporaryDir dir;
    ChatHistory history(nullptr, dir.path());
    history.open();
    QVERIFY(history.isOpen());
    const qint64 id = history.beginConversation(QStringLiteral("满"));
    QVERIFY(id > 0);
    // Recorded before the limit is set: this is the message that the failures must not harm.
    history.record(id, ChatMessage(QStringLiteral("kept"), Role::User, {}));
    QSignalSpy notices(&history, &ChatHistory::notice);

    // Every file write past 64 KiB fails as on a full disk.
    TestSupport::FileSizeLimit fullDisk(64 * 1024);
    // Without the limit in force the large pictures would simply be kept, and the test would say
    // nothing about a full disk.
    QVERIFY(fullDisk.isSet());
    // 512 KiB against a limit of 64 KiB, so the write breaks off part way and does not fail at the
    // first byte. Both messages carry the same picture, so the second try meets whatever the first
    // one left.
    const auto large = std::make_shared<ChatImageAttachment>(fakePng(9, 512 * 1024), QStringLiteral("big.png"),
                                                             QStringLiteral("image/png"));
    history.record(id, ChatMessage(QStringLiteral("lost 1"), Role::User, {}, {}, {large}));
    history.record(id, ChatMessage(QStringLiteral("lost 2"), Role::User, {}, {}, {large}));
    // Lifted before the checks, because recording "after" needs to write again and so may the
    // test's own log.
    fullDisk.restore();

    // No event loop has run since record(), so with the default piece size a picture this large is
    // written, and its failure told, inside the call.
    QCOMPARE(notices.size(), 1);
    QVERIFY(notices.first().first().toString().startsWith(QStringLiteral("历史记录无法保存：")));
    // No half-written picture is left, and what was kept stays.
    QCOMPARE(QDir(history.store()->picturesFolder()).entryList(QDir::Files | QDir::Hidden).size(), 0);
    history.record(id, ChatMessage(QStringLiteral("after"), Role::Bot, {}));
    const QList<ChatMessagePtr> messages = history.store()->messages(id);
    // Only "kept" and "after": a message whose picture could not be written is left out whole and
    // is not stored without its picture.
    QCOMPARE(messages.size(), 2);
    QCOMPARE(messages.at(0)->text, QStringLiteral("kept"));
    QCOMPARE(messages.at(1)->text, QStringLiteral("after"));
    RawDatabase raw(history.store()->databasePath());
    // integrity_check answers with the single row "ok" when SQLite finds the file sound.
    QCOMPARE(raw.value(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
#endif
}

void TestHistoryStore::largePicturesAreWrittenInPieces()
{
    // Pictures larger than a piece are hashed and written a piece per turn:
    // the call returns at once, the messages are kept whole and in the order
    // recorded, and no partial file is left. What is still pending when the
    // history goes is written before it does.
    QTemporaryDir dir;
    const QByteArray large = fakePng(3, 64 * 1024);
    const QByteArray reference = fakePng(4, 20 * 1024);
    const ChatMessage asked(QStringLiteral("大图"), Role::User, {}, {},
                            {std::make_shared<ChatImageAttachment>(reference, QStringLiteral("ref.png"),
                                                                   QStringLiteral("image/png"))});
    const ChatMessage reply(QStringLiteral("完成"), Role::Bot, {},
                            {std::make_shared<GeneratedImageAsset>(QStringLiteral("data:image/png;base64,"),
                                                                   QStringLiteral("packy_1x1_1.png"),
                                                                   QStringLiteral("image/png"), large)});
    const ChatMessage after(QStringLiteral("下一句"), Role::User, {});
    qint64 id = 0;
    qint64 leftId = 0;
    {
        ChatHistory history(nullptr, dir.path());
        history.open();
        QVERIFY(history.isOpen());
        // Made small so that both pictures need several turns: 20 KiB comes to about 5 pieces of
        // 4096 bytes, 64 KiB to about 16. It must be set before the first record().
        history.setRecordPieceSize(4096);
        QSignalSpy notices(&history, &ChatHistory::notice);
        id = history.beginConversation(QStringLiteral("大图"));
        history.record(id, asked);
        history.record(id, reply);
        history.record(id, after);
        QVERIFY(history.hasPendingRecords());
        // Nothing is stored yet, not even the last message, which has no picture: it has to wait
        // behind the two before it or the order would change.
        QCOMPARE(history.store()->messages(id).size(), 0);
        // This wait runs the event loop, and the pieces are worked off in its turns; without it
        // nothing would move on.
        QTRY_VERIFY_WITH_TIMEOUT(!history.hasPendingRecords(), kWaitMs);
        QCOMPARE(notices.size(), 0);
        const QList<ChatMessagePtr> messages = history.store()->messages(id);
        QCOMPARE(messages.size(), 3);
        QCOMPARE(messages.at(0)->text, asked.text);
        QCOMPARE(messages.at(1)->text, reply.text);
        QCOMPARE(messages.at(2)->text, after.text);
        QCOMPARE(messages.at(0)->localImages.first()->bytes, reference);
        const QList<KeptPicture> kept = history.store()->keptPictures(id);
        // The kept pictures come in the order of their messages, the reference image of the
        // request first and the reply's picture second.
        QCOMPARE(kept.size(), 2);
        QCOMPARE(fileBytes(kept.at(0).filePath), reference);
        QCOMPARE(fileBytes(kept.at(1).filePath), large);

        // A new conversation whose only message is left unfinished on purpose. Its picture has the
        // same content as one already kept, so the count of files at the end stays at 2.
        leftId = history.beginConversation(QStringLiteral("未写完"));
        history.record(leftId, reply);
        // Still pending when the block ends, so only the destructor of the history can write this
        // message.
        QVERIFY(history.hasPendingRecords());
    }
    HistoryStore store(dir.path());
    QCOMPARE(store.open(), HistoryStore::OpenStatus::Opened);
    // The store is a new one on the same folder, so the message found here was written while the
    // history was being destroyed.
    QCOMPARE(store.messages(leftId).size(), 1);
    const QList<KeptPicture> kept = store.keptPictures(leftId);
    QCOMPARE(kept.size(), 1);
    QCOMPARE(fileBytes(kept.first().filePath), large);
    // One file per content, nothing half-written beside them.
    QCOMPARE(QDir(store.picturesFolder()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

// Two conversations share one picture and the first has another to itself. Deleting the first must
// remove only the latter, together with its scaled copies.
void TestHistoryStore::deletingRemovesOnlyUnusedPictures()
{
    QTemporaryDir dir;
    HistoryStore store(dir.path());
    QCOMPARE(store.open(), HistoryStore::OpenStatus::Opened);
    const auto shared = std::make_shared<ChatImageAttachment>(fakePng(5), QStringLiteral("s.png"), QStringLiteral("image/png"));
    const auto own = std::make_shared<ChatImageAttachment>(fakePng(6), QStringLiteral("o.png"), QStringLiteral("image/png"));
    const qint64 first = store.createConversation(QStringLiteral("first"));
    const qint64 second = store.createConversation(QStringLiteral("second"));
    store.appendMessage(first, ChatMessage(QString(), Role::User, {}, {}, {shared, own}));
    store.appendMessage(second, ChatMessage(QString(), Role::User, {}, {}, {shared}));
    const QDir pictures(store.picturesFolder());
    const QStringList kept = pictures.entryList(QDir::Files);
    QCOMPARE(kept.size(), 2);
    // The scaled copies the bubbles showed, two sizes of each.
    const QDir previews(pictures.filePath(QStringLiteral("previews")));
    // No preview has been made in this test, so the folder and the copies in it are set up by
    // hand.
    QVERIFY(QDir().mkpath(previews.path()));
    for (const QString &name : kept) {
        // The copies are empty files: they are matched by name alone, the digest followed by size
        // and extension. Two sizes with different extensions show that clearing does not look for
        // one fixed ending.
        for (const char *size : {"-350x300.jpg", "-700x600.png"}) {
            QFile copy(previews.filePath(QFileInfo(name).completeBaseName() + QLatin1String(size)));
            QVERIFY(copy.open(QIODevice::WriteOnly));
        }
    }

    store.deleteConversation(first);
    QCOMPARE(store.conversations().size(), 1);
    const QStringList left = pictures.entryList(QDir::Files);
    QCOMPARE(left.size(), 1);
    // Reads the picture through the conversation that is left, so both its row and its file must
    // still be there.
    QCOMPARE(store.messages(second).first()->localImages.first()->bytes, shared->bytes);
    // Only the copies of the picture still in use stay.
    const QString leftDigest = QFileInfo(left.first()).completeBaseName();
    // entryList() sorts by name, so "-350x300" comes before "-700x600". The extra parentheses keep
    // the macro from taking the comma inside the braces as the start of another argument.
    QCOMPARE(previews.entryList(QDir::Files),
             (QStringList{leftDigest + QStringLiteral("-350x300.jpg"), leftDigest + QStringLiteral("-700x600.png")}));

    store.deleteAll();
    QCOMPARE(store.conversations().size(), 0);
    QCOMPARE(pictures.entryList(QDir::Files).size(), 0);
    QVERIFY(previews.entryList(QDir::Files).isEmpty());
}

// A database from elsewhere (damaged, edited, foreign) may name picture
// files outside the pictures folder: such names are no picture, are never
// read, and deleting never removes a file through them.
void TestHistoryStore::pictureNamesOutsideTheFolderAreNoPictures()
{
    QTemporaryDir dir;
    // The file lies beside the database, one level above the pictures folder, so "../precious.png"
    // seen from that folder leads right to it.
    const QString outside = dir.filePath(QStringLiteral("precious.png"));
    QVERIFY(writeFile(outside, fakePng(8)));
    {
        // A proper conversation with one real picture; its row is the one that is rewritten below.
        HistoryStore store(dir.path());
        QCOMPARE(store.open(), HistoryStore::OpenStatus::Opened);
        const qint64 id = store.createConversation(QStringLiteral("foreign"));
        const auto local = std::make_shared<ChatImageAttachment>(fakePng(9), QStringLiteral("l.png"), QStringLiteral("image/png"));
        store.appendMessage(id, ChatMessage(QString(), Role::User, {}, {}, {local}));
    }
    // The relative and the absolute name both lead to the outside file, and ".." names a folder
    // instead of a file.
    const QStringList hostileNames{QStringLiteral("../precious.png"), dir.filePath(QStringLiteral("precious.png")),
                                   QStringLiteral(".."), QStringLiteral("")};
    for (const QString &name : hostileNames) {
        {
            RawDatabase raw(QDir(dir.path()).filePath(QLatin1String(HistoryStore::kFileName)));
            // There is no WHERE, as the table holds just the one picture. The name is bound and
            // not pasted in, so a path with a quote in it cannot break the statement.
            QVERIFY(raw.exec(QStringLiteral("UPDATE pictures SET file_name = ?"), {name}));
        }
        HistoryStore store(dir.path());
        QCOMPARE(store.open(), HistoryStore::OpenStatus::Opened);
        const ConversationSummary summary = store.conversations().first();
        QVERIFY2(summary.thumbnailPath.isEmpty(), qPrintable(name));
        QVERIFY2(store.keptPictures(summary.id).isEmpty(), qPrintable(name));
        // The reference image's bytes are not read from outside.
        const QList<ChatMessagePtr> messages = store.messages(summary.id);
        // The message itself stays readable; only its picture counts as absent.
        QCOMPARE(messages.size(), 1);
        for (const AttachmentPtr &image : messages.first()->localImages)
            QVERIFY2(image->bytes != fakePng(8), qPrintable(name));
    }
    HistoryStore store(dir.path());
    QCOMPARE(store.open(), HistoryStore::OpenStatus::Opened);
    store.deleteAll();
    QCOMPARE(fileBytes(outside), fakePng(8));
}

// Follows one picture through its states: being fetched, shown from memory, written to disk. Then
// the server is taken away and the kept file has to serve both the display and a save.
void TestHistoryStore::pictureKeptAndSavedAfterItsServerIsGone()
{
    QTemporaryDir dir;
    const QByteArray bytes = fakePng(8, 20000);
    // Held by a pointer so that it can be ended in the middle of the test, while the history lives
    // on.
    auto server = std::make_unique<LoopbackServer>();
    server->setHandler([&bytes](const RecordedRequest &) {
        Reply reply;
        reply.headers = {{"Content-Type", "image/png"}};
        reply.body = bytes;
        return reply;
    });
    const QString url = server->url(QStringLiteral("/generated/cat.png")).toString();

    // open() is not called here; beginConversation() gives a valid id all the same.
    ChatHistory history(nullptr, QDir(dir.path()).filePath(QStringLiteral("data")));
    const qint64 id = history.beginConversation(QStringLiteral("猫"));
    QVERIFY(id > 0);
    const ChatMessage reply(QStringLiteral("好"), Role::Bot, {},
                            {std::make_shared<GeneratedImageAsset>(url, QStringLiteral("cat.png"), QStringLiteral("image/png"))});
    history.record(id, reply);
    history.keepPictures(reply);
    // Asked twice while the first fetch runs: still fetched once.
    history.keepPictures(reply);
    // No event loop has run since keepPictures(), so the answer cannot have been handled yet and
    // the fetch is certain to be pending.
    QVERIFY(history.isPicturePending(url));
    QVERIFY(history.pictureSource(url).isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!history.isPicturePending(url), kWaitMs);
    // Fetched: shown from its bytes until it is kept, with no view to wait
    // for; asked again meanwhile, it is not fetched again.
    QCOMPARE(history.previewSource(url).host(), QStringLiteral("fresh"));
    QCOMPARE(history.pictureSource(url), history.previewSource(url));
    // The fetch is over but the file is not written, and the history counts such a picture as a
    // pending record.
    QVERIFY(history.hasPendingRecords());
    history.keepPictures(reply);
    // The third request finds the fetched bytes in memory and starts no new fetch.
    QVERIFY(!history.isPicturePending(url));
    QTRY_VERIFY_WITH_TIMEOUT(history.keptImagePath(url).has_value(), kWaitMs);
    QVERIFY(!history.hasPendingRecords());
    // keepPictures() was called three times: before the fetch, during it, and between fetch and
    // write.
    QCOMPARE(server->requestCount(), 1);
    const std::optional<QString> kept = history.keptImagePath(url);
    QVERIFY(kept);
    QCOMPARE(fileBytes(*kept), bytes);
    // pictureSource() moves from the address in memory to the kept file once that exists.
    QCOMPARE(history.pictureSource(url), QUrl::fromLocalFile(*kept));
    // A bubble shows it scaled, through the preview provider.
    QCOMPARE(history.previewSource(url).scheme(), QStringLiteral("image"));
    QCOMPARE(history.previewSource(url).host(), QStringLiteral("previews"));

    server.reset(); // the address serves nothing any more

    // The download control's save falls back to the kept bytes.
    const QString downloads = QDir(dir.path()).filePath(QStringLiteral("Downloads"));
    // Sends the save into the temporary folder and not into the user's own downloads. It is unset
    // again after the save so that it does not reach other tests.
    qputenv(Platform::kDownloadsOverrideVariable, downloads.toUtf8());
    QList<ImageDownloadProgress> reports;
    ImageDownloadSettings settings;
    settings.headTimeout = std::chrono::milliseconds(2000);
    // Captures the history by reference, so the history must outlive each save that uses the
    // lookup; both saves end within this function.
    const KeptImageLookup lookup = [&history](const QString &address) { return history.keptImagePath(address); };
    QCoro::Task<ImageSaveOutcome> save = saveImageToDownloads(
        GeneratedImageAsset(url, QStringLiteral("cat.png"), QStringLiteral("image/png")),
        [&reports](const ImageDownloadProgress &progress) { reports.append(progress); }, settings, lookup);
    const ImageSaveOutcome outcome = awaitTask(std::move(save));
    qunsetenv(Platform::kDownloadsOverrideVariable);
    QCOMPARE(outcome.message, QStringLiteral("图片已保存：cat.png"));
    QVERIFY(outcome.savedPath);
    QCOMPARE(fileBytes(*outcome.savedPath), bytes);
    QVERIFY(!reports.isEmpty());
    // A save from the kept bytes ends with the same final report as a download, so a progress
    // display is not left hanging.
    QCOMPARE(reports.last().phase(), ImageDownloadPhase::Completed);

    // Without kept bytes the same failure is told as before.
    QCoro::Task<ImageSaveOutcome> unkept = saveImageToDownloads(
        GeneratedImageAsset(url + QStringLiteral("?other"), QStringLiteral("dog.png"), QStringLiteral("image/png")),
        {}, settings, lookup);
    qputenv(Platform::kDownloadsOverrideVariable, downloads.toUtf8());
    // The added "?other" makes an address that was never kept, so the lookup has nothing to give
    // and the failure of the download itself is reported.
    const ImageSaveOutcome failed = awaitTask(std::move(unkept));
    qunsetenv(Platform::kDownloadsOverrideVariable);
    QVERIFY2(failed.message.startsWith(QStringLiteral("下载失败：")), qPrintable(failed.message));
    QVERIFY(!failed.savedPath);
}

// A bubble whose message is not in the history (shown before its
// conversation began, say) keeps its picture when shown; shown again, the
// kept file serves it instead of a fetch, a hash and a write each time.
void TestHistoryStore::pictureOfAnUnrecordedMessageIsKeptOnce()
{
    QTemporaryDir dir;
    const QByteArray bytes = fakePng(9, 20000);
    LoopbackServer server;
    server.setHandler([&bytes](const RecordedRequest &) {
        Reply reply;
        reply.headers = {{"Content-Type", "image/png"}};
        reply.body = bytes;
        return reply;
    });
    const QString url = server.url(QStringLiteral("/generated/unrecorded.png")).toString();
    ChatHistory history(nullptr, QDir(dir.path()).filePath(QStringLiteral("data")));
    // Makes sure that the history is open. The address shown below belongs to no message of this
    // conversation.
    QVERIFY(history.beginConversation(QStringLiteral("别的对话")) > 0);

    history.pictureShown(url);
    QVERIFY(history.isPicturePending(url));
    QTRY_VERIFY_WITH_TIMEOUT(history.keptImagePath(url).has_value(), kWaitMs);
    const std::optional<QString> kept = history.keptImagePath(url);
    QVERIFY(kept);
    QCOMPARE(fileBytes(*kept), bytes);
    // Checked right after each call: with the file kept, pictureShown() does not even start a
    // fetch.
    for (int i = 0; i < 3; ++i) {
        history.pictureShown(url);
        QVERIFY(!history.isPicturePending(url));
    }
    // One request for four calls of pictureShown().
    QCOMPARE(server.requestCount(), 1);

    // Deleting everything takes the file, and with it the picture.
    history.deleteAll();
    // keptImagePath() must not go on naming a file that is gone.
    QVERIFY(!history.keptImagePath(url));
}

// The drawer's list is read when the drawer asks for it, and read again
// when a kept picture may have given a row its thumbnail; a kept picture
// alone, with no drawer, reads nothing.
void TestHistoryStore::keptPicturesReadTheDrawersListOnlyOnceItIsAskedFor()
{
    QTemporaryDir dir;
    LoopbackServer server;
    server.setHandler([](const RecordedRequest &request) {
        Reply reply;
        reply.headers = {{"Content-Type", "image/png"}};
        // The content depends on the length of the path: "/1.png" has 6 characters and "/22.png"
        // has 7, so the two addresses give different pictures and the thumbnail can be told apart
        // below.
        reply.body = fakePng(int(request.path().size()), 5000);
        return reply;
    });
    ChatHistory history(nullptr, QDir(dir.path()).filePath(QStringLiteral("data")));
    history.setFreshKeepDelay(std::chrono::milliseconds(0));
    // Counts how often the list is read again, since each reading resets the model.
    QSignalSpy resets(history.conversations(), &QAbstractItemModel::modelReset);
    // Makes a conversation with one generated picture, starts keeping it and returns its address,
    // on which the caller then waits.
    const auto converse = [&](const QString &title, const QString &path) {
        const QString url = server.url(path).toString();
        const qint64 id = history.beginConversation(title);
        const ChatMessage reply(title, Role::Bot, {},
                                {std::make_shared<GeneratedImageAsset>(url, QStringLiteral("p.png"),
                                                                       QStringLiteral("image/png"))});
        history.record(id, reply);
        history.keepPictures(reply);
        return url;
    };
    const QString first = converse(QStringLiteral("一"), QStringLiteral("/1.png"));
    QTRY_VERIFY_WITH_TIMEOUT(history.keptImagePath(first).has_value(), kWaitMs);
    QCOMPARE(resets.size(), 0);
    // The conversation exists in the database, but the model stays empty until it is first asked
    // for.
    QCOMPARE(history.conversations()->rowCount(), 0);

    // Stands for the drawer asking for its list. From here on the history keeps the model up to
    // date by itself.
    history.refresh();
    QCOMPARE(history.conversations()->rowCount(), 1);
    const QString second = converse(QStringLiteral("二"), QStringLiteral("/22.png"));
    QTRY_VERIFY_WITH_TIMEOUT(history.keptImagePath(second).has_value(), kWaitMs);
    // No second refresh() was called, so the new row comes from the history's own reading.
    QCOMPARE(history.conversations()->rowCount(), 2);
    // The newest conversation comes first.
    const QModelIndex newest = history.conversations()->index(0);
    QCOMPARE(newest.data(HistoryListModel::TitleRole).toString(), QStringLiteral("二"));
    // The row shows the kept file, so the list was read after the picture had been written and not
    // just when the conversation began.
    QCOMPARE(newest.data(HistoryListModel::ThumbnailRole).toUrl(), QUrl::fromLocalFile(*history.keptImagePath(second)));
}

// A restored picture that came inline is shown through the preview of its
// kept file, found by its record without hashing its bytes.
void TestHistoryStore::restoredInlinePicturesShowTheirPreview()
{
    QTemporaryDir dir;
    ChatHistory history(nullptr, QDir(dir.path()).filePath(QStringLiteral("data")));
    const qint64 id = history.beginConversation(QStringLiteral("内联"));
    QVERIFY(id > 0);
    const auto live = std::make_shared<GeneratedImageAsset>(QStringLiteral("data:image/png;base64,"),
                                                            QStringLiteral("r.png"), QStringLiteral("image/png"),
                                                            fakePng(4, 500));
    history.record(id, ChatMessage(QStringLiteral("好"), Role::Bot, {}, {live}));

    // Read back from the store, so these are other objects than the one recorded; the difference
    // matters below.
    const QList<ChatMessagePtr> restored = history.messages(id);
    QCOMPARE(restored.size(), 1);
    const GeneratedImagePtr image = restored.first()->generatedImages.first();
    QVERIFY(image->isInline());
    // The picture travels in a QVariant, the form in which a view hands it over.
    const QUrl preview = history.inlinePreviewSource(QVariant::fromValue(image));
    QCOMPARE(preview.scheme(), QStringLiteral("image"));
    QCOMPARE(preview.host(), QStringLiteral("previews"));
    // A record the history did not restore is shown from its bytes.
    QVERIFY(history.inlinePreviewSource(QVariant::fromValue(GeneratedImagePtr(live))).isEmpty());
    // A variant without a picture gives an empty address and is no error.
    QVERIFY(history.inlinePreviewSource(QVariant()).isEmpty());

    // Its file deleted, it is shown from its bytes again.
    history.deleteAll();
    // The history still knows this record, but with its file gone it must not point to a preview.
    QVERIFY(history.inlinePreviewSource(QVariant::fromValue(image)).isEmpty());
}

// Starts the writer child five times on the same folder and kills it each time. After each kill it
// checks the database from outside and then through the store, so every round begins on what the
// last kill left.
void TestHistoryStore::killDuringWritesLeavesASoundDatabase()
{
#ifndef Q_OS_UNIX
    QSKIP("kills the writer with SIGKILL");
#else
    QTemporaryDir dir;
    // Sums the commits seen over all rounds, since the messages of earlier rounds must still be
    // there after later kills.
    qint64 committedBefore = 0;
    // Each round kills the writer after a different number of commits, so
    // the kill lands at different points of a write.
    for (int round = 1; round <= 5; ++round) {
        QProcess writer;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The 0 after the bar makes the child write without end, so it is still at work when the
        // kill comes.
        environment.insert(QLatin1String(kWriterVariable), dir.path() + QStringLiteral("|0"));
        writer.setProcessEnvironment(environment);
        writer.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(writer.waitForStarted(kWaitMs));
        int committed = 0;
        QByteArray output;
        // The rounds wait for 3, 6, 9, 12 and 15 commits.
        while (committed < round * 3) {
            // Also fails when the child ends early, and then shows what it wrote to stderr.
            QVERIFY2(writer.waitForReadyRead(kWaitMs), writer.readAllStandardError().constData());
            output += writer.readAllStandardOutput();
            // Counts over all the output so far and not over the new part: a read can end inside a
            // word, and "commi" and "tted 4" count only once they are joined.
            committed = int(output.count("committed"));
        }
        // A writer that ended by itself has no process id left to kill (and
        // kill(0, ...) would hit this test's own process group).
        QVERIFY(writer.state() == QProcess::Running && writer.processId() > 0);
        ::kill(pid_t(writer.processId()), SIGKILL);
        QVERIFY(writer.waitForFinished(kWaitMs));
        // CrashExit means that a signal ended the child; a normal end would show that the kill
        // came too late.
        QCOMPARE(writer.exitStatus(), QProcess::CrashExit);
        // Whatever came after the last line read may be committed too.
        committedBefore += committed;

        const QString path = QDir(dir.path()).filePath(QLatin1String(HistoryStore::kFileName));
        {
            RawDatabase raw(path);
            QCOMPARE(raw.value(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
            // At least, and not exactly, as the child may have committed more between its last
            // line read and the kill.
            QVERIFY(raw.value(QStringLiteral("SELECT count(*) FROM messages")).toLongLong() >= committedBefore);
            // Counts image rows whose digest has no picture row. The writer sends only attachments
            // with bytes, so each of its rows needs one; the expected count is 0.
            QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM message_images i"
                                              " LEFT JOIN pictures p ON p.digest = i.digest WHERE p.digest IS NULL"))
                         .toLongLong(),
                     0);
        }
        HistoryStore store(dir.path());
        QCOMPARE(store.open(), HistoryStore::OpenStatus::Opened);
        // Every kept picture of every conversation has its file.
        for (const ConversationSummary &summary : store.conversations()) {
            // The database can only vouch for its rows, so the files themselves are looked up
            // here: no row may point to a picture that was not fully put in place.
            for (const KeptPicture &picture : store.keptPictures(summary.id))
                QVERIFY2(QFileInfo::exists(picture.filePath), qPrintable(picture.filePath));
        }
    }
#endif
}

// Two children and this process write to one folder at the same time. Each has a conversation of
// its own, so a lost or misplaced message shows as a wrong count.
void TestHistoryStore::twoWritersAtOnce()
{
    QTemporaryDir dir;
    constexpr int kEach = 40;
    // QProcess cannot be copied, so the list holds pointers.
    QList<std::shared_ptr<QProcess>> writers;
    for (int i = 0; i < 2; ++i) {
        auto writer = std::make_shared<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QLatin1String(kWriterVariable), dir.path() + QStringLiteral("|%1").arg(kEach));
        writer->setProcessEnvironment(environment);
        // Not waited for, so the children start up while the parent opens the store: creating the
        // database is part of the contest too.
        writer->start(QCoreApplication::applicationFilePath(), {});
        writers.append(writer);
    }
    // And this process writes meanwhile too.
    HistoryStore store(dir.path());
    QCOMPARE(store.open(), HistoryStore::OpenStatus::Opened);
    const qint64 own = store.createConversation(QStringLiteral("parent"));
    for (int i = 0; i < kEach; ++i)
        store.appendMessage(own, ChatMessage(QString::number(i), Role::User, {}));
    for (const auto &writer : writers) {
        // Three times the usual wait, as each child may have to wait for the other two writers at
        // every commit.
        QVERIFY(writer->waitForFinished(kWaitMs * 3));
        QCOMPARE(writer->exitStatus(), QProcess::NormalExit);
        // Codes 3 and 4 come from runWriter(), and the text shown is the reason it gave.
        QVERIFY2(writer->exitCode() == 0, writer->readAllStandardError().constData());
    }
    const QList<ConversationSummary> list = store.conversations();
    // One conversation from each of the two children and one from this process.
    QCOMPARE(list.size(), 3);
    for (const ConversationSummary &summary : list) {
        // The parent also wrote kEach messages, so one expected number fits all three. The count
        // in the summary and the rows actually read must agree.
        QCOMPARE(summary.messageCount, kEach);
        QCOMPARE(store.messages(summary.id).size(), kEach);
    }
}

int main(int argc, char *argv[])
{
    // Looked at before any test can run: a child that ran the tests instead would start children
    // of its own.
    const QString writer = qEnvironmentVariable(kWriterVariable);
    if (!writer.isEmpty()) {
        // The writer needs an application object too, for Qt to load its SQLite driver.
        QCoreApplication app(argc, argv);
        // The value is "folder|count": "/tmp/x|40" gives "/tmp/x" and 40. The first bar ends the
        // folder, so the path itself must hold none.
        return runWriter(writer.section(u'|', 0, 0), writer.section(u'|', 1).toInt());
    }
    QCoreApplication app(argc, argv);
    TestHistoryStore test;
    // qExec() returns the number of failed tests, so the exit code is 0 only when none failed.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_history_store.moc"
