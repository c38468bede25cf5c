#pragma once

#include "package_downloader.h"
#include "update_install_result.h"
#include "update_settings.h"
#include "version_info.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

// The hand-off of an offered version: a web page goes to the browser, a
// package is downloaded and then either given to the updater (a zip) or shown
// in its folder; a download that fails by time, connection or HTTP goes to
// the browser instead. Every outcome is a result with its message.
class InstallerHandoff
{
public:
    // The installer leaves these names alone in the application folder.
    static QStringList preserveList() { return {QStringLiteral(".env")}; }

    explicit InstallerHandoff(UpdateSettings settings);

    QCoro::Task<UpdateInstallResult> downloadAndInstallUpdate(VersionInfo info, UpdateProgressCallback onProgress) const;
    // Opens an http(s) address in the browser; true when it was started.
    QCoro::Task<bool> openDownloadUrl(QString url) const;
    // Shows the file selected in its folder; true when the file manager started.
    QCoro::Task<bool> openFolderAndSelectFile(QString filePath) const;
    // Copies the updater (or writes the script) and starts it detached;
    // throws when anything fails.
    QCoro::Task<void> launchAutomaticZipUpdate(QString zipPath) const;

    // The path of the PowerShell program under the Windows folder.
    QString powerShellExecutable() const;

private:
    UpdateInstallResult fallbackToBrowserDownload(const QString &url, const UpdateProgressCallback &onProgress,
                                                  const QString &reason) const;
    bool startBrowser(QString url) const;
    QString copyUpdaterToTemp(const QString &updater) const;
    QString createFallbackUpdaterScript() const;

    Platform::ProcessLauncher &launcher() const;
    QString applicationFilePath() const;
    qint64 processId() const;
    QString tempFolder() const;

    UpdateSettings m_settings;
    PackageDownloader m_downloader;
};
