#pragma once

#include <QList>
#include <QRegularExpression>
#include <QString>

// The two patterns that find image addresses in reply text, with the
// behaviour of their ECMAScript originals: the same white-space set (which
// differs from PCRE's "\s"), case-insensitivity only for ASCII letters, and
// matches over UTF-16 code units, unpaired surrogates included.
//
// Both scans run in time linear in the text: start positions that cannot
// match are skipped by rules that follow from the patterns, so hostile text
// (a megabyte of "![" or of "http://" without an image extension) costs one
// pass rather than one pass per start position.
namespace ImageLinkPatterns {

struct Match
{
    qsizetype start = 0;
    qsizetype end = 0;          // one past the last character of the match
    qsizetype captureStart = 0; // capture group 1; the whole match when there is no group
    qsizetype captureEnd = 0;
};

// "!\[[^\]]*\]\((https?://[^\s)]+)\)", case-sensitive: whole Markdown image
// links, the address in capture group 1.
const QRegularExpression &markdownImageRegex();
// "https?://[^\s]+?\.(?:png|jpe?g|webp|gif)(?:\?[^\s)]*)?", case-insensitive:
// bare image addresses.
const QRegularExpression &directImageUrlRegex();

// Every match, left to right and without overlap, as a global search with the
// pattern would find them.
QList<Match> markdownImageLinks(const QString &text);
QList<Match> directImageUrls(const QString &text);

// ECMAScript's white space: WhiteSpace and LineTerminator.
inline bool isEcmaWhiteSpace(char16_t c)
{
    if (c > 0x20 && c < 0xA0)
        return false;
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

} // namespace ImageLinkPatterns
