// Faults injected into every write, with real files and real processes: the
// image save (qyv-cli save), the update package download and the updater's
// mirror of a package into the application folder. Each one is starved of
// disk (a file size limit in the child, with SIGXFSZ ignored so the write
// fails like on a full disk), denied its folder, given a file where its
// folder should be, and killed with SIGKILL at random points. Each time:
// nothing half-written under a final name, nothing that existed replaced or
// lost, leftovers cleared by the next run, and the user told in words.

#include "loopback_server.h"
#include "run_folder.h"
#include "signing_fixture.h"
#include "updater.h"
#include "zip_writer.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileSystemWatcher>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

using namespace TestSupport;

namespace {

// Far above the 64 KiB file limit of the disk-full fault, so that a download cannot fit under it.
constexpr qint64 kBodySize = 3 * 1024 * 1024;
// Applies separately to the start of a process and to its end.
constexpr int kProcessLimitMs = 120'000;
// Serves as both the group and the user id a root-run child switches to.
constexpr uid_t kNobody = 65534;

// DiskFull acts only in the child. ReadOnly needs both the folder permissions set by prepareFolder
// and, under root, the change of user in runProcess. FolderIsFile is arranged by each test before
// the start, and runProcess does nothing for it.
enum class Fault { None, DiskFull, ReadOnly, FolderIsFile };

// The default values are also what runProcess returns when the program did not start or overran
// its limit.
struct Run
{
    bool finished = false;   // ended by itself (not killed, no crash)
    int exitCode = -1;
    QString output;          // standard output and error
};

// A missing or unreadable file gives the same empty result as an empty one, so callers compare it
// with known, non-empty content.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed check here leaves only this helper; the test is marked as failed but its caller goes
// on.
void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

// Every file under folder, by path relative to it, with its content.
QMap<QString, QByteArray> snapshot(const QString &folder)
{
    QMap<QString, QByteArray> files;
    // Hidden files must be included, since .env and the temporary .part files are among what the
    // tests look for. Folders are not recorded; entryNames lists those.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(folder).relativeFilePath(path), readAll(path));
    }
    return files;
}

// A child that gives up root runs as "nobody", who may not be able to reach
// the build folder at all (a clone under /root, or in a folder made by
// mktemp -d). It then runs a copy of the program from a folder every user
// can reach, with the sanitizers' suppressions copied beside it.
class ReachableCopies
{
public:
    explicit ReachableCopies(const QString &folder) : m_folder(folder) {}

    // The copy of `program`, made once; empty when it cannot be made.
    QString program(const QString &program)
    {
        const QString copy = m_folder.filePath(QFileInfo(program).fileName());
        if (!QFileInfo::exists(copy) && !copyReachable(program, copy))
            return {};
        return copy;
    }

    // `environment` with the suppressions file replaced by a reachable copy.
    QProcessEnvironment environment(QProcessEnvironment environment)
    {
        static const QRegularExpression suppressions(QStringLiteral("suppressions=([^:]*)"));
        const QString options = environment.value(QStringLiteral("LSAN_OPTIONS"));
        const QRegularExpressionMatch match = suppressions.match(options);
        if (match.hasMatch()) {
            const QString copy = m_folder.filePath(QStringLiteral("lsan.supp"));
            if (QFileInfo::exists(copy) || copyReachable(match.captured(1), copy)) {
                QString replaced = options;
                replaced.replace(match.capturedStart(1), match.capturedLength(1), copy);
                environment.insert(QStringLiteral("LSAN_OPTIONS"), replaced);
            }
        }
        return environment;
    }

private:
    bool copyReachable(const QString &from, const QString &to)
    {
        if (!QDir().mkpath(m_folder.path()) || !QFile::copy(from, to))
            return false;
        const auto everyone = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                              | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                              | QFileDevice::ExeOther;
        return QFile::setPermissions(m_folder.path(), everyone) && QFile::setPermissions(to, everyone);
    }

    QDir m_folder;
};

