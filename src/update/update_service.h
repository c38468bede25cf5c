#pragma once

#include "installer_handoff.h"
#include "manifest_check.h"
#include "package_downloader.h"
#include "update_download_progress.h"
#include "update_errors.h"
#include "update_install_result.h"
#include "update_settings.h"
#include "version_info.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// The self-update as its users see it: the manifest check, the package
// download and the hand-off to an installer, each done by its own class with
// the same settings. The service keeps no state between calls. Nothing it
// does raises to the screens: the check gives an absent record and the
// install flow gives a result with its message.
class UpdateService
{
public:
    static QString currentVersion() { return ManifestCheck::currentVersion(); }

    static constexpr int kMaxAttempts = PackageDownloader::kMaxAttempts;
    static constexpr int kMaxRedirects = UpdateSettings::kMaxRedirects;
    static QStringList preserveList() { return InstallerHandoff::preserveList(); }

    UpdateService();
    explicit UpdateService(UpdateSettings settings);

    const UpdateSettings &settings() const { return m_settings; }

    // --- Manifest and versions (ManifestCheck) ---

    QCoro::Task<std::optional<VersionInfo>> checkForUpdates() const { return m_manifest.check(); }
    static bool isUpdateAvailable(const QString &version) { return ManifestCheck::isUpdateAvailable(version); }
    static QList<qint64> parseVersion(const QString &version) { return ManifestCheck::parseVersion(version); }
    static int compareVersions(const QList<qint64> &a, const QList<qint64> &b)
    {
        return ManifestCheck::compareVersions(a, b);
    }

    // --- Package download (PackageDownloader) ---

    static UpdatePackageType detectPackageTypeFromUri(const QUrl &url)
    {
        return PackageDownloader::detectPackageTypeFromUri(url);
    }
    static QString resolvePackageFilename(const QUrl &url, const QString &version, const QString &extension)
    {
        return PackageDownloader::resolvePackageFilename(url, version, extension);
    }
    QCoro::Task<QString> downloadPortablePackage(UpdateProgressCallback onProgress, UpdatePackageType type, QUrl url,
                                                 QString version, QString expectedSha256 = {}) const
    {
        return m_packages.download(std::move(onProgress), type, std::move(url), std::move(version),
                                   std::move(expectedSha256));
    }

    // --- Hand-off (InstallerHandoff) ---

    QCoro::Task<UpdateInstallResult> downloadAndInstallUpdate(VersionInfo info, UpdateProgressCallback onProgress,
                                                              std::shared_ptr<UpdateCancellation> cancel = {}) const
    {
        return m_installer.downloadAndInstallUpdate(std::move(info), std::move(onProgress), std::move(cancel));
    }
    QCoro::Task<bool> openDownloadUrl(QString url) const { return m_installer.openDownloadUrl(std::move(url)); }
    QCoro::Task<bool> openFolderAndSelectFile(QString filePath) const
    {
        return m_installer.openFolderAndSelectFile(std::move(filePath));
    }
    QCoro::Task<void> launchAutomaticZipUpdate(QString zipPath, QString signature = {}) const
    {
        return m_installer.launchAutomaticZipUpdate(std::move(zipPath), std::move(signature));
    }
    QCoro::Task<QString> downloadVerifiedPackage(VersionInfo info, UpdatePackageType type, QUrl address,
                                                 UpdateProgressCallback onProgress) const
    {
        return m_installer.downloadVerifiedPackage(std::move(info), type, std::move(address), std::move(onProgress));
    }
    QCoro::Task<UpdateInstallResult> installVerifiedPackage(UpdatePackageType type, QString file, QString signature,
                                                            UpdateProgressCallback onProgress) const
    {
        return m_installer.installVerifiedPackage(type, std::move(file), std::move(signature), std::move(onProgress));
    }
    QString powerShellExecutable() const { return m_installer.powerShellExecutable(); }

    // The failure text the external updater left on its last run, read and
    // removed, so that it is told once; nothing when there is none.
    std::optional<QString> takeInstallerFailureNote() const;

    static bool isAcceptedAddress(const QUrl &url) { return UpdateSettings::isAcceptedAddress(url); }

private:
    UpdateSettings m_settings;
    ManifestCheck m_manifest;
    PackageDownloader m_packages;
    InstallerHandoff m_installer;
};
