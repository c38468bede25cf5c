#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QQmlNetworkAccessManagerFactory>
#include <QString>
#include <QUrl>

#include <chrono>

class QNetworkAccessManager;

// The on-disk cache behind every network picture of the views. Pictures are
// keyed by their address and kept in one folder under the application's cache
// location, so a picture loaded once shows again without a new download, also
// after a restart. Only http and https addresses are ever fetched.
namespace NetworkImageCache {

// <CacheLocation>/images; fixed once the application's names are set.
QString defaultDirectory();

// True for an absolute http or https address with a host: the only
// addresses a network picture may load. Everything else (file:, qrc:, data:,
// ftp:, relative paths) is refused without being read.
bool isLoadable(const QUrl &url);

// Drops the cached copy of an address, e.g. after the bytes failed to decode,
// so that a bad entry is not served again on every start.
void remove(const QString &directory, const QUrl &url);

} // namespace NetworkImageCache

// How long a picture of the views may take: a server that goes silent, or
// one that trickles its bytes, ends in the picture's error view instead of
// a spinner that never stops.
struct NetworkImageLimits
{
    std::chrono::milliseconds silence{30000};
    std::chrono::milliseconds overall{std::chrono::minutes(10)};
};

// Hands every QML network access manager its own QNetworkDiskCache on the
// shared folder. create() runs on whichever thread asks (the image loader has
// its own), so the factory holds nothing but the immutable folder name and
// each manager gets its own cache object.
class NetworkImageFactory final : public QQmlNetworkAccessManagerFactory
{
public:
    explicit NetworkImageFactory(QString cacheDirectory, qint64 maximumCacheSize = kDefaultMaximumCacheSize,
                                 NetworkImageLimits limits = {});

    static constexpr qint64 kDefaultMaximumCacheSize = 512ll * 1024 * 1024;

    QNetworkAccessManager *create(QObject *parent) override;

    const QString &cacheDirectory() const { return m_cacheDirectory; }

private:
    const QString m_cacheDirectory;
    const qint64 m_maximumCacheSize;
    const NetworkImageLimits m_limits;
};

// What the views ask about network pictures.
class NetworkImages : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit NetworkImages(QObject *parent = nullptr);

    // The address to bind to an Image: the address itself when it may be
    // loaded, else an empty address (the view then shows its error box).
    Q_INVOKABLE QUrl sourceFor(const QString &address) const;
    Q_INVOKABLE bool isLoadable(const QString &address) const;
    // Called when a picture failed to decode: forget the cached bytes.
    Q_INVOKABLE void forget(const QString &address) const;
};