bool childGivesUpRoot(Fault fault)
{
    return fault == Fault::ReadOnly && ::getuid() == 0;
}

// Every file and folder under `folder`, hidden ones too, sorted.
QStringList entryNames(const QString &folder)
{
    // Unlike snapshot, this lists folders too, so an empty folder left behind is noticed. Sorting
    // makes the result comparable with a fixed list, as the iterator promises no order.
    QStringList names;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        names.append(QDir(folder).relativeFilePath(it.next()));
    names.sort();
    return names;
}

// Looks at direct children only. With hidden entries included, "*.part" also matches names that
// begin with a dot.
bool hasEntry(const QString &folder, const QString &pattern)
{
    return !QDir(folder).entryList({pattern}, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty();
}

// A failure the user can read: words of the program's own, no sanitizer
// report, no crash.
void verifyToldInWords(const Run &run)
{
    QVERIFY2(run.finished, qPrintable(run.output));
    QVERIFY2(run.exitCode != 0, qPrintable(run.output));
    // A sanitizer report can also end in an ordinary non-zero exit, so the two checks above would
    // not tell it apart.
    QVERIFY2(!run.output.contains(QLatin1String("Sanitizer")), qPrintable(run.output));
    // One of these fragments is enough; the output may be in Chinese or in English.
    QVERIFY2(run.output.contains(QStringLiteral("失败")) || run.output.contains(QStringLiteral("无法"))
                 || run.output.contains(QLatin1String("Cannot")) || run.output.contains(QLatin1String("failed")),
             qPrintable(run.output));
}

QString tool(const char *path)
{
    return QString::fromLocal8Bit(path);
}

} // namespace

class TestWriteFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void imageSaveFaults_data();
    void imageSaveFaults();
    void imageSaveKilled();

    void packageDownloadFaults_data();
    void packageDownloadFaults();
    void packageDownloadKilled();

    void updaterFaults_data();
    void updaterFaults();
    void updaterKilled();

private:
    // Starts a program with a fault applied in the child and waits for it,
    // serving the event loop (the loopback server lives in this process).
    // killAfterMs >= 0 kills it with SIGKILL then; killWhen kills it as soon
    // as the watched folder holds a matching entry.
    Run runProcess(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
                   Fault fault, int killAfterMs = -1, const QString &watchFolder = {},
                   const std::function<bool()> &killWhen = {});
    // A work folder of one test in the run's folder.
    QString workFolderTemplate() const { return m_run.filePath(QStringLiteral("work-XXXXXX")); }
    QProcessEnvironment environment(const QString &workFolder) const;
    // A folder the fault may apply to; read-only for the child when asked.
    void prepareFolder(QTemporaryDir &root, const QString &folder, Fault fault);

    // Everything a run writes lies in one folder of the run's own in /tmp,
    // which every user can reach whatever TMPDIR says (children that give up
    // root work there too); a killed run leaves it to the next to remove.
    TestSupport::RunFolder m_run{::getuid() == 0 ? QStringLiteral("/tmp") : QDir::tempPath(),
                                 QStringLiteral("tst_write_faults")};
    ReachableCopies m_copies{m_run.filePath(QStringLiteral("programs"))};
    LoopbackServer m_server;
    quint32 m_seed = 0;
};

