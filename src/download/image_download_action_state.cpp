/*
 * Holds the state behind a download button: which image to save, whether a download runs and how
 * far it is. handleDownload starts the coroutine runDownload, whose reports pass through
 * applyProgress and flushProgress, which space out the change signals. Each run carries a number,
 * and leaving a download raises m_run, so the coroutine can tell after each wait whether it still
 * speaks for this object.
 */
#include "image_download_action_state.h"

#include "snack_bar_host.h"

#include <QCoroTimer>

#include <chrono>
#include <utility>

ImageDownloadActionState::ImageDownloadActionState(QObject *parent)
    : QObject(parent)
{
    // Single shot, because flushProgress restarts it after each signal it sends; once reports stop
    // coming, it runs out by itself.
    m_frameTimer.setSingleShot(true);
    m_frameTimer.setTimerType(Qt::PreciseTimer);
    m_frameTimer.setInterval(kFrameIntervalMs);
    connect(&m_frameTimer, &QTimer::timeout, this, &ImageDownloadActionState::flushProgress);
}

ImageDownloadActionState::~ImageDownloadActionState() = default;

void ImageDownloadActionState::setUrl(const QString &url)
{
    if (m_url == url)
        return;
    // The old run is left before the new value is stored, so its progress is never shown against
    // the new image. Setting an equal value returns earlier and leaves a running download alone.
    leaveDownload();
    m_url = url;
    Q_EMIT imageChanged();
}

void ImageDownloadActionState::setFileName(const QString &fileName)
{
    if (m_fileName == fileName)
        return;
    leaveDownload();
    m_fileName = fileName;
    Q_EMIT imageChanged();
}

void ImageDownloadActionState::setMimeType(const QString &mimeType)
{
    if (m_mimeType == mimeType)
        return;
    leaveDownload();
    m_mimeType = mimeType;
    Q_EMIT imageChanged();
}

SnackBarHost *ImageDownloadActionState::snackBarHost() const
{
    return m_snackBarHost.data();
}

void ImageDownloadActionState::setSnackBarHost(SnackBarHost *host)
{
    if (m_snackBarHost == host)
        return;
    m_snackBarHost = host;
    Q_EMIT snackBarHostChanged();
}

void ImageDownloadActionState::setKeptImages(KeptImageSource *source)
{
    if (m_keptImages == source)
        return;
    m_keptImages = source;
    Q_EMIT keptImagesChanged();
}

bool ImageDownloadActionState::isDeterminate() const
{
    return m_progress && m_progress->progress().has_value();
}

// 0.0 stands for an unknown share as well as for a real zero; isDeterminate tells them apart.
double ImageDownloadActionState::progress() const
{
    return m_progress ? m_progress->progress().value_or(0.0) : 0.0;
}

QString ImageDownloadActionState::message() const
{
    return m_progress ? m_progress->message() : QString();
}

QString ImageDownloadActionState::progressLabel() const
{
    return m_progress ? m_progress->progressLabel() : QString();
}

QString ImageDownloadActionState::buttonText() const
{
    if (!m_isDownloading)
        return QStringLiteral("下载图片");
    // A finished download still counts as downloading until setIdle, which is what lets this text
    // show during the hold in runDownload.
    if (m_progress && m_progress->phase() == ImageDownloadPhase::Completed)
        return QStringLiteral("已保存");
    return QStringLiteral("正在下载...");
}

QString ImageDownloadActionState::statusLine() const
{
    return m_progress ? m_progress->message() + QStringLiteral(" · ") + m_progress->progressLabel() : QString();
}

void ImageDownloadActionState::setImage(const QVariant &image)
{
    // A variant that holds no such record yields an empty one, and handleDownload then builds the
    // image from url, file name and MIME type.
    GeneratedImagePtr record = image.value<GeneratedImagePtr>();
    if (record == m_image)
        return;
    leaveDownload();
    m_image = std::move(record);
    Q_EMIT imageChanged();
}

