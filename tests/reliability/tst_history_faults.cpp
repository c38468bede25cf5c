// The history under faults, with real processes on a real SQLite file:
// many writers at once, a lock held past the busy timeout, deletes killed
// half-way and a conversation deleted by another process while the screen
// shows it. The test binary is its own child process (see main).

#include "run_folder.h"
#include "chat_history.h"
#include "chat_screen_parts.h"
#include "chat_screen_state.h"
#include "message_list_model.h"
#include "history_store.h"
#include "loopback_server.h"
#include "process_run.h"
#include "test_fixtures.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileSystemWatcher>
#include <QGuiApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <memory>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <sys/mount.h>
#endif

using TestSupport::fakePng;

namespace {

constexpr int kWaitMs = 60000;
// The child's work: "<mode>|<folder>|<number>".
constexpr char kChildVariable[] = "QYV_TEST_HISTORY_CHILD";

std::unique_ptr<QProcess> startChild(const QString &mode, const QString &folder, qint64 number)
{
    auto child = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(kChildVariable), QStringLiteral("%1|%2|%3").arg(mode, folder).arg(number));
    child->setProcessEnvironment(environment);
    child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child->start(QCoreApplication::applicationFilePath(), {});
    return child;
}

// Reads the child's output until it holds `line`.
bool waitForLine(QProcess &child, const QByteArray &line, QByteArray *output)
{
    while (!output->contains(line)) {
        if (!child.waitForReadyRead(kWaitMs))
            return false;
        *output += child.readAllStandardOutput();
    }
    return true;
}

// Child: reads a moment (milliseconds since the epoch) from its standard
// input, waits for it and then opens a fresh history, and says how that
// went. All children open within a fraction of a millisecond.
int childOpen(const QString &folder)
{
    HistoryStore store(folder);
    // The driver is loaded first, which takes long enough to keep the
    // opens apart.
    QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("driver"));
    std::printf("ready\n");
    std::fflush(stdout);
    char line[32];
    if (!std::fgets(line, sizeof line, stdin))
        return 2;
    const qint64 start = QByteArray(line).trimmed().toLongLong();
    while (QDateTime::currentMSecsSinceEpoch() < start) {
    }
    const HistoryStore::OpenStatus status = store.open();
    std::printf("%s\n", status == HistoryStore::OpenStatus::Unavailable
                            ? qPrintable(QStringLiteral("unavailable: ") + store.openError())
                            : "opened");
    return 0;
}

// Child: holds the history's write lock for `ms` milliseconds.
int childHoldLock(const QString &folder, qint64 ms)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
    db.setDatabaseName(QDir(folder).filePath(QLatin1String(HistoryStore::kFileName)));
    if (!db.open())
        return 2;
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("BEGIN EXCLUSIVE"))) {
        std::fprintf(stderr, "cannot lock: %s\n", qPrintable(query.lastError().text()));
        return 3;
    }
    std::printf("locked\n");
    std::fflush(stdout);
    QThread::msleep(static_cast<unsigned long>(ms));
    query.exec(QStringLiteral("COMMIT"));
    std::printf("released\n");
    std::fflush(stdout);
    return 0;
}

// Makes a folder read-only for this process and its children while the
// object lives: for root, whom permissions do not stop, a read-only bind
// mount of the folder over itself (a real read-only file system); for
// others, the folder's and its files' write bits taken away.
class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder(const QString &folder)
        : m_folder(folder)
    {
#ifdef Q_OS_LINUX
        if (::geteuid() == 0) {
            const QByteArray path = QFile::encodeName(folder);
            m_mounted = ::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) == 0;
            if (m_mounted)
                m_ready = ::mount(nullptr, path.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
            return;
        }
#endif
#ifdef Q_OS_WIN
        // The read-only attribute does not stop new files in a folder on
        // Windows (only an access list would): not ready.
        return;
#else
        m_ready = setWritable(false);
#endif
    }
    ~ReadOnlyFolder()
    {
#ifdef Q_OS_LINUX
        if (m_mounted) {
            ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
            return;
        }
#endif
        setWritable(true);
    }
    ReadOnlyFolder(const ReadOnlyFolder &) = delete;
    ReadOnlyFolder &operator=(const ReadOnlyFolder &) = delete;
    // Whether the folder is read-only now (root without the right to mount
    // cannot make it so).
    bool isReady() const { return m_ready; }

