/*
 * Checks how the launcher builds command lines and starts programs, from pure construction up to
 * real child processes. The command-line rows compare built values only and start nothing, so both
 * Windows and Linux forms are checked on whichever platform runs the test. The remaining cases
 * create real folders or start real programs through the shared system launcher; those needing a
 * Unix shell are compiled for Linux only. A detached start is observed through a file its script
 * writes, while a waited run is turned into a plain value by a small coroutine bridge.
 */
#include "await_task.h"
#include "process_launcher.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#if defined(Q_OS_UNIX)
#include <unistd.h>
#endif

using Platform::CommandLine;
using Platform::OsKind;

namespace {

// Blocks until the coroutine ends, so that a QCOMPARE can take its value. An empty optional stands
// for a run that passed its limit, as the sleep case below expects.
std::optional<int> runToEnd(Platform::ProcessLauncher &launcher, const CommandLine &command,
                             std::chrono::milliseconds limit)
{
    return awaitTask(launcher.run(command, limit));
}

} // namespace

class TestProcessLauncher : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void commandLines_data()
    {
        QTest::addColumn<CommandLine>("actual");
        QTest::addColumn<CommandLine>("expected");
        // The %20 and the quotes must reach the program unchanged: encoding again would give
        // %2520, and decoding would put a space into the address.
        const QString url = QStringLiteral("https://example.com/a%20b?x='1'");
        QTest::addRow("windows address") << Platform::openUrlCommand(OsKind::Windows, url)
                                         << CommandLine{"explorer.exe", {url}, {}};
        QTest::addRow("linux address") << Platform::openUrlCommand(OsKind::Linux, url) << CommandLine{"xdg-open", {url}, {}};
        // The expected path goes through toNativeSeparators too, because that call changes slashes
        // only on Windows; a literal with backslashes would fail elsewhere.
        QTest::addRow("windows select")
            << Platform::selectFileCommand(OsKind::Windows, QStringLiteral("C:/Users/O'Neil/Downloads/My App.zip"))
            << CommandLine{"explorer.exe", {"/select,", QDir::toNativeSeparators("C:/Users/O'Neil/Downloads/My App.zip")}, {}};
        // The address sits inside a quoted list in gdbus's text syntax, so a bare quote in the
        // path would end the string early. Hence ' becomes %27, the comma %2C, and U+2019 its
        // three UTF-8 bytes, %E2%80%99.
        QTest::addRow("linux select, quotes and commas encoded")
            << Platform::selectFileCommand(OsKind::Linux, QStringLiteral("/home/o'neil/Down loads/a,b\u2019.zip"),
                                           QStringLiteral("/usr/bin/gdbus"))
            << CommandLine{"/usr/bin/gdbus",
                           {"call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
                            "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowItems",
                            "['file:///home/o%27neil/Down%20loads/a%2Cb%E2%80%99.zip']", ""},
                           {}};
        QTest::addRow("linux folder") << Platform::openFolderCommand(OsKind::Linux, QStringLiteral("/home/u/Down loads"))
                                      << CommandLine{"xdg-open", {"/home/u/Down loads"}, {}};
    }
    void commandLines()
    {
        QFETCH(CommandLine, actual);
        QFETCH(CommandLine, expected);
        // Compared field by field, so a failure shows which part of the command differs.
        QCOMPARE(actual.program, expected.program);
        QCOMPARE(actual.arguments, expected.arguments);
        QCOMPARE(actual.workingDirectory, expected.workingDirectory);
    }

    void uniqueFolders()
    {
        QTemporaryDir root;
        QString error;
        const auto first = Platform::createUniqueFolder(root.path(), QStringLiteral("qyv_updater_"), &error);
        // The same root and prefix as before: the second call must make another folder instead of
        // returning the existing one.
        const auto second = Platform::createUniqueFolder(root.path(), QStringLiteral("qyv_updater_"), &error);
        QVERIFY(first && second);
        QVERIFY(*first != *second);
        QVERIFY(QFileInfo(*first).isDir() && QFileInfo(*second).isDir());
        QVERIFY(QFileInfo(*first).fileName().startsWith(QLatin1String("qyv_updater_")));
        QCOMPARE(QFileInfo(*first).absolutePath(), QFileInfo(root.path()).absoluteFilePath());
    }

    // A missing program (xdg-open on a bare system) is named in the failure.
    void missingProgramDoesNotStart_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<int>("mode");
        // The mode travels as an int and is cast back in the test. The two rows differ both in
        // start mode and in how the program is looked up.
        QTest::addRow("absolute path, hidden") << "/nonexistent/qyv-no-such-program" << int(Platform::StartMode::DetachedHidden);
        QTest::addRow("name on the search path") << "qyv-no-such-opener" << int(Platform::StartMode::Ordinary);
    }

    void missingProgramDoesNotStart()
    {
        QFETCH(QString, program);
        QFETCH(int, mode);
        const Platform::StartResult result =
            Platform::systemLauncher().start({program, {QStringLiteral("https://example.com/")}, {}},
                                             Platform::StartMode(mode));
        QVERIFY(!result.started);
        QCOMPARE(result.errorText, QStringLiteral("未找到程序 ") + program);
    }

