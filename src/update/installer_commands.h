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

// The updater's five arguments.
QStringList updaterArguments(const QString &appDir, const QString &zipPath, const QString &targetExe,
                             qint64 sourcePid, const QStringList &preserve);

// Start-Process -FilePath '<program>' [-ArgumentList @('<a>', ...)] -WindowStyle Hidden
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
