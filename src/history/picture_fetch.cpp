#include "picture_fetch.h"

#include "history_store.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <memory>

QCoro::Task<FetchedPicture> fetchPicture(QNetworkAccessManager *manager, QString url, PictureFetchSettings settings)
{
    const QUrl address(url.trimmed(), QUrl::StrictMode);
    const QString scheme = address.scheme().toLower();
    if (!address.isValid() || address.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        throw HistoryError(QStringLiteral("Not a picture address: %1").arg(url.left(200)));

    QNetworkRequest request(address);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(settings.maxRedirects);
    if (settings.preferCache)
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
    // An inactivity limit: reset by every byte that arrives.
    request.setTransferTimeout(int(settings.silenceTimeout.count()));
    // Deleted later, not at once: the fetch may end inside the reply's own
    // abort() (when its owner goes away), which must not return into a
    // deleted reply.
    const auto deleteLater = [](QNetworkReply *reply) { reply->deleteLater(); };
    std::unique_ptr<QNetworkReply, decltype(deleteLater)> reply(manager->get(request), deleteLater);
    QNetworkReply *const watched = reply.get();
    // Stops a body that grows past the limit as soon as it does.
    QObject::connect(watched, &QNetworkReply::downloadProgress, watched,
                     [watched, limit = settings.maximumBytes](qint64 received, qint64) {
                         if (received > limit)
                             watched->abort();
                     });
    // A picture that trickles in a few bytes at a time never falls silent:
    // the whole fetch has a limit of its own.
    bool tookTooLong = false;
    QTimer overall;
    overall.setSingleShot(true);
    QObject::connect(&overall, &QTimer::timeout, watched, [watched, &tookTooLong] {
        tookTooLong = true;
        watched->abort();
    });
    overall.start(settings.overallTimeout);
    // Cleared as soon as the reply starts being destroyed: with its manager,
    // when the history that owns both goes away during the fetch.
    const QPointer<QNetworkReply> replyAlive(watched);
    co_await watched;
    overall.stop();
    if (!replyAlive) {
        // Nothing of it may be read now, nor deleted a second time.
        (void)reply.release();
        throw HistoryError(QStringLiteral("The picture's fetch was cancelled"));
    }
    if (tookTooLong)
        throw HistoryError(QStringLiteral("The picture took longer than %1 s")
                               .arg(std::chrono::duration_cast<std::chrono::seconds>(settings.overallTimeout).count()));

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool fromCache = reply->attribute(QNetworkRequest::SourceIsFromCacheAttribute).toBool();
    if (reply->error() != QNetworkReply::NoError)
        throw HistoryError(reply->errorString());
    if (status != 200 && !(fromCache && status == 0))
        throw HistoryError(QStringLiteral("HTTP %1").arg(status));
    FetchedPicture picture;
    picture.bytes = reply->readAll();
    if (picture.bytes.isEmpty())
        throw HistoryError(QStringLiteral("The picture is empty"));
    if (picture.bytes.size() > settings.maximumBytes)
        throw HistoryError(QStringLiteral("The picture is larger than %1 bytes").arg(settings.maximumBytes));
    // A connection that closes early can end the reply without an error.
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    if (!fromCache && length.isValid() && picture.bytes.size() < length.toLongLong())
        throw HistoryError(QStringLiteral("The picture ended after %1 of %2 bytes")
                               .arg(picture.bytes.size())
                               .arg(length.toLongLong()));
    if (reply->hasRawHeader("Content-Type"))
        picture.contentType = QString::fromLatin1(reply->rawHeader("Content-Type"));
    co_return picture;
}
