#pragma once

#include "update_service.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>

// The user's side of the self-update, owned by the chat screen's state: the
// start-up check, the offer, one update run with its progress record, and
// the result or failure. It only emits signals and exposes the progress;
// UpdateDialogs.qml draws them. No dialog opens once the screen is gone.
class UpdateController : public QObject
{
    Q_OBJECT

    Q_PROPERTY(QString currentVersion READ currentVersion CONSTANT FINAL)
    // Cleared by the screen when it goes; dialogs that would open after a
    // wait are dropped then.
    Q_PROPERTY(bool screenShown READ screenShown WRITE setScreenShown NOTIFY screenShownChanged FINAL)
    // The progress dialog is open while an update run lasts.
    Q_PROPERTY(bool progressVisible READ progressVisible NOTIFY progressVisibleChanged FINAL)
    Q_PROPERTY(QString progressTitle READ progressTitle NOTIFY progressChanged FINAL)
    Q_PROPERTY(QString progressMessage READ progressMessage NOTIFY progressChanged FINAL)
    Q_PROPERTY(QString progressLabel READ progressLabel NOTIFY progressChanged FINAL)
    // 0..1, or -1 while the size is unknown (an indeterminate bar).
    Q_PROPERTY(double progressValue READ progressValue NOTIFY progressChanged FINAL)
    Q_PROPERTY(QString attemptText READ attemptText NOTIFY progressChanged FINAL)
    // What the restarting phase adds: the application closes now and opens
    // again once installed. Empty in other phases.
    Q_PROPERTY(QString progressNote READ progressNote NOTIFY progressChanged FINAL)
    // Whether "取消" can stop the run now: while the package is fetched,
    // not once it is checked, handed over or the browser takes over.
    Q_PROPERTY(bool canCancel READ canCancel NOTIFY progressChanged FINAL)
    // How long after the window's first frame the start-up check begins.
    Q_PROPERTY(int startCheckDelayMs READ startCheckDelayMs CONSTANT FINAL)

public:
    static constexpr std::chrono::milliseconds kRestartDelay{900};
    // The first seconds after the window shows belong to the user: the
    // check's network stack (the TLS back-end, the system's proxy settings:
    // megabytes and a burst of processor time) is set up once they are over.
    // The answer is not waited for by anyone either way.
    static constexpr std::chrono::milliseconds kStartCheckDelay{3000};

    explicit UpdateController(QObject *parent = nullptr);
    explicit UpdateController(UpdateService service, QObject *parent = nullptr);
    ~UpdateController() override;

    static QString currentVersion() { return UpdateService::currentVersion(); }

    bool screenShown() const { return m_screenShown; }
    void setScreenShown(bool shown);

    bool progressVisible() const { return m_progressVisible; }
    const UpdateDownloadProgress &progress() const { return m_progress; }
    QString progressTitle() const;
    QString progressMessage() const { return m_progress.message; }
    QString progressLabel() const { return m_progress.progressLabel(); }
    double progressValue() const;
    QString attemptText() const;
    QString progressNote() const;
    bool canCancel() const;

    // What ends the process after the installer has started (default: the
    // application's event loop ends with the code), and how long the
    // restarting phase shows first.
    void setExitAction(std::function<void(int)> exitAction) { m_exitAction = std::move(exitAction); }
    void setRestartDelay(std::chrono::milliseconds delay) { m_restartDelay = delay; }
    int startCheckDelayMs() const { return int(m_startCheckDelay.count()); }
    void setStartCheckDelay(std::chrono::milliseconds delay) { m_startCheckDelay = delay; }

    // The offered record (valid after updateOffered).
    const VersionInfo &offer() const { return m_offer; }

    // Started once when the screen starts; not waited for.
    Q_INVOKABLE void checkForUpdates();
    // "检查更新", asked for by the user (after "稍后提醒", say): the same
    // check; a newer version opens the offer, and otherwise a notice says
    // "已是最新版本" or that the check failed.
    Q_INVOKABLE void checkForUpdatesNow();
    // "打开下载页" of the offer (and any address the view hands in).
    Q_INVOKABLE void openDownloadUrl(const QString &url);
    Q_INVOKABLE void openOfferedDownloadPage();
    // "下载更新" of the offer: one update run with the progress dialog.
    Q_INVOKABLE void downloadAndInstallUpdate();
    // "取消" of the progress dialog: the download stops at once, its
    // temporary file is removed and the dialog closes; nothing else opens.
    Q_INVOKABLE void cancelUpdate();

    // The same steps, awaitable.
    QCoro::Task<void> runCheckForUpdates();
    QCoro::Task<void> runCheckForUpdatesNow();
    QCoro::Task<void> runOpenDownloadUrl(QString url);
    QCoro::Task<void> runDownloadAndInstallUpdate(VersionInfo info);

    // The title of the result dialog of a run that did not fail.
    static QString resultTitle(UpdateInstallOutcome outcome);

    void showUpdateDialog(const VersionInfo &info);
    void showErrorDialog(const QString &message);

Q_SIGNALS:
    void screenShownChanged();
    void progressVisibleChanged();
    void progressChanged();
    // Open the offer dialog.
    void updateOffered(const QString &version, const QString &releaseNotes, bool isForced, const QString &downloadUrl);
    // Open the result dialog ("知道了").
    void resultDialogRequested(const QString &title, const QString &message);
    // Open the failure dialog "❌ 更新失败" ("确定").
    void errorDialogRequested(const QString &message);
    // A short notice for the screen's snack bar.
    void noticeRequested(const QString &text);

private:
    void setProgress(const UpdateDownloadProgress &progress);
    void setProgressVisible(bool visible);

    UpdateService m_service;
    VersionInfo m_offer;
    UpdateDownloadProgress m_progress = UpdateDownloadProgress::initial();
    bool m_screenShown = true;
    bool m_progressVisible = false;
    std::function<void(int)> m_exitAction;
    // The run's stop, while a run lasts.
    std::shared_ptr<UpdateCancellation> m_cancel;
    std::chrono::milliseconds m_restartDelay = kRestartDelay;
    std::chrono::milliseconds m_startCheckDelay = kStartCheckDelay;
};
