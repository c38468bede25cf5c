#include "download_helper.h"

#include "download_files.h"
#include "errors.h"
#include "image_download_metadata.h"
#include "snack_bar_host.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <coroutine>
#include <memory>

Q_LOGGING_CATEGORY(lcImageDownload, "qyv.download")

namespace {

const QString kFailurePrefix = QStringLiteral("下载失败：");

// A failure of the connection itself (refused, reset, name not resolved):
// the user gets one plain sentence for all of them.
struct ConnectionFailure
{
    QString detail;
};

// Suspends the coroutine until the reply moves on (headers, data, end) or
// the time limit passes. The coroutine is resumed from the event loop, never
// from inside the reply's signal, so it may delete the reply right away.
class ReplyActivity
{
public:
    ReplyActivity(QNetworkReply *reply, std::chrono::milliseconds timeout)
        : m_reply(reply)
        , m_timeout(timeout)
    {
    }

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> handle)
    {
        m_handle = handle;
        m_timer = std::make_unique<QTimer>();
        m_timer->setSingleShot(true);
        QObject::connect(m_timer.get(), &QTimer::timeout, m_timer.get(), [this] { wake(true); });
        const auto onActivity = [this] { wake(false); };
        m_connections[0] = QObject::connect(m_reply, &QNetworkReply::readyRead, m_timer.get(), onActivity);
        m_connections[1] = QObject::connect(m_reply, &QNetworkReply::metaDataChanged, m_timer.get(), onActivity);
        m_connections[2] = QObject::connect(m_reply, &QNetworkReply::finished, m_timer.get(), onActivity);
        m_timer->start(std::max(m_timeout, std::chrono::milliseconds(0)));
    }

    // True when the time limit passed before anything happened.
    bool await_resume() noexcept
    {
        m_timer.reset();
        return m_timedOut;
    }

private:
    void wake(bool timedOut)
    {
        if (m_woken)
            return;
        m_woken = true;
        m_timedOut = timedOut;
        m_timer->stop();
        for (const QMetaObject::Connection &connection : m_connections)
            QObject::disconnect(connection);
        const std::coroutine_handle<> handle = m_handle;
        QMetaObject::invokeMethod(QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }

    QNetworkReply *m_reply;
    std::chrono::milliseconds m_timeout;
    std::coroutine_handle<> m_handle;
    std::unique_ptr<QTimer> m_timer;
    QMetaObject::Connection m_connections[3];
    bool m_woken = false;
    bool m_timedOut = false;
};

// The HTTP client of one download; closing it aborts what is still running.
class HttpClient
{
public:
    HttpClient() = default;
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;
    ~HttpClient() { close(); }

    QNetworkReply *get(const QNetworkRequest &request)
    {
        m_manager = std::make_unique<QNetworkAccessManager>();
        m_reply = m_manager->get(request);
        return m_reply;
    }

    void close()
    {
        if (m_reply) {
            // A closing reply reports nothing to anyone any more.
            m_reply->disconnect();
            if (!m_reply->isFinished())
                m_reply->abort();
            delete m_reply;
            m_reply = nullptr;
        }
        m_manager.reset();
    }

private:
    std::unique_ptr<QNetworkAccessManager> m_manager;
    QNetworkReply *m_reply = nullptr;
};

bool isConnectionFailure(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return true;
    default:
        return false;
    }
}

// The one place where the reply's failures become ours.
[[noreturn]] void throwReplyError(QNetworkReply *reply)
{
    const QNetworkReply::NetworkError error = reply->error();
    if (isConnectionFailure(error))
        throw ConnectionFailure{reply->errorString()};
    throw PlatformError(reply->errorString());
}

// A redirect the network layer follows by itself: its head is not the
// answer. While it is being followed the reply keeps the redirect's status
// but has already dropped its headers; no redirect attribute is set.
bool isFollowedRedirect(QNetworkReply *reply, int status)
{
    const bool followedStatus = status == 301 || status == 302 || status == 303 || status == 305 || status == 307
        || status == 308;
    if (!followedStatus || reply->isFinished())
        return false;
    return reply->hasRawHeader("Location") || reply->rawHeaderPairs().isEmpty();
}

// The status line and headers of the final response (after redirects) are in.
bool hasFinalHead(QNetworkReply *reply)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return status.isValid() && !isFollowedRedirect(reply, status.toInt());
}

QString secondsText(std::chrono::milliseconds duration)
{
    const double seconds = double(duration.count()) / 1000.0;
    return QString::number(seconds, 'g', 3);
}

