#pragma once

#include "update_cancellation.h"
#include "update_download_progress.h"
#include "update_settings.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <memory>

class QNetworkAccessManager;

// What an update address names.
enum class UpdatePackageType {
    ZipPackage, // installed automatically
    Executable, // shown to the user, who runs it
    GenericUrl, // a web page, opened in the browser
};

// The package download: into the Downloads folder under its own name (never
// replacing a file), through a hidden temporary file of its own
// (".qyv-<pid>-<random>.part", see DownloadFiles::PartialFile; leftovers of
// killed runs are cleared at the next download), with up to three attempts
// and the time limits of the settings, checked against the manifest's digest.
class PackageDownloader
{
public:
    static constexpr int kMaxAttempts = UpdateDownloadProgress::kMaxAttempts;

    explicit PackageDownloader(UpdateSettings settings);

    static UpdatePackageType detectPackageTypeFromUri(const QUrl &url);
    static QString resolvePackageFilename(const QUrl &url, const QString &version, const QString &extension);

    // Downloads the package with up to three attempts; gives the final file's
    // path or throws the last failure (UpdateCancelledError once `cancel` is
    // asked, at once, with the temporary file removed).
    QCoro::Task<QString> download(UpdateProgressCallback onProgress, UpdatePackageType type, QUrl url,
                                  QString version, QString expectedSha256 = {},
                                  std::shared_ptr<UpdateCancellation> cancel = {}) const;

private:
    QCoro::Task<QString> downloadAttempt(int attempt, QNetworkAccessManager &client,
                                         const UpdateProgressCallback &onProgress, QString &finalFile,
                                         const QUrl &url,
                                         const QString &expectedSha256,
                                         const std::shared_ptr<UpdateCancellation> &cancel) const;
    QCoro::Task<QString> resolveDownloadsFolder() const;

    UpdateSettings m_settings;
};
