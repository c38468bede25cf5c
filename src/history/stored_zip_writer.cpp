/*
 * Lays out a ZIP archive front to back: for each entry a local header and its data, then a
 * directory of the entries, then the end records. Calls must come as beginEntry(), any number of
 * write(), endEntry(), and finish() once at the end. m_entries gathers what the directory repeats
 * about each entry, and m_position tracks where the next byte goes. The only step back in the file
 * is endEntry() filling in the checksum.
 */
#include "stored_zip_writer.h"

#include "errors.h"

#include <QFileDevice>

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace {

constexpr quint32 kLocalHeader = 0x04034b50;
constexpr quint32 kCentralHeader = 0x02014b50;
constexpr quint32 kEnd = 0x06054b50;
constexpr quint32 kZip64End = 0x06064b50;
constexpr quint32 kZip64Locator = 0x07064b50;
constexpr quint16 kZip64Extra = 0x0001;
constexpr quint16 kUtf8Names = 0x0800;
constexpr quint16 kVersion = 20;      // stored entries, folders
constexpr quint16 kVersionZip64 = 45; // ZIP64 records
// In a size, offset or count field, these highest values say that the real number stands in a
// ZIP64 record.
constexpr quint32 kMax32 = 0xFFFFFFFFu;
constexpr quint16 kMax16 = 0xFFFF;

// ZIP numbers are little-endian. The wider helpers build on this one, so kLocalHeader comes out as
// the bytes 50 4B 03 04.
void add16(QByteArray &out, quint16 value)
{
    out += char(value & 0xFF);
    out += char(value >> 8);
}

void add32(QByteArray &out, quint32 value)
{
    add16(out, quint16(value & 0xFFFF));
    add16(out, quint16(value >> 16));
}

void add64(QByteArray &out, quint64 value)
{
    add32(out, quint32(value & kMax32));
    add32(out, quint32(value >> 32));
}

// The limit itself counts as over, since it is the marker: 4294967294 still fits a 32-bit field,
// 4294967295 does not.
bool over32(qint64 value)
{
    return quint64(value) >= kMax32;
}

} // namespace

StoredZipWriter::StoredZipWriter(QFileDevice &file)
    : m_file(file)
    , m_position(file.pos())
{
}

// Appended bytes must go through here, because entry offsets and the directory's place are taken
// from m_position. A short write counts as a failure.
void StoredZipWriter::put(QByteArrayView bytes)
{
    if (m_file.write(bytes.data(), bytes.size()) != bytes.size())
        throw PlatformError(QStringLiteral("Cannot write '%1': %2").arg(m_file.fileName(), m_file.errorString()));
    m_position += bytes.size();
}

void StoredZipWriter::beginEntry(const QString &name, qint64 size, const QDateTime &modified)
{
    Entry entry;
    entry.name = name.toUtf8();
    entry.size = size;
    entry.offset = m_position;
    // MS-DOS time, local, in two-second steps, from 1980 on.
    const QDateTime local = modified.isValid() ? modified.toLocalTime() : QDateTime::currentDateTime();
    const QDate date = local.date().year() < 1980 ? QDate(1980, 1, 1) : local.date();
    const QTime time = local.date().year() < 1980 ? QTime(0, 0) : local.time();
    // For 2024-03-15 14:30:45 the date is 44 << 9 | 3 << 5 | 15 = 22639, and the time is 14 << 11
    // | 30 << 5 | 22 = 29654, which reads back as 14:30:44.
    entry.dosDate = quint16(((date.year() - 1980) << 9) | (date.month() << 5) | date.day());
    entry.dosTime = quint16((time.hour() << 11) | (time.minute() << 5) | (time.second() / 2));
    const bool large = over32(size);
    QByteArray header;
    add32(header, kLocalHeader);
    add16(header, large ? kVersionZip64 : kVersion);
    add16(header, kUtf8Names);
    add16(header, 0); // stored
    add16(header, entry.dosTime);
    add16(header, entry.dosDate);
    add32(header, 0); // the CRC-32, written once the data is complete
    add32(header, large ? kMax32 : quint32(size));
    add32(header, large ? kMax32 : quint32(size));
    add16(header, quint16(entry.name.size()));
    // The extra field takes 20 bytes: a 2-byte id, a 2-byte length and two 8-byte sizes. Both
    // sizes are equal because the data is stored as it is.
    add16(header, large ? 20 : 0);
    header += entry.name;
    if (large) {
        add16(header, kZip64Extra);
        add16(header, 16);
        add64(header, quint64(size));
        add64(header, quint64(size));
    }
    put(header);
    m_entries.append(std::move(entry));
    m_written = 0;
}