private:
    bool setWritable(bool writable)
    {
        bool done = true;
        QDirIterator it(m_folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        QStringList paths{m_folder};
        while (it.hasNext())
            paths.append(it.next());
        for (const QString &path : paths) {
            QFileDevice::Permissions permissions = QFile::permissions(path);
            permissions.setFlag(QFileDevice::WriteOwner, writable);
            permissions.setFlag(QFileDevice::WriteUser, writable);
            done = QFile::setPermissions(path, permissions) && done;
        }
        return done;
    }

    QString m_folder;
    bool m_mounted = false;
    bool m_ready = false;
};

} // namespace

class TestHistoryFaults : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void freshHistoryOpenedByManyAtOnce();
    void appOpensAgainAfterALockOutlastsTheWait();
    void killedDeleteLeavesNoConversationWithoutPictures();
    void oldUnnamedFilesAreSweptAtOpen();
    void picturesOfAReplyAreKeptAFewAtATime();
    void controlCharactersReachNoTerminal();
    void cliTellsDamageAndLimits();
    void interruptEndsTheKeepAtOnce();
    void readOnlyFolderShowsTheHistory();
    void fullDiskShowsTheReply_data();
    void fullDiskShowsTheReply();
    void conversationDeletedElsewhereBeginsANewOne_data();
    void conversationDeletedElsewhereBeginsANewOne();

private:
    // The tests' folders lie in one of the run's own, which the next run
    // removes when this one is killed.
    TestSupport::RunFolder m_run{QDir::tempPath(), QStringLiteral("reliability_history_faults")};
};

void TestHistoryFaults::freshHistoryOpenedByManyAtOnce()
{
    // Ten processes open one fresh history at the same moment: each waits
    // for the others instead of failing with "database is locked" (the
    // switch of a fresh database to its log is not waited for by SQLite
    // itself; ten release-built qyv-cli opening at once lost 10 of 300).
    constexpr int kRounds = 10;
    constexpr int kProcesses = 10;
    QTemporaryDir dir(m_run.filePath(QStringLiteral("XXXXXX")));
    for (int round = 0; round < kRounds; ++round) {
        const QString folder = QDir(dir.path()).filePath(QString::number(round));
        std::vector<std::unique_ptr<QProcess>> children;
        for (int i = 0; i < kProcesses; ++i) {
            children.push_back(startChild(QStringLiteral("open"), folder, 0));
            QByteArray output;
            QVERIFY(waitForLine(*children.back(), "ready", &output));
        }
        const QByteArray start = QByteArray::number(QDateTime::currentMSecsSinceEpoch() + 100) + '\n';
        for (const auto &child : children)
            child->write(start);
        for (const auto &child : children) {
            QVERIFY(child->waitForFinished(kWaitMs));
            const QByteArray output = child->readAllStandardOutput();
            QVERIFY2(output.contains("opened"), output.constData());
        }
    }
}

void TestHistoryFaults::appOpensAgainAfterALockOutlastsTheWait()
{
    // Another process holds the history longer than the screen waits: the
    // first send cannot be recorded (and says so), the next one is.
    QTemporaryDir dir(m_run.filePath(QStringLiteral("XXXXXX")));
    {
        HistoryStore store(dir.path());
        QCOMPARE(store.open(), HistoryStore::OpenStatus::Opened);
    }
    const std::unique_ptr<QProcess> holder = startChild(QStringLiteral("lock"), dir.path(), 1500);
    QByteArray output;
    QVERIFY(waitForLine(*holder, "locked", &output));

    ChatHistory history(nullptr, dir.path());
    history.setStoreSettings(HistoryStoreSettings{std::chrono::milliseconds(100)});
    QSignalSpy notices(&history, &ChatHistory::notice);
    QCOMPARE(history.beginConversation(QStringLiteral("第一次")), 0);
    QCOMPARE(notices.size(), 1);
    QVERIFY2(notices.first().first().toString().contains(QLatin1String("locked")),
             qPrintable(notices.first().first().toString()));

    QVERIFY(waitForLine(*holder, "released", &output));
    QVERIFY(holder->waitForFinished(kWaitMs));
    const qint64 id = history.beginConversation(QStringLiteral("第二次"));
    QVERIFY(id != 0);
    history.record(id, ChatMessage(QStringLiteral("第二次"), Role::User, {}));
    HistoryStore reader(dir.path());
    QCOMPARE(reader.open(), HistoryStore::OpenStatus::Opened);
    QCOMPARE(reader.conversations().size(), 1);
    QCOMPARE(reader.messages(id).size(), 1);
}

