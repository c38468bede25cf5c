/*
 * Finds the user's folders for downloads, pictures and application data from the environment, the
 * Windows shell or QStandardPaths. For downloads and history an override variable wins, and the
 * usual lookup answers only without one. An empty optional means that no folder is known; a
 * failure text comes back only through lookupError. No folder is created and no state is kept
 * here, so each call sees the environment as it is at that moment.
 */
#include "known_folders.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
#endif

namespace Platform {

namespace {

#ifdef Q_OS_WIN
std::optional<QString> knownDownloadsFolder(QString *lookupError)
{
    // Without KF_FLAG_DONT_VERIFY the call fails for a Downloads folder that
    // the user moved elsewhere and that does not exist yet; the caller
    // creates it.
    PWSTR path = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_DONT_VERIFY, nullptr, &path);
    std::optional<QString> folder;
    // A successful call with an empty path leaves folder absent and sets no error, which keeps it
    // distinct from a failed lookup.
    if (SUCCEEDED(result) && path && *path)
        folder = QDir::fromNativeSeparators(QString::fromWCharArray(path));
    // The buffer is allocated even when the call fails.
    CoTaskMemFree(path);
    // The casts through DWORD below keep a negative HRESULT at eight hex digits: E_FAIL prints as
    // 0x80004005, without a sign-extended run of f digits in front.
    if (FAILED(result) && lookupError) {
        wchar_t *text = nullptr;
        const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                                | FORMAT_MESSAGE_IGNORE_INSERTS,
                                            nullptr, DWORD(result), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
        // A length of 0 means that the system has no text for the code; the message then carries
        // the code alone.
        const QString reason = length ? QString::fromWCharArray(text, int(length)).trimmed() : QString();
        LocalFree(text);
        *lookupError = QStringLiteral("SHGetKnownFolderPath(FOLDERID_Downloads) 0x%1 %2")
                           .arg(qulonglong(DWORD(result)), 8, 16, QLatin1Char('0'))
                           .arg(reason)
                           .trimmed();
    }
    return folder;
}
#else
std::optional<QString> knownDownloadsFolder(QString *)
{
    // Without HOME the desktop's answer is made from "/" ("//Downloads"):
    // that is no folder of the user's.
    if (qEnvironmentVariableIsEmpty("HOME"))
        return std::nullopt;
    const QString path = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return std::nullopt;
    return QDir::cleanPath(path);
}
#endif

} // namespace

std::optional<QString> systemDownloadsFolder(QString *lookupError)
{
    // Cleared first, so that text left from an earlier call is not taken for a failure of this
    // one.
    if (lookupError)
        lookupError->clear();
    const QString override = qEnvironmentVariable(kDownloadsOverrideVariable);
    // A relative override is resolved against the current directory: "dl" in /tmp gives /tmp/dl.
    if (!override.isEmpty())
        return QDir::cleanPath(QDir(QDir::fromNativeSeparators(override)).absolutePath());
    return knownDownloadsFolder(lookupError);
}

std::optional<QString> appDataFolder()
{
#ifdef Q_OS_WIN
    const QString dataHome = qEnvironmentVariable("LOCALAPPDATA");
#else
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    // An unset, empty or relative XDG_DATA_HOME falls back to .local/share under HOME; the XDG
    // specification has relative values ignored.
    if (!QDir::isAbsolutePath(dataHome)) {
        const QString home = qEnvironmentVariable("HOME");
        dataHome = home.isEmpty() ? QString() : home + QStringLiteral("/.local/share");
    }
#endif
    if (dataHome.isEmpty())
        return std::nullopt;
    return QDir::cleanPath(QDir::fromNativeSeparators(dataHome) + QStringLiteral("/Qyv_Tamblor"));
}

std::optional<QString> historyFolder()
{
    // The override names the history folder itself: unlike in appDataFolder, no application name
    // is appended.
    const QString override = qEnvironmentVariable(kDataFolderOverrideVariable);
    if (!override.isEmpty())
        return QDir::cleanPath(QDir(QDir::fromNativeSeparators(override)).absolutePath());
    return appDataFolder();
}

std::optional<QString> picturesFolder()
{
#ifndef Q_OS_WIN
    // As for Downloads: without HOME the answer is no folder of the user's.
    if (qEnvironmentVariableIsEmpty("HOME"))
        return std::nullopt;
#endif
    // Qt asks the shell for FOLDERID_Pictures on Windows.
    const QString path = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // A folder that does not exist counts as none here, whereas the downloads lookups may return a
    // path still to be created.
    if (path.isEmpty() || !QDir::isAbsolutePath(path) || !QFileInfo(path).isDir())
        return std::nullopt;
    return QDir::cleanPath(path);
}

std::optional<QString> profileDownloadsFolder()
{
#ifdef Q_OS_WIN
    const QString profile = qEnvironmentVariable("USERPROFILE");
#else
    const QString profile = qEnvironmentVariable("HOME");
#endif
    if (profile.isEmpty())
        return std::nullopt;
    // cleanPath folds doubled separators, so a profile of "/home/user/" still gives
    // "/home/user/Downloads".
    return QDir::cleanPath(QDir::fromNativeSeparators(profile) + QStringLiteral("/Downloads"));
}

} // namespace Platform
