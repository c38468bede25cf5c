// The settings file written for real: what it keeps, what the loader then
// reads, and a damaged file that is kept aside before it is replaced.
#include "env_config.h"
#include "env_settings_file.h"
#include "errors.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A file the app makes afresh has the system's line ends (Notepad's on
// Windows); an existing file keeps its own.
#ifdef Q_OS_WIN
const QByteArray kNewLineEnd = "\r\n";
#else
const QByteArray kNewLineEnd = "\n";
#endif

// A file that cannot be opened gives a marker text, so a failed comparison shows it plainly
// instead of passing it off as an empty file.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

} // namespace

class TestEnvSettingsFile : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_savedCwd;

    // Has to agree with the path EnvConfig derives from LOCALAPPDATA;
    // roundTripKeepsEverythingElse() compares the two before it uses either.
    QString envPath() const { return m_dir.filePath(QStringLiteral("local/Qyv_Tamblor/.env")); }

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_dir.isValid());
        // This removes the temporary folder itself too; the mkpath() below brings it back together
        // with "cwd".
        QDir(m_dir.path()).removeRecursively();
        QDir().mkpath(m_dir.filePath("cwd"));
        m_savedCwd = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_dir.filePath("cwd")));
        EnvConfig::setExecutableDirForTesting(m_dir.filePath("cwd"));
        qputenv("LOCALAPPDATA", m_dir.filePath("local").toLocal8Bit());
        // A value inherited from the shell would hide what a test has written to the file.
        for (const char *key : {"OPENAI_API_KEY", "OPENAI_BASE_URL", "OPENAI_IMAGE_MODEL"})
            qunsetenv(key);
    }

    // Runs after failed tests as well, so the working folder is left before the next init()
    // deletes it, and the variable set by the round trip does not reach later tests.
    void cleanup()
    {
        QDir::setCurrent(m_savedCwd);
        EnvConfig::setExecutableDirForTesting(std::nullopt);
        qunsetenv("LOCALAPPDATA");
        qunsetenv("OPENAI_BASE_URL");
    }

    // One write covers three cases: a value replaced in place, a value emptied in place, and a key
    // appended because the file lacks it.
    void roundTripKeepsEverythingElse()
    {
        QCOMPARE(EnvConfig::appDataEnvFile(), std::optional<QString>(QDir::toNativeSeparators(envPath())));
        const QByteArray before = "\xEF\xBB\xBF# 中转服务\r\nOPENAI_API_KEY = sk-old\r\n\r\nPROXY=http://p:1\r\n"
                                  "OPENAI_IMAGE_MODEL=m1";
        writeBytes(envPath(), before);
        const EnvSettingsFile file(*EnvConfig::appDataEnvFile());
        const QString copy = file.write({{"OPENAI_API_KEY", "sk-new"}, {"OPENAI_BASE_URL", "http://relay/v1"},
                                         {"OPENAI_IMAGE_MODEL", ""}});
        // An empty result means that no copy was set aside; damagedFileIsKeptAside() shows the
        // other outcome.
        QCOMPARE(copy, QString());
        // The model line had no end and gains a CR LF because a line now follows it. The spaces
        // around the first "=" stay, as do the byte-order mark and the blank line.
        QCOMPARE(readAll(envPath()), QByteArray("\xEF\xBB\xBF# 中转服务\r\nOPENAI_API_KEY = sk-new\r\n\r\n"
                                                "PROXY=http://p:1\r\nOPENAI_IMAGE_MODEL=\r\n"
                                                "OPENAI_BASE_URL=http://relay/v1\r\n"));
        // No temporary is left beside it.
        QCOMPARE(QDir(QFileInfo(envPath()).path()).entryList(QDir::Files | QDir::Hidden), QStringList{".env"});

        EnvConfig::load();
        QCOMPARE(EnvConfig::get("OPENAI_API_KEY"), std::optional<QString>("sk-new"));
        QCOMPARE(EnvConfig::get("OPENAI_BASE_URL"), std::optional<QString>("http://relay/v1"));
        QCOMPARE(EnvConfig::get("PROXY"), std::optional<QString>("http://p:1"));
        // The emptied model is empty, so the built-in one is used.
        QCOMPARE(EnvConfig::get("OPENAI_IMAGE_MODEL"), std::optional<QString>(""));

        // The environment still wins over what was written.
        qputenv("OPENAI_BASE_URL", "http://from-env");
        // There is no load() after the qputenv(), so get() must look at the environment at the
        // time of the call.
        QCOMPARE(EnvConfig::get("OPENAI_BASE_URL"), std::optional<QString>("http://from-env"));
        QCOMPARE(EnvConfig::fileValue("OPENAI_BASE_URL"), std::optional<QString>("http://relay/v1"));
        QVERIFY(EnvConfig::isSetInEnvironment("OPENAI_BASE_URL"));
    }

    void newFileIsForItsOwnerOnly()
    {
        const EnvSettingsFile file(envPath());
        file.write({{"OPENAI_API_KEY", "sk-1"}});
        QCOMPARE(readAll(envPath()), "OPENAI_API_KEY=sk-1" + kNewLineEnd);
        const QFile::Permissions permissions = QFile::permissions(envPath());
        QVERIFY(permissions.testFlags(QFile::ReadOwner | QFile::WriteOwner));
#ifndef Q_OS_WIN
        // (On Windows the file has the access list of the user's own
        // LOCALAPPDATA, which Qt does not show as these bits.)
        QVERIFY(!(permissions & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther)));
