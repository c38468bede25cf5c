/*
 * Checks how an update goes from a manifest entry to a started installer, an opened browser or a
 * saved package, without starting a process: a recording launcher keeps the command lines. A test
 * takes its options from settings(), changes them where needed, and passes them to install(),
 * which drives the service to its end. Packages come over HTTP from a loopback server inside the
 * test. install() leaves the progress reports, captured error lines and recorded starts in
 * members, and the test compares these with exact expected values. init() must run before each
 * row, since those members and the folders are shared.
 */
#include "installer_commands.h"
#include "loopback_server.h"
#include "package_signature.h"
#include "signing_fixture.h"
#include "test_helpers.h"
#include "update_service.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using Platform::CommandLine;
using Platform::OsKind;
using Platform::StartMode;
using TestSupport::LoopbackServer;
using TestSupport::RecordedRequest;
using TestSupport::Reply;
using TestSupport::TestSigner;

namespace {

// This path lies under the systemRoot that settings() passes, so the two change together.
// installerNotStarted also uses it to pick out the start to refuse.
const QString kPowerShell = QStringLiteral("C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");

// The body need not be a real archive: nothing is unpacked here, so short texts such as "PK
// package" will do. Status and headers keep the defaults of Reply.
Reply zipReply(const QByteArray &bytes)
{
    Reply reply;
    reply.body = bytes;
    return reply;
}

// Gives the lower-case hex form that install() puts in the sha256 field, 64 characters for input
// of any length.
QString sha(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace

// Qt Test runs all the tests on one object, so whatever a test leaves in a member is there for the
// next until init() resets it. The platform is a setting rather than an #ifdef, which lets one
// host go through both the Windows and the Linux route.
class TestHandoff : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_root;
    QString m_appDir;
    QString m_downloads;
    QString m_temp;
    // The service gets a pointer to this object. Set refusals and exit codes before install(), and
    // read the records after it.
    RecordingLauncher m_launcher;
    // Filled by the progress callback in order of arrival, so last() is the state in which the
    // user's dialog ends.
    QList<UpdateDownloadProgress> m_reports;
    // The error lines of the latest install() call; each call replaces them.
    QStringList m_lines;
    // The key the settings trust, and two more.
    const TestSigner m_signer;
    // A second key that the rotating lists of signatureChecks trust beside m_signer.
    const TestSigner m_rotated;
    // Signs correctly but is in no trusted list, so its signatures must be refused for the key
    // alone.
    const TestSigner m_stranger;

    // Returns a fresh value each time, so a test can change a field, as signatureChecks does with
    // the trusted keys, without touching other tests.
    UpdateSettings settings(OsKind os)
    {
        UpdateSettings s;
        s.os = os;
        s.launcher = &m_launcher;
        s.downloadsFolder = m_downloads;
        s.tempFolder = m_temp;
        s.applicationFilePath = QDir(m_appDir).filePath(os == OsKind::Windows ? QStringLiteral("Qyv_Tamblor.exe")
                                                                               : QStringLiteral("Qyv_Tamblor"));
        // No such process is needed, as nothing waits for it here. The number comes back in the
        // expected commands as --source-pid=4242 or -SourcePid 4242.
        s.processId = 4242;
        s.systemRoot = QStringLiteral("C:\\Windows");
        // Short limits keep the stalled-server row quick: three attempts of 400 ms come to about
        // 1.2 s, apart from any pause between them.
        s.headTimeLimit = std::chrono::milliseconds(400);
        s.silenceTimeLimit = std::chrono::milliseconds(400);
        s.trustedPublicKeys = {m_signer.publicKey()};
        return s;
    }

    // An empty digest or signature stands for a manifest without that field. The address goes in
    // as given, neither trimmed nor parsed, so the service's own checks see it. The call returns
    // only when the task has its result.
    UpdateInstallResult install(const UpdateSettings &s, const QString &url, const QString &digest = {},
                                const QString &signature = {})
    {
        VersionInfo info;
        info.version = QStringLiteral("1.3.0");
        info.downloadUrl = url;
        info.sha256 = digest;
        info.signature = signature;
        UpdateService service(s);
        // The capture has to start before the task does, or early error lines would be missing
        // from m_lines.
        StreamCapture err;
        // Reports are appended, not replaced: a second install() within one test would add to
        // those of the first.
        const UpdateInstallResult result = awaitTask(service.downloadAndInstallUpdate(
            info, [this](const UpdateDownloadProgress &p) { m_reports.append(p); }));
        m_lines = err.lines();
        return result;
    }

    // Only the presence of this file matters, as the recording launcher never runs it. It decides
    // the route: with it a copy of the updater is started, without it Windows gets a PowerShell
    // script and Linux has no automatic install.
    void putUpdater(OsKind os)
    {
        QFile updater(QDir(m_appDir).filePath(InstallerCommands::updaterFileName(os)));
        QVERIFY(updater.open(QIODevice::WriteOnly));
        updater.write("updater");
    }

    // The full names of the service's temporary folders are not known in advance, so they are
    // found by prefix. The result holds bare names; callers join them to the root again.
    static QStringList tempFolders(const QString &root, const QString &prefix)
    {
        return QDir(root).entryList({prefix + u'*'}, QDir::Dirs | QDir::NoDotAndDotDot);
    }

private Q_SLOTS:
    void init()
    {
        // Assigning a new folder destroys the previous one, which deletes what the last row left
        // on disk.
        m_root = std::make_unique<QTemporaryDir>();
        // A folder name with a space and an apostrophe, as users have them.
        m_appDir = m_root->filePath(QStringLiteral("Qyv Tamblor's App"));
        m_downloads = m_root->filePath(QStringLiteral("Downloads"));
        m_temp = m_root->filePath(QStringLiteral("Temp"));
        QVERIFY(QDir().mkpath(m_appDir) && QDir().mkpath(m_downloads) && QDir().mkpath(m_temp));
        // Replacing the whole launcher clears its records, exit code and refusal function. The
        // last matters because installerNotStarted stores a lambda that refers to its own local
        // variables, which are gone once that test returns.
        m_launcher = RecordingLauncher();
        m_reports.clear();
        m_lines.clear();
    }

    // Each row must be turned down before anything is downloaded or opened. White space alone
    // counts as no address and gets the same message as an empty one.
    void addressChecks_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("message");
        QTest::addRow("empty") << "" << QStringLiteral("未配置更新下载地址。");
        QTest::addRow("white space") << " \t\n " << QStringLiteral("未配置更新下载地址。");
        QTest::addRow("file scheme") << "file:///C:/Windows/System32/calc.exe"
                                     << QStringLiteral("更新地址格式无效: file:///C:/Windows/System32/calc.exe");
        QTest::addRow("ftp") << " ftp://host/a.zip " << QStringLiteral("更新地址格式无效: ftp://host/a.zip");
        // Web addresses are opened by passing them to explorer.exe as an argument. Text that
        // explorer would read as a switch has to be stopped before that.
        QTest::addRow("switch for explorer") << "/root,C:\\" << QStringLiteral("更新地址格式无效: /root,C:\\");
        // A permitted scheme is not enough; the host must be there too.
        QTest::addRow("no host") << "https:///a.zip" << QStringLiteral("更新地址格式无效: https:///a.zip");
    }
    void addressChecks()
    {
        QFETCH(QString, url);
        QFETCH(QString, message);
        const UpdateInstallResult result = install(settings(OsKind::Windows), url);
        QCOMPARE(result, (UpdateInstallResult{UpdateInstallOutcome::Failed, message}));
        // No start and no report together show that the refusal came before both the browser step
        // and the download.
        QVERIFY(m_launcher.starts.isEmpty());
        QVERIFY(m_reports.isEmpty());
    }

