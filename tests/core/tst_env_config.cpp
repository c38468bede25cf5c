/*
 * Runs the .env loader against real files in three temporary folders that stand for the working
 * folder, the executable's folder and LOCALAPPDATA. init() points the process at those folders and
 * clears the variables under test. A test then writes its files, calls EnvConfig::load() and asks
 * get(), getRequired() or loadedFiles() what came of it. Files must be written before load(),
 * while environment variables may change after it and still count. Loaded values outlive a single
 * test, so cleanup() undoes the redirection and loads once more.
 */
#include "env_config.h"
#include "text_trim.h"
#include "errors.h"
#include "stream_capture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <optional>
#include <sys/stat.h>

namespace {

using Expected = QList<QPair<QString, std::optional<QString>>>;

// The loader names the files it read with the system's separators.
QStringList native(const QStringList &paths)
{
    QStringList result;
    for (const QString &path : paths)
        result.append(QDir::toNativeSeparators(path));
    return result;
}

// Compared whole with Error::text(), so the "Exception: " prefix and both line breaks are part of
// what is checked.
const QString kMissingKeyMessage = QStringLiteral(
    "Exception: Missing required environment variable: OPENAI_API_KEY\n"
    "Please set OPENAI_API_KEY in your .env file or environment variables.\n"
    "See .env.example for configuration instructions.");

// A failed check in here returns from this helper only: the failure is recorded, but the calling
// test goes on. The file is closed on return, so a load() that follows sees all the bytes.
void writeFile(const QString &path, const QByteArray &bytes)
{
    // Needed for localEnv(), whose Qyv_Tamblor folder does not exist in a fresh temporary folder.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

class TestEnvConfig : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls these two around each test function, and around each row of a data-driven one.
    void init();
    void cleanup();

    void loadAndGet_data();
    void loadAndGet();
    void environmentWins();
    void requiredKey_data();
    void requiredKey();
    void failureEndsTheLoad();
    void notARegularFileIsSkipped_data();
    void notARegularFileIsSkipped();
    void candidates();
    void sameFolderReadOnce();
    void whiteSpaceSet();
    void maskSecret_data();
    void maskSecret();

private:
    QString cwdEnv() const { return m_cwd.filePath(QStringLiteral(".env")); }
    QString exeEnv() const { return m_exe.filePath(QStringLiteral(".env")); }
    QString localEnv() const { return m_local.filePath(QStringLiteral("Qyv_Tamblor/.env")); }

    // The folders live as long as the test object and are shared by all tests, which is why init()
    // has to delete leftover files.
    QTemporaryDir m_cwd;
    QTemporaryDir m_exe;
    QTemporaryDir m_local;
    QString m_savedCwd;
};

void TestEnvConfig::init()
{
    QVERIFY(m_cwd.isValid() && m_exe.isValid() && m_local.isValid());
    // The result is ignored because a missing file is the normal case. This cannot delete a folder
    // named .env, so a test that makes one removes it itself.
    for (const QString &path : {cwdEnv(), exeEnv(), localEnv()})
        QFile::remove(path);
    // Must be read before setCurrent(), or cleanup() would return to the temporary folder.
    m_savedCwd = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_cwd.path()));
    EnvConfig::setExecutableDirForTesting(m_exe.path());
    qputenv("LOCALAPPDATA", m_local.path().toLocal8Bit());
    // The environment wins over the files, so a key set on the developer's machine would hide what
    // a test wrote.
    for (const char *key : {"OPENAI_API_KEY", "OPENAI_BASE_URL", "OPENAI_IMAGE_MODEL", "SOME_KEY"})
        qunsetenv(key);
}

void TestEnvConfig::cleanup()
{
    // Leaves the temporary folder before it is deleted; Windows refuses to remove a current
    // directory.
    QDir::setCurrent(m_savedCwd);
    EnvConfig::setExecutableDirForTesting(std::nullopt);
    qunsetenv("LOCALAPPDATA");
    // Comes last, when the folders are no longer redirected, so that this test's files do not
    // supply the values any more.
    EnvConfig::load();
}

