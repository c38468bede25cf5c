#pragma once

#include <QList>
#include <QStringView>

namespace DataImageUrl {

// A data address found in a text.
struct TextMatch
{
    qsizetype start = 0;   // the whole match: a Markdown image or the bare address
    qsizetype end = 0;     // one past its last character
    qsizetype addressStart = 0;
    qsizetype addressEnd = 0;
};

// The image data addresses in a text, in order of appearance and without
// overlap: Markdown images "![alt](data:...)", whose payload runs to the
// closing ")" and may hold white space, and bare addresses, whose payload is
// the run of Base64 characters and "=" that follows (or a reference to a
// lifted picture, see liftImages). A "data:" glued to a
// preceding letter, digit or address character is not the start of one.
// Whether the address decodes to an image is not looked at here.
QList<TextMatch> findInText(QStringView text);

} // namespace DataImageUrl