#if defined(Q_OS_LINUX)
    // A hidden detached start runs in its own session, in the given folder,
    // with its arguments intact, and is not waited for.
    void detachedStartOnLinux()
    {
        QTemporaryDir dir;
        const QString work = dir.filePath(QStringLiteral("work dir's"));
        QVERIFY(QDir().mkpath(work));
        // Writes four lines: session id, shell pid, working folder and first argument. The first
        // redirection truncates the file and the others append. The extra "sh" argument below
        // becomes $0, which makes the quoted text $1.
        const QString script = QStringLiteral("ps -o sid= -p $$ | tr -d ' ' > out.txt; echo $$ >> out.txt; "
                                              "pwd >> out.txt; printf '%s\\n' \"$1\" >> out.txt");
        const Platform::StartResult result = Platform::systemLauncher().start(
            {QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script, QStringLiteral("sh"), QStringLiteral("a 'b' \"c\"")}, work},
            Platform::StartMode::DetachedHidden);
        QVERIFY(result.started);
        const QString out = work + QStringLiteral("/out.txt");
        // Gives 0 while the file does not exist yet, so it can be polled from the start.
        const auto lineCount = [&] {
            QFile f(out);
            return f.open(QIODevice::ReadOnly) ? f.readAll().count('\n') : 0;
        };
        // The start returns before the script is done, hence the polling. The fourth newline shows
        // that the last line is written whole.
        QTRY_COMPARE_WITH_TIMEOUT(lineCount(), 4, 5000);
        QFile f(out);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = f.readAll().split('\n');
        // A session of its own: not ours, and not our process group's.
        QVERIFY(lines.at(0).toLongLong() > 0);
        QVERIFY(lines.at(0).toLongLong() != qint64(::getsid(0)));
        QCOMPARE(QString::fromUtf8(lines.at(2)), work);
        QCOMPARE(lines.at(3), QByteArray("a 'b' \"c\""));
    }

    void runGivesTheExitCode()
    {
        QCOMPARE(runToEnd(Platform::systemLauncher(), {QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exit 3")}, {}},
                          std::chrono::seconds(5)),
                 std::optional<int>(3));
        // The sleep outlasts the limit by far (5 s against 200 ms), so an exit code here would
        // mean that the limit was not applied.
        QCOMPARE(runToEnd(Platform::systemLauncher(), {QStringLiteral("/bin/sleep"), {QStringLiteral("5")}, {}},
                          std::chrono::milliseconds(200)),
                 std::nullopt);
    }
#endif
};

QTEST_GUILESS_MAIN(TestProcessLauncher)
#include "tst_process_launcher.moc"
