#include "update_controller.h"

#include "diagnostics.h"

#include <QCoreApplication>
#include <QCoroTimer>

#include <cmath>
#include <cstdio>

namespace {

// What the user can do after an update that did not go through.
const QString kAfterFailedUpdate = QStringLiteral(
    "\n\n当前仍是原来的版本，可以照常使用。稍后可再次检查更新重新安装；如果仍然失败，请打开下载页手动下载安装包。");

} // namespace

UpdateController::UpdateController(QObject *parent)
    : UpdateController(UpdateService(), parent)
{
}

UpdateController::UpdateController(UpdateService service, QObject *parent)
    : QObject(parent)
    , m_service(std::move(service))
    , m_exitAction([](int code) { QCoreApplication::exit(code); })
{
}

UpdateController::~UpdateController() = default;

void UpdateController::setScreenShown(bool shown)
{
    if (m_screenShown == shown)
        return;
    m_screenShown = shown;
    Q_EMIT screenShownChanged();
}

// Only the browser fallback has a title of its own; the other outcomes share the second one. A
// failed result goes to the error dialog instead.
QString UpdateController::resultTitle(UpdateInstallOutcome outcome)
{
    return outcome == UpdateInstallOutcome::BrowserFallback ? QStringLiteral("🌐 已切换浏览器下载")
                                                            : QStringLiteral("🚀 更新已准备好");
}

QString UpdateController::progressTitle() const
{
    return UpdateDownloadProgress::phaseTitle(m_progress.phase);
}

double UpdateController::progressValue() const
{
    // QML has no optional number here, so -1 stands for an unknown total, which the 0..1 range
    // cannot contain.
    return m_progress.progress().value_or(-1.0);
}

QString UpdateController::progressNote() const
{
    if (m_progress.phase != UpdateDownloadPhase::Restarting)
        return {};
    return QStringLiteral("Qyv_Tamblor 将马上关闭，新版本安装完成后会自动重新打开，无需任何操作。");
}

bool UpdateController::canCancel() const
{
    if (!m_cancel || m_cancel->isCancelled())
        return false;
    switch (m_progress.phase) {
    case UpdateDownloadPhase::Connecting:
    case UpdateDownloadPhase::Downloading:
    case UpdateDownloadPhase::Retrying:
        return true;
    default:
        return false;
    }
}

void UpdateController::cancelUpdate()
{
    if (!canCancel())
        return;
    m_cancel->cancel();
    Q_EMIT progressChanged();
}

QString UpdateController::attemptText() const
{
    return QStringLiteral("尝试次数：%1/%2").arg(m_progress.attempt).arg(m_progress.maxAttempts);
}

void UpdateController::setProgress(const UpdateDownloadProgress &progress)
{
    // The comparison covers every field, so a repeated identical report emits nothing, while a
    // change of message alone still does.
    if (m_progress == progress)
        return;
    m_progress = progress;
    Q_EMIT progressChanged();
}

void UpdateController::setProgressVisible(bool visible)
{
    if (m_progressVisible == visible)
        return;
    m_progressVisible = visible;
    Q_EMIT progressVisibleChanged();
}

void UpdateController::checkForUpdates()
{
    // A failed update brings the old build back; this is where the user
    // learns why (the updater has no window of its own on Linux).
    if (const std::optional<QString> failure = m_service.takeInstallerFailureNote(); failure && screenShown())
        Q_EMIT resultDialogRequested(QStringLiteral("❌ 上次更新未完成"), *failure + kAfterFailedUpdate);
    runCheckForUpdates();
}

void UpdateController::checkForUpdatesNow()
{
    runCheckForUpdatesNow();
}

void UpdateController::openDownloadUrl(const QString &url)
{
    runOpenDownloadUrl(url);
}

void UpdateController::openOfferedDownloadPage()
{
    runOpenDownloadUrl(m_offer.downloadUrl);
}

void UpdateController::downloadAndInstallUpdate()
{
    runDownloadAndInstallUpdate(m_offer);
}

void UpdateController::showUpdateDialog(const VersionInfo &info)
{
    // Stored before the signal, so that a slot answering it directly already finds the new offer.
    m_offer = info;
    Q_EMIT updateOffered(info.version, info.releaseNotes, info.isForced, info.downloadUrl);
}

void UpdateController::showErrorDialog(const QString &message)
{
    Q_EMIT errorDialogRequested(message);
}

