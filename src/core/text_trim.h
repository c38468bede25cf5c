#pragma once

#include <QChar>
#include <QString>

// The program's one rule for trimming texts it is given (settings values,
// descriptions, addresses in replies, names): white space is Unicode
// White_Space plus U+FEFF (a byte order mark that editors leave at the start
// of a file), wherever the text came from.
namespace Text {

bool isWhiteSpace(QChar c);
// The text without white space at either end.
QString trimmed(const QString &text);

} // namespace Text
