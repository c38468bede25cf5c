#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <zip.h>

// Writes a zip archive for the tests, entry names exactly as given (also
// hostile ones that an archiver would refuse to write).
struct ZipEntry
{
    QByteArray name;
    QByteArray content;
    unsigned mode = 0644; // Unix permission bits; directories end in "/"
};

inline bool writeZip(const QString &path, const QList<ZipEntry> &entries)
{
    int error = 0;
    zip_t *archive = zip_open(path.toUtf8().constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        return false;
    for (const ZipEntry &entry : entries) {
        zip_int64_t index = -1;
        if (entry.name.endsWith('/')) {
            index = zip_dir_add(archive, entry.name.constData(), ZIP_FL_ENC_UTF_8);
        } else {
            // libzip reads the buffer when the archive is closed.
            void *copy = malloc(size_t(entry.content.size()) + 1);
            memcpy(copy, entry.content.constData(), size_t(entry.content.size()));
            zip_source_t *source = zip_source_buffer(archive, copy, zip_uint64_t(entry.content.size()), 1);
            index = zip_file_add(archive, entry.name.constData(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
            if (index < 0)
                zip_source_free(source);
        }
        if (index < 0) {
            zip_discard(archive);
            return false;
        }
        const unsigned type = entry.name.endsWith('/') ? 0040000u : 0100000u;
        zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                         zip_uint32_t((type | entry.mode) << 16));
    }
    return zip_close(archive) == 0;
}
