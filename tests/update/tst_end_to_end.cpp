#include "file_scan.h"
#include "loopback_server.h"
#include "signing_fixture.h"
#include "test_helpers.h"
#include "update_service.h"
#include "zip_writer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using TestSupport::LoopbackServer;
using TestSupport::RecordedRequest;
using TestSupport::Reply;
using TestSupport::fileBytes;

namespace {

// A stand-in for the program: it notes which build ran, and from where.
QByteArray standIn(const QByteArray &build)
{
    // The file name is relative, so the note lands in the folder the script was started in, and
    // pwd records that folder as well.
    return "#!/bin/sh\necho \"" + build + " $(pwd)\" > started.txt\n";
}

void writeFile(const QString &path, const QByteArray &content, bool executable = false)
{
    // Creates missing parent folders first, such as plugins, because opening a file for writing
    // does not.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    if (executable)
        file.setPermissions(file.permissions() | QFile::ExeOwner | QFile::ExeUser);
}

} // namespace

class TestEndToEnd : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_root;
    QString m_appDir;
    const TestSupport::TestSigner m_signer;

    QString downloadedPackage() const { return m_root->filePath(QStringLiteral("Downloads/Qyv_Tamblor_v1.3.0.zip")); }

    // Every name in the application folder, hidden ones too.
    QStringList appEntries() const
    {
        return QDir(m_appDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // After a refused package: the updater starts the program that is there,
    // the old one, and the folder holds the names it held before.
    void expectOldVersionStarted(const QStringList &before) const
    {
        const QString started = m_appDir + QStringLiteral("/started.txt");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(started), 20'000);
        QTRY_COMPARE_WITH_TIMEOUT(fileBytes(started), "old " + m_appDir.toUtf8() + "\n", 5000);
        QFile::remove(started);
        QCOMPARE(appEntries(), before);
        QCOMPARE(fileBytes(m_appDir + QStringLiteral("/Qyv_Tamblor")), standIn("old"));
    }

    // Serves a manifest and the signed package, runs the check and the
    // install flow with real process starts, as the app does on accepting the
    // offer. `beforeAppEnds` runs once the updater waits for the app.
    UpdateInstallResult runUpdate(const QByteArray &package, const std::function<void()> &beforeAppEnds = {})
    {
        LoopbackServer server;
        const QByteArray digest = QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex();
        const QByteArray signature = m_signer.sign(package).toLatin1();
        server.route("/Qyv_Tamblor_v1.3.0.zip", [package](const RecordedRequest &) {
            Reply reply;
            reply.body = package;
            return reply;
        });
        server.route("/version.json", [&](const RecordedRequest &) {
            return Reply::json(200, "{\"version\":\"1.3.0\",\"downloadUrl\":\""
                                        + server.url(QStringLiteral("/Qyv_Tamblor_v1.3.0.zip")).toEncoded()
                                        + "\",\"sha256\":\"" + digest + "\",\"signature\":\"" + signature + "\"}");
        });

        // The running app: a process that ends after the hand-off.
        QProcess app;
        app.start(QStringLiteral("sleep"), {QStringLiteral("60")});
        if (!app.waitForStarted())
            return {};

        UpdateSettings settings;
        settings.manifestUrl = server.url(QStringLiteral("/version.json"));
        settings.downloadsFolder = m_root->filePath(QStringLiteral("Downloads"));
        settings.tempFolder = m_root->filePath(QStringLiteral("Temp"));
        settings.applicationFilePath = QDir(m_appDir).filePath(QStringLiteral("Qyv_Tamblor"));
        settings.processId = app.processId();
        settings.os = Platform::OsKind::Linux;
        settings.trustedPublicKeys = {m_signer.publicKey()};
        UpdateService service(settings);

        StreamCapture err;
        const std::optional<VersionInfo> info = awaitTask(service.checkForUpdates());
        if (!info || !UpdateService::isUpdateAvailable(info->version))
            return {};
        const UpdateInstallResult result =
            awaitTask(service.downloadAndInstallUpdate(*info, [](const UpdateDownloadProgress &) {}));
        err.restore();
        if (beforeAppEnds)
            beforeAppEnds();
        app.kill();
        app.waitForFinished(5000);
        return result;
    }

private Q_SLOTS:
    void init()
    {
#if !defined(Q_OS_LINUX)
        QSKIP("the stand-in program is a shell script");
#endif
        // Replacing the pointer deletes the previous test's folder, so tests do not see each
        // other's files.
        m_root = std::make_unique<QTemporaryDir>();
        // The updater and the app agree on this folder for the failure note.
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_root->filePath(QStringLiteral("data"))));
        // The space and the apostrophe show whether the path passes through the hand-off in one
        // piece.
        m_appDir = m_root->filePath(QStringLiteral("Qyv Tamblor's App"));
        writeFile(m_appDir + QStringLiteral("/Qyv_Tamblor"), standIn("old"), true);
        // The three files below cover the rules of mirroring: .env must survive with the user's
        // content, while old_only.txt and the plugins folder must go because the package lacks
        // them.
        writeFile(m_appDir + QStringLiteral("/.env"), "OPENAI_API_KEY=sk-mine\n");
        writeFile(m_appDir + QStringLiteral("/old_only.txt"), "from the old build");
        writeFile(m_appDir + QStringLiteral("/plugins/old.so"), "old plugin");
        QVERIFY(QFile::copy(QStringLiteral(QYV_UPDATER_PATH), m_appDir + QStringLiteral("/qyv_updater")));
    }

    void updateReplacesTheInstallation()
    {
        QByteArray package;
        const QString zip = m_root->filePath(QStringLiteral("build.zip"));
        QVERIFY(writeZip(zip, {{"Qyv_Tamblor_v1.3.0/", {}},
                               {"Qyv_Tamblor_v1.3.0/Qyv_Tamblor", standIn("new"), 0755},
                               {"Qyv_Tamblor_v1.3.0/.env", "OPENAI_API_KEY=from-the-package\n"},
                               {"Qyv_Tamblor_v1.3.0/qyv_updater", "updater of the new build", 0755},
                               {"Qyv_Tamblor_v1.3.0/lib/new.txt", "new library"}}));
        package = fileBytes(zip);

        const UpdateInstallResult result = runUpdate(package);
        QCOMPARE(result, (UpdateInstallResult{UpdateInstallOutcome::InstallerStarted, QStringLiteral("更新包已下载完成，应用将自动关闭并安装新版本。")}));

        // The updater waits for the app to end, mirrors, and starts the new
        // build in the application folder.
        const QString started = m_appDir + QStringLiteral("/started.txt");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(started), 20'000);
        QTRY_COMPARE_WITH_TIMEOUT(fileBytes(started), "new " + m_appDir.toUtf8() + "\n", 5000);
        QCOMPARE(fileBytes(m_appDir + QStringLiteral("/.env")), QByteArray("OPENAI_API_KEY=sk-mine\n"));
        QCOMPARE(fileBytes(m_appDir + QStringLiteral("/lib/new.txt")), QByteArray("new library"));
        QCOMPARE(fileBytes(m_appDir + QStringLiteral("/qyv_updater")), QByteArray("updater of the new build"));
        QVERIFY(!QFile::exists(m_appDir + QStringLiteral("/old_only.txt")));
        QVERIFY(!QFile::exists(m_appDir + QStringLiteral("/plugins")));
        // The package stays in the Downloads folder.
        QVERIFY(QFile::exists(downloadedPackage()));
    }

    // The package in Downloads is replaced after the app checked it and
    // before the updater unpacks it: the updater refuses it, changes
    // nothing, starts the old version and leaves the reason.
    void packageSwappedAfterTheCheckIsRefused()
    {
        const QString zip = m_root->filePath(QStringLiteral("build.zip"));
        QVERIFY(writeZip(zip, {{"Qyv_Tamblor", standIn("new"), 0755}}));
        const QString swapped = m_root->filePath(QStringLiteral("swapped.zip"));
        QVERIFY(writeZip(swapped, {{"Qyv_Tamblor", standIn("swapped"), 0755}, {"payload.txt", "not ours"}}));
        const QStringList before = appEntries();

        const UpdateInstallResult result = runUpdate(fileBytes(zip), [&] {
            QVERIFY(QFile::remove(downloadedPackage()));
            QVERIFY(QFile::copy(swapped, downloadedPackage()));
        });
        QVERIFY(result.shouldExit());

        expectOldVersionStarted(before);
        if (QTest::currentTestFailed())
            return;
        const std::optional<QString> note = UpdateService().takeInstallerFailureNote();
        QVERIFY(note);
        QVERIFY2(note->startsWith(QStringLiteral("自动更新失败：更新包签名无效，未做任何更改。")), qPrintable(*note));
    }

    void hostileArchivesLeaveTheFolderUntouched_data()
    {
        QTest::addColumn<QList<ZipEntry>>("entries");
        QTest::addRow("parent path") << QList<ZipEntry>{{"Qyv_Tamblor", standIn("new"), 0755},
                                                        {"../../escaped.txt", "outside"}};
        QTest::addRow("absolute path") << QList<ZipEntry>{{"Qyv_Tamblor", standIn("new"), 0755},
                                                          {"/tmp/qyv_absolute_escape.txt", "outside"}};
        QTest::addRow("no program") << QList<ZipEntry>{{"app/README.txt", "no program here"}};
    }
    void hostileArchivesLeaveTheFolderUntouched()
    {
        QFETCH(QList<ZipEntry>, entries);
        const QString zip = m_root->filePath(QStringLiteral("build.zip"));
        QVERIFY(writeZip(zip, entries));
        const QStringList before = appEntries();

        const UpdateInstallResult result = runUpdate(fileBytes(zip));
        QVERIFY(result.shouldExit());

        // On failure the updater starts the program that is there: the old one.
        expectOldVersionStarted(before);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!QFile::exists(m_root->filePath(QStringLiteral("escaped.txt"))));
        QVERIFY(!QFile::exists(QStringLiteral("/tmp/qyv_absolute_escape.txt")));
        // The archive is kept.
        QVERIFY(QFile::exists(downloadedPackage()));
        // The app, started again, finds why, once.
        const UpdateService app;
        const std::optional<QString> note = app.takeInstallerFailureNote();
        QVERIFY(note);
        QVERIFY2(note->startsWith(QStringLiteral("自动更新失败：")), qPrintable(*note));
        QVERIFY2(note->contains(QStringLiteral("Qyv_Tamblor_v1.3.0.zip")), qPrintable(*note));
        QCOMPARE(app.takeInstallerFailureNote(), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_end_to_end.moc"
