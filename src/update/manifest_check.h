#pragma once

#include "update_settings.h"
#include "version_info.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>

#include <optional>

// The version check: this build's version, the published manifest and the
// comparison of versions. Nothing raises: a manifest that was not obtained or
// not readable gives no record, with a diagnostic line.
class ManifestCheck
{
public:
    // The version of this build (a constant of manifest_check.cpp); the
    // screen's badge shows the same text.
    static QString currentVersion();

    explicit ManifestCheck(UpdateSettings settings);

    // Fetches the manifest; nothing when it was not obtained or not readable.
    QCoro::Task<std::optional<VersionInfo>> check() const;
    // Reads a manifest body by the charset its Content-Type names; throws a
    // PlatformError when it is not text in that charset, not JSON, not an
    // object or has a key of the wrong type.
    static VersionInfo readManifest(const QByteArray &body, const QByteArray &contentType);

    // True only when `version` is newer than this build.
    static bool isUpdateAvailable(const QString &version);
    // "1.2.10" -> [1, 2, 10]; throws a PlatformError on an empty component, a
    // component without digits or a number beyond 64 bits.
    static QList<qint64> parseVersion(const QString &version);
    // 1 when a is newer, -1 when b is newer, 0 when equal (missing parts are 0).
    static int compareVersions(const QList<qint64> &a, const QList<qint64> &b);

private:
    UpdateSettings m_settings;
};
