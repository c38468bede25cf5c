#pragma once

#include "image_download_progress.h"
#include "records.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class SnackBarHost;

// Asks a running save to stop: the transfer is aborted, the temporary file
// removed and the save ends with "已取消下载" (a save already naming its
// file finishes).
class DownloadCancel : public QObject
{
    Q_OBJECT

public:
    void request()
    {
        if (m_requested)
            return;
        m_requested = true;
        Q_EMIT requested();
    }
    bool isRequested() const { return m_requested; }

Q_SIGNALS:
    void requested();

private:
    bool m_requested = false;
};

// The limits of one image download; tests shorten them.
struct ImageDownloadSettings
{
    // From sending the request to the response's status line and headers
    // (redirects included).
    std::chrono::milliseconds headTimeout{30000};
    // The longest silence between two body chunks (and before the first).
    std::chrono::milliseconds chunkTimeout{30000};
    // The whole download, however steadily the bytes trickle in.
    std::chrono::milliseconds overallTimeout{std::chrono::minutes(10)};
    int maxRedirects = 5;
    // Bytes the network layer buffers ahead of the reader; also the largest
    // chunk handed on at once.
    qint64 readBufferSize = 1024 * 1024;
};

using ImageDownloadProgressCallback = std::function<void(const ImageDownloadProgress &)>;

// Where the bytes of a picture are kept, by its address, when they are.
using KeptImageLookup = std::function<std::optional<QString>(const QString &url)>;

// How a save ended: the message for the user, and the file when one was saved.
struct ImageSaveOutcome
{
    QString message;
    std::optional<QString> savedPath;
    bool cancelled = false;
};

inline const QString kDownloadCancelledMessage = QStringLiteral("已取消下载");

// Fetches the image over http(s) and saves it in the Downloads folder under
// the name and type its bytes call for (a free name; an existing file is
// never replaced). Reports progress through onProgress, synchronously and in
// order: connecting, downloading (once when the head arrives, then once per
// received chunk), finalizing, completed. Never throws: every outcome ends in
// the returned message. The body goes to a hidden temporary file as it
// arrives and takes its final name only once it is complete on disk.
// When the address no longer serves the picture (a status other than 200, a
// failure of the connection or of the HTTP layer, a time-out, an address
// that is not http(s)) and keptImage names a file of its bytes, that file is
// saved instead, with the same progress and texts.
// A cancel request ends it at its next step with kDownloadCancelledMessage.
QCoro::Task<ImageSaveOutcome> saveImageToDownloads(GeneratedImageAsset image, ImageDownloadProgressCallback onProgress,
                                                   ImageDownloadSettings settings = {},
                                                   KeptImageLookup keptImage = {},
                                                   std::shared_ptr<DownloadCancel> cancel = {});

// The download behind the download control: saveImageToDownloads, then the
// outcome's message in a snack bar of host. The host is held weakly from the
// start; when it is gone by the end (or null), no message is shown. Never
// throws.
QCoro::Task<> downloadImagePlatform(GeneratedImageAsset image, SnackBarHost *host,
                                    ImageDownloadProgressCallback onProgress, ImageDownloadSettings settings = {},
                                    KeptImageLookup keptImage = {}, std::shared_ptr<DownloadCancel> cancel = {});