void TestEnvConfig::loadAndGet_data()
{
    QTest::addColumn<QByteArray>("cwdFile");
    QTest::addColumn<QByteArray>("exeFile");
    QTest::addColumn<QByteArray>("localFile");
    QTest::addColumn<Expected>("expected");

    // A null array means that the file is not created at all, which differs from an empty file.
    const QByteArray none;
    const std::optional<QString> absent;
    // An empty text still gives an optional that holds a value, so v("") and absent are different
    // expectations.
    const auto v = [](const char *text) { return std::optional<QString>(QString::fromUtf8(text)); };

    QTest::addRow("no files") << none << none << none << Expected{{"OPENAI_API_KEY", absent}};
    QTest::addRow("white space around key, = and value")
        << QByteArray(" \tSOME_KEY \t= \t value with inner space \t ") << none << none
        << Expected{{"SOME_KEY", v("value with inner space")}};
    QTest::addRow("quotes are kept") << QByteArray("SOME_KEY=\"quoted\"\nOTHER='single'") << none << none
                                     << Expected{{"SOME_KEY", v("\"quoted\"")}, {"OTHER", v("'single'")}};
    // The split is at index 8, right after SOME_KEY; the three later signs stay in the value.
    QTest::addRow("only the first = splits") << QByteArray("SOME_KEY=a=b==c") << none << none
                                             << Expected{{"SOME_KEY", v("a=b==c")}};
    QTest::addRow("empty value is stored") << QByteArray("SOME_KEY=") << none << none
                                           << Expected{{"SOME_KEY", v("")}};
    // A sign at position 0 leaves no key, so even the empty key must stay absent. The valid last
    // line shows that bad lines do not stop the parsing.
    QTest::addRow("leading = and no = are ignored")
        << QByteArray("=value\nno equals here\nSOME_KEY=1") << none << none
        << Expected{{"", absent}, {"no equals here", absent}, {"SOME_KEY", v("1")}};
    // The test for # looks at the untrimmed line. "  #HASHED=2" starts with a space, so it is an
    // ordinary line whose key trims to "#HASHED".
    QTest::addRow("comment only at column 0")
        << QByteArray("#SOME_KEY=1\n  #HASHED=2\n\t#TABBED=3") << none << none
        << Expected{{"SOME_KEY", absent}, {"#SOME_KEY", absent}, {"#HASHED", v("2")}, {"#TABBED", v("3")}};
    QTest::addRow("no inline comments or escapes")
        << QByteArray("SOME_KEY=a # not a comment \\n $HOME") << none << none
        << Expected{{"SOME_KEY", v("a # not a comment \\n $HOME")}};
    QTest::addRow("last line of a key wins") << QByteArray("SOME_KEY=1\nSOME_KEY=2\n") << none << none
                                             << Expected{{"SOME_KEY", v("2")}};
    QTest::addRow("line ends LF, CRLF and CR")
        << QByteArray("A=1\r\nB=2\rC=3\nD=4") << none << none
        << Expected{{"A", v("1")}, {"B", v("2")}, {"C", v("3")}, {"D", v("4")}};
    QTest::addRow("byte-order mark trimmed off the first key")
        << QByteArray("\xEF\xBB\xBFSOME_KEY=bom") << none << none << Expected{{"SOME_KEY", v("bom")}};
    // The three bytes decode to U+FEFF, which takes column 0 and moves the # to column 1. Trimming
    // comes later and leaves "#SOME_KEY" as the key.
    QTest::addRow("byte-order mark keeps a # from being a comment")
        << QByteArray("\xEF\xBB\xBF#SOME_KEY=1") << none << none
        << Expected{{"#SOME_KEY", v("1")}, {"SOME_KEY", absent}};
    // Here the sign is at index 1, so the line is accepted, and its key then trims to nothing.
    // Compare the "=value" row, where the same text without the mark is ignored.
    QTest::addRow("byte-order mark keeps = off position 0")
        << QByteArray("\xEF\xBB\xBF=value") << none << none << Expected{{"", v("value")}};
    // Uses U+3000, U+00A0, U+0085 and U+202F around key and value, then a line of only U+2028 and
    // U+205F, which has no = and is ignored. U+0085 must not count as a line end, or the value
    // would be empty. In these literals the character after an escape must not be a hex digit,
    // because it would join the escape.
    QTest::addRow("unicode white space trimmed")
        << QByteArray("\xE3\x80\x80SOME_KEY\xC2\xA0=\xC2\x85value\xE2\x80\xAF\n\xE2\x80\xA8\xE2\x81\x9F\n")
        << none << none << Expected{{"SOME_KEY", v("value")}};
    QTest::addRow("U+200B is not white space")
        << QByteArray("SOME_KEY=\xE2\x80\x8Bx") << none << none
        << Expected{{"SOME_KEY", v("\xE2\x80\x8Bx")}};
    // Files are merged key by key: A survives from the working folder although a later file
    // exists.
    QTest::addRow("executable folder wins over working folder")
        << QByteArray("SOME_KEY=cwd\nA=cwd") << QByteArray("SOME_KEY=exe") << none
        << Expected{{"SOME_KEY", v("exe")}, {"A", v("cwd")}};
    QTest::addRow("local application data wins over both")
        << QByteArray("SOME_KEY=cwd") << QByteArray("SOME_KEY=exe") << QByteArray("SOME_KEY=local")
        << Expected{{"SOME_KEY", v("local")}};
    QTest::addRow("keys are case-sensitive") << QByteArray("some_key=lower") << none << none
                                             << Expected{{"SOME_KEY", absent}, {"some_key", v("lower")}};
}