namespace {

void setAge(const QString &path, int seconds)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return;
    file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-seconds), QFileDevice::FileModificationTime);
}

QStringList pictureFiles(const QString &folder)
{
    return QDir(QDir(folder).filePath(QLatin1String(HistoryStore::kPicturesFolder)))
        .entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

} // namespace

void TestHistoryFaults::killedDeleteLeavesNoConversationWithoutPictures()
{
    // qyv-cli history delete of a conversation of 3,000 pictures, killed as
    // soon as its first file goes: the conversation is either still listed
    // with every picture, or gone, its files swept at the next start.
    constexpr int kPictures = 3000;
    QTemporaryDir dir(m_run.filePath(QStringLiteral("XXXXXX")));
    qint64 id = 0;
    {
        HistoryStore store(dir.path());
        QCOMPARE(store.open(), HistoryStore::OpenStatus::Opened);
        id = store.createConversation(QStringLiteral("三千张"));
        QList<AttachmentPtr> pictures;
        for (int i = 0; i < kPictures; ++i)
            pictures.append(std::make_shared<ChatImageAttachment>(fakePng(i, 300 + i), QStringLiteral("p.png"),
                                                                  QStringLiteral("image/png")));
        store.appendMessage(id, ChatMessage(QStringLiteral("三千张"), Role::User, {}, {}, pictures));
        QCOMPARE(store.keptPictures(id).size(), kPictures);
    }
    const QString picturesFolder = QDir(dir.path()).filePath(QLatin1String(HistoryStore::kPicturesFolder));
    QCOMPARE(pictureFiles(dir.path()).size(), kPictures);

    QProcess cli;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QYV_DATA_DIR"), dir.path());
    cli.setProcessEnvironment(environment);
    QFileSystemWatcher watcher({picturesFolder});
    connect(&watcher, &QFileSystemWatcher::directoryChanged, &cli, [&cli] {
        if (cli.state() == QProcess::Running)
            cli.kill(); // SIGKILL on Unix, TerminateProcess on Windows
    });
    cli.start(QStringLiteral(QYV_CLI_PATH), {QStringLiteral("history"), QStringLiteral("delete"), QString::number(id)});
    QVERIFY(cli.waitForStarted(kWaitMs));
    QSignalSpy finished(&cli, &QProcess::finished);
    QVERIFY(finished.wait(kWaitMs));
    // On a machine busy enough the delete may end before the kill lands;
    // what is left must be sound either way.
    if (cli.exitStatus() == QProcess::NormalExit)
        qInfo("the delete ended before it was killed");

    bool listed = false;
    {
        HistoryStore store(dir.path());
        QCOMPARE(store.open(), HistoryStore::OpenStatus::Opened);
        listed = store.conversation(id).has_value();
        if (listed) {
            const QList<KeptPicture> kept = store.keptPictures(id);
            QCOMPARE(kept.size(), kPictures);
            for (const KeptPicture &picture : kept)
                QVERIFY2(QFileInfo::exists(picture.filePath), qPrintable(picture.filePath));
        }
    }
    // Once the leftovers are old enough, the next start sweeps them.
    for (const QString &name : pictureFiles(dir.path()))
        setAge(QDir(picturesFolder).filePath(name), 3600);
    HistoryStore store(dir.path());
    QCOMPARE(store.open(), HistoryStore::OpenStatus::Opened);
    QCOMPARE(pictureFiles(dir.path()).size(), listed ? kPictures : 0);
}