void StoredZipWriter::write(QByteArrayView piece)
{
    Entry &entry = m_entries.last();
    // zlib's crc32 takes its length as a 32-bit count.
    for (qsizetype at = 0; at < piece.size();) {
        const qsizetype count = std::min<qsizetype>(piece.size() - at, std::numeric_limits<int>::max());
        // Continues from the entry's checksum so far, so the way the data is cut into pieces does
        // not change the result.
        entry.crc = quint32(crc32(uLong(entry.crc), reinterpret_cast<const Bytef *>(piece.data() + at), uInt(count)));
        at += count;
    }
    put(piece);
    m_written += piece.size();
}

void StoredZipWriter::endEntry()
{
    const Entry &entry = m_entries.last();
    if (m_written != entry.size)
        throw PlatformError(QStringLiteral("'%1' changed while it was written").arg(QString::fromUtf8(entry.name)));
    QByteArray crc;
    add32(crc, entry.crc);
    // The checksum lies 14 bytes into the local header, after the 4-byte signature and five 2-byte
    // fields. This write bypasses put() because it fills space already counted, and the seek back
    // lets the next entry append.
    if (!m_file.seek(entry.offset + 14) || m_file.write(crc) != crc.size() || !m_file.seek(m_position))
        throw PlatformError(QStringLiteral("Cannot write '%1': %2").arg(m_file.fileName(), m_file.errorString()));
}

void StoredZipWriter::finish()
{
    const qint64 directoryStart = m_position;
    for (const Entry &entry : std::as_const(m_entries)) {
        const bool largeSize = over32(entry.size);
        const bool farOffset = over32(entry.offset);
        QByteArray extra;
        // Holds just the values whose 32-bit fields carry the marker, sizes before offset. A 5 GiB
        // entry at offset 0 gets 16 bytes of fields, and a small one after it gets 8 for its
        // offset.
        if (largeSize || farOffset) {
            QByteArray fields;
            if (largeSize) {
                add64(fields, quint64(entry.size));
                add64(fields, quint64(entry.size));
            }
            if (farOffset)
                add64(fields, quint64(entry.offset));
            add16(extra, kZip64Extra);
            add16(extra, quint16(fields.size()));
            extra += fields;
        }
        QByteArray header;
        add32(header, kCentralHeader);
        add16(header, kVersionZip64); // made by: this version of the format, MS-DOS attributes
        add16(header, extra.isEmpty() ? kVersion : kVersionZip64);
        add16(header, kUtf8Names);
        add16(header, 0);
        add16(header, entry.dosTime);
        add16(header, entry.dosDate);
        add32(header, entry.crc);
        add32(header, largeSize ? kMax32 : quint32(entry.size));
        add32(header, largeSize ? kMax32 : quint32(entry.size));
        add16(header, quint16(entry.name.size()));
        add16(header, quint16(extra.size()));
        add16(header, 0); // comment
        add16(header, 0); // disk
        add16(header, 0); // internal attributes
        add32(header, 0); // external attributes
        add32(header, farOffset ? kMax32 : quint32(entry.offset));
        header += entry.name;
        header += extra;
        put(header);
    }
    const qint64 directorySize = m_position - directoryStart;
    const qint64 count = m_entries.size();
    // Large entries need no test of their own: the directory follows all data, so a size or offset
    // over the limit puts directoryStart over it too.
    const bool zip64 = count >= kMax16 || over32(directoryStart) || over32(directorySize);
    QByteArray end;
    if (zip64) {
        const qint64 recordStart = m_position;
        add32(end, kZip64End);
        // The record's length leaves out its signature and this field itself: two 2-byte, two
        // 4-byte and four 8-byte fields make 44.
        add64(end, 44);
        add16(end, kVersionZip64);
        add16(end, kVersionZip64);
        add32(end, 0);
        add32(end, 0);
        add64(end, quint64(count));
        add64(end, quint64(count));
        add64(end, quint64(directorySize));
        add64(end, quint64(directoryStart));
        add32(end, kZip64Locator);
        add32(end, 0);
        // The locator points at the start of the ZIP64 record, so recordStart is taken before
        // put() moves m_position.
        add64(end, quint64(recordStart));
        add32(end, 1);
    }
    add32(end, kEnd);
    add16(end, 0);
    add16(end, 0);
    add16(end, count >= kMax16 ? kMax16 : quint16(count));
    add16(end, count >= kMax16 ? kMax16 : quint16(count));
    add32(end, over32(directorySize) ? kMax32 : quint32(directorySize));
    add32(end, over32(directoryStart) ? kMax32 : quint32(directoryStart));
    add16(end, 0);
    put(end);
    // Pushes out buffered bytes, so that a late write error is thrown here.
    if (!m_file.flush())
        throw PlatformError(QStringLiteral("Cannot write '%1': %2").arg(m_file.fileName(), m_file.errorString()));
}
