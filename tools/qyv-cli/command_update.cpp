/*
 * Checks for an update, downloads and verifies its package and hands it to the installer, stopping
 * at the first step that fails. The options fill the settings before the service is built from
 * them. An up-to-date program counts as success, while a missing manifest, an address that is no
 * package or a refused package gives kFailed.
 */
#include "cli.h"
#include "package_signature.h"
#include "update_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace Cli {

namespace {

// The app beside qyv-cli: what the installer restarts after a hand-off.
QString applicationBesideUs()
{
#if defined(Q_OS_WIN)
    const QString name = QStringLiteral("Qyv_Tamblor.exe");
#else
    const QString name = QStringLiteral("Qyv_Tamblor");
#endif
    return QDir(QCoreApplication::applicationDirPath()).filePath(name);
}

} // namespace

QCoro::Task<int> runUpdate(const QStringList &args)
{
    Options options;
    if (!options.parse(args, {QStringLiteral("manifest"), QStringLiteral("update-public-key")}, {QStringLiteral("dry-run")}))
        co_return kUsage;
    if (!options.positional().isEmpty())
        co_return usageError(QStringLiteral("update takes no arguments besides its options"));

    UpdateSettings settings;
    if (!applyManifestOption(options, settings))
        co_return kUsage;
    const QStringList keys = options.values(QStringLiteral("update-public-key"));
    if (!keys.isEmpty()) {
        // Each key is checked before any is used, so one bad key ends the command.
        for (const QString &key : keys) {
            if (!PackageSignature::isPublicKey(key.toStdString()))
                co_return usageError(QStringLiteral("--update-public-key needs the Base64 of a 32-byte key: ") + key);
        }
        // Keys given as options replace the configured ones rather than adding to them.
        settings.trustedPublicKeys = keys;
    }
    // The hand-off restarts the app; qyv-cli is the process it waits for.
    settings.applicationFilePath = applicationBesideUs();

    const UpdateService service(settings);
    const std::optional<VersionInfo> info = co_await service.checkForUpdates();
    if (!info) {
        out(QStringLiteral("no manifest obtained"));
        co_return kFailed;
    }
    if (!UpdateService::isUpdateAvailable(info->version)) {
        out(QStringLiteral("up to date: %1 is not newer than %2").arg(info->version, UpdateService::currentVersion()));
        co_return kOk;
    }
    const QString url = info->downloadUrl.trimmed();
    // The address is judged before anything is downloaded: it must be accepted by the service and
    // its package type must be recognised.
    const QUrl address(url, QUrl::TolerantMode);
    const UpdatePackageType type = UpdateService::detectPackageTypeFromUri(address);
    if (!UpdateService::isAcceptedAddress(address) || type == UpdatePackageType::GenericUrl) {
        out(QStringLiteral("not a package address: ") + url);
        co_return kFailed;
    }

    QString file;
    try {
        file = co_await service.downloadVerifiedPackage(*info, type, address, {});
    } catch (const PackageRefusedError &e) {
        // A refusal is reported apart from other download errors, with the message on the error
        // output and the reason on the normal one.
        err(QStringLiteral("更新包签名校验失败: ") + e.text());
        out(e.reason());
        co_return kFailed;
    } catch (const Error &e) {
        out(QStringLiteral("download failed: ") + e.text());
        co_return kFailed;
    }
    out(QStringLiteral("verified: ") + QDir::toNativeSeparators(file));
    // A dry run still downloads and verifies; it skips just the installation.
    if (options.isSet(QStringLiteral("dry-run")))
        co_return kOk;

    // The signature goes along with the file, so the installing step has it at hand too.
    const UpdateInstallResult result = co_await service.installVerifiedPackage(type, file, info->signature, {});
    out(result.message);
    co_return result.success() ? kOk : kFailed;
}

} // namespace Cli
