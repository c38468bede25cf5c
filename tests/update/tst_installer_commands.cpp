#include "installer_commands.h"

#include <QTest>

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
        QTest::addRow("typographic quotes keep their kind")
            << QStringLiteral("a\u2018b\u2019c\u201Ad\u201Be") << QStringLiteral("'a\u2018\u2018b\u2019\u2019c\u201A\u201Ad\u201B\u201Be'");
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
        QCOMPARE(InstallerCommands::powerShellExecutable(QString()),
                 QStringLiteral("C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe"));
        QCOMPARE(InstallerCommands::powerShellExecutable(QStringLiteral("C:\\Windows\\")),
                 QStringLiteral("C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe"));
    }

    void startProcessText()
    {
        QCOMPARE(InstallerCommands::startProcessCommandText(QStringLiteral("C:\\T\\qyv_updater_1\\qyv_updater.exe"), {}),
                 QStringLiteral("Start-Process -FilePath 'C:\\T\\qyv_updater_1\\qyv_updater.exe' -WindowStyle Hidden"));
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

    void fallbackScriptStart()
    {
        const Platform::CommandLine command = InstallerCommands::fallbackScriptStart(
            QStringLiteral("P.exe"), QStringLiteral("C:\\T\\s.ps1"), QStringLiteral("C:\\App Dir"), QStringLiteral("C:\\D\\a.zip"),
            QStringLiteral("Qyv_Tamblor.exe"), 77, {QStringLiteral(".env"), QStringLiteral("b.json")});
        QCOMPARE(command.program, QStringLiteral("P.exe"));
        QCOMPARE(command.arguments,
                 (QStringList{"-NoProfile", "-ExecutionPolicy", "Bypass", "-WindowStyle", "Hidden", "-File", "C:\\T\\s.ps1",
                              "-AppDir", "C:\\App Dir", "-ZipPath", "C:\\D\\a.zip", "-TargetExe", "Qyv_Tamblor.exe",
                              "-SourcePid", "77", "-Preserve", ".env;b.json"}));
    }
};

QTEST_GUILESS_MAIN(TestInstallerCommands)
#include "tst_installer_commands.moc"
