#include "known_folders.h"

#include <QDir>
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
std::optional<QString> knownDownloadsFolder()
{
    PWSTR path = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_DEFAULT, nullptr, &path);
    std::optional<QString> folder;
    if (SUCCEEDED(result) && path && *path)
        folder = QDir::fromNativeSeparators(QString::fromWCharArray(path));
    // The buffer is allocated even when the call fails.
    CoTaskMemFree(path);
    return folder;
}
#else
std::optional<QString> knownDownloadsFolder()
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

std::optional<QString> systemDownloadsFolder()
{
    const QString override = qEnvironmentVariable(kDownloadsOverrideVariable);
    if (!override.isEmpty())
        return QDir::cleanPath(QDir(QDir::fromNativeSeparators(override)).absolutePath());
    return knownDownloadsFolder();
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
    return QDir::cleanPath(QDir::fromNativeSeparators(profile) + QStringLiteral("/Downloads"));
}

} // namespace Platform