void ImageDownloadActionState::handleDownload()
{
    if (m_isDownloading)
        return;
    m_isDownloading = true;
    m_progress = ImageDownloadProgress::preparingDownload();
    m_progressPending = false;
    Q_EMIT isDownloadingChanged();
    Q_EMIT progressChanged();
    // The signal just sent counts as this interval's, so the first reports wait for the timer.
    m_frameTimer.start();
    KeptImageLookup keptImage;
    if (m_keptImages) {
        // The lookup travels with the download and may outlive the source, hence the QPointer:
        // once the source is gone, it finds nothing.
        keptImage = [source = QPointer<KeptImageSource>(m_keptImages)](const QString &url) -> std::optional<QString> {
            return source ? source->keptImagePath(url) : std::nullopt;
        };
    }
    m_cancel = std::make_shared<DownloadCancel>();
    // The returned task can be dropped, as a QCoro task starts at once and runs on without it. If
    // run 1 is left midway, m_run becomes 2 and the next start gets 3, so no two runs share a
    // number.
    runDownload(QPointer(this), ++m_run, m_image ? *m_image : GeneratedImageAsset(m_url, m_fileName, m_mimeType),
                m_snackBarHost.data(), m_settings, std::move(keptImage), m_cancel);
}

void ImageDownloadActionState::cancelDownload()
{
    if (!m_isDownloading || !m_cancel)
        return;
    // A save that is already naming its file cannot be taken back: it ends
    // as it would have.
    if (m_progress && (m_progress->phase() == ImageDownloadPhase::Finalizing
                       || m_progress->phase() == ImageDownloadPhase::Completed))
        return;
    // The member is emptied before the request goes out, so a call that comes back in here
    // meanwhile returns at the first check.
    std::exchange(m_cancel, nullptr)->request();
    leaveDownload();
}

QCoro::Task<> ImageDownloadActionState::runDownload(QPointer<ImageDownloadActionState> self, quint64 run,
                                                    GeneratedImageAsset image,
                                                    SnackBarHost *host, ImageDownloadSettings settings,
                                                    KeptImageLookup keptImage, std::shared_ptr<DownloadCancel> cancel)
{
    // Named, not built inside the co_await: g++ 12 destroys a closure or
    // aggregate temporary of a co_await expression twice.
    ImageDownloadProgressCallback onProgress = [self, run](const ImageDownloadProgress &progress) {
        // Once the control has left the screen or shows another image, its
        // reports go nowhere.
        if (follows(self, run))
            self->applyProgress(progress);
    };
    // The call is named too: its by-value arguments are temporaries of the
    // co_await expression otherwise.
    QCoro::Task<> save =
        downloadImagePlatform(std::move(image), host, std::move(onProgress), settings, std::move(keptImage),
                              std::move(cancel));
    co_await std::move(save);
    if (!follows(self, run))
        co_return;
    // The last report may still be waiting for the frame timer; it is told now, before the hold or
    // the return to idle.
    self->flushProgress();
    if (self->m_progress && self->m_progress->phase() == ImageDownloadPhase::Completed) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(kCompletedHoldMs));
        // The object may have gone or begun another run during the hold; without this check
        // setIdle would wipe the newer run's state.
        if (!follows(self, run))
            co_return;
    }
    self->setIdle();
}

void ImageDownloadActionState::applyProgress(const ImageDownloadProgress &progress)
{
    if (!m_isDownloading)
        return;
    // Only the newest report is kept: if 10, 20 and 30 percent arrive within one interval, a
    // single signal goes out and shows 30.
    m_progress = progress;
    m_progressPending = true;
    // Within a frame of the last one told, the report waits for the timer.
    if (!m_frameTimer.isActive())
        flushProgress();
}

void ImageDownloadActionState::flushProgress()
{
    // A tick with nothing new does not restart the timer, so the next report is told at once.
    if (!m_progressPending)
        return;
    m_progressPending = false;
    Q_EMIT progressChanged();
    m_frameTimer.start();
}

void ImageDownloadActionState::setIdle()
{
    // Everything is reset before the two signals, so a handler that reads the properties sees the
    // idle state, and no late tick reports old progress.
    m_frameTimer.stop();
    m_progressPending = false;
    m_isDownloading = false;
    m_progress.reset();
    Q_EMIT isDownloadingChanged();
    Q_EMIT progressChanged();
}

void ImageDownloadActionState::leaveDownload()
{
    if (!m_isDownloading)
        return;
    // Raised before setIdle sends its signals, so the old run is already outdated when handlers
    // react. No cancel is requested here; that is left to cancelDownload.
    ++m_run;
    setIdle();
}
