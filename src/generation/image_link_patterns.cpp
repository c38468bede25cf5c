#include "image_link_patterns.h"

#include <optional>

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

// PCRE refuses to match in text that is not valid UTF-16, where ECMAScript
// treats an unpaired surrogate as one more code unit. Such a unit can only
// ever match the negated classes of both patterns, exactly as U+FFFD does, so
// a piece of text that holds one is matched as a copy with each replaced;
// positions stay the same.
bool hasUnpairedSurrogate(QStringView text)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (!QChar::isSurrogate(c))
            continue;
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(text[i + 1].unicode())) {
            ++i;
            continue;
        }
        return true;
    }
    return false;
}

QString withSurrogatesReplaced(QStringView text)
{
    QString copy = text.toString();
    const qsizetype n = copy.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = copy.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(copy.at(i + 1).unicode()))
            ++i;
        else if (QChar::isSurrogate(c))
            copy[i] = QChar::ReplacementCharacter;
    }
    return copy;
}

char16_t asciiLower(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c;
}

// Whether text at `at` begins with `word` (lower-case ASCII), ignoring ASCII case only.
bool hasWordAt(const QString &text, qsizetype at, QLatin1StringView word)
{
    if (at < 0 || at + word.size() > text.size())
        return false;
    for (qsizetype i = 0; i < word.size(); ++i) {
        if (asciiLower(text.at(at + i).unicode()) != char16_t(word.at(i).unicode()))
            return false;
    }
    return true;
}

// The length of the extension "(?:png|jpe?g|webp|gif)" takes at `at`, in
// the order the alternatives are tried, or 0.
qsizetype imageExtensionLengthAt(const QString &text, qsizetype at)
{
    if (hasWordAt(text, at, QLatin1StringView("png")))
        return 3;
    if (hasWordAt(text, at, QLatin1StringView("jpeg")))
        return 4;
    if (hasWordAt(text, at, QLatin1StringView("jpg")))
        return 3;
    if (hasWordAt(text, at, QLatin1StringView("webp")))
        return 4;
    if (hasWordAt(text, at, QLatin1StringView("gif")))
        return 3;
    return 0;
}

// Skips, 32 units at a time, over printable ASCII other than `special`:
// units that are never white space. Returns a position at or before the
// first unit that needs a closer look. Written without branches inside a
// block so that the compiler can vectorise it.
qsizetype skipPlain(const char16_t *units, qsizetype from, qsizetype n, char16_t special)
{
    constexpr qsizetype kBlock = 32;
    qsizetype i = from;
    while (i + kBlock <= n) {
        unsigned stop = 0;
        for (qsizetype k = 0; k < kBlock; ++k) {
            const char16_t c = units[i + k];
            // One unsigned comparison for "outside '!' to '~'".
            stop |= unsigned(char16_t(c - 0x21) >= 0x5E) | unsigned(c == special);
        }
        if (stop)
            break;
        i += kBlock;
    }
    return i;
}

// The first position at or after `from` where `isEnd` holds, or n. `special`
// is the one printable ASCII unit `isEnd` may hold for besides white space.
template<typename IsEnd>
qsizetype findEnd(const QString &text, qsizetype from, char16_t special, IsEnd isEnd)
{
    const char16_t *units = reinterpret_cast<const char16_t *>(text.constData());
    const qsizetype n = text.size();
    qsizetype i = from;
    while (i < n) {
        i = skipPlain(units, i, n, special);
        const qsizetype blockEnd = qMin(n, i + 32);
        for (; i < blockEnd; ++i) {
            if (isEnd(i, units[i]))
                return i;
        }
    }
    return n;
}

// The end of the run of characters that are not white space.
qsizetype whiteSpaceFrom(const QString &text, qsizetype from)
{
    return findEnd(text, from, u' ', [](qsizetype, char16_t c) { return isEcmaWhiteSpace(c); });
}

// The end of what "[^\s)]+" takes from `from` on.
qsizetype addressEndFrom(const QString &text, qsizetype from)
{
    return findEnd(text, from, u')', [](qsizetype, char16_t c) { return c == u')' || isEcmaWhiteSpace(c); });
}

// Matches the pattern against exactly the piece [start, end) of the text,
// which the scans below have found to be the whole match. The pattern has
// the last word: only what it matches is taken. Giving PCRE the piece alone
// keeps its UTF-16 check, which covers everything from the start offset to
// the end of the subject, from making many matches in a long text quadratic.
std::optional<Match> confirm(const QRegularExpression &regex, const QString &text, qsizetype start, qsizetype end,
                             int group)
{
    const QStringView piece = QStringView(text).mid(start, end - start);
    const QRegularExpression::MatchOptions options = QRegularExpression::AnchorAtOffsetMatchOption;
    QRegularExpressionMatch m;
    if (hasUnpairedSurrogate(piece))
        m = regex.match(withSurrogatesReplaced(piece), 0, QRegularExpression::NormalMatch, options);
    else
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
        m = regex.matchView(piece, 0, QRegularExpression::NormalMatch, options);
#else
        m = regex.match(piece, 0, QRegularExpression::NormalMatch, options);
#endif
    if (!m.hasMatch() || m.capturedEnd(0) != piece.size()) {
        Q_ASSERT_X(false, "ImageLinkPatterns", "scan and pattern disagree");
        return std::nullopt;
    }
    return Match{start, end, start + m.capturedStart(group), start + m.capturedEnd(group)};
}

} // namespace

