#pragma once

// Shared pieces of the fuzz targets: splitting one input into fields and a
// check that stops the run with a message when a rule of the code is broken.

#include <QByteArray>
#include <QList>

#include <cstdio>
#include <cstdlib>

namespace FuzzSupport {

// The input cut at each "\n--\n" into at most `count` fields; missing fields
// are empty and the last field keeps any further separators.
inline QList<QByteArray> fields(const uint8_t *data, size_t size, int count)
{
    const QByteArray all = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    static const QByteArray separator("\n--\n");
    QList<QByteArray> parts;
    qsizetype start = 0;
    while (parts.size() < count - 1) {
        const qsizetype at = all.indexOf(separator, start);
        if (at < 0)
            break;
        parts.append(all.mid(start, at - start));
        start = at + separator.size();
    }
    parts.append(all.mid(start));
    while (parts.size() < count)
        parts.append(QByteArray());
    return parts;
}

[[noreturn]] inline void broken(const char *rule, const char *file, int line)
{
    std::fprintf(stderr, "%s:%d: rule broken: %s\n", file, line, rule);
    std::abort();
}

} // namespace FuzzSupport

#define FUZZ_CHECK(condition)                                                                                         \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            FuzzSupport::broken(#condition, __FILE__, __LINE__);                                                       \
    } while (false)
