/*
 * Derives the texts and the fraction that the progress dialog shows from a record's phase and byte
 * counts.
 */
#include "update_download_progress.h"

#include "byte_size.h"

std::optional<double> UpdateDownloadProgress::progress() const
{
    // For example, 1,200,000 of 2,700,000 bytes gives about 0.44.
    return ByteSize::fraction(receivedBytes, totalBytes);
}

QString UpdateDownloadProgress::progressLabel() const
{
    return ByteSize::progressLabel(receivedBytes, totalBytes);
}

QString UpdateDownloadProgress::phaseTitle(UpdateDownloadPhase phase)
{
    // With no default label, compilers can warn when a new phase lacks a title; a value outside
    // the enum gets an empty string.
    switch (phase) {
    case UpdateDownloadPhase::Connecting:
        return QStringLiteral("连接下载服务器");
    case UpdateDownloadPhase::Downloading:
        return QStringLiteral("正在下载更新");
    case UpdateDownloadPhase::Retrying:
        return QStringLiteral("正在重试下载");
    case UpdateDownloadPhase::Finalizing:
        return QStringLiteral("整理下载结果");
    case UpdateDownloadPhase::PreparingInstall:
        return QStringLiteral("准备自动安装");
    case UpdateDownloadPhase::Restarting:
        return QStringLiteral("正在重启应用");
    case UpdateDownloadPhase::Fallback:
        return QStringLiteral("切换浏览器下载");
    }
    return {};
}

UpdateDownloadProgress UpdateDownloadProgress::initial()
{
    // The values follow the field order of the struct. The absent total keeps the fraction unknown
    // until a report brings one.
    return {UpdateDownloadPhase::Connecting, QStringLiteral("正在准备下载更新包..."), 0, std::nullopt, 1, kMaxAttempts};
}
