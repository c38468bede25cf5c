#pragma once

#include <QList>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>
#include <QProcessEnvironment>

#include <optional>

// The proxies every request of the program goes through, as users behind a
// proxy expect: an explicit HTTPS_PROXY / HTTP_PROXY (or https_proxy /
// http_proxy) in the environment first, minus the hosts NO_PROXY names;
// otherwise the system's own proxy settings. Loopback addresses never go
// through a proxy.
class ProxySettings final : public QNetworkProxyFactory
{
public:
    explicit ProxySettings(QProcessEnvironment environment = QProcessEnvironment::systemEnvironment());

    // Makes these settings the application's for every network access.
    static void install();

    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override;

    // The proxy an environment variable names ("host:port",
    // "http://[user:password@]host:port"); none when it is empty or not an
    // http proxy address.
    static std::optional<QNetworkProxy> proxyFromSetting(const QString &value);
    // Whether NO_PROXY's list ("*", "host", ".domain", "domain", with or
    // without a port) covers the host.
    static bool isExcluded(const QString &noProxy, const QString &host);

private:
    QString setting(const char *upper, const char *lower) const;

    QProcessEnvironment m_environment;
};