Run TestWriteFaults::runProcess(const QString &program, const QStringList &arguments,
                                const QProcessEnvironment &environment, Fault fault, int killAfterMs,
                                const QString &watchFolder, const std::function<bool()> &killWhen)
{
    QProcess process;
    if (childGivesUpRoot(fault)) {
        const QString copy = m_copies.program(program);
        if (copy.isEmpty())
            return {};
        process.setProgram(copy);
        process.setProcessEnvironment(m_copies.environment(environment));
    } else {
        process.setProgram(program);
        process.setProcessEnvironment(environment);
    }
    process.setArguments(arguments);
    // The working folder is the test's own, which "nobody" may not reach.
    process.setWorkingDirectory(environment.value(QStringLiteral("HOME")));
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setChildProcessModifier([fault] {
        if (fault == Fault::DiskFull) {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{64 * 1024, 64 * 1024};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        } else if (childGivesUpRoot(fault)) {
            // Root writes anywhere: the child gives that up.
            if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
                ::_exit(99);
        }
    });
    QSignalSpy finished(&process, &QProcess::finished);
    process.start();
    if (!process.waitForStarted(kProcessLimitMs))
        return {};
    // Only a child still running is killed: once it has ended, its process
    // id reads 0, and kill(0, ...) would kill this test's whole process group
    // (ctest and the script that started it included).
    const auto killChild = [&process] {
        const qint64 pid = process.processId();
        if (process.state() == QProcess::Running && pid > 0)
            ::kill(pid_t(pid), SIGKILL);
    };
    QTimer killer;
    killer.setSingleShot(true);
    QObject::connect(&killer, &QTimer::timeout, &process, killChild);
    QObject::connect(&process, &QProcess::finished, &killer, &QTimer::stop);
    if (killAfterMs >= 0)
        killer.start(killAfterMs);
    QFileSystemWatcher watcher;
    if (killWhen) {
        watcher.addPath(watchFolder);
        QObject::connect(&watcher, &QFileSystemWatcher::directoryChanged, &process, [&] {
            if (process.state() == QProcess::Running && killWhen())
                killChild();
        });
    }
    if (!finished.wait(kProcessLimitMs)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    Run run;
    run.finished = process.exitStatus() == QProcess::NormalExit;
    run.exitCode = process.exitCode();
    run.output = QString::fromUtf8(process.readAll());
    return run;
}

void TestWriteFaults::initTestCase()
{
    QVERIFY(m_run.isValid());
    QVERIFY(QFile::setPermissions(m_run.path(), QFileDevice::Permissions(0x7755)));
    m_seed = QRandomGenerator::system()->generate();
    qInfo("kill points drawn with seed %u", m_seed);
    m_server.setHandler([](const RecordedRequest &) {
        Reply reply;
        reply.headers = {{"Content-Type", "application/octet-stream"}};
        reply.generatedBodySize = kBodySize;
        reply.chunkSize = 32 * 1024;
        reply.chunkDelayMs = 2;
        return reply;
    });
}

QProcessEnvironment TestWriteFaults::environment(const QString &workFolder) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), workFolder);
    env.insert(QStringLiteral("TMPDIR"), workFolder + QStringLiteral("/tmp"));
    // The test's own data and settings folders lie in the build folder,
    // which a child that gave up root may not reach.
    env.insert(QStringLiteral("QYV_DATA_DIR"), workFolder + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), workFolder + QStringLiteral("/config"));
    env.remove(QStringLiteral("OPENAI_API_KEY"));
    QDir().mkpath(workFolder + QStringLiteral("/tmp"));
    return env;
}

// Call this after the folder has been filled, since a read-only folder takes no new files. In the
// permission values each hex digit is one class (owner, user, group, other), so 0x7777 grants
// everything to everyone.
void TestWriteFaults::prepareFolder(QTemporaryDir &root, const QString &folder, Fault fault)
{
    // The child may run as another user: it must reach its folders.
    QFile::setPermissions(root.path(), QFileDevice::Permissions(0x7777));
    QFile::setPermissions(root.path() + QStringLiteral("/tmp"), QFileDevice::Permissions(0x7777));
    // Without write permission no entry can be created, renamed or removed in the folder, while
    // reading it stays possible. The snapshot taken afterwards depends on that.
    if (fault == Fault::ReadOnly)
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                          | QFileDevice::ExeOther | QFileDevice::ReadGroup | QFileDevice::ExeGroup);
}

// --- Image save ---------------------------------------------------------------

void TestWriteFaults::imageSaveFaults_data()
{
    QTest::addColumn<int>("fault");
    QTest::newRow("disk full") << int(Fault::DiskFull);
    QTest::newRow("read-only folder") << int(Fault::ReadOnly);
    QTest::newRow("folder is a file") << int(Fault::FolderIsFile);
}

