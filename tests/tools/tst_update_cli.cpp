// qyv-cli sign-package and update against the built qyv-relay: key files as
// openssl and libsodium write them, the signature check of a downloaded
// package, and the hand-off to the updater as the app does it.

#include "file_scan.h"
#include "package_signature.h"
#include "package_signing.h"
#include "process_run.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using Run = TestSupport::ProcessRun;
using TestSupport::fileBytes;

namespace {

constexpr int kWaitMs = 30000;

void writeFile(const QString &path, const QByteArray &bytes, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    if (executable)
        QVERIFY(file.setPermissions(file.permissions() | QFile::ExeOwner));
}

bool verifies(const QByteArray &bytes, const QString &signature, const QString &publicKey)
{
    return PackageSignature::verify(reinterpret_cast<const unsigned char *>(bytes.constData()), size_t(bytes.size()),
                                    signature.toStdString(), {publicKey.toStdString()})
        .verified();
}

} // namespace

class TestUpdateCli : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_openssl;

    QString downloads() const { return m_dir.filePath(QStringLiteral("Downloads")); }

    Run run(const QString &program, const QStringList &args)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QYV_DOWNLOADS_DIR"), downloads());
        // The updater's copy, which the hand-off leaves in the temporary
        // folder, goes with the test's own folder.
        const QString temp = m_dir.filePath(QStringLiteral("tmp"));
        QDir().mkpath(temp);
        environment.insert(QStringLiteral("TMPDIR"), temp);
        return TestSupport::runProgram(program, args, environment, m_dir.path(), kWaitMs);
    }
    Run cli(const QStringList &args) { return run(QStringLiteral(QYV_CLI_PATH), args); }

    // openssl's output, or nothing when it fails.
    std::optional<QByteArray> openssl(const QStringList &args)
    {
        QProcess process;
        process.start(m_openssl, args);
        if (!process.waitForFinished(kWaitMs) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return std::nullopt;
        return process.readAllStandardOutput();
    }

    // The raw public key of an openssl key file, Base64, as openssl reads it.
    QString opensslPublicKey(const QString &keyFile)
    {
        const QByteArray der = openssl({"pkey", "-in", keyFile, "-pubout", "-outform", "DER"}).value_or(QByteArray());
        return der.size() < 32 ? QString() : QString::fromLatin1(der.right(32).toBase64());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    }

    void init() { QDir(downloads()).removeRecursively(); }

    // The signature it prints verifies with the key's public half, for each
    // key form; --public-key prints that half.
    void signPackage_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addRow("openssl PEM") << "pem";
        QTest::addRow("libsodium raw secret key") << "raw";
        QTest::addRow("libsodium raw seed") << "seed";
    }
    void signPackage()
    {
        QFETCH(QString, form);
        const QString keyFile = m_dir.filePath(QStringLiteral("key-") + form);
        QString publicKey;
        if (form == u"pem") {
            if (m_openssl.isEmpty())
                QSKIP("openssl is not installed");
            QVERIFY(openssl({"genpkey", "-algorithm", "ed25519", "-out", keyFile}));
            publicKey = opensslPublicKey(keyFile);
        } else {
            const PackageSigning::SigningKey key = PackageSigning::SigningKey::generate();
            const std::string raw = key.rawSecretKey();
            writeFile(keyFile, QByteArray::fromStdString(form == u"raw" ? raw : raw.substr(0, 32)));
            publicKey = QString::fromStdString(key.publicKeyBase64());
        }
        QVERIFY(!publicKey.isEmpty());
        static const char bytes[] = "PK\x03\x04 a release, with\0 a zero byte";
        const QByteArray package(bytes, sizeof bytes - 1);
        const QString packageFile = m_dir.filePath(QStringLiteral("Qyv Tamblor 1.3.0.zip"));
        writeFile(packageFile, package);

        const Run signed_ = cli({"sign-package", "--key", keyFile, packageFile});
        QCOMPARE(signed_.exitCode, 0);
        const QString signature = signed_.out.trimmed();
        QVERIFY2(verifies(package, signature, publicKey), qPrintable(signed_.out + signed_.err));
        QVERIFY(!verifies(package + 'x', signature, publicKey));

        const Run half = cli({"sign-package", "--key", keyFile, "--public-key"});
        QCOMPARE(half.exitCode, 0);
        QCOMPARE(half.out.trimmed(), publicKey);
    }

    void signPackageRefusesWhatIsNoKey_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addRow("text") << "text";
        QTest::addRow("encrypted PEM") << "encrypted";
        QTest::addRow("EC key") << "ec";
        QTest::addRow("missing file") << "missing";
    }
    void signPackageRefusesWhatIsNoKey()
    {
        QFETCH(QString, what);
        const QString keyFile = m_dir.filePath(QStringLiteral("bad-") + what);
        if (what == u"text") {
            writeFile(keyFile, "-----BEGIN PRIVATE KEY-----\nbm90IGEga2V5\n-----END PRIVATE KEY-----\n");
        } else if (what != u"missing") {
            if (m_openssl.isEmpty())
                QSKIP("openssl is not installed");
            const QStringList args = what == u"ec"
                                         ? QStringList{"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"}
                                         : QStringList{"genpkey", "-algorithm", "ed25519", "-aes256", "-pass", "pass:x"};
            const std::optional<QByteArray> key = openssl(args);
            QVERIFY(key && !key->isEmpty());
            writeFile(keyFile, *key);
        }
        const QString packageFile = m_dir.filePath(QStringLiteral("p.zip"));
        writeFile(packageFile, "PK");
        const Run refused = cli({"sign-package", "--key", keyFile, packageFile});
        QCOMPARE(refused.exitCode, 1);
        QVERIFY(refused.out.isEmpty());
        QVERIFY2(refused.err.startsWith(QStringLiteral("sign-package: ") + keyFile + u':'), qPrintable(refused.err));
    }

    // update downloads what qyv-relay offers and checks it: the verified
    // package stays, a refused one is removed and the reason printed.
    void updateChecksTheSignature_data()
    {
        QTest::addColumn<bool>("relaySigns");
        QTest::addColumn<bool>("trustRelayKey");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("printed");
        QTest::addRow("signed by the trusted key") << true << true << 0 << "verified: ";
        QTest::addRow("signed by another key") << true << false << 1 << "更新包签名无效";
        QTest::addRow("unsigned") << false << true << 1 << "更新包未签名";
    }
    void updateChecksTheSignature()
    {
        QFETCH(bool, relaySigns);
        QFETCH(bool, trustRelayKey);
        QFETCH(int, exitCode);
        QFETCH(QString, printed);
        const PackageSigning::SigningKey relayKey = PackageSigning::SigningKey::generate();
        const QString keyFile = m_dir.filePath(QStringLiteral("relay.key"));
        writeFile(keyFile, QByteArray::fromStdString(relayKey.rawSecretKey()));
        QStringList relayArgs{"--port", "0", "--offer-version", "9.9.9"};
        if (relaySigns)
            relayArgs << "--sign-key" << keyFile;
        QProcess relay;
        const QString base = TestSupport::startRelay(relay, QStringLiteral(QYV_RELAY_PATH), relayArgs);
        QVERIFY(!base.isEmpty());
        const QString trusted = trustRelayKey
                                    ? QString::fromStdString(relayKey.publicKeyBase64())
                                    : QString::fromStdString(PackageSigning::SigningKey::generate().publicKeyBase64());

        const Run update = cli({"update", "--manifest", base + QStringLiteral("/update/version.json"),
                                "--update-public-key", trusted, "--dry-run"});
        relay.kill();
        relay.waitForFinished();
        QCOMPARE(update.exitCode, exitCode);
        QVERIFY2(update.out.startsWith(printed), qPrintable(update.out + update.err));
        const QString package = QDir(downloads()).filePath(QStringLiteral("Qyv_Tamblor_v9.9.9.zip"));
        if (exitCode == 0) {
            QCOMPARE(update.out.trimmed(), QStringLiteral("verified: ") + QDir::toNativeSeparators(package));
            QVERIFY(QFile::exists(package));
        } else {
            QVERIFY(QDir(downloads()).isEmpty());
            QVERIFY2(update.err.contains(QStringLiteral("更新包签名校验失败: ")), qPrintable(update.err));
        }
    }

    // Both commands that read a manifest take it from http or https alone.
    void manifestMustBeHttp_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("manifest");
        for (const char *command : {"check-update", "update"}) {
            QTest::addRow("%s: file", command) << command << "file:///etc/version.json";
            QTest::addRow("%s: ftp", command) << command << "ftp://127.0.0.1:9/version.json";
        }
    }
    void manifestMustBeHttp()
    {
        QFETCH(QString, command);
        QFETCH(QString, manifest);
        const Run refused = cli({command, "--manifest", manifest});
        QCOMPARE(refused.exitCode, 2);
        QVERIFY2(refused.err.contains(QStringLiteral("--manifest needs an http or https address")),
                 qPrintable(refused.err));
    }

    void updateRefusesAKeyThatIsNoKey()
    {
        const Run update = cli({"update", "--manifest", "http://127.0.0.1:9/version.json", "--update-public-key",
                                "c2hvcnQ=", "--dry-run"});
        QCOMPARE(update.exitCode, 2);
    }

    // Without --dry-run the verified zip goes to qyv_updater as the app
    // hands it over: the updater waits for qyv-cli to end, mirrors the
    // package and starts the app beside it.
    void updateHandsOverToTheUpdater()
    {
#if !defined(Q_OS_LINUX)
        QSKIP("the stand-in app is a shell script");
#endif
        const QString appDir = m_dir.filePath(QStringLiteral("installed app"));
        QVERIFY(QDir().mkpath(appDir));
        QVERIFY(QFile::copy(QStringLiteral(QYV_CLI_PATH), appDir + QStringLiteral("/qyv-cli")));
        QVERIFY(QFile::copy(QStringLiteral(QYV_UPDATER_PATH), appDir + QStringLiteral("/qyv_updater")));
        writeFile(appDir + QStringLiteral("/Qyv_Tamblor"), "#!/bin/sh\necho old > started.txt\n", true);
        const QString build = m_dir.filePath(QStringLiteral("new build"));
        writeFile(build + QStringLiteral("/Qyv_Tamblor"), "#!/bin/sh\necho new > started.txt\n", true);

        const PackageSigning::SigningKey key = PackageSigning::SigningKey::generate();
        const QString keyFile = m_dir.filePath(QStringLiteral("release.key"));
        writeFile(keyFile, QByteArray::fromStdString(key.rawSecretKey()));
        QProcess relay;
        const QString base = TestSupport::startRelay(
            relay, QStringLiteral(QYV_RELAY_PATH),
            {"--port", "0", "--offer-version", "9.9.9", "--package-dir", build, "--sign-key", keyFile});
        QVERIFY(!base.isEmpty());

        const Run update = run(appDir + QStringLiteral("/qyv-cli"),
                               {"update", "--manifest", base + QStringLiteral("/update/version.json"),
                                "--update-public-key", QString::fromStdString(key.publicKeyBase64())});
        relay.kill();
        relay.waitForFinished();
        QCOMPARE(update.exitCode, 0);
        QVERIFY2(update.out.contains(QStringLiteral("更新包已下载完成，应用将自动关闭并安装新版本。")),
                 qPrintable(update.out + update.err));
        const QString started = appDir + QStringLiteral("/started.txt");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(started), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(fileBytes(started), QByteArray("new\n"), 5000);
    }
};

QTEST_GUILESS_MAIN(TestUpdateCli)
#include "tst_update_cli.moc"
