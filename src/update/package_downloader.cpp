/*
 * Downloads an update package into a folder, retrying some failures, and returns the path it was
 * finally stored under. download() picks the folder and a free name, then runs downloadAttempt()
 * in a loop; each attempt sends a new request from the first byte, streams the body into its own
 * temporary file and moves that file into place only after the length and digest checks. The type
 * of the exception an attempt throws decides, through isRetried(), whether another one follows.
 * The attempts share one network client and the final name, which the successful attempt updates
 * by reference. Progress goes to the callback at each phase, and cancellation is looked at before
 * each attempt and after each wait in it.
 */
#include "package_downloader.h"

#include "diagnostics.h"
#include "download_files.h"
#include "logging.h"
#include "network_reply.h"
#include "sha256_digest.h"
#include "update_errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

namespace {

// Chunks are read in pieces of at most this size; the reply buffers no more.
constexpr qint64 kReadBufferSize = 1024 * 1024;

// The callback may be unset, so progress is sent through here instead of calling it directly.
void report(const UpdateProgressCallback &onProgress, UpdateDownloadProgress progress)
{
    if (onProgress)
        onProgress(progress);
}

// Rethrows the stored exception to sort it by type. Timeouts, lost connections and HTTP failures
// may pass with time; a file that cannot be written or a digest that does not match ends the
// download after that attempt.
bool isRetried(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const UpdateTimeoutError &) {
        return true;
    } catch (const UpdateConnectionError &) {
        return true;
    } catch (const HttpException &) {
        return true;
    } catch (...) {
        return false;
    }
}

// A failed reply as one of the failure kinds the retry rule tells apart.
[[noreturn]] void throwReplyFailure(QNetworkReply *reply)
{
    if (NetworkReply::isConnectionError(reply->error()))
        throw UpdateConnectionError(QStringLiteral("ClientException: ") + reply->errorString());
    throw PlatformError(QStringLiteral("ClientException: ") + reply->errorString());
}

// Gives the limit as the messages quote it: 1500 ms becomes "1.5" and 30000 ms becomes "30".
QString seconds(std::chrono::milliseconds limit)
{
    return QString::number(double(limit.count()) / 1000.0);
}

} // namespace

PackageDownloader::PackageDownloader(UpdateSettings settings)
    : m_settings(std::move(settings))
{
}

UpdatePackageType PackageDownloader::detectPackageTypeFromUri(const QUrl &url)
{
    // Only the path is looked at, in lower case, so "/pkg.ZIP?x=1" is a zip, while an address that
    // has ".zip" only in its query counts as a web page.
    const QString path = url.path(QUrl::FullyDecoded).toLower();
    if (path.endsWith(QLatin1String(".zip")))
        return UpdatePackageType::ZipPackage;
    if (path.endsWith(QLatin1String(".exe")))
        return UpdatePackageType::Executable;
    return UpdatePackageType::GenericUrl;
}

QString PackageDownloader::resolvePackageFilename(const QUrl &url, const QString &version, const QString &extension)
{
    const QString path = url.path(QUrl::FullyEncoded);
    // A path that ends in a slash, or is empty, has an empty last segment and gets the built name,
    // such as "Qyv_Tamblor_Update_v1.3.0.zip". Otherwise the segment is percent-decoded:
    // "a%20b.zip" becomes "a b.zip".
    const QString lastSegment = path.section(u'/', -1);
    const QString decoded = QUrl::fromPercentEncoding(lastSegment.toUtf8());
    if (!decoded.isEmpty())
        return decoded;
    return QStringLiteral("Qyv_Tamblor_Update_v") + version + extension;
}

QCoro::Task<QString> PackageDownloader::resolveDownloadsFolder() const
{
    // A configured folder is created when missing, and failure to do so throws. Without one the
    // system's Downloads folder is used, and an empty string tells download() that none was found.
    if (!m_settings.downloadsFolder.isEmpty()) {
        if (!QDir().mkpath(m_settings.downloadsFolder))
            throw PlatformError(QStringLiteral("FileSystemException: Creation failed, path = '%1'")
                                    .arg(QDir::toNativeSeparators(m_settings.downloadsFolder)));
        co_return m_settings.downloadsFolder;
    }
    co_return DownloadFiles::resolveDownloadsDirectory().value_or(QString());
}

