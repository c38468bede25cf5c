/*
 * Asks the update service for its manifest and prints the result as "name: value" lines, ending
 * with the running version and whether the manifest's version counts as newer. The options and the
 * address are checked first, so a wrong call ends with the usage code before the service is built.
 */
#include "cli.h"
#include "update_service.h"

#include <QUrl>

namespace Cli {

bool applyManifestOption(const Options &options, UpdateSettings &settings)
{
    const std::optional<QString> manifest = options.value(QStringLiteral("manifest"));
    // Without --manifest the settings keep the address they were constructed with, and that counts
    // as success.
    if (!manifest)
        return true;
    const QUrl url(*manifest, QUrl::StrictMode);
    // The address is stored only after this test, so a false return leaves settings unchanged. The
    // code usageError returns is dropped here, as the caller returns kUsage itself.
    if (!UpdateService::isAcceptedAddress(url)) {
        usageError(QStringLiteral("--manifest needs an http or https address"));
        return false;
    }
    settings.manifestUrl = url;
    return true;
}

QCoro::Task<int> runCheckUpdate(const QStringList &args)
{
    Options options;
    if (!options.parse(args, {QStringLiteral("manifest")}, {}))
        co_return kUsage;
    if (!options.positional().isEmpty())
        co_return usageError(QStringLiteral("check-update takes no arguments besides --manifest URL"));

    UpdateSettings settings;
    if (!applyManifestOption(options, settings))
        co_return kUsage;
    const QUrl url = settings.manifestUrl;

    // The diagnostic lines of the check go to standard error as in the app.
    const UpdateService service(settings);
    const std::optional<VersionInfo> info = co_await service.checkForUpdates();
    out(QStringLiteral("manifest: ") + url.toString());
    if (!info) {
        out(QStringLiteral("no manifest obtained"));
        co_return kFailed;
    }
    out(QStringLiteral("version: ") + info->version);
    out(QStringLiteral("downloadUrl: ") + info->downloadUrl);
    out(QStringLiteral("releaseNotes: ") + info->releaseNotes);
    out(QStringLiteral("isForced: ") + (info->isForced ? QStringLiteral("true") : QStringLiteral("false")));
    out(QStringLiteral("sha256: ") + (info->sha256.isEmpty() ? QStringLiteral("(none)") : info->sha256));
    out(QStringLiteral("signature: ") + (info->signature.isEmpty() ? QStringLiteral("(none)") : info->signature));
    out(QStringLiteral("current: ") + UpdateService::currentVersion());
    // "newer: no" still ends with kOk: the exit code tells only whether a manifest was obtained.
    out(QStringLiteral("newer: ") + (UpdateService::isUpdateAvailable(info->version) ? QStringLiteral("yes") : QStringLiteral("no")));
    co_return kOk;
}

} // namespace Cli
