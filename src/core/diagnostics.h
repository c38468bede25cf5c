#pragma once

#include <QString>

#include <cstdio>

// The program's fixed console lines (diagnostics on standard error, the
// command-line tools' output on standard output).
namespace Diagnostics {

// One line of UTF-8 text and its line end on stream, flushed at once so that
// lines of several programs sharing a console keep their order.
void writeLine(std::FILE *stream, const QString &line);

} // namespace Diagnostics
