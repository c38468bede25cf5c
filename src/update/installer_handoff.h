#pragma once

#include "package_downloader.h"
#include "update_install_result.h"
#include "update_settings.h"
#include "version_info.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>

// The hand-off of an offered version: a web page goes to the browser, a
// package is downloaded, its signature checked, and then either given to the
// updater (a zip) or shown in its folder; a download that fails by time,
// connection or HTTP, and a package that is unsigned or whose signature no
// trusted key verifies (removed at once), go to the browser instead. Nothing
// is started from a package that was not verified. Every outcome is a result
// with its message.
class InstallerHandoff
{
public:
    // The installer leaves these names alone in the application folder.
    static QStringList preserveList() { return {QStringLiteral(".env")}; }

    explicit InstallerHandoff(UpdateSettings settings);

    // `cancel`, when asked during the download, ends the run at once with
    // the outcome Cancelled and nothing left in the Downloads folder.
    QCoro::Task<UpdateInstallResult> downloadAndInstallUpdate(VersionInfo info, UpdateProgressCallback onProgress,
                                                              std::shared_ptr<UpdateCancellation> cancel = {}) const;
    // The two halves of a package's road, for qyv-cli. The first downloads
    // the package and checks its signature: it gives the verified file, or
    // throws the download's failure or PackageRefusedError (the file is
    // removed then). The second hands the verified file over: a zip to the
    // installer, an executable shown in its folder.
    QCoro::Task<QString> downloadVerifiedPackage(VersionInfo info, UpdatePackageType type, QUrl address,
                                                 UpdateProgressCallback onProgress,
                                                 std::shared_ptr<UpdateCancellation> cancel = {}) const;
    QCoro::Task<UpdateInstallResult> installVerifiedPackage(UpdatePackageType type, QString file, QString signature,
                                                            UpdateProgressCallback onProgress) const;
    // Opens an http(s) address in the browser; true when it was started.
    QCoro::Task<bool> openDownloadUrl(QString url) const;
    // Shows the file selected in its folder; true when the file manager started.
    QCoro::Task<bool> openFolderAndSelectFile(QString filePath) const;
    // Copies the updater (or writes the script) and starts it detached;
    // throws when anything fails. The updater gets the package's signature
    // and the trusted keys, and checks the package again.
    QCoro::Task<void> launchAutomaticZipUpdate(QString zipPath, QString signature = {}) const;

    // The path of the PowerShell program under the Windows folder.
    QString powerShellExecutable() const;

private:
    QCoro::Task<UpdateInstallResult> fallbackToBrowserDownload(QString url, UpdateProgressCallback onProgress,
                                                               QString reason, int attempt) const;
    // True once the opener took the address (see ProcessLauncher::startOpener).
    QCoro::Task<bool> startBrowser(QString url) const;
    QString copyUpdaterToTemp(const QString &updater) const;
    QString createFallbackUpdaterScript() const;

    Platform::ProcessLauncher &launcher() const;
    QString applicationFilePath() const;
    qint64 processId() const;
    QString tempFolder() const;

    UpdateSettings m_settings;
    PackageDownloader m_downloader;
};