void TestEnvConfig::loadAndGet()
{
    QFETCH(QByteArray, cwdFile);
    QFETCH(QByteArray, exeFile);
    QFETCH(QByteArray, localFile);
    // The alias is required: written out, the commas of the type would split it into several macro
    // arguments.
    QFETCH(Expected, expected);

    if (!cwdFile.isNull())
        writeFile(cwdEnv(), cwdFile);
    if (!exeFile.isNull())
        writeFile(exeEnv(), exeFile);
    if (!localFile.isNull())
        writeFile(localEnv(), localFile);

    // Set up before load() so that a warning would be caught; well-formed files must load
    // silently.
    StreamCapture capture;
    EnvConfig::load();
    QCOMPARE(capture.text(), QString());

    for (const auto &[key, value] : expected)
        QCOMPARE(EnvConfig::get(key), value);
}

void TestEnvConfig::environmentWins()
{
    // Loaded before any variable is set, so the values seen below can only come from a lookup made
    // at the time of the call.
    writeFile(cwdEnv(), "OPENAI_API_KEY=from-file-1234567890\nOPENAI_IMAGE_MODEL=file-model");
    EnvConfig::load();

    qputenv("OPENAI_API_KEY", "from-environment");
    QCOMPARE(EnvConfig::get("OPENAI_API_KEY"), std::optional<QString>("from-environment"));
    QCOMPARE(EnvConfig::getRequired(), QStringLiteral("from-environment"));

    // Set but empty counts as not set; the environment is read at every call.
    qputenv("OPENAI_API_KEY", "");
    QCOMPARE(EnvConfig::getRequired(), QStringLiteral("from-file-1234567890"));

    // White space only is a value.
    qputenv("OPENAI_IMAGE_MODEL", "  ");
    // Environment values are returned untrimmed, unlike values from a file.
    QCOMPARE(EnvConfig::get("OPENAI_IMAGE_MODEL"), std::optional<QString>("  "));
    qunsetenv("OPENAI_IMAGE_MODEL");
    QCOMPARE(EnvConfig::get("OPENAI_IMAGE_MODEL"), std::optional<QString>("file-model"));
}

void TestEnvConfig::requiredKey_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("expected"); // the key, or the failure's text form

    QTest::addRow("missing") << QByteArray() << kMissingKeyMessage;
    // get() would return this stored empty value, but getRequired() treats it like a missing key.
    QTest::addRow("empty") << QByteArray("OPENAI_API_KEY=") << kMissingKeyMessage;
    QTest::addRow("placeholder") << QByteArray("OPENAI_API_KEY=your-api-key-here") << kMissingKeyMessage;
    QTest::addRow("placeholder in other case is a key")
        << QByteArray("OPENAI_API_KEY=YOUR-API-KEY-HERE") << QStringLiteral("YOUR-API-KEY-HERE");
    QTest::addRow("a real key, trimmed by the loader") << QByteArray("OPENAI_API_KEY=  sk-abc  ")
                                                        << QStringLiteral("sk-abc");
}

void TestEnvConfig::requiredKey()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, expected);
    if (!file.isNull())
        writeFile(cwdEnv(), file);
    EnvConfig::load();
    // Holds either the key or the failure's text, so one comparison covers both outcomes. A row
    // that expects a failure also fails when nothing is thrown.
    QString result;
    try {
        result = EnvConfig::getRequired();
    } catch (const Error &e) {
        result = e.text();
    }
    QCOMPARE(result, expected);
}

