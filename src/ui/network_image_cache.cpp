#include "network_image_cache.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkRequest>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QTimer>

#include <utility>

namespace {

// Pictures at a given address never change (the service hands out a new
// address for every picture), so a cached copy is used without asking the
// server again, whatever caching headers it sent. PreferCache is not enough:
// it still goes to the network when the reply carried no freshness headers,
// which is the usual case for generated pictures.
class CachingNetworkAccessManager final : public QNetworkAccessManager
{
public:
    CachingNetworkAccessManager(NetworkImageLimits limits, QObject *parent)
        : QNetworkAccessManager(parent)
        , m_limits(limits)
    {
        setTransferTimeout(int(limits.silence.count()));
    }

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &original, QIODevice *outgoingData) override
    {
        if (op != GetOperation)
            return QNetworkAccessManager::createRequest(op, original, outgoingData);
        QNetworkRequest request(original);
        const bool cached = cache() && cache()->metaData(request.url()).isValid();
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                             cached ? QNetworkRequest::AlwaysCache : QNetworkRequest::PreferNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, true);
        QNetworkReply *reply = QNetworkAccessManager::createRequest(op, request, outgoingData);
        // The silence limit is reset by every byte; a trickle ends here.
        auto *overall = new QTimer(reply);
        overall->setSingleShot(true);
        QObject::connect(overall, &QTimer::timeout, reply, [reply] {
            if (!reply->isFinished())
                reply->abort();
        });
        overall->start(m_limits.overall);
        return reply;
    }

private:
    const NetworkImageLimits m_limits;
};

} // namespace

namespace NetworkImageCache {

QString defaultDirectory()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation))
        .filePath(QStringLiteral("images"));
}

bool isLoadable(const QUrl &url)
{
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

void remove(const QString &directory, const QUrl &url)
{
    // A cache object of our own on the same folder: the entry is one file
    // named after the address, so any object on the folder can delete it.
    QNetworkDiskCache cache;
    cache.setCacheDirectory(directory);
    cache.remove(url);
}

} // namespace NetworkImageCache

NetworkImageFactory::NetworkImageFactory(QString cacheDirectory, qint64 maximumCacheSize, NetworkImageLimits limits)
    : m_cacheDirectory(std::move(cacheDirectory))
    , m_maximumCacheSize(maximumCacheSize)
    , m_limits(limits)
{
}

QNetworkAccessManager *NetworkImageFactory::create(QObject *parent)
{
    auto *manager = new CachingNetworkAccessManager(m_limits, parent);
    auto *cache = new QNetworkDiskCache(manager);
    cache->setCacheDirectory(m_cacheDirectory);
    cache->setMaximumCacheSize(m_maximumCacheSize);
    manager->setCache(cache);
    return manager;
}

NetworkImages::NetworkImages(QObject *parent)
    : QObject(parent)
{
}

QUrl NetworkImages::sourceFor(const QString &address) const
{
    const QUrl url(address.trimmed());
    return NetworkImageCache::isLoadable(url) ? url : QUrl();
}

bool NetworkImages::isLoadable(const QString &address) const
{
    return NetworkImageCache::isLoadable(QUrl(address.trimmed()));
}

void NetworkImages::forget(const QString &address) const
{
    const QUrl url(address.trimmed());
    if (!NetworkImageCache::isLoadable(url))
        return;
    QString directory = NetworkImageCache::defaultDirectory();
    if (QQmlEngine *engine = qmlEngine(this)) {
        if (auto *factory = dynamic_cast<NetworkImageFactory *>(engine->networkAccessManagerFactory()))
            directory = factory->cacheDirectory();
    }
    NetworkImageCache::remove(directory, url);
}
