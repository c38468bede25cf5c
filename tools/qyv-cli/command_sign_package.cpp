/*
 * Signs one package file with the private key given by --key and prints the signature, or prints
 * the matching public key when --public-key is set. Either way the key file is loaded first, so an
 * unusable key fails before a package is touched. Just the result goes to the normal output, so a
 * script can capture it.
 */
#include "cli.h"
#include "package_signing.h"

#include <QFile>

#include <filesystem>
#include <string>

namespace Cli {

namespace {

// Windows paths are wide strings; elsewhere a path is bytes in Qt's file name encoding. Converting
// separately keeps non-ASCII names intact.
std::filesystem::path filePath(const QString &path)
{
#if defined(Q_OS_WIN)
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

} // namespace

QCoro::Task<int> runSignPackage(const QStringList &args)
{
    Options options;
    if (!options.parse(args, {QStringLiteral("key")}, {QStringLiteral("public-key")}))
        co_return kUsage;
    const std::optional<QString> keyFile = options.value(QStringLiteral("key"));
    if (!keyFile)
        co_return usageError(QStringLiteral("sign-package needs --key FILE"));
    const bool publicKey = options.isSet(QStringLiteral("public-key"));
    // No package may be named with --public-key, and exactly one without it.
    if (options.positional().size() != (publicKey ? 0 : 1))
        co_return usageError(publicKey ? QStringLiteral("sign-package --public-key takes no package")
                                       : QStringLiteral("sign-package takes one package file"));

    std::string error;
    const std::optional<PackageSigning::SigningKey> key = PackageSigning::SigningKey::fromFile(filePath(*keyFile), &error);
    if (!key) {
        err(QStringLiteral("sign-package: %1: %2").arg(*keyFile, QString::fromStdString(error)));
        co_return kFailed;
    }
    if (publicKey) {
        out(QString::fromStdString(key->publicKeyBase64()));
        co_return kOk;
    }
    const QString package = options.positional().first();
    const std::string signature = key->signFile(filePath(package), &error);
    // An empty signature means failure, with the reason in error.
    if (signature.empty()) {
        err(QStringLiteral("sign-package: %1: %2").arg(package, QString::fromStdString(error)));
        co_return kFailed;
    }
    out(QString::fromStdString(signature));
    co_return kOk;
}

} // namespace Cli
