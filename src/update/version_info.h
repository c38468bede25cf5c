#pragma once

#include <QJsonObject>
#include <QString>

// The version manifest as published: the newest build's version, where its
// package (or download page) is, what is new, whether the offer may be put
// off, and optionally the package's SHA-256 and its signature.
struct VersionInfo
{
    QString version = QStringLiteral("1.0.0");
    QString downloadUrl;
    QString releaseNotes = QStringLiteral("New version available");
    bool isForced = false;
    // Lower-case hex digest of the package; empty when the manifest has none.
    QString sha256;
    // Base64 Ed25519 signature of the package file's bytes; empty when the
    // manifest names none (or names something that is not a text): the
    // package is then unsigned.
    QString signature;

    // Reads the manifest object. A key that is missing or null takes its
    // default; any other value of the wrong JSON type throws a PlatformError,
    // which makes the whole manifest unusable.
    static VersionInfo fromJson(const QJsonObject &json);

    friend bool operator==(const VersionInfo &, const VersionInfo &) = default;
};
