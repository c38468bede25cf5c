/*
 * Supplies the default manifest address and keys of UpdateSettings, and decides which addresses an
 * update may use.
 */
#include "update_settings.h"

#include "package_signature.h"

QUrl UpdateSettings::builtInManifestUrl()
{
    return QUrl(QStringLiteral("https://updates.qyv-tamblor.example/version.json"));
}

bool UpdateSettings::isAcceptedAddress(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

QStringList UpdateSettings::builtInPublicKeys()
{
    QStringList keys;
    for (const std::string &key : PackageSignature::builtInPublicKeys())
        keys.append(QString::fromStdString(key));
    return keys;
}
