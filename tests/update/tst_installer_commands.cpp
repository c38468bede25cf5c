/*
 * Checks the PowerShell text and the argument lists that InstallerCommands builds for starting the
 * updater, without starting a process. Most tests compare a result with an exact string or list.
 * The join test goes the whole way round instead: updater arguments become a Start-Process
 * command, powerShellList reads the literals back, the elements are joined with spaces, and
 * Platform::splitWindowsArguments must return the arguments it began with. Two layers of quoting
 * meet there, PowerShell's around each literal and the Windows command line's inside it, and a
 * fault in either changes the list.
 */
#include "installer_commands.h"
#include "windows_command_line.h"

#include <QTest>

namespace {

// PowerShell lets the typographic quotes U+2018 to U+201B open and close a single-quoted string
// just as the ASCII apostrophe does, so the reader below has to treat all five alike.
bool isSingleQuote(QChar c)
{
    return c == u'\'' || c == QChar(0x2018) || c == QChar(0x2019) || c == QChar(0x201A) || c == QChar(0x201B);
}

// What PowerShell makes of "-ArgumentList @('a', 'b')": the elements of the
// single-quoted literals, a doubled quote read as one.
QStringList powerShellList(const QString &command)
{
    // The command must contain "@(", and the first one counts, so the executable path in front of
    // it must not contain that pair.
    const qsizetype start = command.indexOf(QStringLiteral("@(")) + 2;
    QStringList elements;
    qsizetype i = start;
    // A closing parenthesis ends the list only between literals; one inside quotes is taken by the
    // inner loop as plain text.
    while (i < command.size() && command[i] != u')') {
        if (!isSingleQuote(command[i])) {
            ++i;
            continue;
        }
        QString element;
        ++i;
        for (;;) {
            if (isSingleQuote(command[i])) {
                // Two quotes in a row stand for one character: the first is kept and both are
                // skipped, so 'O''Neil' gives O'Neil. A single quote closes the literal.
                if (i + 1 < command.size() && isSingleQuote(command[i + 1])) {
                    element += command[i];
                    i += 2;
                    continue;
                }
                ++i;
                break;
            }
            element += command[i++];
        }
        elements << element;
    }
    return elements;
}

} // namespace