void TestWriteFaults::imageSaveFaults()
{
    QFETCH(int, fault);
    QTemporaryDir root(workFolderTemplate());
    const QString downloads = root.filePath(QStringLiteral("Downloads"));
    QProcessEnvironment env = environment(root.path());
    env.insert(QStringLiteral("QYV_DOWNLOADS_DIR"), downloads);
    if (Fault(fault) == Fault::FolderIsFile)
        writeFile(downloads, "a file where the folder should be");
    else
        writeFile(downloads + QStringLiteral("/big.png"), "mine");
    prepareFolder(root, downloads, Fault(fault));
    const QMap<QString, QByteArray> before = snapshot(root.filePath(QStringLiteral("Downloads")));
    const QByteArray fileBefore = readAll(downloads);

    const Run run = runProcess(tool(QYV_CLI_PATH), {QStringLiteral("save"), m_server.url(QStringLiteral("/big.png")).toString()},
                               env, Fault(fault));
    verifyToldInWords(run);
    QVERIFY2(run.output.contains(QStringLiteral("下载失败")) || run.output.contains(QStringLiteral("无法")),
             qPrintable(run.output));
    if (Fault(fault) == Fault::FolderIsFile)
        QCOMPARE(readAll(downloads), fileBefore);
    else
        QCOMPARE(snapshot(downloads), before);
}

void TestWriteFaults::imageSaveKilled()
{
    QTemporaryDir root(workFolderTemplate());
    const QString downloads = root.filePath(QStringLiteral("Downloads"));
    QProcessEnvironment env = environment(root.path());
    env.insert(QStringLiteral("QYV_DOWNLOADS_DIR"), downloads);
    writeFile(downloads + QStringLiteral("/big.png"), "mine");
    const QByteArray full = generatedBodyBytes(0, kBodySize);
    const QStringList arguments{QStringLiteral("save"), m_server.url(QStringLiteral("/big.png")).toString()};

    QRandomGenerator random(m_seed);
    int leftoversAfterKills = 0;
    for (int round = 0; round < 8; ++round) {
        // One round kills the moment the temporary file appears; the others
        // at a random time from start to well past a whole save.
        const bool onTemporary = round == 0;
        const int killAfter = onTemporary ? -1 : int(random.bounded(1500));
        const Run run = runProcess(tool(QYV_CLI_PATH), arguments, env, Fault::None, killAfter, downloads,
                                   onTemporary ? std::function<bool()>([&] { return hasEntry(downloads, QStringLiteral("*.part")); })
                                               : std::function<bool()>());
        Q_UNUSED(run);
        const QMap<QString, QByteArray> files = snapshot(downloads);
        QCOMPARE(files.value(QStringLiteral("big.png")), QByteArray("mine"));
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            if (it.key() == QLatin1String("big.png"))
                continue;
            if (it.key().startsWith(u'.') && it.key().endsWith(QLatin1String(".part")))
                continue; // a temporary file, never under a final name
            QVERIFY2(it.value() == full, qPrintable(QStringLiteral("round %1 (kill at %2 ms): %3 is incomplete (%4 bytes)")
                                                        .arg(round).arg(killAfter).arg(it.key()).arg(it.value().size())));
        }
        if (onTemporary)
            QVERIFY(hasEntry(downloads, QStringLiteral(".*.part")));
    }
    leftoversAfterKills = int(QDir(downloads).entryList({QStringLiteral(".*.part")}, QDir::Files | QDir::Hidden).size());

    const QMap<QString, QByteArray> beforeLast = snapshot(downloads);
    const Run last = runProcess(tool(QYV_CLI_PATH), arguments, env, Fault::None);
    QVERIFY2(last.finished && last.exitCode == 0, qPrintable(last.output));
    const QMap<QString, QByteArray> after = snapshot(downloads);
    for (auto it = beforeLast.cbegin(); it != beforeLast.cend(); ++it) {
        if (!it.key().endsWith(QLatin1String(".part")))
            QCOMPARE(after.value(it.key()), it.value());
    }
    int completeAfter = 0;
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        completeAfter += it.value() == full ? 1 : 0;
    QCOMPARE(completeAfter, int(std::count(beforeLast.cbegin(), beforeLast.cend(), full)) + 1);
    const int leftoversAfterNextRun =
        int(QDir(downloads).entryList({QStringLiteral(".*.part")}, QDir::Files | QDir::Hidden).size());
    qInfo("temporary files of killed saves: %d after the kills, %d after the next save", leftoversAfterKills,
          leftoversAfterNextRun);
}