    void webPage_data()
    {
        QTest::addColumn<int>("os");
        QTest::addColumn<bool>("browserStarts");
        QTest::addRow("windows") << int(OsKind::Windows) << true;
        QTest::addRow("linux") << int(OsKind::Linux) << true;
        QTest::addRow("browser fails") << int(OsKind::Windows) << false;
    }
    void webPage()
    {
        QFETCH(int, os);
        QFETCH(bool, browserStarts);
        // A refused start is still recorded, so the checks on starts below hold for this row as
        // well.
        if (!browserStarts)
            m_launcher.refuses = [](const CommandLine &) { return true; };
        // The path ends in neither .zip nor .exe, so the address is treated as a page to open. The
        // query must reach the browser unchanged, while the two spaces put in front below must
        // not.
        const QString url = QStringLiteral("https://example.com/releases/latest?from=app");
        const UpdateInstallResult result = install(settings(OsKind(os)), QStringLiteral("  ") + url);
        QCOMPARE(m_launcher.starts.size(), 1);
        const CommandLine expected = OsKind(os) == OsKind::Windows
                                         ? CommandLine{QStringLiteral("explorer.exe"), {url}, {}}
                                         : CommandLine{QStringLiteral("xdg-open"), {url}, {}};
        QCOMPARE(m_launcher.starts.first().command, expected);
        QCOMPARE(m_launcher.starts.first().mode, StartMode::Ordinary);
        QVERIFY(m_reports.isEmpty());
        if (browserStarts) {
            QCOMPARE(result, (UpdateInstallResult{UpdateInstallOutcome::DownloadPageOpened, QStringLiteral("已为你打开更新下载页，请按页面提示获取最新版本。")}));
        } else {
            QCOMPARE(result, (UpdateInstallResult{UpdateInstallOutcome::Failed, QStringLiteral("无法识别更新包类型，请手动打开下载链接。")}));
            QCOMPARE(m_lines.size(), 1);
            QVERIFY(m_lines.first().startsWith(QStringLiteral("打开更新链接失败: ")));
        }
    }

