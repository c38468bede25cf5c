#pragma once

#include "package_signing.h"

#include <QByteArray>
#include <QString>

#include <optional>

// What qyv-relay offers the app's self-update: a version manifest and a
// package. The package is a zip of a stand-in build (one top folder), of a
// folder given on the command line, or a zip file given there, as it is; the
// manifest names its SHA-256, since the relay speaks plain http, and its
// signature when the relay has a key.
namespace RelayUpdate {

struct Offer
{
    QString version;        // empty: no update routes
    QString packageDir;     // empty: a stand-in build made here
    QString packageFile;    // not empty: this zip, served as it is
    int packageDelayMs = 0; // the package is answered after this pause
    int packageFailStatus = 0; // > 0: the package is answered with this status
    std::optional<PackageSigning::SigningKey> signingKey; // none: the package is unsigned
};

inline constexpr char kManifestPath[] = "/update/version.json";

// "/update/Qyv_Tamblor_v<version>.zip"
QByteArray packagePath(const Offer &offer);

// The package's bytes: a stored (uncompressed) zip archive.
QByteArray buildPackage(const Offer &offer);

// The manifest for a relay at baseUrl with the given package bytes.
QByteArray manifest(const Offer &offer, const QByteArray &baseUrl, const QByteArray &package);

// A zip archive without compression of (name, bytes, unix mode) entries;
// names ending in "/" are folders.
struct Entry
{
    QByteArray name;
    QByteArray data;
    unsigned mode = 0644;
};
QByteArray storedZip(const QList<Entry> &entries);

} // namespace RelayUpdate

#include "relay_server.h"

namespace RelayUpdate {

// Answers GET /update/version.json and the package; `package` caches the
// package's bytes between requests.
Relay::Response handle(const Offer &offer, const QByteArray &baseUrl, const QByteArray &path, QByteArray &package);

} // namespace RelayUpdate