// --- Package download -------------------------------------------------------------

void TestWriteFaults::packageDownloadFaults_data()
{
    QTest::addColumn<int>("fault");
    QTest::newRow("disk full") << int(Fault::DiskFull);
    QTest::newRow("read-only folder") << int(Fault::ReadOnly);
    QTest::newRow("folder is a file") << int(Fault::FolderIsFile);
}

void TestWriteFaults::packageDownloadFaults()
{
    QFETCH(int, fault);
    QTemporaryDir root(workFolderTemplate());
    const QString downloads = root.filePath(QStringLiteral("Downloads"));
    const QProcessEnvironment env = environment(root.path());
    if (Fault(fault) == Fault::FolderIsFile)
        writeFile(downloads, "a file where the folder should be");
    else
        writeFile(downloads + QStringLiteral("/pkg.zip"), "mine");
    prepareFolder(root, downloads, Fault(fault));
    const QMap<QString, QByteArray> before = snapshot(downloads);
    const QByteArray fileBefore = readAll(downloads);

    const Run run = runProcess(tool(QYV_PACKAGE_CHILD_PATH), {m_server.url(QStringLiteral("/pkg.zip")).toString(), downloads},
                               env, Fault(fault));
    verifyToldInWords(run);
    if (Fault(fault) == Fault::FolderIsFile)
        QCOMPARE(readAll(downloads), fileBefore);
    else
        QCOMPARE(snapshot(downloads), before);
}

void TestWriteFaults::packageDownloadKilled()
{
    QTemporaryDir root(workFolderTemplate());
    const QString downloads = root.filePath(QStringLiteral("Downloads"));
    const QProcessEnvironment env = environment(root.path());
    writeFile(downloads + QStringLiteral("/pkg.zip"), "mine");
    const QByteArray full = generatedBodyBytes(0, kBodySize);
    const QStringList arguments{m_server.url(QStringLiteral("/pkg.zip")).toString(), downloads};

    QRandomGenerator random(m_seed ^ 0x5a5a5a5a);
    for (int round = 0; round < 8; ++round) {
        const bool onTemporary = round == 0;
        const int killAfter = onTemporary ? -1 : int(random.bounded(1500));
        runProcess(tool(QYV_PACKAGE_CHILD_PATH), arguments, env, Fault::None, killAfter, downloads,
                   onTemporary ? std::function<bool()>([&] { return hasEntry(downloads, QStringLiteral("*.part")); })
                               : std::function<bool()>());
        const QMap<QString, QByteArray> files = snapshot(downloads);
        QCOMPARE(files.value(QStringLiteral("pkg.zip")), QByteArray("mine"));
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            if (it.key() == QLatin1String("pkg.zip") || it.key().endsWith(QLatin1String(".part")))
                continue;
            QVERIFY2(it.value() == full, qPrintable(QStringLiteral("round %1 (kill at %2 ms): %3 is incomplete (%4 bytes)")
                                                        .arg(round).arg(killAfter).arg(it.key()).arg(it.value().size())));
        }
    }

    const QMap<QString, QByteArray> beforeLast = snapshot(downloads);
    const Run last = runProcess(tool(QYV_PACKAGE_CHILD_PATH), arguments, env, Fault::None);
    QVERIFY2(last.finished && last.exitCode == 0, qPrintable(last.output));
    const QMap<QString, QByteArray> after = snapshot(downloads);
    for (auto it = beforeLast.cbegin(); it != beforeLast.cend(); ++it) {
        if (!it.key().endsWith(QLatin1String(".part")))
            QCOMPARE(after.value(it.key()), it.value());
    }
    QVERIFY2(!hasEntry(downloads, QStringLiteral("*.part")), qPrintable(QStringList(after.keys()).join(u' ')));
}