QCoro::Task<ImageSaveOutcome> runSave(const GeneratedImageAsset &image, const ImageDownloadProgressCallback &report,
                                      const ImageDownloadSettings &settings)
{
    const std::optional<QString> folder = DownloadFiles::resolveDownloadsDirectory();
    if (!folder)
        co_return ImageSaveOutcome{QStringLiteral("无法定位下载目录，请检查系统配置。"), std::nullopt};

    const QUrl url(image.url.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        || url.host().isEmpty())
        co_return ImageSaveOutcome{QStringLiteral("图片地址无效，无法下载。"), std::nullopt};

    report(ImageDownloadProgress::connecting());

    HttpClient client;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(settings.maxRedirects);
    QNetworkReply *reply = client.get(request);
    // Without a bound the reply buffers whatever the socket delivers and
    // hands it on in uneven lumps.
    reply->setReadBufferSize(settings.readBufferSize);

    // The head, after any redirects, within one time limit.
    const auto headStart = std::chrono::steady_clock::now();
    while (!hasFinalHead(reply) && !reply->isFinished()) {
        const auto left = settings.headTimeout
            - std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - headStart);
        if (co_await ReplyActivity(reply, left))
            throw PlatformError(QStringLiteral("等待图片服务器响应超时（%1 秒）").arg(secondsText(settings.headTimeout)));
    }

    const QNetworkReply::NetworkError headError = reply->error();
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (headError == QNetworkReply::TooManyRedirectsError || headError == QNetworkReply::InsecureRedirectError
        || !statusAttribute.isValid())
        throwReplyError(reply);
    const int status = statusAttribute.toInt();
    if (status != 200) {
        client.close();
        co_return ImageSaveOutcome{kFailurePrefix + QStringLiteral("HTTP ") + QString::number(status), std::nullopt};
    }

    std::optional<qint64> total;
    if (const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader); length.isValid()) {
        if (const qint64 value = length.toLongLong(); value > 0)
            total = value;
    }
    report(ImageDownloadProgress(ImageDownloadPhase::Downloading, QStringLiteral("正在下载图片..."), 0, total));

    // The body goes straight to a hidden file beside its final name; only its
    // first bytes are kept, which is all the type detection reads.
    DownloadFiles::PartialFile file(*folder);
    QByteArray leadingBytes;
    qint64 received = 0;
    for (;;) {
        if (reply->bytesAvailable() > 0) {
            const QByteArray chunk = reply->readAll();
            if (leadingBytes.size() < ImageDownloadNaming::kSignatureBytes)
                leadingBytes.append(chunk.left(ImageDownloadNaming::kSignatureBytes - leadingBytes.size()));
            file.write(chunk);
            received += chunk.size();
            report(ImageDownloadProgress(ImageDownloadPhase::Downloading, QStringLiteral("正在下载图片..."), received,
                                         total));
            continue;
        }
        if (reply->isFinished())
            break;
        if (co_await ReplyActivity(reply, settings.chunkTimeout))
            throw PlatformError(
                QStringLiteral("接收图片数据超时（%1 秒没有收到数据）").arg(secondsText(settings.chunkTimeout)));
    }
    if (reply->error() != QNetworkReply::NoError)
        throwReplyError(reply);
    // A connection that closes early can still end the reply without an
    // error; a body shorter than its announced length is a broken transfer.
    if (total && received < *total)
        throw ConnectionFailure{QStringLiteral("body ended after %1 of %2 bytes").arg(received).arg(*total)};

    const QString contentType = reply->hasRawHeader("Content-Type")
        ? QString::fromLatin1(reply->rawHeader("Content-Type"))
        : image.mimeType;
    client.close();

    const ResolvedImageDownloadMetadata metadata =
        resolveImageDownloadMetadata(leadingBytes, contentType, image.fileName, image.url);
    const ImageDownloadProgress finalizing(ImageDownloadPhase::Finalizing, QStringLiteral("正在保存图片..."), received,
                                           total.value_or(received));
    report(finalizing);

    const QString savedPath = file.commit(*folder, metadata.fileName);

    report(ImageDownloadProgress(ImageDownloadPhase::Completed, QStringLiteral("图片保存完成"), received,
                                 finalizing.totalBytes()));
    co_return ImageSaveOutcome{QStringLiteral("图片已保存：") + QFileInfo(savedPath).fileName(), savedPath};
}

} // namespace

QCoro::Task<ImageSaveOutcome> saveImageToDownloads(GeneratedImageAsset image, ImageDownloadProgressCallback onProgress,
                                                   ImageDownloadSettings settings)
{
    const ImageDownloadProgressCallback report = [&onProgress](const ImageDownloadProgress &progress) {
        if (onProgress)
            onProgress(progress);
    };
    QString message;
    try {
        co_return co_await runSave(image, report, settings);
    } catch (const ConnectionFailure &failure) {
        qCDebug(lcImageDownload) << "connection failure:" << failure.detail;
        message = kFailurePrefix + QStringLiteral("网络连接异常。");
    } catch (...) {
        message = kFailurePrefix + errorText(std::current_exception());
    }
    co_return ImageSaveOutcome{message, std::nullopt};
}

QCoro::Task<> downloadImagePlatform(GeneratedImageAsset image, SnackBarHost *host,
                                    ImageDownloadProgressCallback onProgress, ImageDownloadSettings settings)
{
    // Taken before anything is awaited: the caller may be gone by the end.
    const QPointer<SnackBarHost> snackBarHost(host);
    const ImageSaveOutcome outcome = co_await saveImageToDownloads(image, std::move(onProgress), settings);
    if (snackBarHost)
        snackBarHost->showSnackBar(outcome.message);
}