const QRegularExpression &markdownImageRegex()
{
    static const QRegularExpression regex = makeRegex(
        QStringLiteral("!\\[[^\\]]*\\]\\((https?://[^%1)]+)\\)").arg(kWhiteSpaceClass));
    return regex;
}

// The letters are spelled as classes instead of using case-insensitive
// matching: PCRE folds case over all of Unicode (U+017F matches "s"), where
// ECMAScript without the u flag never maps a non-ASCII character to ASCII.
const QRegularExpression &directImageUrlRegex()
{
    static const QRegularExpression regex = makeRegex(
        QStringLiteral("[hH][tT][tT][pP][sS]?://[^%1]+?\\."
                       "(?:[pP][nN][gG]|[jJ][pP][eE]?[gG]|[wW][eE][bB][pP]|[gG][iI][fF])"
                       "(?:\\?[^%1)]*)?")
            .arg(kWhiteSpaceClass));
    return regex;
}

// Start positions are found with plain searches and tried with the pattern
// only where a match is possible. A start fails exactly when "[^\]]*" runs
// to the first "]" after it and what follows is not "(http://…)" or
// "(https://…)" closed before white space: every start before the same "]"
// shares that fate, and so does every start whose "]" lies inside an address
// that already ran into white space or the end without a ")".
QList<Match> markdownImageLinks(const QString &text)
{
    const QRegularExpression &regex = markdownImageRegex();
    QList<Match> matches;
    const qsizetype n = text.size();
    qsizetype pos = 0;
    while (pos < n) {
        qsizetype start = text.indexOf(u'!', pos);
        while (start >= 0 && (start + 1 >= n || text.at(start + 1) != u'['))
            start = text.indexOf(u'!', start + 1);
        if (start < 0)
            break;
        const qsizetype close = text.indexOf(u']', start + 2);
        if (close < 0)
            break;
        pos = close + 1;
        if (close + 1 >= n || text.at(close + 1) != u'(')
            continue;
        qsizetype addressStart;
        if (QStringView(text).mid(close + 2).startsWith(QLatin1StringView("https://")))
            addressStart = close + 10;
        else if (QStringView(text).mid(close + 2).startsWith(QLatin1StringView("http://")))
            addressStart = close + 9;
        else
            continue;
        const qsizetype addressEnd = addressEndFrom(text, addressStart);
        if (addressEnd > addressStart && addressEnd < n && text.at(addressEnd) == u')') {
            if (const std::optional<Match> m = confirm(regex, text, start, addressEnd + 1, 1)) {
                matches.append(*m);
                pos = m->end;
                continue;
            }
        }
        // The address ran into white space or the end: a later link whose "]"
        // comes before that point runs into the same end. Go on after the
        // last "]" of the address.
        if (addressEnd > addressStart) {
            const qsizetype lastClose = text.lastIndexOf(u']', addressEnd - 1);
            if (lastClose >= addressStart)
                pos = lastClose + 1;
        }
    }
    return matches;
}

// A start fails exactly when no dot followed by an image extension comes
// before the next white space; every later start before that white space
// would need the same dot and fails too.
QList<Match> directImageUrls(const QString &text)
{
    const QRegularExpression &regex = directImageUrlRegex();
    QList<Match> matches;
    const qsizetype n = text.size();
    qsizetype pos = 0;
    qsizetype searchFrom = 0;
    while (pos < n) {
        // "://" preceded by "https" or "http" in any ASCII case; which one is
        // decided by the letter before "://".
        qsizetype separator = text.indexOf(u':', qMax(searchFrom, pos));
        while (separator >= 0 && !QStringView(text).mid(separator + 1, 2).startsWith(QLatin1StringView("//")))
            separator = text.indexOf(u':', separator + 1);
        if (separator < 0)
            break;
        searchFrom = separator + 1;
        qsizetype start;
        if (hasWordAt(text, separator - 5, QLatin1StringView("https")))
            start = separator - 5;
        else if (hasWordAt(text, separator - 4, QLatin1StringView("http")))
            start = separator - 4;
        else
            continue;
        if (start < pos)
            continue;
        // The first white space or dot with an image extension after at least
        // one character of the address.
        const qsizetype body = separator + 3;
        const qsizetype dot = findEnd(text, body, u'.', [&](qsizetype at, char16_t c) {
            return isEcmaWhiteSpace(c) || (c == u'.' && at > body && imageExtensionLengthAt(text, at + 1) > 0);
        });
        if (dot < n && text.at(dot) == u'.') {
            qsizetype end = dot + 1 + imageExtensionLengthAt(text, dot + 1);
            if (end < n && text.at(end) == u'?')
                end = addressEndFrom(text, end + 1);
            if (const std::optional<Match> m = confirm(regex, text, start, end, 0)) {
                matches.append(*m);
                pos = m->end;
                continue;
            }
        }
        pos = whiteSpaceFrom(text, dot);
    }
    return matches;
}

} // namespace ImageLinkPatterns
