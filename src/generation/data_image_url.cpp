/*
 * Finds, decodes and lifts out pictures written as Base64. One table classifies characters for the
 * decoder and the scanners, and templates serve both raw bytes and UTF-16 text. ImageLifter walks
 * a JSON body in budgeted steps, decodes long runs in pieces and replaces those that prove to be
 * images with short references, compacting the body in its own buffer. In parsed text, findInText
 * then reports data addresses holding a payload or such a reference, and referenceIndex turns a
 * reference back into the picture's place in the list.
 */
#include "data_image_url.h"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <cstring>
#include <type_traits>

namespace DataImageUrl {

namespace {

// The three marks lie above 63, so a table value below 64 is always a Base64 digit and the value
// itself.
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

// Standard Base64 decoding that can be fed in pieces.
class Decoder
{
public:
    // inputSize: how many characters will be fed at most.
    explicit Decoder(qsizetype inputSize)
    {
        // Room for 3 bytes per full group and up to 2 from a partial one: 7 characters reserve 6
        // bytes and yield at most 5. feed does not check the room, so the announced size must not
        // be exceeded.
        m_out.resize(inputSize / 4 * 3 + 3);
        m_written = 0;
    }

    // Works on local copies of the state and stores them back at the end, so a group may be split
    // between calls. After a failure the flag makes later calls return at once.
    template <typename Char>
    void feed(const Char *in, qsizetype size)
    {
        if (m_failed)
            return;
        char *o = m_out.data() + m_written;
        quint32 group = m_group;
        int held = m_held;
        int fill = m_fill;
        for (qsizetype i = 0; i < size; ++i) {
            const quint8 v = classOf(in[i]);
            if (v < 64) {
                if (fill) {
                    m_failed = true;
                    return;
                }
                group = (group << 6) | v;
                if (++held == 4) {
                    // Four 6-bit digits make 24 bits, written high byte first: "TWFu" gives 77,
                    // 97, 110.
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
                if (++fill > 2) {
                    m_failed = true;
                    return;
                }
            } else {
                m_failed = true;
                return;
            }
        }
        m_written = o - m_out.data();
        m_group = group;
        m_held = held;
        m_fill = fill;
    }

    bool failed() const { return m_failed; }

    // Hands out the buffer, so it is called once. Fill may be left out, but if present it must
    // complete the group: 2 digits with "==" or 3 with "=". A single leftover digit holds only 6
    // bits and fails.
    std::optional<QByteArray> finish()
    {
        if (m_failed || (m_fill && m_held + m_fill != 4) || m_held == 1)
            return std::nullopt;
        // Leftover low bits are dropped: "TWE=" holds the 18-bit value 79236, from which shifting
        // by 10 and by 2 gives the bytes 77 and 97.
        char *o = m_out.data() + m_written;
        if (m_held == 2) {
            *o++ = char(m_group >> 4);
        } else if (m_held == 3) {
            *o++ = char(m_group >> 10);
            *o++ = char(m_group >> 2);
        }
        m_out.truncate(o - m_out.data());
        return std::move(m_out);
    }

private:
    QByteArray m_out;
    qsizetype m_written = 0;
    quint32 m_group = 0;
    int m_held = 0; // characters of the current group
    int m_fill = 0;
    bool m_failed = false;
};

template <typename Char>
std::optional<QByteArray> decode(const Char *in, qsizetype size)
{
    Decoder decoder(size);
    decoder.feed(in, size);
    return decoder.finish();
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

// Index of the first payload character, or -1. In "data:image/png;base64,AA" the type name ends at
// 14 and the payload starts at 22. A parameter between the type name and ";base64," makes it fail.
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

// The type comes from the decoded bytes, not from the name in the address; bytes of no detected
// type are refused.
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

// A Base64 run being decoded across calls to advance. start and end are offsets in the original
// bytes, end lying behind the fill, and escaped tells that the run contains "\/".
struct ImageLifter::Run
{
    qsizetype start = 0;
    qsizetype end = 0;
    qsizetype decoded = 0; // how far the decoder has been fed
    bool escaped = false;
    Decoder decoder;
};

// The key is copied, so the view need not outlive the call. It goes into JSON text unescaped, so
// it must hold no character that JSON would escape.
ImageLifter::ImageLifter(QByteArray body, QByteArrayView key, qsizetype minimumRun)
    : m_body(std::move(body))
    , m_key(key.toByteArray())
    , m_minimumRun(minimumRun)
{
    // Runs are looked for in the original bytes; the kept bytes are moved
    // down in the same buffer as references replace runs.
    m_body.detach();
}

// Defined here because Run must be complete where the pointer to it is destroyed.
ImageLifter::~ImageLifter() = default;

// Does about budget characters of work and returns true once the whole body has been handled.
// Progress stays in m_read, m_write and m_run, so it can be called again until then. m_write never
// passes m_read, which lets kept bytes and references be written over input already read. A budget
// of 0 does nothing.
bool ImageLifter::advance(qsizetype budget)
{
    char *data = m_body.data();
    const qsizetype size = m_body.size();
    const auto isRunByte = [&](qsizetype i) { return kTable[static_cast<unsigned char>(data[i])] < 64; };
    qsizetype spent = 0;
    while (spent < budget) {
        if (m_run) {
            // A piece of the run's Base64; in the JSON text "\/" stands for "/".
            Run &run = *m_run;
            // The budget may be as large as qsizetype goes: no sum with it.
            const qsizetype room = std::max<qsizetype>(budget - spent, 4);
            const qsizetype until = run.end - run.decoded <= room ? run.end : run.decoded + room;
            if (run.escaped) {
                qsizetype from = run.decoded;
                // The backslash is left out of what is fed. A piece may end right behind it, as
                // the "/" then opens the next piece.
                for (qsizetype i = run.decoded; i < until; ++i) {
                    if (data[i] == '\\') {
                        run.decoder.feed(data + from, i - from);
                        from = i + 1;
                    }
                }
                run.decoder.feed(data + from, until - from);
            } else {
                run.decoder.feed(data + run.decoded, until - run.decoded);
            }
            spent += until - run.decoded;
            run.decoded = until;
            if (run.decoded < run.end && !run.decoder.failed())
                continue;
            finishRun();
            continue;
        }
        if (m_read >= size) {
            m_body.truncate(m_write);
            m_done = true;
            return true;
        }
        // A run starts after '"' or ','.
        if (!(isRunByte(m_read) && m_read > 0 && (data[m_read - 1] == '"' || data[m_read - 1] == ','))) {
            data[m_write++] = data[m_read++];
            ++spent;
            continue;
        }
        const qsizetype runStart = m_read;
        qsizetype end = m_read;
        qsizetype characters = 0;
        bool escaped = false;
        // The run is scanned to its end in one go, whatever the budget. "\/" counts as one
        // character but two bytes, so characters can be less than the distance covered.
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
        // The scan is cheap beside the decoding.
        spent += (end - runStart) / 8 + 1;
        // Only a run that ends its string or its Markdown image: a run that
        // white space continues may be one payload with the next line.
        const bool standsAlone = end < size && (data[end] == '"' || data[end] == ')');
        if (characters >= m_minimumRun && standsAlone) {
            m_run = std::make_unique<Run>(Run{runStart, end, runStart, escaped, Decoder(end - runStart)});
            continue;
        }
        keepRun(runStart, end);
    }
    return false;
}

// Replaces the run by a reference if its bytes are a detected image type, else keeps its text.
// Taking m_run out clears it either way, so advance returns to scanning.
void ImageLifter::finishRun()
{
    const std::unique_ptr<Run> run = std::move(m_run);
    char *data = m_body.data();
    std::optional<DataImage> image;
    if (std::optional<QByteArray> bytes = run->decoder.finish()) {
        if (const std::optional<ImageType> type = ImageTypes::detectFromBytes(*bytes))
            image = DataImage{std::move(*bytes), *type};
    }
    const QByteArray reference =
        image ? "\\u0001" + m_key + ':' + QByteArray::number(m_lifted.images.size()) + "\\u0001" : QByteArray();
    // A reference longer than its run would overwrite input not yet read.
    if (!image || reference.size() > run->end - run->start) {
        keepRun(run->start, run->end);
        return;
    }
    m_read = run->end;
    m_lifted.images.append(std::move(*image));
    // A reference is never longer than the run it replaces.
    std::memcpy(data + m_write, reference.constData(), size_t(reference.size()));
    m_write += reference.size();
}

void ImageLifter::keepRun(qsizetype start, qsizetype end)
{
    // Kept as it is, moved down over what was lifted before it.
    char *data = m_body.data();
    // The two ranges may overlap, which memcpy does not allow.
    std::memmove(data + m_write, data + start, size_t(end - start));
    m_write += end - start;
    m_read = end;
}

// Finishes whatever advance has not done and moves the result out, so it is called once, at the
// end.
LiftedBody ImageLifter::take()
{
    while (!m_done)
        advance(std::numeric_limits<qsizetype>::max());
    m_lifted.body = std::move(m_body);
    return std::move(m_lifted);
}

LiftedBody liftImages(QByteArray body, QByteArrayView key, qsizetype minimumRun)
{
    ImageLifter lifter(std::move(body), key, minimumRun);
    return lifter.take();
}

// Position behind the reference that opens at pos, or -1. The closing mark must lie within 80
// characters, so a stray mark does not claim distant text. For U+0001, "k:0", U+0001 at 0 the
// result is 5.
qsizetype referenceEnd(QStringView text, qsizetype pos)
{
    if (pos >= text.size() || text.at(pos) != u'\x01')
        return -1;
    const qsizetype close = text.indexOf(u'\x01', pos + 1);
    return close < 0 || close - pos > 80 ? -1 : close + 1;
}

// Two marks, a colon and at least one digit surround the key, hence the 4. Another key or a
// negative number gives -1. The index is not compared with the number of lifted pictures; that is
// left to the caller.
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

// Matches come in text order and do not overlap. Each holds the whole span and the address span,
// which differ only for Markdown images: "![a](data:image/png;base64,AAAA)" gives 0 to 32 and 5 to
// 31. Nothing is decoded here, so a matched payload may still turn out malformed.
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
        // The first test also rules out a negative p, when the colon has fewer than 4 characters
        // before it.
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
            // Goes on to the leftmost "![" with no "]" in between, so a "![" inside the alt text
            // stays part of it.
            for (qsizetype r = q - 2; r >= done && chars[r] != u']'; --r) {
                if (chars[r] == u'[' && r - 1 >= done && chars[r - 1] == u'!')
                    open = r - 1;
            }
            if (open >= 0) {
                qsizetype e = payloadBegin;
                if (const qsizetype reference = referenceEnd(text, e); reference > 0)
                    e = reference;
                // The closing parenthesis marks the end here, so a payload wrapped over several
                // lines is accepted, unlike in a bare address.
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
        // A Markdown image without its closing ")" also comes here and is matched as a bare
        // address.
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
