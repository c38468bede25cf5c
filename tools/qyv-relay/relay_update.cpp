/*
 * Builds the self-update package and its manifest in memory and answers the requests for both.
 * handle() is the way in: it fills the caller's buffer through buildPackage() while that is empty,
 * then answers with manifest() or with the buffer itself. The manifest hashes and signs the very
 * bytes in that buffer, so the caller must keep it between requests for the two answers to agree.
 * buildPackage() reads a ready zip, or gathers entries for storedZip(), which writes the zip
 * records field by field.
 */
#include "relay_update.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QtEndian>

#include <algorithm>

#include <array>

namespace RelayUpdate {

namespace {

// The reflected CRC-32 that zip readers check. The table is filled once, on the first call. Empty
// data, as folders have, gives 0, and "123456789" gives 0xCBF43926.
quint32 crc32(const QByteArray &data)
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data)
        crc = table[(crc ^ quint8(byte)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// Zip fields are little-endian whatever the host: 0x0800 goes out as the bytes 00 08.
void put16(QByteArray &out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

void put32(QByteArray &out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

// What the local header and the central directory both say of an entry,
// from the version needed to the extra field's length: stored, a UTF-8 name,
// a fixed date (1 Jan 2024), the CRC and both sizes, no extra field.
void putEntryFields(QByteArray &out, const Entry &entry, quint32 crc)
{
    put16(out, 20);
    put16(out, 0x0800);
    put16(out, 0);
    put16(out, 0);
    // Years count from 1980: 44 << 9 | 1 << 5 | 1 is 0x5821. As the date never varies, equal
    // entries give equal archives and so an equal SHA-256.
    put16(out, quint16((2024 - 1980) << 9 | 1 << 5 | 1));
    put32(out, crc);
    // Compressed and uncompressed size are the same number because the data is stored. Both are
    // 32-bit fields, so an entry must stay below 4 GiB.
    put32(out, quint32(entry.data.size()));
    put32(out, quint32(entry.data.size()));
    put16(out, quint16(entry.name.size()));
    put16(out, 0);
}

} // namespace

// Writes the archive in one pass, gathering the central directory in a second buffer that is
// appended at the end. The entry count must fit 16 bits and the offsets 32, as no zip64 records
// are written.
QByteArray storedZip(const QList<Entry> &entries)
{
    QByteArray archive;
    QByteArray directory;
    for (const Entry &entry : entries) {
        const quint32 crc = crc32(entry.data);
        // Taken before the local header is appended, since the directory must point at that
        // header. After a first entry "a/" without data (30 bytes of header, 2 of name) the second
        // one's offset is 32.
        const quint32 offset = quint32(archive.size());
        const bool folder = entry.name.endsWith('/');
        put32(archive, 0x04034b50); // local header
        putEntryFields(archive, entry, crc);
        archive += entry.name;
        archive += entry.data;

        put32(directory, 0x02014b50); // central directory header
        put16(directory, 3 << 8 | 20); // made by Unix, so the mode bits count
        putEntryFields(directory, entry, crc);
        put16(directory, 0); // comment length
        put16(directory, 0); // disk
        put16(directory, 0); // internal attributes
        // The Unix type and mode fill the upper 16 bits, the DOS folder flag the low byte: a
        // folder with 0755 gives 0x41ED0010, a file with 0644 gives 0x81A40000.
        put32(directory, quint32((folder ? 0040000u : 0100000u) | entry.mode) << 16 | (folder ? 0x10 : 0));
        put32(directory, offset);
        directory += entry.name;
    }
    // Must be read before the directory is appended: it is where the directory starts.
    const quint32 directoryOffset = quint32(archive.size());
    archive += directory;
    put32(archive, 0x06054b50);
    put16(archive, 0);
    put16(archive, 0);
    // The count is written twice, for this disk and for the whole archive, which are the same in a
    // one-part zip.
    put16(archive, quint16(entries.size()));
    put16(archive, quint16(entries.size()));
    put32(archive, quint32(directory.size()));
    put32(archive, directoryOffset);
    put16(archive, 0);
    return archive;
}

// Encoding keeps the version one path segment: "1.0+b" becomes "1.0%2Bb". The manifest's link and
// the comparison in handle() both use this form.
QByteArray packagePath(const Offer &offer)
{
    return "/update/Qyv_Tamblor_v" + QUrl::toPercentEncoding(offer.version) + ".zip";
}

QByteArray buildPackage(const Offer &offer)
{
    // A zip file takes precedence over a folder. If it cannot be opened the result is empty, which
    // handle() takes as not built yet, so the next request tries again.
    if (!offer.packageFile.isEmpty()) {
        QFile file(offer.packageFile);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    const QByteArray top = "Qyv_Tamblor_v" + offer.version.toUtf8() + '/';
    QList<Entry> entries{{top, {}, 0755}};
    if (offer.packageDir.isEmpty()) {
        entries.append({top + "README.txt",
                        "Qyv_Tamblor " + offer.version.toUtf8() + " (stand-in build served by qyv-relay)\n"});
        return storedZip(entries);
    }
    const QDir root(offer.packageDir);
    // Without QDir::Hidden, dot files would be missing from the package.
    QDirIterator it(offer.packageDir, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    QList<Entry> files;
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QByteArray name = top + root.relativeFilePath(path).toUtf8();
        if (info.isDir()) {
            files.append({name + '/', {}, 0755});
            continue;
        }
        // Settings beside the program stay where they are.
        if (info.fileName() == QLatin1String(".env"))
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        files.append({name, file.readAll(), info.isExecutable() ? 0755u : 0644u});
    }
    // The iterator promises no order. Sorting makes the same folder give the same bytes, and puts
    // a folder before its contents, as "a/" is a prefix of "a/b".
    std::sort(files.begin(), files.end(), [](const Entry &a, const Entry &b) { return a.name < b.name; });
    entries += files;
    return storedZip(entries);
}

QByteArray manifest(const Offer &offer, const QByteArray &baseUrl, const QByteArray &package)
{
    QJsonObject object;
    object.insert(QStringLiteral("version"), offer.version);
    object.insert(QStringLiteral("downloadUrl"), QString::fromUtf8(baseUrl + packagePath(offer)));
    object.insert(QStringLiteral("releaseNotes"),
                  QStringLiteral("Qyv_Tamblor %1\n· 本地 qyv-relay 提供的演示更新包").arg(offer.version));
    object.insert(QStringLiteral("isForced"), false);
    object.insert(QStringLiteral("sha256"),
                  QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex()));
    // The signature covers the package bytes themselves, not the hash or the manifest. Without a
    // key the field is absent rather than empty.
    if (offer.signingKey) {
        object.insert(QStringLiteral("signature"),
                      QString::fromStdString(offer.signingKey->sign(
                          reinterpret_cast<const unsigned char *>(package.constData()), size_t(package.size()))));
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace RelayUpdate

namespace RelayUpdate {

Relay::Response handle(const Offer &offer, const QByteArray &baseUrl, const QByteArray &path, QByteArray &package)
{
    // Either path builds the package, even one that ends in 404 below, so the first request bears
    // the cost.
    if (package.isEmpty())
        package = buildPackage(offer);
    if (path == kManifestPath) {
        Relay::Response response = Relay::Response::json(200, manifest(offer, baseUrl, package));
        return response;
    }
    if (path != packagePath(offer))
        return Relay::Response::error(404, QStringLiteral("no such package"));
    Relay::Response response;
    response.delayMs = offer.packageDelayMs;
    if (offer.packageFailStatus > 0) {
        response = Relay::Response::error(offer.packageFailStatus, QStringLiteral("package unavailable"));
        // error() replaced the whole response, the delay included, so it is set again.
        response.delayMs = offer.packageDelayMs;
        return response;
    }
    response.status = 200;
    response.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/zip")));
    response.body = package;
    return response;
}

} // namespace RelayUpdate