void TestEnvConfig::failureEndsTheLoad()
{
    // The first file is fine, the second fails, the third is never read.
    writeFile(cwdEnv(), "FIRST=1");
    // 0xC3 opens a two-byte UTF-8 sequence and 0x28 cannot continue it, so the file is not valid
    // UTF-8. SECOND stands on a good line before it, yet must not be kept: a file counts as a
    // whole or not at all.
    writeFile(exeEnv(), "SECOND=2\nBAD=\xC3\x28\n");
    writeFile(localEnv(), "THIRD=3");

    StreamCapture capture;
    EnvConfig::load();
    const QByteArray output = capture.text().toUtf8();
    // Ends the capture before the checks, so that their own failure reports are not swallowed.
    capture.restore();

    QVERIFY2(output.startsWith("Warning: Could not load .env file: "), output.constData());
    // Exactly one line of warning, however many files are left unread.
    QCOMPARE(output.count('\n'), 1);
    QVERIFY(output.endsWith('\n'));
    QCOMPARE(EnvConfig::get("FIRST"), std::optional<QString>("1"));
    QCOMPARE(EnvConfig::get("SECOND"), std::nullopt);
    QCOMPARE(EnvConfig::get("THIRD"), std::nullopt);
}

void TestEnvConfig::notARegularFileIsSkipped_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addRow("folder (a Python environment)") << QStringLiteral("folder");
    // Windows has neither: QFile::link makes a shortcut there, which is a
    // regular file of its own.
#ifndef Q_OS_WIN
    QTest::addRow("named pipe") << QStringLiteral("pipe");
    QTest::addRow("dangling link") << QStringLiteral("dangling");
#endif
}

void TestEnvConfig::notARegularFileIsSkipped()
{
    QFETCH(QString, kind);
    // Both later files are present, so the test can tell skipping one candidate from ending the
    // load.
    writeFile(exeEnv(), "SECOND=2");
    writeFile(localEnv(), "THIRD=3");
    const QByteArray cwdPath = QFile::encodeName(cwdEnv());
    Q_UNUSED(cwdPath); // a named pipe's path: not on Windows
    // Each branch puts something other than a regular file at the .env path. Opening a named pipe
    // for reading blocks until a writer appears, so a loader that tried it would hang here.
    if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(cwdEnv() + QStringLiteral("/bin")));
#ifndef Q_OS_WIN
    else if (kind == QLatin1String("pipe"))
        QCOMPARE(::mkfifo(cwdPath.constData(), 0600), 0);
#endif
    else
        QVERIFY(QFile::link(m_cwd.filePath(QStringLiteral("missing")), cwdEnv()));

    StreamCapture capture;
    EnvConfig::load();
    const QByteArray output = capture.text().toUtf8();
    capture.restore();

    // Removed before the checks, because a failed check returns at once and would leave the folder
    // in the way of later tests.
    if (kind == QLatin1String("folder"))
        QDir(cwdEnv()).removeRecursively();
    else
        QFile::remove(cwdEnv());
    // Skipping is silent, in contrast to a file that fails to decode, which gives a warning.
    QCOMPARE(output, QByteArray());
    QCOMPARE(EnvConfig::get("SECOND"), std::optional<QString>("2"));
    QCOMPARE(EnvConfig::get("THIRD"), std::optional<QString>("3"));
    QCOMPARE(EnvConfig::loadedFiles(), native({exeEnv(), localEnv()}));
}