QCoro::Task<QString> PackageDownloader::download(UpdateProgressCallback onProgress, UpdatePackageType type, QUrl url,
                                                 QString version, QString expectedSha256,
                                                 std::shared_ptr<UpdateCancellation> cancel) const
{
    Diagnostics::writeLine(stderr, QStringLiteral("开始下载便携版更新包: ") + url.toString());

    const QString folder = co_await resolveDownloadsFolder();
    if (folder.isEmpty())
        throw Exception(QStringLiteral("无法定位下载目录"));

    // Used only when the address holds no file name; any type other than an executable gets
    // ".zip".
    const QString extension = type == UpdatePackageType::Executable ? QStringLiteral(".exe") : QStringLiteral(".zip");
    QString finalFile = DownloadFiles::resolveAvailableFile(folder, resolvePackageFilename(url, version, extension));
    // Each attempt writes a hidden temporary file of its own, created
    // exclusively: "<name>.part" is what browsers and download managers call
    // their own unfinished downloads, which are never ours to delete. What
    // killed runs of this program left behind goes here.
    DownloadFiles::removeLeftoverPartialFiles(folder);

    // One client serves every attempt and goes when this step ends.
    QNetworkAccessManager client;
    // Holds the latest failure, so that after the last attempt, or after one that is not retried,
    // the caller gets that same exception with its type.
    std::exception_ptr failure;
    for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
        // Thrown outside the try below, so a stop asked for between two attempts leaves at once
        // without passing the retry rule.
        if (cancel && cancel->isCancelled())
            throw UpdateCancelledError();
        if (attempt > 1) {
            report(onProgress, {UpdateDownloadPhase::Retrying,
                                QStringLiteral("下载中断，正在进行第 %1/%2 次重试...").arg(attempt).arg(kMaxAttempts),
                                0, std::nullopt, attempt, kMaxAttempts});
        }
        try {
            const QString file = co_await downloadAttempt(attempt, client, onProgress, finalFile, url, expectedSha256, cancel);
            Diagnostics::writeLine(stderr, QStringLiteral("便携版更新包下载完成: ") + QDir::toNativeSeparators(file));
            co_return file;
        } catch (...) {
            failure = std::current_exception();
        }
        // The attempt's temporary file went with it.
        qCDebug(lcUpdate) << "attempt" << attempt << "failed:" << errorText(failure);
        if (!isRetried(failure))
            break;
    }
    if (failure)
        std::rethrow_exception(failure);
    // Reached only if the loop never ran: an attempt either returns the file or sets failure.
    throw Exception(QStringLiteral("下载失败：未知错误"));
}