    // Code from a plain-http address runs only when the manifest names its
    // digest; otherwise the address goes to the browser.
    void plainHttpPackageWithoutDigestGoesToBrowser()
    {
        // The server would answer if asked; it is here so that a request count of 0 proves that
        // nothing was fetched.
        LoopbackServer server;
        server.setHandler([](const RecordedRequest &) { return zipReply("PK"); });
        const QString url = server.url(QStringLiteral("/App.zip")).toString();
        // Neither digest nor signature is given. A signature alone is enough for a download over
        // plain http, as the row "valid, no digest over plain http" in signatureChecks shows.
        const UpdateInstallResult result = install(settings(OsKind::Windows), url);
        QCOMPARE(result.message, QStringLiteral("已为你打开更新下载页，请按页面提示获取最新版本。"));
        QCOMPARE(server.requestCount(), 0);
        QCOMPARE(m_launcher.starts.first().command, (CommandLine{QStringLiteral("explorer.exe"), {url}, {}}));
    }

    // The updater is copied to a temporary folder and the copy is started, so the one in the
    // application folder is not in use while that folder is replaced. PowerShell's Start-Process
    // does the starting, hence the two layers of quoting checked here.
    void zipWithUpdaterOnWindows()
    {
        putUpdater(OsKind::Windows);
        const QByteArray bytes("PK\x03\x04 package");
        LoopbackServer server;
        server.setHandler([&](const RecordedRequest &) { return zipReply(bytes); });
        const UpdateInstallResult result =
            install(settings(OsKind::Windows), server.url(QStringLiteral("/d/Qyv%27s.zip")).toString(), sha(bytes),
                    m_signer.sign(bytes));
        QCOMPARE(result, (UpdateInstallResult{UpdateInstallOutcome::InstallerStarted, QStringLiteral("更新包已下载完成，应用将自动关闭并安装新版本。")}));

        // The file name is the last part of the address, percent-decoded: /d/Qyv%27s.zip is saved
        // as Qyv's.zip. On a Unix host toNativeSeparators changes nothing, so the expected paths
        // keep forward slashes there even in the Windows tests.
        const QString zip = QDir::toNativeSeparators(QDir(m_downloads).filePath(QStringLiteral("Qyv's.zip")));
        const QStringList copies = tempFolders(m_temp, QStringLiteral("qyv_updater_"));
        QCOMPARE(copies.size(), 1);
        const QString copy = QDir::toNativeSeparators(QDir(m_temp).filePath(copies.first() + QStringLiteral("/qyv_updater.exe")));
        QVERIFY(QFile::exists(copy));
        const QString appDir = QDir::toNativeSeparators(m_appDir);
        // Inside a single-quoted PowerShell string an apostrophe is written twice: Qyv Tamblor's
        // App becomes Qyv Tamblor''s App. The path of the copy is used as it is below, so the
        // temporary path must hold no apostrophe.
        const QString quotedAppDir = QString(appDir).replace(u'\'', QStringLiteral("''"));
        const QString quotedZip = QString(zip).replace(u'\'', QStringLiteral("''"));
        // The folder name has a space: its element is in double quotes for
        // the Windows command line, inside the PowerShell literal.
        QVERIFY(appDir.contains(u' ') && !zip.contains(u' '));
        // Start-Process joins the list elements with plain spaces, so without the inner double
        // quotes the application folder would reach the updater as two arguments. The zip path has
        // no space and goes without them. The signature is computed again here, so this comparison
        // needs a signer that gives the same signature for the same bytes.
        const QString command = QStringLiteral("Start-Process -FilePath '") + copy + QStringLiteral("' -ArgumentList @('\"--app-dir=")
                                + quotedAppDir + QStringLiteral("\"', '--zip-path=") + quotedZip
                                + QStringLiteral("', '--target-exe=Qyv_Tamblor.exe', '--source-pid=4242', '--preserve=.env', '--signature=")
                                + m_signer.sign(bytes) + QStringLiteral("', '--public-key=") + m_signer.publicKey()
                                + QStringLiteral("') -WindowStyle Hidden");
        QCOMPARE(m_launcher.starts.size(), 1);
        QCOMPARE(m_launcher.starts.first().mode, StartMode::DetachedHidden);
        QCOMPARE(m_launcher.starts.first().command,
                 (CommandLine{kPowerShell,
                              {"-NoProfile", "-ExecutionPolicy", "Bypass", "-WindowStyle", "Hidden", "-Command", command},
                              {}}));

        // Received and total size are both the 12 bytes of the body, and the download worked on
        // attempt 1 of 3.
        QCOMPARE(m_reports.last(), (UpdateDownloadProgress{UpdateDownloadPhase::PreparingInstall,
                                                           QStringLiteral("下载完成，正在准备自动安装..."),
                                                           bytes.size(), bytes.size(), 1, 3}));
    }

