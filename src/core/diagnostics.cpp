/*
 * Encodes text and line end into one UTF-8 buffer, so one fwrite writes both.
 */
#include "diagnostics.h"

#include <QByteArray>

namespace Diagnostics {

void writeLine(std::FILE *stream, const QString &line)
{
    const QByteArray bytes = (line + u'\n').toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace Diagnostics