// --- The updater's mirror ----------------------------------------------------------

namespace {

// Old and new are equally long and differ in every byte, so a file of the right size that was only
// partly overwritten matches neither. 4 MiB is also well above the disk-full limit.
const QByteArray kOldBig(4 * 1024 * 1024, 'o');
const QByteArray kNewBig(4 * 1024 * 1024, 'n');
const QByteArray kOldApp("#!/bin/sh\n# old\nexit 0\n");
const QByteArray kNewApp("#!/bin/sh\n# new\nexit 0\n");

// Each file has a role: app and data/big.bin exist in both versions, old.txt has to disappear, and
// .env belongs to the user and has to stay.
void makeInstalledApp(const QString &app)
{
    writeFile(app + QStringLiteral("/app"), kOldApp);
    QFile::setPermissions(app + QStringLiteral("/app"), QFileDevice::Permissions(0x7755));
    writeFile(app + QStringLiteral("/data/big.bin"), kOldBig);
    writeFile(app + QStringLiteral("/old.txt"), "old only");
    writeFile(app + QStringLiteral("/.env"), "OPENAI_API_KEY=mine");
}

bool makePackage(const QString &zip)
{
    // Everything lies under one top folder that must not show up in the application folder.
    // lib/new.txt is new, old.txt is absent, and the .env differs from the installed one, so
    // overwriting it would be noticed.
    return writeZip(zip, {{"Qyv_v2/", {}},
                          {"Qyv_v2/app", kNewApp, 0755},
                          {"Qyv_v2/data/big.bin", kNewBig},
                          {"Qyv_v2/lib/new.txt", "new only"},
                          {"Qyv_v2/.env", "OPENAI_API_KEY=from-package"}});
}

QStringList updaterArguments(const QString &app, const QString &zip)
{
    static const TestSupport::TestSigner signer;
    return {QStringLiteral("--app-dir=") + app, QStringLiteral("--zip-path=") + zip, QStringLiteral("--target-exe=app"),
            QStringLiteral("--source-pid=0"), QStringLiteral("--preserve=.env"),
            QStringLiteral("--signature=") + signer.signFile(zip), QStringLiteral("--public-key=") + signer.publicKey()};
}

// Each file of the application folder is whole: the old or the new one.
// What only the old version had goes only once all of the new is in place.
void verifyConsistent(const QString &app, const QString &context)
{
    // Meant for the moment right after a kill, before any recovery, when old and new files may
    // stand side by side.
    const QMap<QString, QByteArray> files = snapshot(app);
    QCOMPARE(files.value(QStringLiteral(".env")), QByteArray("OPENAI_API_KEY=mine"));
    // A missing file reads as empty content, which equals neither version, so this also catches a
    // moment in which the file is gone.
    const QByteArray big = files.value(QStringLiteral("data/big.bin"));
    QVERIFY2(big == kOldBig || big == kNewBig, qPrintable(context + QStringLiteral(": big.bin has %1 bytes").arg(big.size())));
    const QByteArray program = files.value(QStringLiteral("app"));
    QVERIFY2(program == kOldApp || program == kNewApp, qPrintable(context));
    // May still be absent at this point, but if it is there it must be complete.
    if (files.contains(QStringLiteral("lib/new.txt")))
        QCOMPARE(files.value(QStringLiteral("lib/new.txt")), QByteArray("new only"));
    if (!files.contains(QStringLiteral("old.txt")))
        QVERIFY2(big == kNewBig && program == kNewApp && files.contains(QStringLiteral("lib/new.txt")), qPrintable(context));
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QStringList known{QStringLiteral(".env"), QStringLiteral("app"), QStringLiteral("data/big.bin"),
                                QStringLiteral("old.txt"), QStringLiteral("lib/new.txt")};
        // The update's own staging folder, until the next run recovers it.
        QVERIFY2(known.contains(it.key()) || it.key().startsWith(QLatin1String(".qyv_update_")),
                 qPrintable(context + QStringLiteral(": unexpected ") + it.key()));
    }
}

} // namespace