    // No updater is put in the application folder, so the service has to write its own script and
    // start that instead.
    void zipWithoutUpdaterOnWindowsWritesTheScript()
    {
        const QByteArray bytes("PK\x03\x04 package");
        LoopbackServer server;
        server.setHandler([&](const RecordedRequest &) { return zipReply(bytes); });
        const UpdateInstallResult result = install(settings(OsKind::Windows), server.url(QStringLiteral("/App.zip")).toString(),
                                                   sha(bytes), m_signer.sign(bytes));
        QVERIFY(result.shouldExit());
        const QStringList folders = tempFolders(m_temp, QStringLiteral("qyv_update_script_"));
        QCOMPARE(folders.size(), 1);
        const QString script = QDir(m_temp).filePath(folders.first() + QStringLiteral("/apply_update.ps1"));
        QFile file(script);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        // The text must begin with a UTF-8 byte order mark. Windows PowerShell otherwise reads a
        // script in the system's ANSI code page, and the Chinese messages would be garbled.
        QVERIFY(text.startsWith("\xEF\xBB\xBF" "param("));
        // The script is not run here, so only its key parts are looked for: the Robocopy switches,
        // the wait for the app with its limit, and the messages a user may see.
        for (const char *piece : {"/MIR", "/R:2", "/W:1", "/XF", "Qyv_Tamblor_Update_", "Wait-Process", "-Timeout 120",
                                  "覆盖安装目录失败，Robocopy 退出码: ", "未找到更新后的启动文件: ", "Qyv_Tamblor 自动更新失败",
                                  "自动更新失败：", "更新包保留在：", "更新包含有不安全的路径: ", "更新包中缺少启动文件: "})
            QVERIFY2(text.contains(piece), piece);

        const QString zip = QDir::toNativeSeparators(QDir(m_downloads).filePath(QStringLiteral("App.zip")));
        QCOMPARE(m_launcher.starts.size(), 1);
        QCOMPARE(m_launcher.starts.first().mode, StartMode::DetachedHidden);
        // With -File each parameter and its value are separate arguments. The path with the space
        // and the apostrophe therefore needs no PowerShell quoting, unlike the -Command text in
        // zipWithUpdaterOnWindows.
        QCOMPARE(m_launcher.starts.first().command,
                 (CommandLine{kPowerShell,
                              {"-NoProfile", "-ExecutionPolicy", "Bypass", "-WindowStyle", "Hidden", "-File",
                               QDir::toNativeSeparators(script), "-AppDir", QDir::toNativeSeparators(m_appDir), "-ZipPath",
                               zip, "-TargetExe", "Qyv_Tamblor.exe", "-SourcePid", "4242", "-Preserve", ".env"},
                              {}}));
    }

