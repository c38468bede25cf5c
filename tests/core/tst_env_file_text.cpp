// Editing a ".env" text: the value changes where the reader finds it, and
// nothing else in the file moves. Each case is also read back through
// EnvConfig's own loader, so the edit is judged by the reader it is for.
#include "env_config.h"
#include "env_file_text.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// The tests run in one temporary folder, which is at once the working folder and the executable
// folder given to EnvConfig. withValue() writes its .env there again for every row, so no row
// depends on the one before.
class TestEnvFileText : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Put back at the end, so that the process no longer stands in the temporary folder when m_dir
    // deletes it.
    QString m_savedCwd;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_savedCwd = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_dir.path()));
        EnvConfig::setExecutableDirForTesting(m_dir.path());
        // With these three unset, the loader cannot be led through them to a settings file
        // belonging to whoever runs the test.
        qunsetenv("LOCALAPPDATA");
        qunsetenv("XDG_CONFIG_HOME");
        qunsetenv("HOME");
        // The environment wins over the file, so an inherited value would answer get() in place of
        // the one a row has written.
        qunsetenv("OPENAI_BASE_URL");
    }

    void cleanupTestCase()
    {
        QDir::setCurrent(m_savedCwd);
        EnvConfig::setExecutableDirForTesting(std::nullopt);
    }

    void withValue_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("after");

        const QString k = QStringLiteral("OPENAI_BASE_URL");
        // An empty text has no line end to copy, so the system's is used; asking systemLineEnd()
        // keeps the row valid on each platform.
        QTest::addRow("empty file") << "" << "http://a" << k + "=http://a" + EnvFileText::systemLineEnd();
        QTest::addRow("in place, others kept")
            << "# relay\nOPENAI_API_KEY=sk-1\nOPENAI_BASE_URL=http://old\nOTHER=x\n" << "http://new"
            << "# relay\nOPENAI_API_KEY=sk-1\nOPENAI_BASE_URL=http://new\nOTHER=x\n";
        // The spaces after the old value go with it, while those before it stay.
        QTest::addRow("spacing before the value kept")
            << "  OPENAI_BASE_URL \t=  http://old  \n" << "http://new" << "  OPENAI_BASE_URL \t=  http://new\n";
        QTest::addRow("CR LF kept, last line without end")
            << "A=1\r\nOPENAI_BASE_URL=x\r\nB=2" << "y" << "A=1\r\nOPENAI_BASE_URL=y\r\nB=2";
        // The last line has to be closed first; otherwise the new key would run on as part of B's
        // value, "2OPENAI_BASE_URL=y".
        QTest::addRow("appended with the file's CR LF after an unended last line")
            << "A=1\r\nB=2" << "y" << "A=1\r\nB=2\r\nOPENAI_BASE_URL=y\r\n";
        QTest::addRow("old Mac CR ends") << "A=1\rB=2\r" << "y" << "A=1\rB=2\rOPENAI_BASE_URL=y\r";
        // Changing the first line instead would leave the reader still returning "second".
        QTest::addRow("the last of two lines is the one the reader takes")
            << "OPENAI_BASE_URL=first\nOPENAI_BASE_URL=second\n" << "y"
            << "OPENAI_BASE_URL=first\nOPENAI_BASE_URL=y\n";
        QTest::addRow("a comment naming the key is no setting")
            << "#OPENAI_BASE_URL=commented\n" << "y" << "#OPENAI_BASE_URL=commented\nOPENAI_BASE_URL=y\n";
        QTest::addRow("an indented # line is a setting of another key")
            << " #OPENAI_BASE_URL=z\n" << "y" << " #OPENAI_BASE_URL=z\nOPENAI_BASE_URL=y\n";
        QTest::addRow("a longer key is another key")
            << "OPENAI_BASE_URL_2=z\n" << "y" << "OPENAI_BASE_URL_2=z\nOPENAI_BASE_URL=y\n";
        // If the mark were taken as part of the key, the line would not match and a second setting
        // would be appended.
        QTest::addRow("byte-order mark before the key kept")
            << QString(QChar(0xFEFF)) + "OPENAI_BASE_URL=x\n" << "y" << QString(QChar(0xFEFF)) + "OPENAI_BASE_URL=y\n";
        QTest::addRow("empty value written bare") << "OPENAI_BASE_URL=x\n" << "" << "OPENAI_BASE_URL=\n";
        QTest::addRow("quotes and = written as they are, never added")
            << "" << "a=\"b\"#c" << k + "=a=\"b\"#c" + EnvFileText::systemLineEnd();
        QTest::addRow("blank lines and white-space lines kept")
            << "\n  \n\t\nOPENAI_BASE_URL=x\n\n" << "y" << "\n  \n\t\nOPENAI_BASE_URL=y\n\n";
    }

    // Checks the edited text first, then what EnvConfig makes of it, so an edit that looks right
    // but reads back differently still fails.
    void withValue()
    {
        QFETCH(QString, before);
        QFETCH(QString, value);
        QFETCH(QString, after);
        const QString key = QStringLiteral("OPENAI_BASE_URL");
        const QString edited = EnvFileText::withValue(before, key, value);
        QCOMPARE(edited, after);

        // The reader gives back exactly the value written.
        QFile file(m_dir.filePath(".env"));
        // Truncating matters when the row before wrote a longer text, whose tail would otherwise
        // remain.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(edited.toUtf8());
        file.close();
        EnvConfig::load();
        // For the empty-value row this also tells an empty setting from an absent one, since
        // std::nullopt does not equal an empty string.
        QCOMPARE(EnvConfig::get(key), std::optional<QString>(value));
    }

    // Keys are held to more than values: a key may not be empty, hold "=" or begin with "#". Line
    // breaks and outer white space are refused in both, as a break would begin another line.
    void writable_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("key");
        QTest::addColumn<bool>("value");
        QTest::addRow("plain") << "ABC" << true << true;
        QTest::addRow("empty") << "" << false << true;
        QTest::addRow("with =") << "A=B" << false << true;
        QTest::addRow("LF") << "a\nb" << false << false;
        QTest::addRow("CR") << "a\rb" << false << false;
        QTest::addRow("leading space") << " a" << false << false;
        // U+3000 counts as white space in Qt, so a check for ASCII blanks alone would let this
        // through.
        QTest::addRow("trailing ideographic space") << QStringLiteral("a\u3000") << false << false;
        QTest::addRow("leading #") << "#a" << false << true;
        QTest::addRow("inner space") << "a b" << true << true;
    }

    void writable()
    {
        QFETCH(QString, text);
        QFETCH(bool, key);
        QFETCH(bool, value);
        QCOMPARE(EnvFileText::isWritableKey(text), key);
        QCOMPARE(EnvFileText::isWritableValue(text), value);
    }
};

QTEST_GUILESS_MAIN(TestEnvFileText)
#include "tst_env_file_text.moc"