#endif
    }

    void damagedFileIsKeptAside()
    {
        const QByteArray damaged = "OPENAI_API_KEY=sk-\xff\xfe\nKEEP=me\n";
        writeBytes(envPath(), damaged);
        // A copy from an earlier save is never replaced.
        writeBytes(envPath() + ".damaged", "earlier copy");
        const EnvSettingsFile file(envPath());
        const QString copy = file.write({{"OPENAI_API_KEY", "sk-2"}});
        QCOMPARE(copy, envPath() + ".damaged-2");
        QCOMPARE(readAll(copy), damaged);
        QCOMPARE(readAll(envPath() + ".damaged"), QByteArray("earlier copy"));
        QCOMPARE(readAll(envPath()), "OPENAI_API_KEY=sk-2" + kNewLineEnd);
    }

    void failuresLeaveTheFileAsItWas_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        // Written as it stands, this value would become two lines and bring in a setting called
        // EVIL.
        QTest::addRow("line break in the value") << "OPENAI_API_KEY" << "sk-1\nEVIL=1";
        QTest::addRow("white space around the value") << "OPENAI_API_KEY" << " sk-1";
        QTest::addRow("= in the key") << "A=B" << "1";
    }

    void failuresLeaveTheFileAsItWas()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        writeBytes(envPath(), "OPENAI_API_KEY=sk-0\n");
        const EnvSettingsFile file(envPath());
        // A good setting goes along with the bad one: if settings were saved one by one,
        // OPENAI_BASE_URL could reach the file before the exception.
        QVERIFY_THROWS_EXCEPTION(Exception, file.write({{"OPENAI_BASE_URL", "http://ok"}, {key, value}}));
        QCOMPARE(readAll(envPath()), QByteArray("OPENAI_API_KEY=sk-0\n"));
    }

    // Key and value are both acceptable here, so the failure has to come from the file system, and
    // PlatformError is the type expected.
    void unwritablePlacesFail()
    {
        // The settings path is a folder; then its folder is a file.
        QDir().mkpath(envPath());
        QVERIFY_THROWS_EXCEPTION(PlatformError, EnvSettingsFile(envPath()).write({{"A", "1"}}));
        writeBytes(m_dir.filePath("blocked"), "a file");
        QVERIFY_THROWS_EXCEPTION(PlatformError,
                                 EnvSettingsFile(m_dir.filePath("blocked/.env")).write({{"A", "1"}}));
        QCOMPARE(readAll(m_dir.filePath("blocked")), QByteArray("a file"));
    }
};

QTEST_GUILESS_MAIN(TestEnvSettingsFile)
#include "tst_env_settings_file.moc"