    // On Linux the copy is started directly with a list of arguments. No shell comes between, so
    // the folder name stands unquoted.
    void zipWithUpdaterOnLinux()
    {
        putUpdater(OsKind::Linux);
        const QByteArray bytes("PK package");
        LoopbackServer server;
        server.setHandler([&](const RecordedRequest &) { return zipReply(bytes); });
        const UpdateInstallResult result = install(settings(OsKind::Linux), server.url(QStringLiteral("/App.zip")).toString(),
                                                   sha(bytes), m_signer.sign(bytes));
        QVERIFY(result.shouldExit());
        const QStringList copies = tempFolders(m_temp, QStringLiteral("qyv_updater_"));
        QCOMPARE(copies.size(), 1);
        const QString copy = QDir(m_temp).filePath(copies.first() + QStringLiteral("/qyv_updater"));
#ifdef Q_OS_WIN
        QVERIFY(QFileInfo(copy).isFile()); // (no executable bit to see)
#else
        // putUpdater() writes a file without the executable bit, so this holds only if the service
        // sets it on the copy.
        QVERIFY(QFileInfo(copy).isExecutable());
#endif
        QCOMPARE(m_launcher.starts.size(), 1);
        // The installer has to outlive the app, since it waits for the app to end before it
        // replaces the files.
        QCOMPARE(m_launcher.starts.first().mode, StartMode::DetachedHidden);
        QCOMPARE(m_launcher.starts.first().command,
                 (CommandLine{copy,
                              {QStringLiteral("--app-dir=") + QDir::toNativeSeparators(m_appDir),
                               QStringLiteral("--zip-path=")
                                   + QDir::toNativeSeparators(QDir(m_downloads).filePath(QStringLiteral("App.zip"))),
                               "--target-exe=Qyv_Tamblor", "--source-pid=4242", "--preserve=.env",
                               QStringLiteral("--signature=") + m_signer.sign(bytes),
                               QStringLiteral("--public-key=") + m_signer.publicKey()},
                              {}}));
    }

    // Linux fails for want of an updater, Windows because PowerShell is refused. In both cases the
    // package stays saved, and the second column tells whether the user can also be shown where it
    // is.
    void installerNotStarted_data()
    {
        QTest::addColumn<int>("os");
        QTest::addColumn<bool>("fileManagerShows");
        QTest::addRow("linux without updater, shown") << int(OsKind::Linux) << true;
        QTest::addRow("linux without updater, folder opener fails") << int(OsKind::Linux) << false;
        QTest::addRow("windows, PowerShell refused, explorer shows") << int(OsKind::Windows) << true;
        QTest::addRow("windows, nothing starts") << int(OsKind::Windows) << false;
    }
    void installerNotStarted()
    {
        QFETCH(int, os);
        QFETCH(bool, fileManagerShows);
        const bool windows = OsKind(os) == OsKind::Windows;
        if (windows)
            putUpdater(OsKind::Windows);
        // PowerShell is refused in each row. The programs that open a folder are refused only
        // where the row says that nothing can show it.
        m_launcher.refuses = [&](const CommandLine &c) {
            return c.program == kPowerShell || (!fileManagerShows && (c.program == u"explorer.exe" || c.program == u"xdg-open"));
        };
        if (!fileManagerShows)
            m_launcher.runExitCode = 1; // no FileManager1 service
        const QByteArray bytes("PK package");
        LoopbackServer server;
        server.setHandler([&](const RecordedRequest &) { return zipReply(bytes); });
        const UpdateInstallResult result = install(settings(OsKind(os)), server.url(QStringLiteral("/App.zip")).toString(),
                                                   sha(bytes), m_signer.sign(bytes));
        const QString path = QDir::toNativeSeparators(QDir(m_downloads).filePath(QStringLiteral("App.zip")));
        // The rows differ only in the middle of the message: it may claim that the folder was
        // opened only if that worked.
        QCOMPARE(result, (UpdateInstallResult{UpdateInstallOutcome::PackageSaved, QStringLiteral("更新包已下载到：") + path
                                                  + (fileManagerShows ? QStringLiteral("，并已为你打开所在目录。") : QStringLiteral("。"))
                                                  + QStringLiteral("\n\n自动安装未能启动，请先关闭当前版本，再手动解压覆盖。")}));
        QVERIFY(std::any_of(m_lines.begin(), m_lines.end(), [](const QString &l) { return l.startsWith(QStringLiteral("自动安装启动失败: ")); }));
        // This line must be present exactly when showing the folder failed, and absent otherwise.
        QCOMPARE(std::any_of(m_lines.begin(), m_lines.end(), [](const QString &l) { return l.startsWith(QStringLiteral("打开下载目录失败: ")); }),
                 !fileManagerShows);
        if (windows) {
            // The last start is checked, since the refused PowerShell start was recorded before
            // it.
            QCOMPARE(m_launcher.starts.last().command,
                     (CommandLine{QStringLiteral("explorer.exe"), {QStringLiteral("/select,"), path}, {}}));
        } else {
            // Linux first runs a command that selects the file and looks at its exit code. The
            // folder opener is only the second try.
            QCOMPARE(m_launcher.runs.size(), 1);
            QCOMPARE(m_launcher.runs.first(), Platform::selectFileCommand(OsKind::Linux, path, m_launcher.gdbus));
            // xdg-open gets the folder, not the package, because given the zip it would open the
            // archive itself.
            if (!fileManagerShows)
                QCOMPARE(m_launcher.starts.last().command, (CommandLine{QStringLiteral("xdg-open"), {m_downloads}, {}}));
        }
    }

