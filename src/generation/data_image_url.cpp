/*
 * Reads pictures sent inline as base64 data addresses, for 8-bit and for UTF-16 text alike. The
 * public overloads only hand pointer and length to shared templates: payloadStartOf() checks the
 * head of the address and finds the payload, and decodeImageOf() decodes from there and lets the
 * bytes decide the type. A failure at any step ends the work with -1 or nothing.
 */
#include "data_image_url.h"

#include "base64_decoder.h"

#include <utility>

namespace DataImageUrl {

namespace {

using Base64::codeOf;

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
    // The size is checked before the character is read, so text that ends within the word is a
    // mismatch, not a read past its end.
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
    // 11 is the length of "data:image/". In "data:image/png;base64,iVBO" the type token stops at
    // 14, and the 8 characters of ";base64," put the payload at 22. An empty token is refused.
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
    std::optional<QByteArray> bytes = Base64::decode(text + start, size - start);
    if (!bytes)
        return std::nullopt;
    // The type the address declares was only stepped over and plays no part here.
    const std::optional<ImageType> type = ImageTypes::detectFromBytes(*bytes);
    if (!type)
        return std::nullopt;
    return DataImage{std::move(*bytes), *type};
}

} // namespace

std::optional<QByteArray> decodeBase64(QByteArrayView payload)
{
    return Base64::decode(payload.data(), payload.size());
}

std::optional<QByteArray> decodeBase64(QStringView payload)
{
    return Base64::decode(payload.utf16(), payload.size());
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

} // namespace DataImageUrl
