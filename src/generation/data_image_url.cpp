#include "data_image_url.h"

#include <array>
#include <cstring>
#include <type_traits>

namespace DataImageUrl {

namespace {

constexpr quint8 kInvalid = 0xFF;
constexpr quint8 kSpace = 0xFE;
constexpr quint8 kFill = 0xFD;

constexpr std::array<quint8, 256> makeTable()
{
    std::array<quint8, 256> table{};
    for (auto &entry : table)
        entry = kInvalid;
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (quint8 i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(alphabet[i])] = i;
    for (char c : {' ', '\t', '\n', '\r', '\f'})
        table[static_cast<unsigned char>(c)] = kSpace;
    table['='] = kFill;
    return table;
}

constexpr std::array<quint8, 256> kTable = makeTable();

template <typename Char>
inline char32_t codeOf(Char c)
{
    if constexpr (std::is_same_v<Char, char>)
        return static_cast<unsigned char>(c);
    else
        return char32_t(c);
}

template <typename Char>
inline quint8 classOf(Char c)
{
    const char32_t code = codeOf(c);
    return code < 256 ? kTable[code] : kInvalid;
}

template <typename Char>
std::optional<QByteArray> decode(const Char *in, qsizetype size)
{
    QByteArray out;
    out.resize(size / 4 * 3 + 3);
    char *o = out.data();
    quint32 group = 0;
    int held = 0; // characters of the current group
    int fill = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const quint8 v = classOf(in[i]);
        if (v < 64) {
            if (fill)
                return std::nullopt;
            group = (group << 6) | v;
            if (++held == 4) {
                o[0] = char(group >> 16);
                o[1] = char(group >> 8);
                o[2] = char(group);
                o += 3;
                group = 0;
                held = 0;
            }
        } else if (v == kSpace) {
            continue;
        } else if (v == kFill) {
            if (++fill > 2)
                return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    if (fill && held + fill != 4)
        return std::nullopt;
    if (held == 1)
        return std::nullopt;
    if (held == 2) {
        *o++ = char(group >> 4);
    } else if (held == 3) {
        *o++ = char(group >> 10);
        *o++ = char(group >> 2);
    }
    out.truncate(o - out.data());
    return out;
}

template <typename Char>
inline bool isAsciiLetterOrDigit(Char c)
{
    const char32_t code = codeOf(c);
    return (code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9');
}

template <typename Char>
inline char32_t lowerOf(Char c)
{
    const char32_t code = codeOf(c);
    return (code >= 'A' && code <= 'Z') ? code + ('a' - 'A') : code;
}

// Whether text at pos begins with the lower-case ASCII word, in any case.
template <typename Char>
bool startsWithCaseless(const Char *text, qsizetype size, qsizetype pos, const char *word)
{
    for (qsizetype i = 0; word[i]; ++i) {
        if (pos + i >= size || lowerOf(text[pos + i]) != char32_t(static_cast<unsigned char>(word[i])))
            return false;
    }
    return true;
}

template <typename Char>
qsizetype payloadStartOf(const Char *text, qsizetype size)
{
    if (!startsWithCaseless(text, size, 0, "data:image/"))
        return -1;
    qsizetype pos = 11;
    const qsizetype tokenStart = pos;
    while (pos < size) {
        const char32_t c = codeOf(text[pos]);
        if (!isAsciiLetterOrDigit(text[pos]) && c != '.' && c != '+' && c != '-' && c != '_')
            break;
        ++pos;
    }
    if (pos == tokenStart || !startsWithCaseless(text, size, pos, ";base64,"))
        return -1;
    return pos + 8;
}

template <typename Char>
std::optional<DataImage> decodeImageOf(const Char *text, qsizetype size)
{
    const qsizetype start = payloadStartOf(text, size);
    if (start < 0)
        return std::nullopt;
    std::optional<QByteArray> bytes = decode(text + start, size - start);
    if (!bytes)
        return std::nullopt;
    const std::optional<ImageType> type = ImageTypes::detectFromBytes(*bytes);
    if (!type)
        return std::nullopt;
    return DataImage{std::move(*bytes), *type};
}

bool isWhiteSpace(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

bool isPayloadCharacter(char16_t c)
{
    return c < 256 && (kTable[c] < 64 || kTable[c] == kFill);
}

// Characters that, directly before "data:", make it part of a longer word
// or address rather than the start of one.
bool gluesToData(char16_t c)
{
    return isAsciiLetterOrDigit(c) || c == u'/' || c == u'.' || c == u'_' || c == u'~' || c == u'%' || c == u'+'
        || c == u'-' || c == u':';
}

} // namespace

LiftedBody liftImages(QByteArray body, QByteArrayView key, qsizetype minimumRun)
{
    LiftedBody lifted;
    const qsizetype size = body.size();
    // Runs are looked for in the original bytes; the kept bytes are moved
    // down in the same buffer as references replace runs.
    char *data = body.data();
    qsizetype read = 0;
    qsizetype write = 0;
    qsizetype runStart = -1;
    const auto isRunByte = [&](qsizetype i) { return kTable[static_cast<unsigned char>(data[i])] < 64; };
    QByteArray run;
    while (read < size) {
        // A run starts after '"' or ','.
        if (!(isRunByte(read) && read > 0 && (data[read - 1] == '"' || data[read - 1] == ','))) {
            data[write++] = data[read++];
            continue;
        }
        runStart = read;
        qsizetype end = read;
        qsizetype characters = 0;
        bool escaped = false;
        while (end < size) {
            if (isRunByte(end)) {
                ++end;
                ++characters;
            } else if (data[end] == '\\' && end + 1 < size && data[end + 1] == '/') {
                end += 2;
                ++characters;
                escaped = true;
            } else {
                break;
            }
        }
        qsizetype fill = 0;
        while (end < size && data[end] == '=' && fill < 2) {
            ++end;
            ++fill;
        }
        // Only a run that ends its string or its Markdown image: a run that
        // white space continues may be one payload with the next line.
        const bool standsAlone = end < size && (data[end] == '"' || data[end] == ')');
        std::optional<DataImage> image;
        if (characters >= minimumRun && standsAlone) {
            std::optional<QByteArray> bytes;
            if (escaped) {
                run.resize(0);
                run.reserve(end - runStart);
                for (qsizetype i = runStart; i < end; ++i) {
                    if (data[i] != '\\')
                        run.append(data[i]);
                }
                bytes = decode(run.constData(), run.size());
            } else {
                bytes = decode(data + runStart, end - runStart);
            }
            if (bytes) {
                if (const std::optional<ImageType> type = ImageTypes::detectFromBytes(*bytes))
                    image = DataImage{std::move(*bytes), *type};
            }
        }
        const QByteArray reference = image
            ? "\\u0001" + key.toByteArray() + ':' + QByteArray::number(lifted.images.size()) + "\\u0001"
            : QByteArray();
        if (!image || reference.size() > end - runStart) {
            // Kept as it is.
            std::memmove(data + write, data + runStart, size_t(end - runStart));
            write += end - runStart;
            read = end;
            continue;
        }
        lifted.images.append(std::move(*image));
        // A reference is never longer than the run it replaces.
        std::memcpy(data + write, reference.constData(), size_t(reference.size()));
        write += reference.size();
        read = end;
    }
    body.truncate(write);
    lifted.body = std::move(body);
    return lifted;
}

qsizetype referenceEnd(QStringView text, qsizetype pos)
{
    if (pos >= text.size() || text.at(pos) != u'\x01')
        return -1;
    const qsizetype close = text.indexOf(u'\x01', pos + 1);
    return close < 0 || close - pos > 80 ? -1 : close + 1;
}

qsizetype referenceIndex(QStringView reference, QStringView key)
{
    if (reference.size() < key.size() + 4 || reference.front() != u'\x01' || reference.back() != u'\x01')
        return -1;
    const QStringView inner = reference.sliced(1, reference.size() - 2);
    if (!inner.startsWith(key) || inner.size() <= key.size() + 1 || inner.at(key.size()) != u':')
        return -1;
    bool ok = false;
    const qsizetype index = inner.sliced(key.size() + 1).toLongLong(&ok);
    return ok && index >= 0 ? index : -1;
}

std::optional<QByteArray> decodeBase64(QByteArrayView payload)
{
    return decode(payload.data(), payload.size());
}

std::optional<QByteArray> decodeBase64(QStringView payload)
{
    return decode(payload.utf16(), payload.size());
}

qsizetype payloadStart(QByteArrayView address)
{
    return payloadStartOf(address.data(), address.size());
}

qsizetype payloadStart(QStringView address)
{
    return payloadStartOf(address.utf16(), address.size());
}

std::optional<DataImage> decodeImage(QByteArrayView address)
{
    return decodeImageOf(address.data(), address.size());
}

std::optional<DataImage> decodeImage(QStringView address)
{
    return decodeImageOf(address.utf16(), address.size());
}

QList<TextMatch> findInText(QStringView text)
{
    QList<TextMatch> matches;
    const qsizetype size = text.size();
    const char16_t *chars = text.utf16();
    qsizetype done = 0; // nothing before this belongs to a new match
    qsizetype from = 0;
    while (true) {
        // ":" is rare and found with a fast search; "data" is checked behind it.
        const qsizetype colon = text.indexOf(u':', from);
        if (colon < 0)
            break;
        from = colon + 1;
        const qsizetype p = colon - 4;
        if (p < done || !startsWithCaseless(chars, size, p, "data:"))
            continue;
        const qsizetype payload = payloadStartOf(chars + p, size - p);
        if (payload < 0)
            continue;
        const qsizetype payloadBegin = p + payload;

        // "![alt](" before the address, with white space allowed after "(".
        qsizetype q = p - 1;
        while (q >= done && isWhiteSpace(chars[q]))
            --q;
        if (q - 1 >= done && chars[q] == u'(' && chars[q - 1] == u']') {
            qsizetype open = -1;
            for (qsizetype r = q - 2; r >= done && chars[r] != u']'; --r) {
                if (chars[r] == u'[' && r - 1 >= done && chars[r - 1] == u'!')
                    open = r - 1;
            }
            if (open >= 0) {
                qsizetype e = payloadBegin;
                if (const qsizetype reference = referenceEnd(text, e); reference > 0)
                    e = reference;
                while (e < size && (isPayloadCharacter(chars[e]) || isWhiteSpace(chars[e])))
                    ++e;
                if (e < size && chars[e] == u')') {
                    qsizetype addressEnd = e;
                    while (addressEnd > payloadBegin && isWhiteSpace(chars[addressEnd - 1]))
                        --addressEnd;
                    matches.append({open, e + 1, p, addressEnd});
                    done = from = e + 1;
                    continue;
                }
            }
        }
        if (p > 0 && gluesToData(chars[p - 1]))
            continue;
        // Base64 characters, then the "=" fill, which ends the payload; or
        // a reference to a lifted picture.
        qsizetype e = payloadBegin;
        if (const qsizetype reference = referenceEnd(text, e); reference > 0)
            e = reference;
        while (e < size && chars[e] < 256 && kTable[chars[e]] < 64)
            ++e;
        while (e < size && chars[e] == u'=')
            ++e;
        matches.append({p, e, p, e});
        done = from = e;
    }
    return matches;
}

} // namespace DataImageUrl
