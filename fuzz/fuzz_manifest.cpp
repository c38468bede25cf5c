// The version manifest and the version comparison. Input: the body, then
// optionally "\n--\n" and a Content-Type, then "\n--\n" and a version text
// compared with the manifest's. A manifest is read or refused with a
// PlatformError; versions compare as a total order.

#include "fuzz_support.h"

#include "errors.h"
#include "manifest_check.h"
#include "update_service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<QByteArray> parts = FuzzSupport::fields(data, size, 3);
    const QByteArray &body = parts[0];
    const QByteArray contentType = parts[1].isEmpty() ? QByteArray("application/json") : parts[1];
    const QString other = QString::fromUtf8(parts[2]);

    QString version = other;
    try {
        const VersionInfo info = ManifestCheck::readManifest(body, contentType);
        FUZZ_CHECK(info.sha256 == info.sha256.trimmed().toLower());
        version = info.version;
    } catch (const PlatformError &) {
    }

    (void)UpdateService::isUpdateAvailable(version);
    try {
        const QList<qint64> a = UpdateService::parseVersion(version);
        const QList<qint64> b = UpdateService::parseVersion(other);
        FUZZ_CHECK(!a.isEmpty());
        for (const qint64 n : a)
            FUZZ_CHECK(n >= 0);
        const int ab = UpdateService::compareVersions(a, b);
        FUZZ_CHECK(ab == -UpdateService::compareVersions(b, a));
        FUZZ_CHECK(UpdateService::compareVersions(a, a) == 0);
        QList<qint64> longer = a;
        longer.append(0);
        FUZZ_CHECK(UpdateService::compareVersions(a, longer) == 0);
    } catch (const PlatformError &) {
    }
    return 0;
}
