#include "save_to_downloads.h"

#include "download_files.h"
#include "errors.h"
#include "image_download_metadata.h"
#include "logging.h"
#include "network_reply.h"
#include "snack_bar_host.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include <memory>

namespace {

const QString kFailurePrefix = QStringLiteral("下载失败：");

// A failure of the connection itself (refused, reset, name not resolved):
// the user gets one plain sentence for all of them.
struct ConnectionFailure
{
    QString detail;
};

// The address answered, but not with the picture (a status other than 200,
// an error of the HTTP layer, a time-out): message is the whole notice.
struct ServerFailure
{
    QString message;
};

// The one place where the reply's failures become ours.
[[noreturn]] void throwReplyError(QNetworkReply *reply)
{
    if (NetworkReply::isConnectionError(reply->error()))
        throw ConnectionFailure{reply->errorString()};
    throw ServerFailure{kFailurePrefix + reply->errorString()};
}

// The user pressed 取消.
struct Cancelled
{
};

QString secondsText(std::chrono::milliseconds duration)
{
    const double seconds = double(duration.count()) / 1000.0;
    return QString::number(seconds, 'g', 3);
}

QCoro::Task<ImageSaveOutcome> runSave(const GeneratedImageAsset &image, const ImageDownloadProgressCallback &report,
                                      const ImageDownloadSettings &settings, const std::shared_ptr<DownloadCancel> &cancel)
{
    const auto checkCancelled = [&cancel] {
        if (cancel && cancel->isRequested())
            throw Cancelled{};
    };
    checkCancelled();
    const std::optional<QString> folder = DownloadFiles::resolveDownloadsDirectory();
    if (!folder)
        co_return ImageSaveOutcome{QStringLiteral("无法定位下载目录，请检查系统配置。"), std::nullopt};
    DownloadFiles::removeLeftoverPartialFiles(*folder);

    if (image.isInline()) {
        // A picture that came inside the reply: nothing to fetch, its bytes
        // are written as they are.
        const qint64 size = image.data.size();
        DownloadFiles::PartialFile file(*folder);
        file.write(image.data);
        const ResolvedImageDownloadMetadata metadata = resolveImageDownloadMetadata(
            image.data.left(ImageDownloadNaming::kSignatureBytes), image.mimeType, image.fileName, QString());
        QCoro::Task<QString> commit = file.commit(*folder, metadata.fileName);
        const QString savedPath = co_await std::move(commit);
        report(ImageDownloadProgress(ImageDownloadPhase::Completed, QStringLiteral("图片保存完成"), size, size));
        co_return ImageSaveOutcome{QStringLiteral("图片已保存：") + QFileInfo(savedPath).fileName(), savedPath};
    }

    // Parsed as the picture view parses its source: image servers put
    // spaces, "|", "{", "}" and "^" into query strings, and a picture the
    // bubble shows must be one that can be saved. They are sent encoded.
    const QUrl url(image.url.trimmed(), QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        || url.host().isEmpty())
        throw ServerFailure{QStringLiteral("图片地址无效，无法下载。")};

    report(ImageDownloadProgress::connecting());

    // A client of its own for this download; it and its connection go away
    // when the save ends.
    QNetworkAccessManager client;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(settings.maxRedirects);
    NetworkReply::Pointer reply(client.get(request));
    // Without a bound the reply buffers whatever the socket delivers and
    // hands it on in uneven lumps.
    reply->setReadBufferSize(settings.readBufferSize);

    // The head, after any redirects, within one time limit.
    NetworkReply::Waiter waiter(reply.get());
    waiter.startHeadLimit(settings.headTimeout);
    // 取消 wakes the waits below from the event loop (the reply is aborted
    // as the save's frame unwinds); a step of the reply's own signals must
    // not see the manager go.
    QObject cancelContext;
    if (cancel) {
        QObject::connect(cancel.get(), &DownloadCancel::requested, &cancelContext,
                         [&waiter] { waiter.startSilenceLimit(std::chrono::milliseconds(0)); });
    }
    // A picture that trickles in never falls silent: the whole download has
    // a limit of its own.
    waiter.startLimit(settings.overallTimeout);
    const auto checkOverall = [&waiter, &settings] {
        if (waiter.limitExpired())
            throw ServerFailure{kFailurePrefix
                                + QStringLiteral("图片下载超过 %1 秒仍未完成，已停止").arg(secondsText(settings.overallTimeout))};
    };
    while (!NetworkReply::hasFinalHead(reply.get()) && !reply->isFinished()) {
        co_await waiter.next();
        checkCancelled();
        checkOverall();
        if (waiter.headLimitExpired() && !NetworkReply::hasFinalHead(reply.get()) && !reply->isFinished())
            throw ServerFailure{kFailurePrefix
                                + QStringLiteral("等待图片服务器响应超时（%1 秒）").arg(secondsText(settings.headTimeout))};
    }

    checkCancelled();
    const QNetworkReply::NetworkError headError = reply->error();
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (headError == QNetworkReply::TooManyRedirectsError || headError == QNetworkReply::InsecureRedirectError
        || !statusAttribute.isValid())
        throwReplyError(reply.get());
    const int status = statusAttribute.toInt();
    if (status != 200)
        throw ServerFailure{kFailurePrefix + QStringLiteral("HTTP ") + QString::number(status)};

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
    waiter.startSilenceLimit(settings.chunkTimeout);
    for (;;) {
        if (reply->bytesAvailable() > 0) {
            const QByteArray chunk = reply->readAll();
            if (leadingBytes.size() < ImageDownloadNaming::kSignatureBytes)
                leadingBytes.append(chunk.left(ImageDownloadNaming::kSignatureBytes - leadingBytes.size()));
            file.write(chunk);
            received += chunk.size();
            report(ImageDownloadProgress(ImageDownloadPhase::Downloading, QStringLiteral("正在下载图片..."), received,
                                         total));
            waiter.startSilenceLimit(settings.chunkTimeout);
            continue;
        }
        if (reply->isFinished())
            break;
        co_await waiter.next();
        checkCancelled();
        checkOverall();
        if (waiter.silenceExpired() && reply->bytesAvailable() == 0 && !reply->isFinished())
            throw ServerFailure{kFailurePrefix
                                + QStringLiteral("接收图片数据超时（%1 秒没有收到数据）").arg(secondsText(settings.chunkTimeout))};
    }
    checkCancelled();
    if (reply->error() != QNetworkReply::NoError)
        throwReplyError(reply.get());
    // A connection that closes early can still end the reply without an
    // error; a body shorter than its announced length is a broken transfer.
    if (total && received < *total)
        throw ConnectionFailure{QStringLiteral("body ended after %1 of %2 bytes").arg(received).arg(*total)};

    const QString contentType = reply->hasRawHeader("Content-Type")
        ? QString::fromLatin1(reply->rawHeader("Content-Type"))
        : image.mimeType;
    reply.reset();

    const ResolvedImageDownloadMetadata metadata =
        resolveImageDownloadMetadata(leadingBytes, contentType, image.fileName, image.url);
    const ImageDownloadProgress finalizing(ImageDownloadPhase::Finalizing, QStringLiteral("正在保存图片..."), received,
                                           total.value_or(received));
    report(finalizing);

    QCoro::Task<QString> commit = file.commit(*folder, metadata.fileName);
    const QString savedPath = co_await std::move(commit);

    report(ImageDownloadProgress(ImageDownloadPhase::Completed, QStringLiteral("图片保存完成"), received,
                                 finalizing.totalBytes()));
    co_return ImageSaveOutcome{QStringLiteral("图片已保存：") + QFileInfo(savedPath).fileName(), savedPath};
}

// Saves the bytes kept of a picture whose address no longer serves it, as if
// they had just been downloaded.
QCoro::Task<ImageSaveOutcome> saveKept(const QString &keptPath, const GeneratedImageAsset &image,
                                       const ImageDownloadProgressCallback &report)
{
    const std::optional<QString> folder = DownloadFiles::resolveDownloadsDirectory();
    if (!folder)
        co_return ImageSaveOutcome{QStringLiteral("无法定位下载目录，请检查系统配置。"), std::nullopt};
    QFile input(keptPath);
    if (!input.open(QIODevice::ReadOnly))
        throw PlatformError(QStringLiteral("Cannot open file '%1': %2").arg(keptPath, input.errorString()));
    const QByteArray bytes = input.readAll();
    if (input.error() != QFileDevice::NoError)
        throw PlatformError(QStringLiteral("Cannot read file '%1': %2").arg(keptPath, input.errorString()));
    const ResolvedImageDownloadMetadata metadata =
        resolveImageDownloadMetadata(bytes.left(ImageDownloadNaming::kSignatureBytes), image.mimeType, image.fileName,
                                     image.url);
    const ImageDownloadProgress finalizing(ImageDownloadPhase::Finalizing, QStringLiteral("正在保存图片..."),
                                           bytes.size(), bytes.size());
    report(finalizing);
    DownloadFiles::PartialFile file(*folder);
    file.write(bytes);
    QCoro::Task<QString> commit = file.commit(*folder, metadata.fileName);
    const QString savedPath = co_await std::move(commit);
    report(ImageDownloadProgress(ImageDownloadPhase::Completed, QStringLiteral("图片保存完成"), bytes.size(),
                                 bytes.size()));
    co_return ImageSaveOutcome{QStringLiteral("图片已保存：") + QFileInfo(savedPath).fileName(), savedPath};
}

} // namespace