    // A signed executable is downloaded and shown but not started: the single recorded start is
    // explorer selecting the file, and the message asks the user to run it.
    void executablePackage()
    {
        const QByteArray bytes("MZ setup");
        LoopbackServer server;
        server.setHandler([&](const RecordedRequest &) { return zipReply(bytes); });
        const UpdateInstallResult result = install(settings(OsKind::Windows), server.url(QStringLiteral("/Setup.exe")).toString(),
                                                   sha(bytes), m_signer.sign(bytes));
        const QString path = QDir::toNativeSeparators(QDir(m_downloads).filePath(QStringLiteral("Setup.exe")));
        QCOMPARE(result, (UpdateInstallResult{UpdateInstallOutcome::PackageSaved, QStringLiteral("更新包已下载到：") + path
                                                  + QStringLiteral("，并已为你打开所在目录。\n\n请关闭旧版本后运行新文件。")}));
        QCOMPARE(m_launcher.starts.size(), 1);
        QCOMPARE(m_launcher.starts.first().command,
                 (CommandLine{QStringLiteral("explorer.exe"), {QStringLiteral("/select,"), path}, {}}));
    }

    // The kind selects how the server fails, the reason is the text shared by the dialog and the
    // result, and the prefix identifies the logged line. Both 404 rows have the same cause and
    // differ only in whether the browser opens.
    void downloadFailuresSwitchToBrowser_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("browserStarts");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("linePrefix");
        QTest::addRow("404, browser") << "404" << true << QStringLiteral("下载源暂时不可用") << QStringLiteral("自动下载 HTTP 异常: ");
        QTest::addRow("404, no browser") << "404" << false << QStringLiteral("下载源暂时不可用") << QStringLiteral("自动下载 HTTP 异常: ");
        QTest::addRow("time-outs") << "stall" << true << QStringLiteral("自动下载超时") << QStringLiteral("自动下载超时: ");
        QTest::addRow("refused") << "refused" << true << QStringLiteral("网络连接不稳定") << QStringLiteral("自动下载网络异常: ");
    }
    void downloadFailuresSwitchToBrowser()
    {
        QFETCH(QString, kind);
        QFETCH(bool, browserStarts);
        QFETCH(QString, reason);
        QFETCH(QString, linePrefix);
        LoopbackServer server;
        server.setHandler([&](const RecordedRequest &) {
            if (kind == u"stall") {
                Reply r;
                // Holding back the response head makes the headTimeLimit from settings() run out.
                r.stallBeforeHead = true;
                return r;
            }
            return Reply::text(404, "gone");
        });
        QString url = server.url(QStringLiteral("/App.zip")).toString();
        QTcpServer closed;
        // Listening briefly makes the system hand out a free port. Once it is closed again nothing
        // answers there, so a connection is refused at once.
        if (kind == u"refused") {
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            url = QStringLiteral("http://127.0.0.1:%1/App.zip").arg(closed.serverPort());
            closed.close();
        }
        if (!browserStarts)
            m_launcher.refuses = [](const CommandLine &) { return true; };
        // The digest "00" is never compared, since no download succeeds. It has to be there all
        // the same: without digest or signature a plain http address would go straight to the
        // browser and no attempt would be made.
        const UpdateInstallResult result = install(settings(OsKind::Windows), url, QStringLiteral("00"));
        if (browserStarts)
            QCOMPARE(result, (UpdateInstallResult{UpdateInstallOutcome::BrowserFallback, reason + QStringLiteral("，已为你打开浏览器下载链接，请直接在浏览器中完成下载。")}));
        else
            QCOMPARE(result, (UpdateInstallResult{UpdateInstallOutcome::Failed, reason + QStringLiteral("，请手动访问更新链接：") + url}));
        // Attempt 3 of 3 in every row shows that a 404 uses up the attempts just as a time-out
        // does. The byte count is back to 0 and the total unknown.
        QCOMPARE(m_reports.last(), (UpdateDownloadProgress{UpdateDownloadPhase::Fallback,
                                                           reason + QStringLiteral("，正在为你打开浏览器下载链接..."),
                                                           0, std::nullopt, 3, 3}));
        QVERIFY2(std::any_of(m_lines.begin(), m_lines.end(), [&](const QString &l) { return l.startsWith(linePrefix); }),
                 qPrintable(m_lines.join(u'\n')));
        // The browser start is recorded even if refused, so this check covers the row without a
        // browser too.
        QCOMPARE(m_launcher.starts.last().command, (CommandLine{QStringLiteral("explorer.exe"), {url}, {}}));
        QVERIFY(QDir(m_downloads).isEmpty());
    }

    // Only a package whose signature a trusted key verifies is started; any
    // other is removed and the address goes to the browser, telling why.
    void signatureChecks_data()
    {
        // The signature is made over the package, while served is what the server sends; rows that
        // tell the two apart model a file changed on the way. The digest column says whether the
        // manifest carries a digest at all.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("served");
        QTest::addColumn<QString>("signature");
        QTest::addColumn<QStringList>("trusted");
        QTest::addColumn<bool>("digest");
        QTest::addColumn<QString>("refusal"); // empty: verified

        const QByteArray package("PK\x03\x04 the release");
        const QString signature = m_signer.sign(package);
        const QStringList mine{m_signer.publicKey()};
        const QStringList rotating{m_rotated.publicKey(), m_signer.publicKey()};
        const QString unsignedPackage = QStringLiteral("更新包未签名");
        const QString invalid = QStringLiteral("更新包签名无效");
        QTest::addRow("valid") << "/App.zip" << package << signature << mine << true << QString();
        QTest::addRow("valid, no digest over plain http") << "/App.zip" << package << signature << mine << false << QString();
        QTest::addRow("second listed key") << "/App.zip" << package << m_rotated.sign(package) << rotating << true << QString();
        // An unreadable key in the list is passed over and does not spoil the valid one beside it.
        QTest::addRow("garbage key beside the signing one") << "/App.zip" << package << signature
                                                            << QStringList{QStringLiteral("not a key"), m_signer.publicKey()}
                                                            << true << QString();
        QTest::addRow("valid executable") << "/Setup.exe" << package << signature << mine << true << QString();
        QTest::addRow("unsigned") << "/App.zip" << package << QString() << mine << true << unsignedPackage;
        QTest::addRow("unsigned executable") << "/Setup.exe" << package << QString() << mine << true << unsignedPackage;
        QTest::addRow("signature of other bytes") << "/App.zip" << package << m_signer.sign("PK other release") << mine
                                                  << true << invalid;
        // The test takes the digest from the served bytes, so it matches even for this shortened
        // file. Only the signature can refuse it, and the same goes for the padded one below.
        QTest::addRow("truncated package") << "/App.zip" << package.chopped(1) << signature << mine << true << invalid;
        QTest::addRow("padded package") << "/App.zip" << package + '\0' << signature << mine << true << invalid;
        QTest::addRow("key not in the list") << "/App.zip" << package << m_stranger.sign(package) << rotating << true
                                             << invalid;
        // The character ! is not in the Base64 alphabet, so the text must be refused rather than
        // decoded in part.
        QTest::addRow("Base64 garbage") << "/App.zip" << package << QStringLiteral("c2lnbmF0dXJl!!") << mine << true
                                        << invalid;
        // The cut falls on a whole group: 44 characters are valid Base64 for at most 33 bytes, so
        // it is the length that fails, not the decoding.
        QTest::addRow("Base64 of too few bytes") << "/App.zip" << package << signature.left(44) << mine << true << invalid;
        // An empty list trusts nobody; it does not switch the check off.
        QTest::addRow("no trusted key") << "/App.zip" << package << signature << QStringList() << true << invalid;
    }
    void signatureChecks()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, served);
        QFETCH(QString, signature);
        QFETCH(QStringList, trusted);
        QFETCH(bool, digest);
        QFETCH(QString, refusal);
        // With the updater in place, a verified zip must lead to InstallerStarted, and a refused
        // one has an updater that could have been started.
        putUpdater(OsKind::Windows);
        LoopbackServer server;
        server.setHandler([&](const RecordedRequest &) { return zipReply(served); });
        UpdateSettings s = settings(OsKind::Windows);
        s.trustedPublicKeys = trusted;
        const QString url = server.url(path).toString();
        const UpdateInstallResult result = install(s, url, digest ? sha(served) : QString(), signature);
        // A refused signature is not tried again, unlike a failed download, so one request is
        // right for every row.
        QCOMPARE(server.requestCount(), 1);

        if (refusal.isEmpty()) {
            // The outcome is checked besides success(), so that a fallback to the browser cannot
            // pass for a verified package.
            QVERIFY2(result.success() && result.outcome != UpdateInstallOutcome::BrowserFallback, qPrintable(result.message));
            QCOMPARE(m_launcher.starts.size(), 1);
            // mid(1) drops the leading slash: /App.zip is looked up as App.zip.
            QVERIFY(QDir(m_downloads).exists(path.mid(1)));
            if (path.endsWith(u".zip")) {
                QCOMPARE(result.outcome, UpdateInstallOutcome::InstallerStarted);
                // The updater gets the signature and the keys to check it again.
                const QString command = m_launcher.starts.first().command.arguments.last();
                // The quotes on both sides make this match the whole argument, not just the start
                // of a longer one.
                QVERIFY2(command.contains(QStringLiteral("'--signature=") + signature + u'\''), qPrintable(command));
                // A listed key must appear in the command exactly when it is a well-formed public
                // key: "not a key" is left out, while the signing key is passed on.
                for (const QString &key : trusted) {
                    QCOMPARE(command.contains(QStringLiteral("'--public-key=") + key + u'\''),
                             PackageSignature::isPublicKey(key.toStdString()));
                }
            }
            return;
        }
        QCOMPARE(result, (UpdateInstallResult{UpdateInstallOutcome::BrowserFallback,
                                              refusal + QStringLiteral("，已为你打开浏览器下载链接，请直接在浏览器中完成下载。")}));
        // Nothing but the browser started; the package is gone.
        QCOMPARE(m_launcher.starts.size(), 1);
        QCOMPARE(m_launcher.starts.first().command, (CommandLine{QStringLiteral("explorer.exe"), {url}, {}}));
        // No copy of the updater exists, so the refusal came before any installer was prepared.
        QVERIFY(tempFolders(m_temp, QStringLiteral("qyv_updater_")).isEmpty());
        // Hidden entries are listed too, so a leftover partial file with a leading dot would also
        // fail the test.
        QCOMPARE(QDir(m_downloads).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        // The dialog's last record: the fallback, at the attempt that fetched it.
        QCOMPARE(m_reports.last(), (UpdateDownloadProgress{UpdateDownloadPhase::Fallback,
                                                           refusal + QStringLiteral("，正在为你打开浏览器下载链接..."),
                                                           0, std::nullopt, 1, 3}));
        QVERIFY2(std::any_of(m_lines.begin(), m_lines.end(),
                             [](const QString &l) { return l.startsWith(QStringLiteral("更新包签名校验失败: ")); }),
                 qPrintable(m_lines.join(u'\n')));
    }

    // No signature is given either, yet the message names the digest, so the digest is checked
    // first. Unlike a bad signature, a mismatch ends in plain failure: no browser, no second
    // request, and the file is removed.
    void digestMismatchIsAPlainFailure()
    {
        LoopbackServer server;
        server.setHandler([&](const RecordedRequest &) { return zipReply("tampered"); });
        const UpdateInstallResult result = install(settings(OsKind::Windows), server.url(QStringLiteral("/App.zip")).toString(),
                                                   sha("original"));
        QCOMPARE(result, (UpdateInstallResult{UpdateInstallOutcome::Failed, QStringLiteral("启动更新失败: Exception: 更新包校验失败")}));
        QCOMPARE(server.requestCount(), 1);
        QVERIFY(m_launcher.starts.isEmpty());
        QVERIFY(QDir(m_downloads).isEmpty());
        QVERIFY(m_lines.contains(QStringLiteral("更新启动失败: Exception: 更新包校验失败")));
    }
};

// Creates an application object without a GUI, so the test needs no display. The moc output
// follows because the Q_OBJECT class is declared in this source file, not in a header.
QTEST_GUILESS_MAIN(TestHandoff)
#include "tst_handoff.moc"
