#pragma once

#include "process_launcher.h"

#include <QString>
#include <QStringList>

// The command lines that hand an update package to an installer, built as
// plain values so that every form can be checked on any system.
namespace InstallerCommands {

// File name of the external updater beside the program.
QString updaterFileName(Platform::OsKind os);
inline constexpr auto kUpdaterFolderPrefix = "qyv_updater_";
inline constexpr auto kScriptFolderPrefix = "qyv_update_script_";
inline constexpr auto kScriptFileName = "apply_update.ps1";

// A PowerShell single-quoted literal: every single quote (the apostrophe and
// the four typographic ones) is written twice; nothing else is escaped.
QString toPowerShellQuotedString(const QString &text);

// <systemRoot>\System32\WindowsPowerShell\v1.0\powershell.exe; an empty root
// stands for C:\Windows.
QString powerShellExecutable(const QString &systemRoot);

// The updater's five arguments, then "--signature=" with the package's
// signature and one "--public-key=" per trusted key, so that it checks the
// package with the keys the app checked it with.
QStringList updaterArguments(const QString &appDir, const QString &zipPath, const QString &targetExe,
                             qint64 sourcePid, const QStringList &preserve, const QString &signature = {},
                             const QStringList &publicKeys = {});

// One argument quoted by the Windows command-line rules (in double quotes,
// backslashes before a quote doubled) when it holds a space, tab or quote.
QString windowsQuotedArgument(const QString &argument);

// Start-Process -FilePath '<program>' [-ArgumentList @('<a>', ...)] -WindowStyle Hidden
// Each element is quoted for the Windows command line, then as a PowerShell
// literal: Windows PowerShell 5.1 joins the list with single spaces, so the
// joined line splits back into the same arguments.
QString startProcessCommandText(const QString &program, const QStringList &arguments);

// PowerShell running Start-Process for `program`: seven arguments.
Platform::CommandLine hiddenDetachedStart(const QString &powerShell, const QString &program,
                                          const QStringList &arguments);

// PowerShell running the fallback script: seventeen arguments.
Platform::CommandLine fallbackScriptStart(const QString &powerShell, const QString &scriptPath,
                                          const QString &appDir, const QString &zipPath,
                                          const QString &targetExe, qint64 sourcePid,
                                          const QStringList &preserve);

// The updater copy started directly (Linux).
Platform::CommandLine directUpdaterStart(const QString &updater, const QStringList &arguments);

// The fallback script's text (UTF-8).
QByteArray fallbackScriptText();

} // namespace InstallerCommands