QCoro::Task<ImageSaveOutcome> saveImageToDownloads(GeneratedImageAsset image, ImageDownloadProgressCallback onProgress,
                                                   ImageDownloadSettings settings, KeptImageLookup keptImage,
                                                   std::shared_ptr<DownloadCancel> cancel)
{
    const ImageDownloadProgressCallback report = [&onProgress](const ImageDownloadProgress &progress) {
        if (onProgress)
            onProgress(progress);
    };
    QString message;
    bool addressFailed = false;
    try {
        co_return co_await runSave(image, report, settings, cancel);
    } catch (const Cancelled &) {
        // The temporary file went with the save's frame.
        co_return ImageSaveOutcome{kDownloadCancelledMessage, std::nullopt, true};
    } catch (const ConnectionFailure &failure) {
        qCDebug(lcDownload) << "connection failure:" << failure.detail;
        message = kFailurePrefix + QStringLiteral("网络连接异常。");
        addressFailed = true;
    } catch (const ServerFailure &failure) {
        message = failure.message;
        addressFailed = true;
    } catch (...) {
        message = kFailurePrefix + errorText(std::current_exception());
    }
    // The address no longer serves the picture: the bytes kept of it, if
    // any, are saved instead, and the user sees the same texts as for a
    // download.
    if (addressFailed && keptImage) {
        if (const std::optional<QString> kept = keptImage(image.url)) {
            try {
                QCoro::Task<ImageSaveOutcome> keep = saveKept(*kept, image, report);
                co_return co_await std::move(keep);
            } catch (...) {
                message = kFailurePrefix + errorText(std::current_exception());
            }
        }
    }
    co_return ImageSaveOutcome{message, std::nullopt};
}

QCoro::Task<> downloadImagePlatform(GeneratedImageAsset image, SnackBarHost *host,
                                    ImageDownloadProgressCallback onProgress, ImageDownloadSettings settings,
                                    KeptImageLookup keptImage, std::shared_ptr<DownloadCancel> cancel)
{
    // Taken before anything is awaited: the caller may be gone by the end.
    const QPointer<SnackBarHost> snackBarHost(host);
    const QString url = image.url;
    // The save is named before it is awaited: g++ 12 destroys temporaries
    // built inside a co_await expression twice, which emptied the callback.
    QCoro::Task<ImageSaveOutcome> save =
        saveImageToDownloads(std::move(image), std::move(onProgress), settings, std::move(keptImage), std::move(cancel));
    const ImageSaveOutcome outcome = co_await std::move(save);
    if (snackBarHost && outcome.savedPath)
        snackBarHost->pictureSaved(url, *outcome.savedPath, outcome.message);
    else if (snackBarHost)
        snackBarHost->showSnackBar(outcome.message);
}