void TestHistoryFaults::oldUnnamedFilesAreSweptAtOpen()
{
    // What killed writes leave: part files and pictures no record names.
    // Old ones go at the next open; young ones may be another process's
    // write in progress and stay, and so does every named picture.
    QTemporaryDir dir(m_run.filePath(QStringLiteral("XXXXXX")));
    qint64 id = 0;
    {
        HistoryStore store(dir.path());
        QCOMPARE(store.open(), HistoryStore::OpenStatus::Opened);
        id = store.createConversation(QStringLiteral("留下"));
        const auto kept = std::make_shared<ChatImageAttachment>(fakePng(1), QStringLiteral("k.png"),
                                                                QStringLiteral("image/png"));
        store.appendMessage(id, ChatMessage(QString(), Role::User, {}, {}, {kept}));
    }
    const QDir pictures(QDir(dir.path()).filePath(QLatin1String(HistoryStore::kPicturesFolder)));
    const QStringList named = pictureFiles(dir.path());
    QCOMPARE(named.size(), 1);
    setAge(pictures.filePath(named.first()), 7200);
    struct Leftover
    {
        QString name;
        int ageSeconds;
        bool stays;
    };
    const QList<Leftover> leftovers{
        {QStringLiteral(".%1.0123456789abcdef0123456789abcdef.part").arg(QString(64, u'a')), 3600, false},
        {QStringLiteral(".%1.fedcba9876543210fedcba9876543210.part").arg(QString(64, u'b')), 5, true},
        {QString(64, u'c') + QStringLiteral(".png"), 3600, false},
        {QString(64, u'd') + QStringLiteral(".png"), 5, true},
    };
    for (const Leftover &leftover : leftovers) {
        QFile file(pictures.filePath(leftover.name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(fakePng(7));
        file.close();
        setAge(file.fileName(), leftover.ageSeconds);
    }
    HistoryStore store(dir.path());
    QCOMPARE(store.open(), HistoryStore::OpenStatus::Opened);
    for (const Leftover &leftover : leftovers)
        QVERIFY2(pictures.exists(leftover.name) == leftover.stays, qPrintable(leftover.name));
    QVERIFY(pictures.exists(named.first()));
    QCOMPARE(store.keptPictures(id).size(), 1);
}

void TestHistoryFaults::picturesOfAReplyAreKeptAFewAtATime()
{
    // A reply of many pictures: the history fetches four at a time (every
    // one at once opened as many connections), and keeps them all.
    constexpr int kPictures = 12;
    QTemporaryDir dir(m_run.filePath(QStringLiteral("XXXXXX")));
    TestSupport::LoopbackServer server;
    int received = 0;
    int released = 0;
    int mostAtOnce = 0;
    server.setHandler([&](const TestSupport::RecordedRequest &request) {
        const int index = received++;
        mostAtOnce = std::max(mostAtOnce, received - released);
        TestSupport::Reply reply;
        reply.headers = {{"Content-Type", "image/png"}};
        reply.body = fakePng(int(request.path().mid(3).toInt()));
        reply.holdHead = [index, &released] { return index >= released; };
        return reply;
    });
    QList<GeneratedImagePtr> images;
    for (int i = 0; i < kPictures; ++i) {
        const QString url = server.url(QStringLiteral("/p/%1").arg(i)).toString();
        images.append(std::make_shared<GeneratedImageAsset>(url, QStringLiteral("p.png"), QStringLiteral("image/png")));
    }
    ChatHistory history(nullptr, dir.path());
    const qint64 id = history.beginConversation(QStringLiteral("多图"));
    const ChatMessage reply(QStringLiteral("多图"), Role::Bot, {}, images);
    history.record(id, reply);
    history.keepPictures(reply);
    QTRY_COMPARE(received, 4);
    released = 1;
    QTRY_COMPARE(received, 5);
    released = kPictures;
    for (const GeneratedImagePtr &image : images)
        QTRY_VERIFY(history.keptImagePath(image->url).has_value());
    QCOMPARE(received, kPictures);
    QCOMPARE(mostAtOnce, 4);
}

void TestHistoryFaults::controlCharactersReachNoTerminal()
{
    // A reply's text and a conversation's title with escape sequences (one
    // retitles the terminal, one clears it) and a direction mark: qyv-cli
    // prints them escaped in generate, history list and history show.
    QTemporaryDir dir(m_run.filePath(QStringLiteral("XXXXXX")));
    TestSupport::LoopbackServer server;
    const QString content = QStringLiteral("\x1b]0;owned\x07红色\x1b[2J\u202e!");
    server.route("/v1/chat/completions", [content](const TestSupport::RecordedRequest &) {
        return TestSupport::Reply::json(200, TestSupport::chatCompletion(content));
    });
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QYV_DATA_DIR"), dir.path());
    environment.insert(QStringLiteral("OPENAI_BASE_URL"), server.url("/v1").toString());
    environment.insert(QStringLiteral("OPENAI_API_KEY"), QStringLiteral("test-key-0123456789"));
    // The server answers from this process's event loop.
    const auto cli = [&](const QStringList &args) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(QYV_CLI_PATH), args);
        QSignalSpy finished(&process, &QProcess::finished);
        if (!finished.wait(kWaitMs))
            return QByteArray("<no end>");
        return process.readAllStandardOutput() + process.readAllStandardError();
    };
    const QList<QByteArray> outputs{
        cli({QStringLiteral("generate"), QStringLiteral("标题\x1b[31m")}),
        cli({QStringLiteral("history"), QStringLiteral("list")}),
        cli({QStringLiteral("history"), QStringLiteral("show"), QStringLiteral("1")}),
    };
    for (const QByteArray &output : outputs) {
        QVERIFY2(!output.contains('\x1b') && !output.contains('\x07') && !output.contains("\u202e"),
                 output.constData());
    }
    QVERIFY2(outputs.at(0).contains("\\x1b]0;owned\\x07红色\\x1b[2J\\u{202e}!"), outputs.at(0).constData());
    QVERIFY2(outputs.at(1).contains("标题\\x1b[31m"), outputs.at(1).constData());
    QVERIFY2(outputs.at(2).contains("标题\\x1b[31m") && outputs.at(2).contains("\\x1b[2J"), outputs.at(2).constData());
}