void TestEnvConfig::candidates()
{
    const QString sep = QDir::separator();
    // The order matters: files are read in this sequence and later ones override earlier ones.
    QCOMPARE(EnvConfig::candidateEnvFiles(),
             QStringList({QDir::toNativeSeparators(m_cwd.path()) + sep + ".env",
                          QDir::toNativeSeparators(m_exe.path()) + sep + ".env",
                          QDir::toNativeSeparators(m_local.path()) + sep + "Qyv_Tamblor" + sep + ".env"}));

#ifdef Q_OS_WIN
    // Without LOCALAPPDATA there is no settings folder of the app's own.
    qunsetenv("LOCALAPPDATA");
    QCOMPARE(EnvConfig::candidateEnvFiles().size(), 2);
    QCOMPARE(EnvConfig::appDataEnvFile(), std::nullopt);
#else
    // cleanup() does not restore these two, so the test keeps their values and puts them back at
    // the end.
    const QByteArray home = qgetenv("HOME");
    const QByteArray configHome = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", "/home/someone");
    qputenv("XDG_CONFIG_HOME", "/cfg");
    // Without LOCALAPPDATA the desktop's settings folder takes its place:
    // XDG_CONFIG_HOME when absolute, else ~/.config, else none.
    const auto third = [] { return EnvConfig::candidateEnvFiles().value(2); };
    // Set but empty must give the same result as not set, which the next pair of lines checks.
    qputenv("LOCALAPPDATA", "");
    QCOMPARE(third(), QStringLiteral("/cfg/Qyv_Tamblor/.env"));
    qunsetenv("LOCALAPPDATA");
    QCOMPARE(third(), QStringLiteral("/cfg/Qyv_Tamblor/.env"));
    qputenv("XDG_CONFIG_HOME", "relative/cfg");
    QCOMPARE(third(), QStringLiteral("/home/someone/.config/Qyv_Tamblor/.env"));
    qunsetenv("XDG_CONFIG_HOME");
    QCOMPARE(third(), QStringLiteral("/home/someone/.config/Qyv_Tamblor/.env"));
    // XDG_CONFIG_HOME is already gone, so nothing is left to build a third path from and the list
    // shrinks to two.
    qunsetenv("HOME");
    QCOMPARE(EnvConfig::candidateEnvFiles().size(), 2);
    QCOMPARE(EnvConfig::appDataEnvFile(), std::nullopt);
    // LOCALAPPDATA still wins when it is set.
    qputenv("LOCALAPPDATA", "/local");
    qputenv("XDG_CONFIG_HOME", "/cfg");
    QCOMPARE(third(), QStringLiteral("/local/Qyv_Tamblor/.env"));
    qputenv("HOME", home);
    // A null array means the variable was not set before; putting it back with qputenv would leave
    // it set but empty.
    if (configHome.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", configHome);
#endif
}

void TestEnvConfig::sameFolderReadOnce()
{
    // Two candidates now name the same file, and it must be listed as loaded only once.
    EnvConfig::setExecutableDirForTesting(m_cwd.path());
    writeFile(cwdEnv(), "SOME_KEY=1");
    EnvConfig::load();
    QCOMPARE(EnvConfig::loadedFiles(), native({cwdEnv()}));
}

void TestEnvConfig::whiteSpaceSet()
{
    // U+2000, U+2005 and U+200A sample a range by its ends and middle. U+FEFF is not white space
    // to QChar::isSpace(), but must be here, as the byte-order mark rows depend on it.
    const QList<char16_t> space = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2005,
                                   0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000, 0xFEFF};
    // Mostly close neighbours of the accepted values: 0x08 and 0x0E flank 0x09 to 0x0D, 0x1F and
    // 0x21 flank the space, and 0x200B follows 0x200A.
    const QList<char16_t> notSpace = {0x08, 0x0E, 0x1F, 0x21, 0x180E, 0x200B, 0x200C, 0x2060, 0xFFFE};
    for (char16_t c : space)
        QVERIFY2(Text::isWhiteSpace(QChar(c)), qPrintable(QString::number(c, 16)));
    for (char16_t c : notSpace)
        QVERIFY2(!Text::isWhiteSpace(QChar(c)), qPrintable(QString::number(c, 16)));
}

// Below 12 characters nothing of the secret is shown. From 12 on, the first three and last four
// remain, so "sk-123456789" hides five characters. The single ellipsis does not reveal the length:
// 12 and 24 characters give results of equal size.
void TestEnvConfig::maskSecret_data()
{
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QString>("masked");
    QTest::addRow("empty") << QString() << QStringLiteral("…");
    QTest::addRow("11 characters") << QStringLiteral("abcdefghijk") << QStringLiteral("…");
    QTest::addRow("12 characters") << QStringLiteral("sk-123456789") << QStringLiteral("sk-…6789");
    QTest::addRow("long") << QStringLiteral("sk-proj-ABCDEFGHIJKLMNOP") << QStringLiteral("sk-…MNOP");
}

void TestEnvConfig::maskSecret()
{
    QFETCH(QString, secret);
    QFETCH(QString, masked);
    QCOMPARE(EnvConfig::maskSecret(secret), masked);
}

// Creates a QCoreApplication, so the tests run without a display. The .moc include after it is
// needed because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestEnvConfig)
#include "tst_env_config.moc"
