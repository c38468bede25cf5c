#pragma once

#include "errors.h"
#include "process_launcher.h"
#include "update_download_progress.h"
#include "version_info.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

class QNetworkAccessManager;

// What an update address names.
enum class UpdatePackageType {
    ZipPackage, // installed automatically
    Executable, // shown to the user, who runs it
    GenericUrl, // a web page, opened in the browser
};

// How an update run ended.
enum class UpdateInstallOutcome {
    Failed,
    InstallerStarted,   // the installer runs; the application must end now
    PackageSaved,       // the package is in the Downloads folder for the user
    DownloadPageOpened, // the address was a web page, opened in the browser
    BrowserFallback,    // the download failed and went to the browser instead
};

// The outcome of an update run and its message, as the dialogs show it.
struct UpdateInstallResult
{
    UpdateInstallOutcome outcome = UpdateInstallOutcome::Failed;
    QString message;

    bool success() const { return outcome != UpdateInstallOutcome::Failed; }
    bool shouldExit() const { return outcome == UpdateInstallOutcome::InstallerStarted; }

    friend bool operator==(const UpdateInstallResult &, const UpdateInstallResult &) = default;
};

// A time limit of the update download ran out.
class UpdateTimeoutError final : public Error
{
public:
    explicit UpdateTimeoutError(QString text);
    QString text() const override { return m_text; }

private:
    QString m_text;
};

// The connection failed at socket level (refused, reset, name not resolved).
class UpdateConnectionError final : public Error
{
public:
    explicit UpdateConnectionError(QString text);
    QString text() const override { return m_text; }

private:
    QString m_text;
};

// Everything an update service reads besides the manifest: time limits,
// addresses, where packages go and how programs are started. The defaults are
// the build's constants; tests shorten the limits and swap the launcher.
struct UpdateSettings
{
    // The address the build publishes its manifest at.
    static QUrl builtInManifestUrl();

    QUrl manifestUrl = builtInManifestUrl();                  // the published manifest unless told otherwise
    std::chrono::milliseconds manifestTimeLimit{10'000};      // the whole manifest exchange
    std::chrono::milliseconds headTimeLimit{20'000};          // request to response head
    std::chrono::milliseconds silenceTimeLimit{20'000};       // between two body chunks
    std::chrono::milliseconds attemptTimeLimit{480'000};      // one whole download attempt
    QString downloadsFolder;                                  // empty: the user's Downloads folder
    Platform::OsKind os = Platform::currentOs();              // which command forms to build
    Platform::ProcessLauncher *launcher = nullptr;            // null: start programs for real
    QString applicationFilePath;                              // empty: the running program
    qint64 processId = -1;                                    // negative: our own
    QString tempFolder;                                       // empty: the system's temporary folder
    std::optional<QString> systemRoot;                        // unset: the environment's "SystemRoot"
};

// The self-update: the manifest check, the package download and the hand-off
// to an installer. The service keeps no state between calls; it only holds
// its settings. Nothing it does raises to the screens: the check gives an
// absent record and the install flow gives a result with its message.
class UpdateService
{
public:
    // The version of this build; the screen's badge shows the same text.
    static constexpr auto kCurrentVersion = "1.2.2";
    static QString currentVersion() { return QString::fromLatin1(kCurrentVersion); }

    static constexpr int kMaxAttempts = UpdateDownloadProgress::kMaxAttempts;
    static constexpr int kMaxRedirects = 5;
    // The installer leaves these names alone in the application folder.
    static QStringList preserveList() { return {QStringLiteral(".env")}; }

    UpdateService();
    explicit UpdateService(UpdateSettings settings);

    const UpdateSettings &settings() const { return m_settings; }

    // --- Manifest and versions ---

    // Fetches the manifest; nothing when it was not obtained or not readable.
    QCoro::Task<std::optional<VersionInfo>> checkForUpdates() const;
    // True only when `version` is newer than this build.
    static bool isUpdateAvailable(const QString &version);
    // "1.2.10" -> [1, 2, 10]; throws a PlatformError on an empty component, a
    // component without digits or a number beyond 64 bits.
    static QList<qint64> parseVersion(const QString &version);
    // 1 when a is newer, -1 when b is newer, 0 when equal (missing parts are 0).
    static int compareVersions(const QList<qint64> &a, const QList<qint64> &b);

    // --- Package download ---

    static UpdatePackageType detectPackageTypeFromUri(const QUrl &url);
    static QString resolvePackageFilename(const QUrl &url, const QString &version, const QString &extension);
    // Downloads the package into the Downloads folder with up to three
    // attempts; gives the final file's path or throws the last failure.
    QCoro::Task<QString> downloadPortablePackage(UpdateProgressCallback onProgress, UpdatePackageType type,
                                                 QUrl url, QString version, QString expectedSha256 = {}) const;

    // --- Hand-off ---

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

    // An address the update may use: http or https with a host.
    static bool isAcceptedAddress(const QUrl &url);

private:
    QCoro::Task<QString> downloadPortablePackageAttempt(int attempt, QNetworkAccessManager &client,
                                                        const UpdateProgressCallback &onProgress,
                                                        QString &finalFile, const QString &partFile,
                                                        const QUrl &url, const QString &expectedSha256) const;
    UpdateInstallResult fallbackToBrowserDownload(const QString &url, const UpdateProgressCallback &onProgress,
                                                  const QString &reason) const;
    bool startBrowser(QString url) const;
    QString copyUpdaterToTemp(const QString &updater) const;
    QString createFallbackUpdaterScript() const;
    QCoro::Task<QString> resolveDownloadsFolder() const;

    Platform::ProcessLauncher &launcher() const;
    QString applicationFilePath() const;
    qint64 processId() const;
    QString tempFolder() const;

    UpdateSettings m_settings;
};