// Qt Test runs the private slots as tests, and a slot whose name ends in _data supplies the rows
// for the slot of the same name without it.
class TestInstallerCommands : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void quoting_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("quoted");
        QTest::addRow("plain") << "C:\\Program Files\\Qyv" << "'C:\\Program Files\\Qyv'";
        QTest::addRow("empty") << "" << "''";
        QTest::addRow("apostrophe") << "O'Neil" << "'O''Neil'";
        // Each quote is doubled with its own kind. Turning them into ASCII apostrophes would also
        // close nothing early, but the path read back would name another folder.
        QTest::addRow("typographic quotes keep their kind")
            << QStringLiteral("a\u2018b\u2019c\u201Ad\u201Be") << QStringLiteral("'a\u2018\u2018b\u2019\u2019c\u201A\u201Ad\u201B\u201Be'");
        // PowerShell expands neither $ nor the backtick inside single quotes, so escaping them
        // would add characters to the value.
        QTest::addRow("nothing else escaped") << "$env:x `n \"q\" ;" << "'$env:x `n \"q\" ;'";
        QTest::addRow("double quotes are not single quotes") << QStringLiteral("\u201Cx\u201D") << QStringLiteral("'\u201Cx\u201D'");
    }
    void quoting()
    {
        QFETCH(QString, text);
        QTEST(InstallerCommands::toPowerShellQuotedString(text), "quoted");
    }

    void powerShellPath()
    {
        QCOMPARE(InstallerCommands::powerShellExecutable(QStringLiteral("D:\\Win")),
                 QStringLiteral("D:\\Win\\System32\\WindowsPowerShell\\v1.0\\powershell.exe"));
        // An empty Windows folder falls back to C:\Windows.
        QCOMPARE(InstallerCommands::powerShellExecutable(QString()),
                 QStringLiteral("C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe"));
        // A folder that already ends in a backslash must not produce a doubled separator.
        QCOMPARE(InstallerCommands::powerShellExecutable(QStringLiteral("C:\\Windows\\")),
                 QStringLiteral("C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe"));
    }

    void startProcessText()
    {
        // With no arguments the -ArgumentList parameter is left out altogether, because
        // Start-Process rejects an empty list.
        QCOMPARE(InstallerCommands::startProcessCommandText(QStringLiteral("C:\\T\\qyv_updater_1\\qyv_updater.exe"), {}),
                 QStringLiteral("Start-Process -FilePath 'C:\\T\\qyv_updater_1\\qyv_updater.exe' -WindowStyle Hidden"));
        // No argument here holds a space, so only PowerShell's quoting shows: the typographic
        // quote in the user name and the apostrophe in App's are each doubled in kind.
        QCOMPARE(InstallerCommands::startProcessCommandText(
                     QStringLiteral("C:\\T\\qyv_updater_1\\qyv_updater.exe"),
                     InstallerCommands::updaterArguments(QStringLiteral("C:\\Users\\O\u2019Neil\\Qyv"),
                                                         QStringLiteral("C:\\Users\\O\u2019Neil\\Downloads\\App's.zip"),
                                                         QStringLiteral("Qyv_Tamblor.exe"), 1234, {QStringLiteral(".env")})),
                 QStringLiteral("Start-Process -FilePath 'C:\\T\\qyv_updater_1\\qyv_updater.exe' -ArgumentList "
                                "@('--app-dir=C:\\Users\\O\u2019\u2019Neil\\Qyv', "
                                "'--zip-path=C:\\Users\\O\u2019\u2019Neil\\Downloads\\App''s.zip', "
                                "'--target-exe=Qyv_Tamblor.exe', '--source-pid=1234', '--preserve=.env') -WindowStyle Hidden"));
    }

    // Windows PowerShell 5.1 joins -ArgumentList with single spaces; the
    // program must still get the five arguments as they were.
    void argumentListSurvivesTheJoin_data()
    {
        QTest::addColumn<QString>("appDir");
        QTest::addColumn<QString>("zipPath");
        QTest::addRow("spaces") << "C:\\Program Files\\Qyv Tamblor" << "C:\\Users\\Ann Lee\\Downloads\\Qyv Tamblor 1.3.0.zip";
        QTest::addRow("no spaces") << "C:\\Apps\\Qyv" << "D:\\a.zip";
        // Once an argument with spaces is put in double quotes, a backslash at its end would
        // escape the closing quote, so it needs doubling on the command line.
        QTest::addRow("trailing backslash") << "C:\\My Apps\\Qyv Tamblor\\" << "\\\\server\\share\\x y\\p.zip";
        QTest::addRow("quotes and apostrophes") << "C:\\Users\\O'Neil \"Q\"\\Apps" << QStringLiteral("C:\\Users\\O\u2019Neil\\Downloads\\a\\\"b.zip");
        // A tab separates arguments just as a space does, so a path holding one needs quoting too.
        QTest::addRow("Chinese and a tab") << QStringLiteral("C:\\用户\\李 雷\\应用") << "C:\\t\tab\\p.zip";
    }
    void argumentListSurvivesTheJoin()
    {
        QFETCH(QString, appDir);
        QFETCH(QString, zipPath);
        const QStringList arguments = InstallerCommands::updaterArguments(appDir, zipPath, QStringLiteral("Qyv_Tamblor.exe"),
                                                                          4242, {QStringLiteral(".env")});
        const QString command = InstallerCommands::startProcessCommandText(QStringLiteral("C:\\T\\qyv_updater.exe"), arguments);
        // Repeats what Start-Process does: PowerShell's own quoting is gone by now, and only
        // quotes inside the elements can keep an argument with spaces in one piece.
        const QString joined = powerShellList(command).join(u' ');
        QStringList parsed;
        for (const std::u16string &argument : Platform::splitWindowsArguments(joined.toStdU16String()))
            parsed << QString::fromStdU16String(argument);
        QCOMPARE(parsed, arguments);
    }

    void fallbackScriptStart()
    {
        const Platform::CommandLine command = InstallerCommands::fallbackScriptStart(
            QStringLiteral("P.exe"), QStringLiteral("C:\\T\\s.ps1"), QStringLiteral("C:\\App Dir"), QStringLiteral("C:\\D\\a.zip"),
            QStringLiteral("Qyv_Tamblor.exe"), 77, {QStringLiteral(".env"), QStringLiteral("b.json")});
        QCOMPARE(command.program, QStringLiteral("P.exe"));
        // The elements are raw, with no quotes around "C:\App Dir". Both preserved names travel as
        // one argument joined by a semicolon.
        QCOMPARE(command.arguments,
                 (QStringList{"-NoProfile", "-ExecutionPolicy", "Bypass", "-WindowStyle", "Hidden", "-File", "C:\\T\\s.ps1",
                              "-AppDir", "C:\\App Dir", "-ZipPath", "C:\\D\\a.zip", "-TargetExe", "Qyv_Tamblor.exe",
                              "-SourcePid", "77", "-Preserve", ".env;b.json"}));
    }
};

// The tests need no window system, so a QCoreApplication is enough. The moc output has to be
// included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestInstallerCommands)
#include "tst_installer_commands.moc"
