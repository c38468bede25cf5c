// qyv-cli's profiles against a real Secret Service (the test runs in a D-Bus
// session of its own with gnome-keyring) and the built qyv-relay, which asks
// for a key: profile add, list, use, rename, remove and set-key (the key from
// standard input), models and generate --profile; where no store answers,
// the key goes into the profiles file only when allowed, with a warning.

#include "file_scan.h"
#include "process_run.h"
#include "settings_home.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int kWaitMs = 30000;
const QByteArray kRelayKey = "sk-relay-wants-this-0123456789";

using Run = TestSupport::ProcessRun;

} // namespace

class TestProfileCli : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QProcess m_relay;
    QString m_base;

    QString configFolder() const { return m_dir.filePath(QStringLiteral("cfg")); }
    QString dataFolder() const { return m_dir.filePath(QStringLiteral("data")); }

    Run cli(const QStringList &args, const QByteArray &input = {}, bool withStore = true)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *key : {"OPENAI_API_KEY", "OPENAI_BASE_URL", "OPENAI_IMAGE_MODEL"})
            environment.remove(QString::fromLatin1(key));
        TestSupport::setSettingsHome(environment, configFolder());
        environment.insert(QStringLiteral("QYV_DATA_DIR"), dataFolder());
        if (!withStore)
            environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(m_dir.path());
        process.start(QStringLiteral(QYV_CLI_PATH), args);
        process.write(input);
        process.closeWriteChannel();
        Run run;
        if (!process.waitForFinished(kWaitMs))
            return run;
        run.exitCode = process.exitCode();
        run.out = TestSupport::outputText(process.readAllStandardOutput());
        run.err = TestSupport::outputText(process.readAllStandardError());
        return run;
    }

    QStringList filesContaining(const QByteArray &text) const
    {
        return TestSupport::filesContaining({configFolder(), dataFolder(), qEnvironmentVariable("HOME")}, text);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QYV_RELAY_API_KEY"), QString::fromLatin1(kRelayKey));
        m_relay.setProcessEnvironment(environment);
        m_base = TestSupport::startRelay(m_relay, QStringLiteral(QYV_RELAY_PATH),
                                         {QStringLiteral("--port"), QStringLiteral("0")}, kWaitMs);
        QVERIFY(!m_base.isEmpty());
    }

    void cleanupTestCase()
    {
        m_relay.kill();
        m_relay.waitForFinished();
    }

    void profilesFromAddToRemove()
    {
        Run run = cli({"profile", "add", "本地中转", "--base", m_base, "--model", "flux-1-schnell"});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QCOMPARE(cli({"profile", "add", "本地中转"}).exitCode, 1);

        // Without a key the relay refuses, with its own words.
        run = cli({"models", "--profile", "本地中转"});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains("获取模型列表失败：无效的令牌"), qPrintable(run.err));

        // The key comes in on standard input only.
        run = cli({"profile", "set-key", "本地中转"}, kRelayKey + "\n");
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QCOMPARE(cli({"profile", "set-key", "本地中转", "sk-on-the-command-line"}).exitCode, 2);
        QCOMPARE(cli({"profile", "set-key", "本地中转"}, "\n").exitCode, 2);

        run = cli({"models", "--profile", "本地中转"});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QCOMPARE(run.out.split(u'\n', Qt::SkipEmptyParts),
                 QStringList({"dall-e-3", "doubao-seedream-4-0", "flux-1-schnell", "gpt-image-1", "gpt-image-2",
                              "claude-3-5-haiku", "gpt-4o-mini", "text-embedding-3-small"}));

        // generate --profile uses it for this run only; the default profile
        // (no key, the relay's default address) stays chosen.
        run = cli({"generate", "--no-history", "--profile", "本地中转", "一只猫"});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        run = cli({"profile", "list"});
        QCOMPARE(run.out, QStringLiteral("*\t默认（.env）\t-\t-\tnone\n \t本地中转\t%1\tflux-1-schnell\tsystem\n").arg(m_base));

        run = cli({"profile", "use", "本地中转"});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        run = cli({"config"});
        QVERIFY2(run.out.contains("profile: 本地中转\n") && run.out.contains("model: flux-1-schnell\n")
                     && run.out.contains("api-key: sk-…6789\n"),
                 qPrintable(run.out));
        run = cli({"generate", "一只狗"});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        // The history records the profile and the model of both messages.
        run = cli({"history", "list"});
        run = cli({"history", "show", run.out.section(u'\t', 0, 0)});
        QCOMPARE(run.out.count(QStringLiteral("\tvia\t本地中转\tflux-1-schnell\n")), 2);

        // No file of the settings, the history or the home folder holds the
        // key, and no output showed it.
        QStringList found = filesContaining(kRelayKey);
        QVERIFY2(found.isEmpty(), qPrintable(found.join(u' ')));

        QCOMPARE(cli({"profile", "rename", "本地中转", "默认（.env）"}).exitCode, 1);
        QCOMPARE(cli({"profile", "rename", "本地中转", "中转"}).exitCode, 0);
        QCOMPARE(cli({"profile", "remove", "默认（.env）"}).exitCode, 1);
        QCOMPARE(cli({"profile", "remove", "中转"}).exitCode, 0);
        QCOMPARE(cli({"profile", "use", "中转"}).exitCode, 1);
        run = cli({"profile", "list"});
        QCOMPARE(run.out, QStringLiteral("*\t默认（.env）\t-\t-\tnone\n"));
    }

    // Where no credential store answers, nothing is stored unless the user
    // allows the key in the clear; then it is, with a warning.
    void withoutAStore()
    {
#ifdef Q_OS_WIN
        QSKIP("the Credential Manager always answers on Windows (wine's too)");
#endif
        QCOMPARE(cli({"profile", "add", "无凭据"}).exitCode, 0);
        Run run = cli({"profile", "set-key", "无凭据"}, "sk-clear-text-abcdef1234\n", false);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains("--allow-clear-text"), qPrintable(run.err));
        QVERIFY(filesContaining("sk-clear-text-abcdef1234").isEmpty());

        run = cli({"profile", "set-key", "无凭据", "--allow-clear-text"}, "sk-clear-text-abcdef1234\n", false);
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.err.contains("stored in the clear"), qPrintable(run.err));
        QCOMPARE(filesContaining("sk-clear-text-abcdef1234"),
                 QStringList{QDir(configFolder()).filePath(QStringLiteral("Qyv_Tamblor/profiles.json"))});
        QCOMPARE(QFile(QDir(configFolder()).filePath(QStringLiteral("Qyv_Tamblor/profiles.json"))).permissions()
                     & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                 QFileDevice::Permissions());
        QCOMPARE(cli({"profile", "remove", "无凭据"}, {}, false).exitCode, 0);
        QVERIFY(filesContaining("sk-clear-text-abcdef1234").isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestProfileCli)
#include "tst_profile_cli.moc"