// Every step below may outlive this object: the service is copied into the
// step, and `self` is looked at after each wait.

QCoro::Task<void> UpdateController::runCheckForUpdates()
{
    QPointer<UpdateController> self(this);
    const UpdateService service = m_service;
    try {
        const std::optional<VersionInfo> info = co_await service.checkForUpdates();
        // The version is compared first, then the controller is tested before its screen flag,
        // since it may have gone during the wait.
        if (info && UpdateService::isUpdateAvailable(info->version) && self && self->screenShown())
            self->showUpdateDialog(*info);
    } catch (...) {
        // A failed check is only written to the output; the user sees no dialog for it.
        Diagnostics::writeLine(stdout, QStringLiteral("版本检查异常: ") + errorText(std::current_exception()));
    }
}

QCoro::Task<void> UpdateController::runCheckForUpdatesNow()
{
    QPointer<UpdateController> self(this);
    const UpdateService service = m_service;
    std::optional<VersionInfo> info;
    try {
        info = co_await service.checkForUpdates();
    } catch (...) {
        Diagnostics::writeLine(stdout, QStringLiteral("版本检查异常: ") + errorText(std::current_exception()));
    }
    if (!self || !self->screenShown())
        co_return;
    if (info && UpdateService::isUpdateAvailable(info->version))
        self->showUpdateDialog(*info);
    else if (info)
        Q_EMIT self->noticeRequested(QStringLiteral("已是最新版本（%1）").arg(currentVersion()));
    else
        Q_EMIT self->noticeRequested(QStringLiteral("暂时无法检查更新，请检查网络后再试"));
}

QCoro::Task<void> UpdateController::runOpenDownloadUrl(QString url)
{
    QPointer<UpdateController> self(this);
    const UpdateService service = m_service;
    const bool opened = co_await service.openDownloadUrl(url);
    // The address was taken by value, so it is still there for the message after the wait.
    if (!opened && self && self->screenShown())
        self->showErrorDialog(QStringLiteral("无法打开更新链接，请手动访问：\n") + url);
}

QCoro::Task<void> UpdateController::runDownloadAndInstallUpdate(VersionInfo info)
{
    QPointer<UpdateController> self(this);
    const UpdateService service = m_service;
    // Taken now: once the installer runs, this process must end (with code
    // 0, the installer waits for it) even if the controller is gone by then.
    const std::function<void(int)> exitAction = m_exitAction;
    const auto restartDelay = m_restartDelay;
    const auto cancel = std::make_shared<UpdateCancellation>();
    m_cancel = cancel;
    setProgress(UpdateDownloadProgress::initial());
    setProgressVisible(true);

    const auto closeProgress = [&self, &cancel] {
        if (!self)
            return;
        if (self->m_cancel == cancel)
            self->m_cancel.reset();
        self->setProgressVisible(false);
        Q_EMIT self->progressChanged();
    };

    // A named callback: g++ 12 destroys a temporary built inside a
    // co_await expression twice.
    const UpdateProgressCallback onProgress = [self](const UpdateDownloadProgress &progress) {
        if (self)
            self->setProgress(progress);
    };
    UpdateInstallResult result;
    try {
        result = co_await service.downloadAndInstallUpdate(info, onProgress, cancel);
    } catch (...) {
        const QString text = errorText(std::current_exception());
        closeProgress();
        if (self && self->screenShown())
            self->showErrorDialog(QStringLiteral("下载过程中出现错误: ") + text);
        co_return;
    }

    if (result.shouldExit()) {
        if (self) {
            const UpdateDownloadProgress held = self->m_progress;
            const qint64 size = held.totalBytes.value_or(held.receivedBytes);
            self->setProgress({UpdateDownloadPhase::Restarting, result.message, size, size, held.attempt,
                               UpdateDownloadProgress::kMaxAttempts});
        }
        co_await QCoro::sleepFor(restartDelay);
        if (exitAction)
            exitAction(0);
        else
            QCoreApplication::exit(0);
        co_return;
    }

    closeProgress();
    // Stopped by the user: the screen is left as it was.
    if (!self || !self->screenShown() || result.outcome == UpdateInstallOutcome::Cancelled)
        co_return;
    if (result.success()) {
        Q_EMIT self->resultDialogRequested(resultTitle(result.outcome), result.message);
    } else {
        self->showErrorDialog(result.message);
    }
}
