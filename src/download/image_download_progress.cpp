/*
 * Builds progress values and the two fixed reports for the time before any body byte arrives,
 * which carry 0 bytes and no total, so their progress is absent.
 */
#include "image_download_progress.h"

#include <utility>

ImageDownloadProgress::ImageDownloadProgress(ImageDownloadPhase phase, QString message, qint64 receivedBytes,
                                             std::optional<qint64> totalBytes)
    : m_phase(phase)
    , m_message(std::move(message))
    , m_receivedBytes(receivedBytes)
    , m_totalBytes(totalBytes)
{
}

const ImageDownloadProgress &ImageDownloadProgress::preparingDownload()
{
    // Built on the first call and shared by reference afterwards.
    static const ImageDownloadProgress record(ImageDownloadPhase::Preparing, QStringLiteral("正在准备下载..."), 0);
    return record;
}

const ImageDownloadProgress &ImageDownloadProgress::connecting()
{
    static const ImageDownloadProgress record(ImageDownloadPhase::Preparing, QStringLiteral("正在连接图片服务器..."), 0);
    return record;
}