void TestHistoryFaults::cliTellsDamageAndLimits()
{
    QTemporaryDir dir(m_run.filePath(QStringLiteral("XXXXXX")));
    qint64 id = 0;
    QString referenceFile;
    {
        HistoryStore store(dir.path());
        QCOMPARE(store.open(), HistoryStore::OpenStatus::Opened);
        id = store.createConversation(QStringLiteral("坏图"));
        const auto reference = std::make_shared<ChatImageAttachment>(fakePng(3), QStringLiteral("r.png"),
                                                                     QStringLiteral("image/png"));
        store.appendMessage(id, ChatMessage(QStringLiteral("坏图"), Role::User, {}, {}, {reference}));
        const auto inlined = std::make_shared<GeneratedImageAsset>(QStringLiteral("data:image/png;base64,"),
                                                                   QStringLiteral("g.png"), QStringLiteral("image/png"),
                                                                   fakePng(4));
        store.appendMessage(id, ChatMessage(QStringLiteral("好的"), Role::Bot, {}, {inlined}));
        referenceFile = store.keptPictures(id).last().filePath;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QYV_DATA_DIR"), dir.path());
    const auto cli = [&](const QStringList &args) {
        return TestSupport::runProgram(QStringLiteral(QYV_CLI_PATH), args, environment, dir.path(), kWaitMs);
    };

    // A picture that came inline is kept (it was called "not kept").
    TestSupport::ProcessRun run = cli({QStringLiteral("history"), QStringLiteral("show"), QString::number(id)});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains(QStringLiteral("\tg.png\timage/png\tkept")), qPrintable(run.out));

    // A kept file cut short is reported and not handed out; the sound one is.
    QFile::resize(referenceFile, 100);
    const QString target = QDir(dir.path()).filePath(QStringLiteral("export"));
    run = cli({QStringLiteral("history"), QStringLiteral("export"), QString::number(id), target});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(QStringLiteral("damaged")) && run.err.contains(referenceFile), qPrintable(run.err));
    QCOMPARE(QDir(target).entryList(QDir::Files).size(), 1);

    // A reference that never ends is refused at the limit, not read whole
    // (Windows has no endless file: one past the limit there).
#ifdef Q_OS_WIN
    const QString endless = QDir(dir.path()).filePath(QStringLiteral("endless.png"));
    QFile big(endless);
    QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(qint64(51) * 1024 * 1024));
    big.close();
#else
    const QString endless = QStringLiteral("/dev/zero");
#endif
    run = cli({QStringLiteral("generate"), QStringLiteral("--no-history"), QStringLiteral("--image"), endless,
               QStringLiteral("猫")});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(!run.err.contains(QLatin1String("bad_alloc")) && run.err.contains(QLatin1String("50")), qPrintable(run.err));
}

