/*
 * Builds the programs and argument lists that start an update, without starting anything or
 * touching the disk. The updater's arguments either go to it directly or are packed into the text
 * of a PowerShell Start-Process command. That second path quotes twice, first for the Windows
 * command line and then for PowerShell, and the order must stay so because PowerShell removes its
 * own layer first.
 */
#include "installer_commands.h"

#include "windows_command_line.h"

namespace InstallerCommands {

QString updaterFileName(Platform::OsKind os)
{
    return os == Platform::OsKind::Windows ? QStringLiteral("qyv_updater.exe") : QStringLiteral("qyv_updater");
}

QString toPowerShellQuotedString(const QString &text)
{
    // Room for the text and its two enclosing quotes; the string grows further only when quotes
    // inside are doubled, as it's becomes 'it''s'.
    QString quoted;
    quoted.reserve(text.size() + 2);
    quoted += u'\'';
    // PowerShell also accepts the typographic quotes as string delimiters, so doubling the
    // apostrophe alone would let one of them end the literal early.
    for (const QChar c : text) {
        quoted += c;
        switch (c.unicode()) {
        case 0x0027:
        case 0x2018:
        case 0x2019:
        case 0x201A:
        case 0x201B:
            quoted += c;
            break;
        default:
            break;
        }
    }
    quoted += u'\'';
    return quoted;
}

QString powerShellExecutable(const QString &systemRoot)
{
    QString path = systemRoot.isEmpty() ? QStringLiteral("C:\\Windows") : systemRoot;
    for (const auto part : {u"System32", u"WindowsPowerShell", u"v1.0", u"powershell.exe"}) {
        if (!path.endsWith(u'\\') && !path.endsWith(u'/'))
            path += u'\\';
        path += QStringView(part);
    }
    return path;
}

QStringList updaterArguments(const QString &appDir, const QString &zipPath, const QString &targetExe,
                             qint64 sourcePid, const QStringList &preserve, const QString &signature,
                             const QStringList &publicKeys)
{
    // Name and value share one list element, so a value with spaces stays whole. The preserve
    // entries are joined with semicolons, so an entry must not contain one itself.
    QStringList arguments{QStringLiteral("--app-dir=") + appDir, QStringLiteral("--zip-path=") + zipPath,
                          QStringLiteral("--target-exe=") + targetExe,
                          QStringLiteral("--source-pid=") + QString::number(sourcePid),
                          QStringLiteral("--preserve=") + preserve.join(u';')};
    if (!signature.isEmpty())
        arguments.append(QStringLiteral("--signature=") + signature);
    for (const QString &key : publicKeys)
        arguments.append(QStringLiteral("--public-key=") + key);
    return arguments;
}

QString windowsQuotedArgument(const QString &argument)
{
    return QString::fromStdU16String(Platform::quoteWindowsArgument(argument.toStdU16String()));
}

QString startProcessCommandText(const QString &program, const QStringList &arguments)
{
    QString text = QStringLiteral("Start-Process -FilePath ") + toPowerShellQuotedString(program);
    // Start-Process refuses an empty -ArgumentList, so the parameter is left out when there is
    // nothing to pass.
    if (!arguments.isEmpty()) {
        QStringList quoted;
        // PowerShell 5.1 joins the list with spaces and quotes nothing, so
        // each element carries its own Windows command-line quoting.
        for (const QString &argument : arguments)
            quoted.append(toPowerShellQuotedString(windowsQuotedArgument(argument)));
        text += QStringLiteral(" -ArgumentList @(") + quoted.join(QStringLiteral(", ")) + u')';
    }
    text += QStringLiteral(" -WindowStyle Hidden");
    return text;
}

namespace {

// No profile script runs first, and the execution policy is lifted for this one process only,
// without changing the system's setting.
QStringList hiddenPowerShellSwitches()
{
    return {QStringLiteral("-NoProfile"), QStringLiteral("-ExecutionPolicy"), QStringLiteral("Bypass"),
            QStringLiteral("-WindowStyle"), QStringLiteral("Hidden")};
}

} // namespace

Platform::CommandLine hiddenDetachedStart(const QString &powerShell, const QString &program,
                                          const QStringList &arguments)
{
    QStringList args = hiddenPowerShellSwitches();
    // PowerShell takes everything after -Command as command text, so the switches must come before
    // it.
    args << QStringLiteral("-Command") << startProcessCommandText(program, arguments);
    return {powerShell, args, {}};
}

Platform::CommandLine fallbackScriptStart(const QString &powerShell, const QString &scriptPath,
                                          const QString &appDir, const QString &zipPath,
                                          const QString &targetExe, qint64 sourcePid,
                                          const QStringList &preserve)
{
    QStringList args = hiddenPowerShellSwitches();
    // Whatever follows the script path after -File goes to the script as its parameters, so the
    // values need no PowerShell quoting here.
    args << QStringLiteral("-File") << scriptPath << QStringLiteral("-AppDir") << appDir << QStringLiteral("-ZipPath")
         << zipPath << QStringLiteral("-TargetExe") << targetExe << QStringLiteral("-SourcePid")
         << QString::number(sourcePid) << QStringLiteral("-Preserve") << preserve.join(u';');
    return {powerShell, args, {}};
}

Platform::CommandLine directUpdaterStart(const QString &updater, const QStringList &arguments)
{
    return {updater, arguments, {}};
}


} // namespace InstallerCommands
