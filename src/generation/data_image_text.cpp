#include "data_image_text.h"

#include "base64_decoder.h"
#include "data_image_url.h"
#include "image_lifter.h"

namespace DataImageUrl {

namespace {

bool isWhiteSpace(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

bool isPayloadCharacter(char16_t c)
{
    return Base64::isAlphabet(c) || c == u'=';
}

// Characters that, directly before "data:", make it part of a longer word
// or address rather than the start of one.
bool gluesToData(char16_t c)
{
    const bool letterOrDigit = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
    return letterOrDigit || c == u'/' || c == u'.' || c == u'_' || c == u'~' || c == u'%' || c == u'+'
        || c == u'-' || c == u':';
}

// Whether text at pos begins with "data:", in any case.
bool startsWithData(QStringView text, qsizetype pos)
{
    return pos >= 0 && pos + 5 <= text.size()
        && text.sliced(pos, 5).compare(QLatin1StringView("data:"), Qt::CaseInsensitive) == 0;
}

} // namespace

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
        if (p < done || !startsWithData(text, p))
            continue;
        const qsizetype payload = payloadStart(text.sliced(p));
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
        while (e < size && Base64::isAlphabet(chars[e]))
            ++e;
        while (e < size && chars[e] == u'=')
            ++e;
        matches.append({p, e, p, e});
        done = from = e;
    }
    return matches;
}

} // namespace DataImageUrl
