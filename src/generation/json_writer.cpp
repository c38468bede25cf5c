/*
 * Turns QJsonValue trees, strings and raw bytes into text appended to a QByteArray the caller
 * owns. appendJson hands over to appendValue, which recurses through arrays and objects and sends
 * strings, object keys included, through appendString and appendStringContent, so escaping is done
 * in one place. Base64 stands apart: base64Size gives the room that encodeBase64 fills, and
 * appendBase64 joins the two.
 */
#include "json_writer.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <QVariant>

#include <array>
#include <cmath>
#include <cstring>

namespace JsonWriter {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void appendUnicodeEscape(QByteArray &out, char16_t unit)
{
    const char escape[6] = {'\\', 'u', kHexDigits[(unit >> 12) & 0xF], kHexDigits[(unit >> 8) & 0xF],
                            kHexDigits[(unit >> 4) & 0xF], kHexDigits[unit & 0xF]};
    out.append(escape, 6);
}

void appendValue(QByteArray &out, const QJsonValue &value);

void appendNumber(QByteArray &out, const QJsonValue &value)
{
    // Qt keeps whole numbers that fit as 64-bit integers; write those as such.
    const QVariant variant = value.toVariant();
    if (variant.typeId() == QMetaType::LongLong) {
        out += QByteArray::number(variant.toLongLong());
        return;
    }
    const double number = value.toDouble();
    // JSON has no form for infinity or NaN, so they become null and the output still parses.
    if (!std::isfinite(number)) {
        out += "null";
        return;
    }
    // The shortest digits that read back as the same double: 0.1 gives 0.1, not
    // 0.10000000000000001.
    out += QByteArray::number(number, 'g', QLocale::FloatingPointShortest);
}

void appendValue(QByteArray &out, const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        out += "null";
        break;
    case QJsonValue::Bool:
        out += value.toBool() ? "true" : "false";
        break;
    case QJsonValue::Double:
        appendNumber(out, value);
        break;
    case QJsonValue::String:
        appendString(out, value.toString());
        break;
    case QJsonValue::Array: {
        out += '[';
        bool first = true;
        for (const QJsonValue &element : value.toArray()) {
            if (!first)
                out += ',';
            first = false;
            appendValue(out, element);
        }
        out += ']';
        break;
    }
    case QJsonValue::Object: {
        out += '{';
        const QJsonObject object = value.toObject();
        bool first = true;
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            if (!first)
                out += ',';
            first = false;
            appendString(out, it.key());
            out += ':';
            appendValue(out, it.value());
        }
        out += '}';
        break;
    }
    }
}

} // namespace

// Characters that need no escape are gathered as a run and converted together; an escape first
// flushes the run before it. For a"b the quote at index 1 flushes a and sets runStart to 2, and
// the closing flush writes b.
void appendStringContent(QByteArray &out, QStringView text)
{
    const qsizetype n = text.size();
    qsizetype runStart = 0;
    const auto flushRun = [&](qsizetype end) {
        if (end > runStart)
            out += text.mid(runStart, end - runStart).toUtf8();
    };
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (c >= 0x20 && c != u'"' && c != u'\\' && !QChar::isSurrogate(c))
            continue;
        // The bound keeps a high surrogate at the very end from reading past the text; it falls
        // through and is escaped.
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(text[i + 1].unicode())) {
            ++i; // a proper pair is written as UTF-8 with its run
            continue;
        }
        flushRun(i);
        runStart = i + 1;
        switch (c) {
        case u'"': out += "\\\""; break;
        case u'\\': out += "\\\\"; break;
        case u'\b': out += "\\b"; break;
        case u'\t': out += "\\t"; break;
        case u'\n': out += "\\n"; break;
        case u'\f': out += "\\f"; break;
        case u'\r': out += "\\r"; break;
        default:
            // Other control characters and unpaired surrogates, which have no
            // UTF-8 form.
            appendUnicodeEscape(out, c);
            break;
        }
    }
    flushRun(n);
}

void appendJson(QByteArray &out, const QJsonValue &value)
{
    appendValue(out, value);
}

void appendString(QByteArray &out, QStringView text)
{
    out += '"';
    appendStringContent(out, text);
    out += '"';
}

// Rounds up to whole groups of three bytes: 0 gives 0, 1 and 3 give 4, 4 gives 8.
qsizetype base64Size(qsizetype size)
{
    return (size + 2) / 3 * 4;
}

void encodeBase64(QByteArrayView bytes, char *out)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // The two characters of every 12 bits: one look-up writes two
    // characters, which about doubles the speed of one per 6 bits.
    struct Pair
    {
        char c[2];
    };
    // Built at compile time; the upper six bits of the index pick the first character, the lower
    // six the second.
    static constexpr auto kPairs = [] {
        std::array<Pair, 4096> pairs{};
        for (int i = 0; i < 4096; ++i)
            pairs[i] = {{kAlphabet[i >> 6], kAlphabet[i & 0x3F]}};
        return pairs;
    }();
    const auto *src = reinterpret_cast<const unsigned char *>(bytes.data());
    const qsizetype whole = bytes.size() / 3 * 3;
    char *dst = out;
    // Three bytes make 24 bits, looked up as two halves of 12. "Man" is 0x4D616E: 0x4D6 gives "TW"
    // and 0x16E gives "Fu".
    for (qsizetype i = 0; i < whole; i += 3) {
        const quint32 group = (quint32(src[i]) << 16) | (quint32(src[i + 1]) << 8) | src[i + 2];
        std::memcpy(dst, kPairs[group >> 12].c, 2);
        std::memcpy(dst + 2, kPairs[group & 0xFFF].c, 2);
        dst += 4;
    }
    const qsizetype rest = bytes.size() - whole;
    // One or two bytes left over are padded with zero bits and filled up with "=": "M" gives
    // "TQ==", "Ma" gives "TWE=".
    if (rest > 0) {
        const quint32 group = (quint32(src[whole]) << 16) | (rest == 2 ? quint32(src[whole + 1]) << 8 : 0);
        dst[0] = kAlphabet[group >> 18];
        dst[1] = kAlphabet[(group >> 12) & 0x3F];
        dst[2] = rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=';
        dst[3] = '=';
    }
}

void appendBase64(QByteArray &out, QByteArrayView bytes)
{
    // The old size is kept as an offset because resize may move the buffer; for the same reason
    // bytes must not view out itself.
    const qsizetype start = out.size();
    out.resize(start + base64Size(bytes.size()));
    encodeBase64(bytes, out.data() + start);
}

QString text(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    QByteArray out;
    appendValue(out, value);
    return QString::fromUtf8(out);
}

} // namespace JsonWriter
