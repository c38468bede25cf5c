/*
 * Carries an update from its address to a started installer, falling back to the browser or the
 * file manager when a step fails. downloadAndInstallUpdate checks the address, has the package
 * downloaded and its signature verified, and only then passes the file on to be installed. A zip
 * is handed to the updater or, on Windows without one, to a PowerShell script; other packages are
 * only shown in their folder. Failures travel as exceptions inside the steps and end as an
 * UpdateInstallResult with a message for the user. The settings can replace the launcher, paths
 * and process id that otherwise come from the running system.
 */
#include "installer_handoff.h"

#include "diagnostics.h"
#include "file_manager.h"
#include "installer_commands.h"
#include "package_signature.h"
#include "update_errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <filesystem>
#include <utility>

namespace {

// Used for paths shown to the user and passed to the installer, which may run with another working
// directory, so a relative path would not do.
QString nativeAbsolute(const QString &path)
{
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

// The reason shown when a failed download goes to the browser instead (with
// its diagnostic line written), or empty for failures that do not.
QString browserFallbackReason(const std::exception_ptr &failure)
{
    // An exception_ptr cannot be inspected directly, so it is thrown again and sorted by type. The
    // empty string from the last handler tells the caller to report a plain failure instead of
    // opening the browser.
    try {
        std::rethrow_exception(failure);
    } catch (const UpdateTimeoutError &e) {
        Diagnostics::writeLine(stderr, QStringLiteral("自动下载超时: ") + e.text());
        return QStringLiteral("自动下载超时");
    } catch (const UpdateConnectionError &e) {
        Diagnostics::writeLine(stderr, QStringLiteral("自动下载网络异常: ") + e.text());
        return QStringLiteral("网络连接不稳定");
    } catch (const HttpException &e) {
        Diagnostics::writeLine(stderr, QStringLiteral("自动下载 HTTP 异常: ") + e.text());
        return QStringLiteral("下载源暂时不可用");
    } catch (const PackageRefusedError &e) {
        Diagnostics::writeLine(stderr, QStringLiteral("更新包签名校验失败: ") + e.text());
        return e.reason();
    } catch (...) {
        return {};
    }
}

std::filesystem::path filePath(const QString &file)
{
    const QString absolute = QFileInfo(file).absoluteFilePath();
#if defined(Q_OS_WIN)
    // Wide characters keep names that the system's narrow code page cannot hold; elsewhere the
    // bytes are those Qt itself uses for file names.
    return std::filesystem::path(absolute.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(absolute).toStdString());
#endif
}

// Shared by the download and the browser path, so both judge an address by the same parsing.
// Tolerant mode repairs small slips such as a space, which becomes %20.
QUrl parseAddress(const QString &text)
{
    return QUrl(text, QUrl::TolerantMode);
}

} // namespace

// The downloader is built from m_settings, because the parameter has already been moved from by
// then. This needs m_settings to be declared before m_downloader.
InstallerHandoff::InstallerHandoff(UpdateSettings settings)
    : m_settings(std::move(settings))
    , m_downloader(m_settings)
{
}

namespace {

// How long the desktop's opener is given to say whether it found a browser.
constexpr std::chrono::milliseconds kOpenerWait{3000};

} // namespace

// The parameters are taken by value so that the coroutine's frame owns them across every
// suspension; references could outlive what the caller passed.
QCoro::Task<UpdateInstallResult> InstallerHandoff::downloadAndInstallUpdate(VersionInfo info,
                                                                         UpdateProgressCallback onProgress,
                                                                         std::shared_ptr<UpdateCancellation> cancel) const
{
    const QString url = info.downloadUrl.trimmed();
    if (url.isEmpty())
        co_return UpdateInstallResult{UpdateInstallOutcome::Failed, QStringLiteral("未配置更新下载地址。")};

    // Only web addresses are used: nothing else reaches the browser or the
    // file manager, and nothing else is downloaded.
    const QUrl address = parseAddress(url);
    if (!UpdateSettings::isAcceptedAddress(address))
        co_return UpdateInstallResult{UpdateInstallOutcome::Failed, QStringLiteral("更新地址格式无效: ") + url};

    // GenericUrl stands for an address that is opened as a page rather than downloaded, and the
    // check below can still turn a recognised package into one.
    UpdatePackageType type = PackageDownloader::detectPackageTypeFromUri(address);
    // A package from a plain-http address could have been swapped on the
    // way; with neither a digest nor a signature to check it against it
    // goes to the browser.
    if (type != UpdatePackageType::GenericUrl && address.scheme().toLower() != QLatin1String("https")
        && info.sha256.isEmpty() && info.signature.isEmpty()) {
        type = UpdatePackageType::GenericUrl;
    }

    if (type == UpdatePackageType::GenericUrl) {
        if (co_await openDownloadUrl(url))
            co_return UpdateInstallResult{UpdateInstallOutcome::DownloadPageOpened,
                                          QStringLiteral("已为你打开更新下载页，请按页面提示获取最新版本。")};
        co_return UpdateInstallResult{UpdateInstallOutcome::Failed, QStringLiteral("无法识别更新包类型，请手动打开下载链接。")};
    }

    // The attempt the download is at, for the browser's progress record.
    int attempt = 1;
    // The lambda may refer to attempt because both live in this coroutine's frame, which lasts
    // until the awaited download has ended. It counts even when the caller gave no callback.
    const UpdateProgressCallback reportAndCount = [&attempt, onProgress](const UpdateDownloadProgress &progress) {
        attempt = progress.attempt;
        if (onProgress)
            onProgress(progress);
    };
    QString file;
    // co_await is not allowed inside a catch handler, so the exception is kept here and dealt with
    // after the try block, where the browser can be awaited.
    std::exception_ptr failure;
    try {
        file = co_await downloadVerifiedPackage(info, type, address, reportAndCount, cancel);
    } catch (...) {
        failure = std::current_exception();
    }

    // Asked before the failure is sorted, since a cancelled download may surface as some other
    // error and would otherwise open the browser. A download that completed in spite of a late
    // cancel has no failure and goes on to installation.
    if (failure && cancel && cancel->isCancelled()) {
        Diagnostics::writeLine(stderr, QStringLiteral("更新下载已取消"));
        co_return UpdateInstallResult{UpdateInstallOutcome::Cancelled, QStringLiteral("已取消下载更新。")};
    }
    if (failure) {
        const QString reason = browserFallbackReason(failure);
        // Timeouts, connection and HTTP errors and refused packages lead to the browser; an empty
        // reason means another error, reported as Failed.
        if (!reason.isEmpty()) {
            QCoro::Task<UpdateInstallResult> fallback = fallbackToBrowserDownload(url, onProgress, reason, attempt);
            co_return co_await std::move(fallback);
        }
        const QString text = errorText(failure);
        Diagnostics::writeLine(stderr, QStringLiteral("更新启动失败: ") + text);
        co_return UpdateInstallResult{UpdateInstallOutcome::Failed, QStringLiteral("启动更新失败: ") + text};
    }
    co_return co_await installVerifiedPackage(type, file, info.signature, onProgress);
}

// Gives back a path only for a file whose signature check passed; every other ending is an
// exception, so the caller needs no second check.
QCoro::Task<QString> InstallerHandoff::downloadVerifiedPackage(VersionInfo info, UpdatePackageType type, QUrl address,
                                                               UpdateProgressCallback onProgress,
                                                               std::shared_ptr<UpdateCancellation> cancel) const
{
    const QString file = co_await m_downloader.download(onProgress, type, address, info.version, info.sha256, cancel);
    // Checked before anything can start it; a package that fails is removed,
    // so that nobody runs it by mistake from the Downloads folder.
    std::vector<std::string> keys;
    for (const QString &key : m_settings.trustedPublicKeys)
        keys.push_back(key.toStdString());
    const PackageSignature::Check check =
        PackageSignature::verifyFile(filePath(file), info.signature.toStdString(), keys);
    // The exception thrown here is among those browserFallbackReason recognises, so a refused
    // package ends at the browser link.
    if (!check.verified()) {
        QFile::remove(file);
        throw PackageRefusedError(QString::fromStdString(PackageSignature::reasonText(check.verdict)),
                                  QString::fromStdString(check.detail));
    }
    co_return file;
}

// Does not verify anything itself: the file must come from downloadVerifiedPackage. Failures to
// start the installer are caught inside, because the package is still there to be unpacked by
// hand.
QCoro::Task<UpdateInstallResult> InstallerHandoff::installVerifiedPackage(UpdatePackageType type, QString file,
                                                                          QString signature,
                                                                          UpdateProgressCallback onProgress) const
{
    const QString shownPath = nativeAbsolute(file);
    if (type == UpdatePackageType::ZipPackage) {
        std::exception_ptr installFailure;
        try {
            // The file may have vanished since the download; throwing here joins the same path as
            // a failed start.
            const QFileInfo package(file);
            if (!package.isFile())
                throw PlatformError(QStringLiteral("FileSystemException: Cannot retrieve length of file, path = '%1'").arg(shownPath));
            const qint64 size = package.size();
            if (onProgress) {
                // The size fills both amounts, so the progress reads as complete while the
                // installer is prepared.
                onProgress({UpdateDownloadPhase::PreparingInstall, QStringLiteral("下载完成，正在准备自动安装..."), size,
                            size, 1, PackageDownloader::kMaxAttempts});
            }
            co_await launchAutomaticZipUpdate(file, signature);
        } catch (...) {
            installFailure = std::current_exception();
        }
        // Success means that the installer process was started, not that the update has been
        // applied.
        if (!installFailure)
            co_return UpdateInstallResult{UpdateInstallOutcome::InstallerStarted,
                                          QStringLiteral("更新包已下载完成，应用将自动关闭并安装新版本。")};

        Diagnostics::writeLine(stderr, QStringLiteral("自动安装启动失败: ") + errorText(installFailure));
        const bool shown = co_await openFolderAndSelectFile(file);
        co_return UpdateInstallResult{UpdateInstallOutcome::PackageSaved,
                                      QStringLiteral("更新包已下载到：") + shownPath
                                          + (shown ? QStringLiteral("，并已为你打开所在目录。") : QStringLiteral("。"))
                                          + QStringLiteral("\n\n自动安装未能启动，请先关闭当前版本，再手动解压覆盖。")};
    }

    // A package that is not a zip is never run from here; the user is shown the file and starts
    // it.
    const bool shown = co_await openFolderAndSelectFile(file);
    co_return UpdateInstallResult{UpdateInstallOutcome::PackageSaved,
                                  QStringLiteral("更新包已下载到：") + shownPath
                                      + (shown ? QStringLiteral("，并已为你打开所在目录。") : QStringLiteral("。"))
                                      + QStringLiteral("\n\n请关闭旧版本后运行新文件。")};
}

QCoro::Task<UpdateInstallResult> InstallerHandoff::fallbackToBrowserDownload(QString url, UpdateProgressCallback onProgress,
                                                                          QString reason, int attempt) const
{
    // After failed downloads this is the third attempt; after a refused
    // package, the one that fetched it.
    if (onProgress) {
        // No amount is known for a download the browser makes, hence zero and no total. The
        // attempt is the last one the downloader reported, or 1 if it reported none.
        onProgress({UpdateDownloadPhase::Fallback, reason + QStringLiteral("，正在为你打开浏览器下载链接..."), 0,
                    std::nullopt, attempt, PackageDownloader::kMaxAttempts});
    }
    // The message says what happened: only a browser that took the address
    // has "opened" it.
    QCoro::Task<bool> browser = startBrowser(url);
    if (co_await std::move(browser))
        co_return UpdateInstallResult{UpdateInstallOutcome::BrowserFallback,
                                      reason + QStringLiteral("，已为你打开浏览器下载链接，请直接在浏览器中完成下载。")};
    // The address is part of the message, so the user can still copy it when no browser could be
    // started.
    co_return UpdateInstallResult{UpdateInstallOutcome::Failed, reason + QStringLiteral("，请手动访问更新链接：") + url};
}

QCoro::Task<bool> InstallerHandoff::openDownloadUrl(QString url) const
{
    QCoro::Task<bool> started = startBrowser(std::move(url));
    co_return co_await std::move(started);
}

// Returns false for an empty or unaccepted address and for an opener that failed. The last two
// also write a diagnostic line.
QCoro::Task<bool> InstallerHandoff::startBrowser(QString url) const
{
    url = url.trimmed();
    if (url.isEmpty())
        co_return false;
    const QUrl address = parseAddress(url);
    // Checked here as well because openDownloadUrl comes straight to this method, without the
    // check made in downloadAndInstallUpdate.
    if (!UpdateSettings::isAcceptedAddress(address)) {
        Diagnostics::writeLine(stderr, QStringLiteral("打开更新链接失败: 只能打开 http 或 https 地址: ") + url);
        co_return false;
    }
    // Fully encoded, the address holds no space or quote that a program's
    // own command-line parsing could split or end.
    QCoro::Task<Platform::StartResult> opening = launcher().startOpener(
        Platform::openUrlCommand(m_settings.os, address.toString(QUrl::FullyEncoded)), kOpenerWait);
    const Platform::StartResult started = co_await std::move(opening);
    if (!started.started) {
        Diagnostics::writeLine(stderr, QStringLiteral("打开更新链接失败: ") + started.errorText);
        co_return false;
    }
    co_return true;
}

// A failure is only logged and returned: the callers use the result to choose whether their
// message says that the folder was opened.
QCoro::Task<bool> InstallerHandoff::openFolderAndSelectFile(QString filePath) const
{
    QCoro::Task<Platform::StartResult> showing = Platform::showInFolder(launcher(), m_settings.os, filePath);
    const Platform::StartResult started = co_await std::move(showing);
    if (!started.started)
        Diagnostics::writeLine(stderr, QStringLiteral("打开下载目录失败: ") + started.errorText);
    co_return started.started;
}

// Picks one of three ways: a copy of the updater, the Windows script, or an exception when neither
// is available. All errors leave as exceptions, which installVerifiedPackage turns into advice to
// unpack by hand.
QCoro::Task<void> InstallerHandoff::launchAutomaticZipUpdate(QString zipPath, QString signature) const
{
    const QFileInfo program(applicationFilePath());
    // The program's own folder is the one to be updated, and targetExe is only the file name
    // within it.
    const QString appDir = QDir::toNativeSeparators(program.absolutePath());
    const QString targetExe = program.fileName();
    // Only keys that are keys: nothing else reaches the command line.
    QStringList keys;
    for (const QString &key : m_settings.trustedPublicKeys) {
        if (PackageSignature::isPublicKey(key.toStdString()))
            keys.append(key.trimmed());
    }
    // The process id tells the installer which running program it is replacing.
    const QStringList arguments = InstallerCommands::updaterArguments(
        appDir, nativeAbsolute(zipPath), targetExe, processId(), preserveList(), signature, keys);

    const QString updater = QDir(program.absolutePath()).filePath(InstallerCommands::updaterFileName(m_settings.os));
    Platform::CommandLine command;
    if (QFileInfo(updater).isFile()) {
        // The copy runs, so the updater can replace its own file as well.
        const QString copy = copyUpdaterToTemp(updater);
        // On Windows, PowerShell starts the updater in a hidden window; elsewhere the copy is run
        // directly with the same arguments.
        command = m_settings.os == Platform::OsKind::Windows
                      ? InstallerCommands::hiddenDetachedStart(powerShellExecutable(), QDir::toNativeSeparators(copy), arguments)
                      : InstallerCommands::directUpdaterStart(copy, arguments);
    } else if (m_settings.os == Platform::OsKind::Windows) {
        const QString script = createFallbackUpdaterScript();
        command = InstallerCommands::fallbackScriptStart(powerShellExecutable(), QDir::toNativeSeparators(script), appDir,
                                                         nativeAbsolute(zipPath), targetExe, processId(), preserveList());
    } else {
        // The script needs Windows PowerShell, so on other systems a missing updater ends the
        // automatic installation.
        throw Exception(QStringLiteral("未找到自动更新程序: ") + QDir::toNativeSeparators(updater));
    }

    // Detached, since the installer has to go on after this program has closed. The launcher
    // reports failure by value, and it is turned into an exception like the other errors here.
    const Platform::StartResult started = launcher().start(command, Platform::StartMode::DetachedHidden);
    if (!started.started)
        throw PlatformError(QStringLiteral("ProcessException: ") + started.errorText + QStringLiteral(", command: ")
                            + command.program);
    // With no co_await in the body, this statement is what makes the function a coroutine; without
    // it no task would be returned.
    co_return;
}

QString InstallerHandoff::copyUpdaterToTemp(const QString &updater) const
{
    QString error;
    const std::optional<QString> folder =
        Platform::createUniqueFolder(tempFolder(), QString::fromLatin1(InstallerCommands::kUpdaterFolderPrefix), &error);
    if (!folder)
        throw PlatformError(QStringLiteral("FileSystemException: ") + error);
    const QString copy = QDir(*folder).filePath(InstallerCommands::updaterFileName(m_settings.os));
    QFile source(updater);
    // QFile::copy does not overwrite an existing file, which the newly created unique folder rules
    // out.
    if (!source.copy(copy))
        throw PlatformError(QStringLiteral("FileSystemException: Cannot copy file to '%1' (%2)")
                                .arg(QDir::toNativeSeparators(copy), source.errorString()));
    // The owner's read and execute rights are added to those of the original, so the copy can be
    // started even where the installed file lacks them.
    QFile::setPermissions(copy, QFile::permissions(updater) | QFile::ExeOwner | QFile::ReadOwner);
    return copy;
}

QString InstallerHandoff::createFallbackUpdaterScript() const
{
    QString error;
    const std::optional<QString> folder =
        Platform::createUniqueFolder(tempFolder(), QString::fromLatin1(InstallerCommands::kScriptFolderPrefix), &error);
    if (!folder)
        throw PlatformError(QStringLiteral("FileSystemException: ") + error);
    const QString path = QDir(*folder).filePath(QString::fromLatin1(InstallerCommands::kScriptFileName));
    QFile script(path);
    const QByteArray text = InstallerCommands::fallbackScriptText();
    // A write may succeed into the buffer while the disk is full, so the flush is checked too; a
    // script cut short must not be run.
    if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate) || script.write(text) != text.size() || !script.flush())
        throw PlatformError(QStringLiteral("FileSystemException: Cannot write file, path = '%1' (%2)")
                                .arg(QDir::toNativeSeparators(path), script.errorString()));
    // Closed before the path is handed on, so PowerShell finds a finished file.
    script.close();
    return path;
}

Platform::ProcessLauncher &InstallerHandoff::launcher() const
{
    // A launcher in the settings takes precedence and must outlive its use here, as only a
    // reference is returned.
    return m_settings.launcher ? *m_settings.launcher : Platform::systemLauncher();
}

QString InstallerHandoff::applicationFilePath() const
{
    return m_settings.applicationFilePath.isEmpty() ? QCoreApplication::applicationFilePath()
                                                    : m_settings.applicationFilePath;
}

qint64 InstallerHandoff::processId() const
{
    // A negative id means none was set; zero counts as a given value.
    return m_settings.processId >= 0 ? m_settings.processId : QCoreApplication::applicationPid();
}

QString InstallerHandoff::tempFolder() const
{
    return m_settings.tempFolder.isEmpty() ? QDir::tempPath() : m_settings.tempFolder;
}

QString InstallerHandoff::powerShellExecutable() const
{
    // A root set in the settings is used even when empty. That, like a missing SystemRoot
    // variable, leads to the default C:\Windows.
    const QString root = m_settings.systemRoot ? *m_settings.systemRoot
                                               : qEnvironmentVariable("SystemRoot");
    return InstallerCommands::powerShellExecutable(root);
}
