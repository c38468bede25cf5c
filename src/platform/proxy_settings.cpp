/*
 * Chooses the proxy for each network request once install() has made the factory application-wide.
 * queryProxy() goes through its sources in order: loopback hosts connect directly, then the
 * environment variable for the request's scheme applies unless the host is excluded, and last the
 * system is asked. The environment is captured at construction, so later changes to the variables
 * have no effect on an installed factory.
 */
#include "proxy_settings.h"

#include <QHostAddress>
#include <QUrl>

ProxySettings::ProxySettings(QProcessEnvironment environment)
    : m_environment(std::move(environment))
{
}

void ProxySettings::install()
{
    // Qt takes ownership of the factory and deletes it when another replaces it.
    QNetworkProxyFactory::setApplicationProxyFactory(new ProxySettings());
}

QString ProxySettings::setting(const char *upper, const char *lower) const
{
    const QString value = m_environment.value(QLatin1StringView(upper)).trimmed();
    // A variable holding only blanks counts as unset, so the lower-case name still gets its turn.
    return value.isEmpty() ? m_environment.value(QLatin1StringView(lower)).trimmed() : value;
}

std::optional<QNetworkProxy> ProxySettings::proxyFromSetting(const QString &value)
{
    const QString text = value.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    const QUrl url = QUrl::fromUserInput(text.contains(QLatin1StringView("://")) ? text
                                                                                : QStringLiteral("http://") + text);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1StringView("http")
                                                   && scheme != QLatin1StringView("https")))
        return std::nullopt;
    // Without a port in the address, the scheme decides: 443 for https, 80 for http. The proxy
    // type is HttpProxy either way.
    QNetworkProxy proxy(QNetworkProxy::HttpProxy, url.host(), quint16(url.port(scheme == QLatin1StringView("https") ? 443 : 80)));
    if (!url.userName().isEmpty()) {
        proxy.setUser(url.userName());
        proxy.setPassword(url.password());
    }
    return proxy;
}

bool ProxySettings::isExcluded(const QString &noProxy, const QString &host)
{
    const QString lowerHost = host.toLower();
    for (QString entry : noProxy.split(u',', Qt::SkipEmptyParts)) {
        entry = entry.trimmed().toLower();
        if (entry.isEmpty())
            continue;
        if (entry == QLatin1StringView("*"))
            return true;
        // A port in the entry is not compared.
        if (const qsizetype colon = entry.lastIndexOf(u':'); colon > 0 && !entry.contains(u']')
            && entry.count(u':') == 1)
            entry.truncate(colon);
        if (entry.startsWith(u'.'))
            entry.remove(0, 1);
        if (lowerHost == entry || lowerHost.endsWith(u'.' + entry))
            return true;
    }
    return false;
}

QList<QNetworkProxy> ProxySettings::queryProxy(const QNetworkProxyQuery &query)
{
    const QString host = query.peerHostName();
    // This only parses literal addresses; a host name gives a null address and is not looked up.
    const QHostAddress address(host);
    if (host.compare(QLatin1StringView("localhost"), Qt::CaseInsensitive) == 0
        || (!address.isNull() && address.isLoopback()))
        return {QNetworkProxy(QNetworkProxy::NoProxy)};

    const bool secure = query.protocolTag().compare(QLatin1StringView("https"), Qt::CaseInsensitive) == 0;
    const QString explicitSetting = secure ? setting("HTTPS_PROXY", "https_proxy") : setting("HTTP_PROXY", "http_proxy");
    if (!explicitSetting.isEmpty()) {
        // NO_PROXY matters only beside an explicit setting; without one, the system's settings
        // decide alone.
        if (isExcluded(setting("NO_PROXY", "no_proxy"), host))
            return {QNetworkProxy(QNetworkProxy::NoProxy)};
        if (const std::optional<QNetworkProxy> proxy = proxyFromSetting(explicitSetting))
            return {*proxy};
    }
    QList<QNetworkProxy> system = QNetworkProxyFactory::systemProxyForQuery(query);
    if (system.isEmpty())
        system.append(QNetworkProxy(QNetworkProxy::NoProxy));
    return system;
}
