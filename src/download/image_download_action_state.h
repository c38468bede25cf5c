#pragma once

#include "save_to_downloads.h"
#include "image_download_progress.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QTimer>

#include <optional>

#include "kept_image_source.h"
#include "snack_bar_host.h"

// The state of one download control: idle, or busy with the last progress
// report. Pressing starts the saving routine; a press while busy does
// nothing. Reports may come a thousand times a second: the state always
// holds the newest one but tells the view at most once per frame. After a
// completed save the finished look stays for half a second; after any other
// outcome the control is idle at once. When the control is destroyed while
// its download runs, the download goes on to its end and its message still
// reaches the snack-bar host, but nothing touches this object any more. The
// same holds when the control is pointed at another image (a list reusing
// its views): it is idle at once, for the new image.
class ImageDownloadActionState : public QObject
{
    Q_OBJECT

    // The image to save (the record's url, fileName and mimeType).
    Q_PROPERTY(QString url READ url WRITE setUrl NOTIFY imageChanged FINAL)
    Q_PROPERTY(QString fileName READ fileName WRITE setFileName NOTIFY imageChanged FINAL)
    Q_PROPERTY(QString mimeType READ mimeType WRITE setMimeType NOTIFY imageChanged FINAL)
    // The image record itself (a GeneratedImagePtr); when set it is what is
    // saved, with its inline bytes if it has any, and url, fileName and
    // mimeType are not used.
    Q_PROPERTY(QVariant image READ image WRITE setImage NOTIFY imageChanged FINAL)
    // Where the outcome is told; taken when a download starts.
    Q_PROPERTY(SnackBarHost *snackBarHost READ snackBarHost WRITE setSnackBarHost NOTIFY snackBarHostChanged FINAL)
    // Where the picture's bytes may be kept, for when its address no longer
    // serves it; taken when a download starts.
    Q_PROPERTY(KeptImageSource *keptImages READ keptImages WRITE setKeptImages NOTIFY keptImagesChanged FINAL)

    Q_PROPERTY(bool isDownloading READ isDownloading NOTIFY isDownloadingChanged FINAL)
    // Whether a report is shown (true exactly while downloading).
    Q_PROPERTY(bool hasProgress READ hasProgress NOTIFY progressChanged FINAL)
    // Whether the report carries a fraction; otherwise the indicators spin.
    Q_PROPERTY(bool isDeterminate READ isDeterminate NOTIFY progressChanged FINAL)
    // The fraction 0..1 (0 when there is none).
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged FINAL)
    Q_PROPERTY(QString message READ message NOTIFY progressChanged FINAL)
    Q_PROPERTY(QString progressLabel READ progressLabel NOTIFY progressChanged FINAL)
    // "message · progressLabel", the control's line of small text.
    Q_PROPERTY(QString statusLine READ statusLine NOTIFY progressChanged FINAL)
    // The button's label: "下载图片" idle, "正在下载..." while busy and
    // "已保存" while the finished look stays, so that the card never says
    // it downloads under "图片保存完成".
    Q_PROPERTY(QString buttonText READ buttonText NOTIFY progressChanged FINAL)

public:
    // Changes of the report reach the view at most this often.
    static constexpr int kFrameIntervalMs = 16;
    // How long the finished look stays after a completed save.
    static constexpr int kCompletedHoldMs = 500;

    explicit ImageDownloadActionState(QObject *parent = nullptr);
    ~ImageDownloadActionState() override;

    QString url() const { return m_url; }
    void setUrl(const QString &url);
    QString fileName() const { return m_fileName; }
    void setFileName(const QString &fileName);
    QString mimeType() const { return m_mimeType; }
    void setMimeType(const QString &mimeType);
    QVariant image() const { return m_image ? QVariant::fromValue(m_image) : QVariant(); }
    void setImage(const QVariant &image);
    SnackBarHost *snackBarHost() const;
    void setSnackBarHost(SnackBarHost *host);
    KeptImageSource *keptImages() const { return m_keptImages.data(); }
    void setKeptImages(KeptImageSource *source);

    bool isDownloading() const { return m_isDownloading; }
    bool hasProgress() const { return m_progress.has_value(); }
    bool isDeterminate() const;
    double progress() const;
    QString message() const;
    QString progressLabel() const;
    QString statusLine() const;
    QString buttonText() const;
    // The report shown now (absent while idle).
    const std::optional<ImageDownloadProgress> &currentProgress() const { return m_progress; }

    // The limits of the downloads this control starts (tests shorten them).
    void setSettings(const ImageDownloadSettings &settings) { m_settings = settings; }

    // The press handler: starts saving the image unless a save is running.
    Q_INVOKABLE void handleDownload();
    // 取消: stops the running save (its temporary file is removed) and the
    // control is idle at once; the snack bar says "已取消下载".
    Q_INVOKABLE void cancelDownload();

    // A progress report of the running download; coalesced to one view
    // update per frame.
    void applyProgress(const ImageDownloadProgress &progress);

Q_SIGNALS:
    void imageChanged();
    void snackBarHostChanged();
    void keptImagesChanged();
    void isDownloadingChanged();
    void progressChanged();

private:
    static QCoro::Task<> runDownload(QPointer<ImageDownloadActionState> self, quint64 run, GeneratedImageAsset image,
                                     SnackBarHost *host, ImageDownloadSettings settings, KeptImageLookup keptImage,
                                     std::shared_ptr<DownloadCancel> cancel);
    // Tells the view about a report it has not seen yet, now, and holds the
    // next one for a frame (the frame timer's end calls it again).
    void flushProgress();
    void setIdle();
    // The image changed: a running download goes on without this control.
    void leaveDownload();
    // Whether the download numbered run is still the one this control shows.
    static bool follows(const QPointer<ImageDownloadActionState> &self, quint64 run)
    {
        return self && self->m_run == run;
    }

    QString m_url;
    GeneratedImagePtr m_image;
    QString m_fileName;
    QString m_mimeType;
    QPointer<SnackBarHost> m_snackBarHost;
    QPointer<KeptImageSource> m_keptImages;
    ImageDownloadSettings m_settings;

    bool m_isDownloading = false;
    // Numbers the downloads started here; the one shown has this number.
    quint64 m_run = 0;
    std::optional<ImageDownloadProgress> m_progress;
    // Stops the save shown now.
    std::shared_ptr<DownloadCancel> m_cancel;
    // A report arrived after the last notification and is not shown yet.
    bool m_progressPending = false;
    QTimer m_frameTimer;
};