void TestHistoryFaults::interruptEndsTheKeepAtOnce()
{
    // qyv-cli generate prints the reply before it keeps the reply's picture
    // for the history (its server never answers), and Ctrl+C meanwhile
    // ends it at once with exit 130, not after the fetch's limits.
    QTemporaryDir dir(m_run.filePath(QStringLiteral("XXXXXX")));
    TestSupport::LoopbackServer server;
    const QString picture = server.url(QStringLiteral("/p.png")).toString();
    server.route("/v1/chat/completions", [picture](const TestSupport::RecordedRequest &) {
        return TestSupport::Reply::json(200, TestSupport::chatCompletion(QStringLiteral("![p](%1)").arg(picture)));
    });
    bool pictureAsked = false;
    server.route("/p.png", [&pictureAsked](const TestSupport::RecordedRequest &) {
        pictureAsked = true;
        TestSupport::Reply reply;
        reply.stallBeforeHead = true;
        return reply;
    });
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QYV_DATA_DIR"), dir.path());
    environment.insert(QStringLiteral("OPENAI_BASE_URL"), server.url("/v1").toString());
    environment.insert(QStringLiteral("OPENAI_API_KEY"), QStringLiteral("test-key-0123456789"));
    QProcess cli;
    cli.setProcessEnvironment(environment);
    cli.start(QStringLiteral(QYV_CLI_PATH), {QStringLiteral("generate"), QStringLiteral("猫")});
    QVERIFY(cli.waitForStarted(kWaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(pictureAsked, kWaitMs);
    QByteArray printed;
    QTRY_VERIFY_WITH_TIMEOUT((printed += cli.readAllStandardOutput()).contains(picture.toUtf8() + "\tp.png\t"),
                             kWaitMs);
    QVERIFY(cli.state() == QProcess::Running);
#ifdef Q_OS_WIN
    cli.kill();
    QSKIP("Ctrl+C as a signal is Unix's");
#else
    ::kill(pid_t(cli.processId()), SIGINT);
#endif
    QSignalSpy finished(&cli, &QProcess::finished);
    // Well inside the fetch's 30 s silence limit.
    QVERIFY(finished.wait(10000));
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cli.exitCode(), 130);
}

// A data folder that cannot be written (a read-only disk, another user's
// folder): the history is listed and shown, read-only, and that is said
// once; nothing fails and nothing is set aside.
void TestHistoryFaults::readOnlyFolderShowsTheHistory()
{
    QTemporaryDir dir(m_run.filePath(QStringLiteral("XXXXXX")));
    const QString folder = dir.filePath(QStringLiteral("data"));
    qint64 kept = 0;
    {
        HistoryStore store(folder);
        QCOMPARE(store.open(), HistoryStore::OpenStatus::Opened);
        kept = store.createConversation(QStringLiteral("只读的猫"));
        store.appendMessage(kept, ChatMessage(QStringLiteral("只读的猫"), Role::User, {}));
        store.appendMessage(kept, ChatMessage(QStringLiteral("好的"), Role::Bot, {}));
    }
    const QStringList before = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    const ReadOnlyFolder readOnly(folder);
    if (!readOnly.isReady())
        QSKIP("this process cannot make a folder read-only");

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QYV_DATA_DIR"), folder);
    for (const QStringList &args : {QStringList{QStringLiteral("history"), QStringLiteral("list")},
                                    QStringList{QStringLiteral("history"), QStringLiteral("show"),
                                                QString::number(kept)}}) {
        QProcess cli;
        cli.setProcessEnvironment(environment);
        cli.start(QStringLiteral(QYV_CLI_PATH), args);
        QVERIFY(cli.waitForFinished(kWaitMs));
        const QString output = QString::fromUtf8(cli.readAllStandardOutput());
        const QString errors = QString::fromUtf8(cli.readAllStandardError());
        QVERIFY2(cli.exitCode() == 0, qPrintable(args.join(u' ') + u'\n' + errors));
        QVERIFY2(output.contains(args.at(1) == QLatin1String("list") ? QStringLiteral("只读的猫")
                                                                      : QStringLiteral("好的")),
                 qPrintable(output));
        QVERIFY2(errors.contains(QStringLiteral("数据文件夹不可写：历史记录只能查看，新的消息不会保存。")),
                 qPrintable(errors));
    }

    // The app lists it and says so once; a new conversation is not kept and
    // not told again.
    ChatHistory history(nullptr, folder);
    QSignalSpy notices(&history, &ChatHistory::notice);
    history.open();
    QVERIFY(history.isOpen());
    history.refresh();
    QTRY_COMPARE_WITH_TIMEOUT(history.conversations()->rowCount(), 1, kWaitMs);
    QCOMPARE(history.store()->messages(kept).size(), 2);
    QCOMPARE(history.beginConversation(QStringLiteral("新的")), 0);
    QCOMPARE(notices.size(), 1);
    QCOMPARE(notices.first().first().toString(),
             QStringLiteral("数据文件夹不可写：历史记录只能查看，新的消息不会保存。"));
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
}

void TestHistoryFaults::fullDiskShowsTheReply_data()
{
    QTest::addColumn<int>("pictureBytes");
    QTest::addColumn<bool>("fillFirst");
    // The picture's file cannot be written; the database itself has room.
    QTest::addRow("inline picture larger than the free space") << 2 * 1024 * 1024 << false;
    // Not even the message's row fits.
    QTest::addRow("disk already full") << 0 << true;
}

// The data folder on a real file system of 1 MiB. The reply is shown as it
// came, and the user is told that the history did not keep it; the
// history stays sound and keeps the next reply once there is room again.
void TestHistoryFaults::fullDiskShowsTheReply()
{
    QFETCH(int, pictureBytes);
    QFETCH(bool, fillFirst);
#ifndef Q_OS_LINUX
    QSKIP("a small file system is mounted on Linux");
#else
    QTemporaryDir dir(m_run.filePath(QStringLiteral("XXXXXX")));
    const QString folder = dir.filePath(QStringLiteral("data"));
    QVERIFY(QDir().mkpath(folder));
    if (::geteuid() != 0
        || ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1048576") != 0)
        QSKIP("mounting a small file system needs root");
    const auto unmount = qScopeGuard([&folder] { ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH); });

    TestSupport::LoopbackServer server;
    QByteArray content = "好的";
    server.route("/v1/chat/completions", [&content](const TestSupport::RecordedRequest &) {
        return TestSupport::Reply::json(200, TestSupport::chatCompletion(QString::fromUtf8(content)));
    });
    qputenv("OPENAI_BASE_URL", server.url("/v1").toString().toUtf8());
    qputenv("OPENAI_API_KEY", "test-key-0123456789");

    ChatScreenParts chatParts(folder);
    ChatScreenState &state = chatParts.state();
    QSignalSpy snackBars(&state, &ChatScreenState::snackBarRequested);
    state.setText(QStringLiteral("有空间"));
    state.handleSend();
    QTRY_VERIFY_WITH_TIMEOUT(!state.isLoading(), kWaitMs);
    QVERIFY2(snackBars.isEmpty(), qPrintable(snackBars.value(0).value(0).toString()));
    const QString filler = QDir(folder).filePath(QStringLiteral("filler"));
    if (fillFirst) {
        QFile fill(filler);
        QVERIFY(fill.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        while (fill.write(block) == block.size() && fill.flush()) {
        }
    }

    if (pictureBytes > 0) {
        QByteArray picture = TestSupport::pngBytes(8, 6);
        while (picture.size() < pictureBytes)
            picture.append(char(QRandomGenerator::global()->generate()));
        content += "\n![图](data:image/png;base64," + picture.toBase64() + ")";
    }
    state.setText(QStringLiteral("满了"));
    state.handleSend();
    QTRY_VERIFY_WITH_TIMEOUT(!state.isLoading(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(snackBars.size() >= 1, kWaitMs);
    QCOMPARE(snackBars.size(), 1);
    QCOMPARE(snackBars.first().first().toString(), QStringLiteral("磁盘已满，历史记录未保存"));
    QCOMPARE(state.messages()->count(), 4);
    const ChatMessagePtr reply = state.messages()->at(3);
    QCOMPARE(reply->role, Role::Bot);
    QVERIFY2(reply->text.startsWith(QStringLiteral("好的")), qPrintable(reply->text.left(200)));
    QCOMPARE(reply->generatedImages.size(), pictureBytes > 0 ? 1 : 0);

    // Room again: the next reply is kept, in a sound history.
    QFile::remove(filler);
    content = "又好了";
    state.setText(QStringLiteral("又有空间"));
    state.handleSend();
    QTRY_VERIFY_WITH_TIMEOUT(!state.isLoading(), kWaitMs);
    chatParts.history().finishRecords();
    HistoryStore reader(folder);
    QCOMPARE(reader.open(), HistoryStore::OpenStatus::Opened);
    QStringList texts;
    for (const ConversationSummary &conversation : reader.conversations()) {
        for (const ChatMessagePtr &message : reader.messages(conversation.id))
            texts << message->text;
    }
    QVERIFY2(texts.contains(QStringLiteral("有空间")) && texts.contains(QStringLiteral("又好了")),
             qPrintable(texts.join(u'|')));
#endif
}

void TestHistoryFaults::conversationDeletedElsewhereBeginsANewOne_data()
{
    QTest::addColumn<bool>("duringTheRequest");
    QTest::addRow("between two sends") << false;
    QTest::addRow("while the request runs") << true;
}

void TestHistoryFaults::conversationDeletedElsewhereBeginsANewOne()
{
    // qyv-cli deletes the conversation the screen shows. Every later
    // message failed its record with "FOREIGN KEY constraint failed" while
    // the screen looked normal; now the next one begins a new conversation
    // and the user is told once.
    QFETCH(bool, duringTheRequest);
    QTemporaryDir dir(m_run.filePath(QStringLiteral("XXXXXX")));
    TestSupport::LoopbackServer server;
    int delayMs = 0;
    server.route("/v1/chat/completions", [&delayMs](const TestSupport::RecordedRequest &) {
        TestSupport::Reply reply = TestSupport::Reply::json(200, TestSupport::chatCompletion(QStringLiteral("好的")));
        reply.headDelayMs = delayMs;
        return reply;
    });
    qputenv("OPENAI_BASE_URL", server.url("/v1").toString().toUtf8());
    qputenv("OPENAI_API_KEY", "test-key-0123456789");

    ChatScreenParts chatParts(dir.path());

    ChatScreenState &state = chatParts.state();
    QSignalSpy snackBars(&state, &ChatScreenState::snackBarRequested);
    const auto send = [&state](const QString &text) {
        state.setText(text);
        state.handleSend();
    };
    const auto deleteElsewhere = [&dir](qint64 id) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QYV_DATA_DIR"), dir.path());
        const TestSupport::ProcessRun run = TestSupport::runProgram(
            QStringLiteral(QYV_CLI_PATH), {QStringLiteral("history"), QStringLiteral("delete"), QString::number(id)},
            environment, dir.path(), kWaitMs);
        QCOMPARE(run.exitCode, 0);
    };

    send(QStringLiteral("第一条"));
    QTRY_VERIFY_WITH_TIMEOUT(!state.isLoading(), kWaitMs);
    const qint64 first = state.conversationId();
    QVERIFY(first != 0);
    if (duringTheRequest) {
        delayMs = 1500;
        send(QStringLiteral("第二条"));
        QVERIFY(state.isLoading());
        deleteElsewhere(first);
    } else {
        deleteElsewhere(first);
        send(QStringLiteral("第二条"));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!state.isLoading(), kWaitMs);
    delayMs = 0;
    send(QStringLiteral("第三条"));
    QTRY_VERIFY_WITH_TIMEOUT(!state.isLoading(), kWaitMs);

    QCOMPARE(snackBars.size(), 1);
    QCOMPARE(snackBars.first().first().toString(), QStringLiteral("此对话已在别处删除，已从这条消息起另存为新对话。"));
    QCOMPARE(state.messages()->count(), 6);
    // Never the number of the deleted one.
    const qint64 second = state.conversationId();
    QVERIFY(second > first);
    HistoryStore reader(dir.path());
    QCOMPARE(reader.open(), HistoryStore::OpenStatus::Opened);
    const QList<ConversationSummary> kept = reader.conversations();
    QCOMPARE(kept.size(), 1);
    QCOMPARE(kept.first().id, second);
    QCOMPARE(kept.first().title, QStringLiteral("第二条"));
    QStringList texts;
    for (const ChatMessagePtr &message : reader.messages(second))
        texts << message->text;
    QCOMPARE(texts, (QStringList{QStringLiteral("第二条"), QStringLiteral("好的"), QStringLiteral("第三条"),
                                 QStringLiteral("好的")}));
}

int main(int argc, char *argv[])
{
    const QString child = qEnvironmentVariable(kChildVariable);
    if (!child.isEmpty()) {
        QCoreApplication app(argc, argv);
        const QString mode = child.section(u'|', 0, 0);
        const QString folder = child.section(u'|', 1, 1);
        const qint64 number = child.section(u'|', 2, 2).toLongLong();
        if (mode == QLatin1String("open"))
            return childOpen(folder);
        if (mode == QLatin1String("lock"))
            return childHoldLock(folder, number);
        return 2;
    }
    QGuiApplication app(argc, argv);
    TestHistoryFaults test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_history_faults.moc"