void TestWriteFaults::updaterFaults_data()
{
    QTest::addColumn<int>("fault");
    QTest::newRow("disk full") << int(Fault::DiskFull);
    QTest::newRow("read-only application folder") << int(Fault::ReadOnly);
    QTest::newRow("application folder is a file") << int(Fault::FolderIsFile);
}

void TestWriteFaults::updaterFaults()
{
    QFETCH(int, fault);
    QTemporaryDir root(workFolderTemplate());
    const QString app = root.filePath(QStringLiteral("app"));
    const QString zip = root.filePath(QStringLiteral("package.zip"));
    QVERIFY(makePackage(zip));
    QFile::setPermissions(zip, QFileDevice::Permissions(0x6644));
    const QProcessEnvironment env = environment(root.path());
    if (Fault(fault) == Fault::FolderIsFile)
        writeFile(app, "a file where the folder should be");
    else
        makeInstalledApp(app);
    prepareFolder(root, app, Fault(fault));
    if (Fault(fault) == Fault::ReadOnly) {
        for (const QString &sub : {QStringLiteral("/data"), QString()})
            QFile::setPermissions(app + sub, QFileDevice::Permissions(0x5555));
    }
    const QMap<QString, QByteArray> before = snapshot(app);
    const QByteArray fileBefore = readAll(app);

    const Run run = runProcess(tool(QYV_UPDATER_PATH), updaterArguments(app, zip), env, Fault(fault));
    QVERIFY2(run.finished, qPrintable(run.output));
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.output.contains(QStringLiteral("自动更新失败")), qPrintable(run.output));
    QVERIFY2(!run.output.contains(QLatin1String("Sanitizer")), qPrintable(run.output));
    if (Fault(fault) == Fault::FolderIsFile)
        QCOMPARE(readAll(app), fileBefore);
    else
        QCOMPARE(snapshot(app), before);
    QVERIFY(QFile::exists(zip)); // kept for another try
    QCOMPARE(QDir(root.filePath(QStringLiteral("tmp"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
}

void TestWriteFaults::updaterKilled()
{
    QTemporaryDir root(workFolderTemplate());
    const QString zip = root.filePath(QStringLiteral("package.zip"));
    QVERIFY(makePackage(zip));
    const QProcessEnvironment env = environment(root.path());
    const QString temp = root.filePath(QStringLiteral("tmp"));
    const QStringList oldVersion{QStringLiteral(".env"), QStringLiteral("app"), QStringLiteral("data"),
                                 QStringLiteral("data/big.bin"), QStringLiteral("old.txt")};
    const QStringList newVersion{QStringLiteral(".env"), QStringLiteral("app"), QStringLiteral("data"),
                                 QStringLiteral("data/big.bin"), QStringLiteral("lib"), QStringLiteral("lib/new.txt")};

    // Kill times are drawn over the time a whole update takes here.
    QElapsedTimer clock;
    clock.start();
    {
        const QString scratch = root.filePath(QStringLiteral("timed"));
        makeInstalledApp(scratch);
        const Run whole = runProcess(tool(QYV_UPDATER_PATH), updaterArguments(scratch, zip), env, Fault::None);
        QVERIFY2(whole.finished && whole.exitCode == 0, qPrintable(whole.output));
    }
    const int wholeMs = int(std::max<qint64>(clock.elapsed(), 20));
    qInfo("a whole update takes %d ms", wholeMs);

    QRandomGenerator random(m_seed ^ 0xa5a5a5a5);
    for (int round = 0; round < 12; ++round) {
        const QString app = root.filePath(QStringLiteral("app%1").arg(round));
        makeInstalledApp(app);
        // Some rounds kill at the n-th change seen in the application folder
        // (its staging folder appearing, then the renames of the swap), the
        // others at a random time from start to a little past a whole update.
        const int onChange = round < 4 ? round + 1 : 0;
        const int killAfter = onChange ? -1 : int(random.bounded(wholeMs + wholeMs / 5));
        int changesSeen = 0;
        runProcess(tool(QYV_UPDATER_PATH), updaterArguments(app, zip), env, Fault::None, killAfter, app,
                   onChange ? std::function<bool()>([&] { return ++changesSeen >= onChange; }) : std::function<bool()>());
        const QString context = QStringLiteral("round %1 (kill %2)")
                                    .arg(round)
                                    .arg(onChange ? QStringLiteral("at change %1").arg(onChange)
                                                  : QStringLiteral("after %1 ms").arg(killAfter));
        verifyConsistent(app, context);
        if (QTest::currentTestFailed())
            return;
        const QStringList staging = QDir(app).entryList({QStringLiteral(".qyv_update_*")}, QDir::Dirs | QDir::Hidden);
        const bool leftStaging = !staging.isEmpty();
        const bool swapBegun = leftStaging && QFileInfo::exists(app + u'/' + staging.first() + QStringLiteral("/plan"));
        const bool wasNew = QFileInfo::exists(app + QStringLiteral("/lib/new.txt"));

        // The recovery the next run begins with: exactly the old version or
        // the new one, and nothing of the update's own left behind.
        try {
            Updater::recoverInterruptedMirror(app.toStdString());
        } catch (const Updater::Failure &e) {
            QFAIL(qPrintable(context + QStringLiteral(": ") + QString::fromUtf8(e.what())));
        }
        const QStringList entries = entryNames(app);
        QVERIFY2(entries == oldVersion || entries == newVersion, qPrintable(context + QStringLiteral(": ") + entries.join(u' ')));
        const QMap<QString, QByteArray> files = snapshot(app);
        const bool isNew = entries == newVersion;
        QCOMPARE(files.value(QStringLiteral("app")), isNew ? kNewApp : kOldApp);
        QVERIFY2(files.value(QStringLiteral("data/big.bin")) == (isNew ? kNewBig : kOldBig), qPrintable(context));
        QCOMPARE(files.value(QStringLiteral(".env")), QByteArray("OPENAI_API_KEY=mine"));
        qInfo("%s: %s, then %s after the recovery", qPrintable(context),
              !leftStaging ? (wasNew ? "updated" : "untouched")
                           : (swapBegun ? "killed in the swap" : wasNew ? "killed while clearing up" : "killed while staging"),
              isNew ? "the new version" : "the old version");
        TestSupport::RunFolder::removeTree(app);
    }

    // A killed run followed by a whole one: the new version, whole.
    const QString app = root.filePath(QStringLiteral("app"));
    makeInstalledApp(app);
    int changesSeen = 0;
    runProcess(tool(QYV_UPDATER_PATH), updaterArguments(app, zip), env, Fault::None, -1, app,
               [&] { return ++changesSeen >= 2; });
    const Run last = runProcess(tool(QYV_UPDATER_PATH), updaterArguments(app, zip), env, Fault::None);
    QVERIFY2(last.finished && last.exitCode == 0, qPrintable(last.output));
    QCOMPARE(entryNames(app), newVersion);
    const QMap<QString, QByteArray> files = snapshot(app);
    QCOMPARE(files.value(QStringLiteral(".env")), QByteArray("OPENAI_API_KEY=mine"));
    QVERIFY(files.value(QStringLiteral("data/big.bin")) == kNewBig);
    QCOMPARE(files.value(QStringLiteral("app")), kNewApp);
    // The work folders of the killed updaters are gone too.
    QCOMPARE(QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

// Provides a QCoreApplication, whose event loop the server and the process handling need, without
// requiring a display.
QTEST_GUILESS_MAIN(TestWriteFaults)
#include "tst_write_faults.moc"
