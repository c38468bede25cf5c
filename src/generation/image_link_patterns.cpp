#include "image_link_patterns.h"

namespace ImageLinkPatterns {

namespace {

// ECMAScript's "\s", spelled out for PCRE, whose own "\s" is ASCII only (or,
// with Unicode properties, adds U+0085 and still lacks U+FEFF).
constexpr QLatin1StringView kWhiteSpaceClass(
    "\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}");

QRegularExpression makeRegex(const QString &pattern)
{
    QRegularExpression regex(pattern);
    regex.optimize();
    Q_ASSERT(regex.isValid());
    return regex;
}

// The letters are spelled as classes instead of using case-insensitive
// matching: PCRE folds case over all of Unicode (U+017F matches "s"), where
// ECMAScript without the u flag never maps a non-ASCII character to ASCII.
const QRegularExpression &schemeRegex()
{
    static const QRegularExpression regex = makeRegex(QStringLiteral("[hH][tT][tT][pP][sS]?://"));
    return regex;
}

// PCRE refuses to match in text that is not valid UTF-16, where ECMAScript
// treats an unpaired surrogate as one more code unit. Such a unit can only
// ever match the negated classes of both patterns, exactly as U+FFFD does, so
// the scan runs over a copy with each one replaced; positions stay the same.
QString matchableText(const QString &text)
{
    QString copy;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text.at(i).unicode();
        if (!QChar::isSurrogate(c))
            continue;
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            ++i;
            continue;
        }
        if (copy.isNull())
            copy = text;
        copy[i] = QChar::ReplacementCharacter;
    }
    return copy.isNull() ? text : copy;
}

bool startsWithAt(const QString &text, qsizetype at, QLatin1StringView prefix)
{
    return QStringView(text).mid(at).startsWith(prefix);
}

Match toMatch(const QRegularExpressionMatch &m, int group)
{
    return Match{m.capturedStart(0), m.capturedEnd(0), m.capturedStart(group), m.capturedEnd(group)};
}

} // namespace

bool isEcmaWhiteSpace(char16_t c)
{
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

const QRegularExpression &markdownImageRegex()
{
    static const QRegularExpression regex = makeRegex(
        QStringLiteral("!\\[[^\\]]*\\]\\((https?://[^%1)]+)\\)").arg(kWhiteSpaceClass));
    return regex;
}

const QRegularExpression &directImageUrlRegex()
{
    static const QRegularExpression regex = makeRegex(
        QStringLiteral("[hH][tT][tT][pP][sS]?://[^%1]+?\\."
                       "(?:[pP][nN][gG]|[jJ][pP][eE]?[gG]|[wW][eE][bB][pP]|[gG][iI][fF])"
                       "(?:\\?[^%1)]*)?")
            .arg(kWhiteSpaceClass));
    return regex;
}

QList<Match> markdownImageLinks(const QString &original)
{
    const QString text = matchableText(original);
    const QRegularExpression &regex = markdownImageRegex();
    QList<Match> matches;
    const qsizetype n = text.size();
    qsizetype pos = 0;
    // A link whose "]" lies before this position runs into the same white
    // space (or end of text) as a failed address before it, and fails too.
    qsizetype deadEnd = -1;
    while (pos < n) {
        const qsizetype start = text.indexOf(QLatin1StringView("!["), pos);
        if (start < 0)
            break;
        // "[^\]]*" stops at the first "]", so every start before that "]"
        // shares its fate; with no "]" left nothing further can match.
        const qsizetype close = text.indexOf(u']', start + 2);
        if (close < 0)
            break;
        pos = close + 1;
        if (close < deadEnd || close + 1 >= n || text.at(close + 1) != u'(')
            continue;
        qsizetype addressStart;
        if (startsWithAt(text, close + 2, QLatin1StringView("https://")))
            addressStart = close + 10;
        else if (startsWithAt(text, close + 2, QLatin1StringView("http://")))
            addressStart = close + 9;
        else
            continue;
        const QRegularExpressionMatch m =
            regex.match(text, start, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
        if (m.hasMatch()) {
            matches.append(toMatch(m, 1));
            pos = m.capturedEnd(0);
            continue;
        }
        qsizetype end = addressStart;
        while (end < n && text.at(end) != u')' && !isEcmaWhiteSpace(text.at(end).unicode()))
            ++end;
        deadEnd = end;
    }
    return matches;
}

QList<Match> directImageUrls(const QString &original)
{
    const QString text = matchableText(original);
    const QRegularExpression &regex = directImageUrlRegex();
    QList<Match> matches;
    const qsizetype n = text.size();
    qsizetype pos = 0;
    while (pos < n) {
        const QRegularExpressionMatch scheme = schemeRegex().match(text, pos);
        if (!scheme.hasMatch())
            break;
        const qsizetype start = scheme.capturedStart(0);
        const QRegularExpressionMatch m =
            regex.match(text, start, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
        if (m.hasMatch()) {
            matches.append(toMatch(m, 0));
            pos = m.capturedEnd(0);
            continue;
        }
        // No image extension before the next white space: an address starting
        // anywhere before that white space would need the same one.
        pos = start + 1;
        while (pos < n && !isEcmaWhiteSpace(text.at(pos).unicode()))
            ++pos;
    }
    return matches;
}

} // namespace ImageLinkPatterns
