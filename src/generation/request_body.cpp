/*
 * Lays the body's pieces end to end: each append records the current m_size as the new piece's
 * start, so m_pieces stays sorted and free of gaps. Reading relies on that order to find the first
 * piece by binary search, then walks forward, copying literal bytes and encoding just the Base64
 * groups the range touches. Empty input adds no piece, so every piece covers at least one byte of
 * the body.
 */
#include "request_body.h"

#include "json_writer.h"

#include <algorithm>
#include <cstring>

namespace {

// Encodes the Base64 groups [firstGroup, firstGroup + count) of bytes, four
// characters each, the last one filled with "=" where bytes end inside it.
void encodeGroups(const QByteArray &bytes, qint64 firstGroup, qint64 count, char *out)
{
    // Group g covers bytes 3g to 3g + 2. With 4 bytes, group 1 runs from 3 to min(6, 4) = 4, so
    // one byte is encoded and the fill completes the four characters.
    const qint64 from = firstGroup * 3;
    const qint64 to = std::min<qint64>((firstGroup + count) * 3, bytes.size());
    JsonWriter::encodeBase64(QByteArrayView(bytes.constData() + from, to - from), out);
}

// Writes the characters [offset, offset + count) of the Base64 form of bytes.
void readBase64(const QByteArray &bytes, qint64 offset, qint64 count, char *out)
{
    // A range that starts inside a group has that group encoded aside: offset 5 gives group 1,
    // skip 1, and at most 3 characters are taken from it.
    qint64 group = offset / 4;
    const qint64 skip = offset % 4;
    if (skip != 0) {
        char four[4];
        encodeGroups(bytes, group, 1, four);
        const qint64 taken = std::min<qint64>(4 - skip, count);
        std::memcpy(out, four + skip, size_t(taken));
        out += taken;
        count -= taken;
        ++group;
    }
    const qint64 whole = count / 4;
    if (whole > 0) {
        encodeGroups(bytes, group, whole, out);
        out += whole * 4;
        count -= whole * 4;
        group += whole;
    }
    // One to three characters remain; encoding straight into out would write four and overrun the
    // caller's buffer.
    if (count > 0) {
        char four[4];
        encodeGroups(bytes, group, 1, four);
        std::memcpy(out, four, size_t(count));
    }
}

} // namespace

void RequestBody::append(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return;
    // Literal bytes after literal bytes join the piece before them.
    if (!m_pieces.isEmpty() && !m_pieces.last().base64) {
        Piece &last = m_pieces.last();
        last.bytes += bytes;
        last.size += bytes.size();
    } else {
        m_pieces.append({bytes.toByteArray(), false, m_size, bytes.size()});
    }
    m_size += bytes.size();
}

void RequestBody::appendBase64(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    const qint64 size = JsonWriter::base64Size(bytes.size());
    m_pieces.append({bytes, true, m_size, size});
    m_size += size;
}

qint64 RequestBody::read(qint64 offset, char *out, qint64 maxSize) const
{
    if (offset < 0 || maxSize <= 0 || offset >= m_size)
        return 0;
    // The first piece that ends after offset.
    auto piece = std::upper_bound(m_pieces.cbegin(), m_pieces.cend(), offset,
                                  [](qint64 at, const Piece &p) { return at < p.start + p.size; });
    qint64 written = 0;
    for (; piece != m_pieces.cend() && written < maxSize; ++piece) {
        // Just the first piece can be entered midway. With pieces of 10 and 8 bytes, read(7, out,
        // 6) takes 3 bytes at 7, then 3 at 0 of the second.
        const qint64 within = offset + written - piece->start;
        const qint64 count = std::min(piece->size - within, maxSize - written);
        if (piece->base64)
            readBase64(piece->bytes, within, count, out + written);
        else
            std::memcpy(out + written, piece->bytes.constData() + within, size_t(count));
        written += count;
    }
    return written;
}

QByteArray RequestBody::toByteArray() const
{
    QByteArray body(qsizetype(m_size), Qt::Uninitialized);
    read(0, body.data(), m_size);
    return body;
}