// The reference parameters belong to download(), whose frame stays alive while it awaits this
// task. Starting the task without awaiting it there would leave them dangling.
QCoro::Task<QString> PackageDownloader::downloadAttempt(int attempt, QNetworkAccessManager &client,
                                                        const UpdateProgressCallback &onProgress, QString &finalFile,
                                                        const QUrl &url,
                                                        const QString &expectedSha256,
                                                        const std::shared_ptr<UpdateCancellation> &cancel) const
{
    report(onProgress, {UpdateDownloadPhase::Connecting, QStringLiteral("正在连接下载服务器..."), 0, std::nullopt,
                        attempt, kMaxAttempts});

    QNetworkRequest request(url);
    // Redirects are followed, but never from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(UpdateSettings::kMaxRedirects);
    NetworkReply::Pointer reply(client.get(request));
    // Without a bound the reply buffers the whole package in memory.
    reply->setReadBufferSize(kReadBufferSize);

    NetworkReply::Waiter events(reply.get());
    events.startLimit(m_settings.attemptTimeLimit);
    // Two clocks start together: the attempt limit covers the whole exchange, the head limit only
    // the wait for the response headers. A third one, for silence, starts with the body.
    events.startHeadLimit(m_settings.headTimeLimit);
    // A stop closes the connection at once; the reply then ends and the wait
    // below resumes.
    QObject stopContext;
    // stopContext is declared after reply and so is destroyed first, which disconnects the lambda
    // before the reply it refers to goes away.
    if (cancel)
        QObject::connect(cancel.get(), &UpdateCancellation::cancelled, &stopContext, [&reply] { reply->abort(); });
    // Has to run after each wait and before the reply's error is read. An abort caused by a stop
    // also leaves an error on the reply, and testing the cancellation first reports it as
    // cancelled instead of as a failed transfer.
    const auto checkLimits = [&] {
        if (cancel && cancel->isCancelled())
            throw UpdateCancelledError();
        if (events.limitExpired())
            throw UpdateTimeoutError(QStringLiteral("TimeoutException: 单次下载超过 %1 秒").arg(seconds(m_settings.attemptTimeLimit)));
    };

    while (!events.headArrived()) {
        co_await events.next();
        checkLimits();
        if (events.headLimitExpired() && !events.headArrived())
            throw UpdateTimeoutError(QStringLiteral("TimeoutException: %1 秒内没有收到响应头").arg(seconds(m_settings.headTimeLimit)));
    }

    // The order matters: a transport failure comes first, then a reply without any status, then a
    // status other than 200. The last throws HttpException, which is retried, so a 404 uses up the
    // attempts just as a 503 does.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (reply->isFinished() && NetworkReply::isTransferError(reply->error()))
        throwReplyFailure(reply.get());
    if (!status.isValid())
        throwReplyFailure(reply.get());
    if (status.toInt() != 200)
        throw HttpException(QStringLiteral("下载失败: HTTP ") + QString::number(status.toInt()));

    // Stays empty when the header is missing, unreadable or 0. Progress then has no total, and the
    // check for a short body is skipped.
    std::optional<qint64> expected;
    if (const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader); length.isValid()) {
        if (const qint64 value = length.toLongLong(); value > 0)
            expected = value;
    }

    const QFileInfo target(finalFile);
    // Removed when this attempt ends without moving it to its final name.
    std::unique_ptr<DownloadFiles::PartialFile> part;
    try {
        // Created in the folder of the final file. The pointer lets the construction be wrapped in
        // a try of its own while the file lives on to the end of the attempt.
        part = std::make_unique<DownloadFiles::PartialFile>(target.absolutePath());
    } catch (const PlatformError &e) {
        throw PlatformError(QStringLiteral("FileSystemException: Cannot open file, path = '%1' (%2)")
                                .arg(QDir::toNativeSeparators(target.absolutePath()), e.text()));
    }
    // Remains a PlatformError, which is not retried, so a full disk ends the download at the first
    // failed write.
    const auto fileFailure = [&](const PlatformError &e) {
        return PlatformError(QStringLiteral("FileSystemException: Cannot write file, path = '%1' (%2)")
                                 .arg(QDir::toNativeSeparators(part->path()), e.text()));
    };

    report(onProgress, {UpdateDownloadPhase::Downloading, QStringLiteral("正在下载更新包..."), 0, expected, attempt,
                        kMaxAttempts});

    Sha256Digest hash;
    std::vector<char> buffer(static_cast<size_t>(kReadBufferSize));
    qint64 received = 0;
    // Started only now, so the wait for the headers does not count as silence.
    events.startSilenceLimit(m_settings.silenceTimeLimit);
    for (;;) {
        bool gotData = false;
        // Reading makes room in the bounded reply buffer; if the data were left there, the
        // transfer would stall once the buffer is full.
        while (reply->bytesAvailable() > 0) {
            const qint64 n = reply->read(buffer.data(), qint64(buffer.size()));
            if (n <= 0)
                break;
            try {
                // fromRawData() wraps the buffer without copying, so these bytes hold only until
                // the next read overwrites them.
                part->write(QByteArray::fromRawData(buffer.data(), qsizetype(n)));
            } catch (const PlatformError &e) {
                throw fileFailure(e);
            }
            // The digest is built from the same chunks that are written, so the file need not be
            // read again. An empty expectedSha256 turns both the hashing and the later comparison
            // off; that comparison is case-sensitive, so the expected digest must use the letter
            // case of hexResult().
            if (!expectedSha256.isEmpty())
                hash.addData(QByteArrayView(buffer.data(), n));
            received += n;
            gotData = true;
            report(onProgress, {UpdateDownloadPhase::Downloading, QStringLiteral("正在下载更新包..."), received,
                                expected, attempt, kMaxAttempts});
        }
        // Only received data restarts the silence clock; a wake-up without data leaves it running.
        if (gotData)
            events.startSilenceLimit(m_settings.silenceTimeLimit);
        // A finished reply can still hold unread bytes, so both conditions are needed or the tail
        // of the package would be lost.
        if (reply->isFinished() && reply->bytesAvailable() == 0)
            break;
        co_await events.next();
        checkLimits();
        if (events.silenceExpired())
            throw UpdateTimeoutError(QStringLiteral("TimeoutException: %1 秒内没有收到新的数据").arg(seconds(m_settings.silenceTimeLimit)));
    }
    if (reply->error() != QNetworkReply::NoError)
        throwReplyFailure(reply.get());
    // A connection that drops mid-body is at times reported as a clean end;
    // a body shorter than its announced length is a broken transfer.
    if (expected && received < *expected)
        throw UpdateConnectionError(QStringLiteral("ClientException: Connection closed while receiving data (%1 of %2 bytes)")
                                        .arg(received)
                                        .arg(*expected));

    // Catches an empty body whose length was unknown or announced as 0; with a positive length the
    // check above has already thrown. Being an HttpException, it leads to another attempt.
    if (received == 0)
        throw HttpException(QStringLiteral("下载结果为空，请稍后重试。"));

    // Code that runs after the download must be what the manifest announced.
    if (!expectedSha256.isEmpty() && QString::fromLatin1(hash.hexResult()) != expectedSha256)
        throw Exception(QStringLiteral("更新包校验失败"));

    // With no announced length the received count serves as the total, so this phase shows the
    // download as complete.
    report(onProgress, {UpdateDownloadPhase::Finalizing, QStringLiteral("下载完成，正在整理更新包..."), received,
                        expected.value_or(received), attempt, kMaxAttempts});

    // Flushed and closed, then moved; a file that appeared at the final name
    // meanwhile is never replaced: the package takes the next free name.
    QCoro::Task<QString> commit = part->commit(target.absolutePath(), target.fileName());
    // The name really taken can differ from the one chosen at the start, so it is written back
    // through the reference and returned; callers must use this path and not build their own.
    finalFile = co_await std::move(commit);
    co_return finalFile;
}
