// qyv-cli's config: where the settings file is, and "config set" writing one
// key into it as the settings dialog does, read back by the next run.

#include "process_run.h"
#include "settings_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using Run = TestSupport::ProcessRun;

class TestConfigCli : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QString settingsFile() const { return m_dir.filePath(QStringLiteral("cfg/Qyv_Tamblor/.env")); }

    Run cli(const QStringList &args, const QString &baseUrlFromEnvironment = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *key : {"OPENAI_API_KEY", "OPENAI_BASE_URL", "OPENAI_IMAGE_MODEL"})
            environment.remove(QString::fromLatin1(key));
        TestSupport::setSettingsHome(environment, m_dir.filePath(QStringLiteral("cfg")));
        if (!baseUrlFromEnvironment.isEmpty())
            environment.insert(QStringLiteral("OPENAI_BASE_URL"), baseUrlFromEnvironment);
        return TestSupport::runProgram(QStringLiteral(QYV_CLI_PATH), args, environment, m_dir.path());
    }

private Q_SLOTS:
    void setWritesTheSettingsFile()
    {
        QVERIFY(m_dir.isValid());
        // A key is never taken from the command line (profile set-key
        // reads it from standard input).
        Run run = cli({"config", "set", "OPENAI_API_KEY", "sk-cli-secret-0123456789"});
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.contains("profile set-key"), qPrintable(run.err));
        QVERIFY(!QFile::exists(settingsFile()));

        QVERIFY(QDir().mkpath(QFileInfo(settingsFile()).absolutePath()));
        {
            QFile file(settingsFile());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("OPENAI_API_KEY=sk-cli-secret-0123456789\n");
        }
        run = cli({"config", "set", "OPENAI_BASE_URL", "http://127.0.0.1:9"});
        QCOMPARE(run.exitCode, 0);
        {
            // (Closed again: Windows replaces no file that is open.)
            QFile file(settingsFile());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(),
                     QByteArray("OPENAI_API_KEY=sk-cli-secret-0123456789\nOPENAI_BASE_URL=http://127.0.0.1:9\n"));
        }

        run = cli({"config"});
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.out.contains("endpoint: http://127.0.0.1:9/v1/chat/completions\n"), qPrintable(run.out));
        QVERIFY2(run.out.contains("settings-file: " + QDir::toNativeSeparators(settingsFile()) + "\n"), qPrintable(run.out));
        QVERIFY2(run.out.contains("api-key: sk-…6789\n"), qPrintable(run.out));
        QVERIFY2(!run.out.contains("sk-cli-secret") && !run.err.contains("sk-cli-secret"), qPrintable(run.out));

        // The environment still wins, and the command says so.
        run = cli({"config", "set", "OPENAI_BASE_URL", "http://127.0.0.1:10"}, "http://env");
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        QVERIFY2(run.err.contains("OPENAI_BASE_URL is set in the environment"), qPrintable(run.err));

        // Only the three settings keys.
        QCOMPARE(cli({"config", "set", "PATH", "x"}).exitCode, 2);
        QCOMPARE(cli({"config", "set", "OPENAI_API_KEY"}).exitCode, 2);
    }
};

QTEST_GUILESS_MAIN(TestConfigCli)
#include "tst_config_cli.moc"
