#include "exclusive_files.h"

#include <QDir>
#include <QFile>

#ifdef Q_OS_WIN
#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace Platform {

#ifdef Q_OS_WIN

namespace {

QString lastErrorText(DWORD code)
{
    wchar_t *buffer = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                            | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    QString text = length ? QString::fromWCharArray(buffer, int(length)).trimmed()
                          : QStringLiteral("error %1").arg(code);
    LocalFree(buffer);
    return text;
}

std::wstring nativePath(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

} // namespace

MoveOutcome moveWithoutReplacing(const QString &from, const QString &to)
{
    // Without MOVEFILE_REPLACE_EXISTING the move refuses an existing target,
    // and within one volume it is a single rename.
    if (MoveFileExW(nativePath(from).c_str(), nativePath(to).c_str(), MOVEFILE_WRITE_THROUGH))
        return {MoveResult::Moved, {}};
    const DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)
        return {MoveResult::TargetExists, {}};
    // Virus scanners and indexers open a new file for a moment right after
    // it is closed; the rename then fails with one of these.
    if (code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED || code == ERROR_LOCK_VIOLATION)
        return {MoveResult::Busy, lastErrorText(code)};
    return {MoveResult::Failed, lastErrorText(code)};
}

void setHidden(const QString &path, bool hidden)
{
    const std::wstring native = nativePath(path);
    const DWORD attributes = GetFileAttributesW(native.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return;
    const DWORD wanted = hidden ? (attributes | FILE_ATTRIBUTE_HIDDEN) : (attributes & ~DWORD(FILE_ATTRIBUTE_HIDDEN));
    if (wanted != attributes)
        SetFileAttributesW(native.c_str(), wanted);
}

#else

namespace {

QString errnoText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// Takes the name with an exclusive create, then renames over that empty
// placeholder, which only this call can have made.
MoveOutcome moveOverPlaceholder(const QByteArray &from, const QByteArray &to)
{
    const int fd = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == EEXIST)
            return {MoveResult::TargetExists, {}};
        return {MoveResult::Failed, errnoText(errno)};
    }
    ::close(fd);
    if (::rename(from.constData(), to.constData()) == 0)
        return {MoveResult::Moved, {}};
    const int code = errno;
    ::unlink(to.constData());
    return {MoveResult::Failed, errnoText(code)};
}

} // namespace

MoveOutcome moveWithoutReplacing(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
#if defined(RENAME_NOREPLACE)
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return {MoveResult::Moved, {}};
    if (errno == EEXIST)
        return {MoveResult::TargetExists, {}};
    // Older kernels and some file systems lack the flag; hard links follow.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != ENOTSUP)
        return {MoveResult::Failed, errnoText(errno)};
#endif
    // A hard link never replaces an existing name.
    if (::link(source.constData(), target.constData()) == 0) {
        ::unlink(source.constData());
        return {MoveResult::Moved, {}};
    }
    const int code = errno;
    if (code == EEXIST)
        return {MoveResult::TargetExists, {}};
    if (code == EPERM || code == EOPNOTSUPP || code == ENOTSUP || code == ENOSYS || code == EMLINK)
        return moveOverPlaceholder(source, target);
    return {MoveResult::Failed, errnoText(code)};
}

void setHidden(const QString &, bool)
{
}

#endif

} // namespace Platform
