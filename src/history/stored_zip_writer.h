#pragma once

#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>

class QFileDevice;

// Writes a ZIP archive of stored (uncompressed) entries into an open,
// seekable file, one piece at a time, so that its caller can let the event
// loop run between the pieces. Entry names are UTF-8 (flagged as such);
// each entry's CRC-32 is written into its local header once its data is
// complete; ZIP64 records are added where sizes, offsets or the number of
// entries need them. Throws PlatformError when the file cannot be written.
class StoredZipWriter
{
public:
    explicit StoredZipWriter(QFileDevice &file);

    // Starts an entry of size bytes; its data follows through write().
    void beginEntry(const QString &name, qint64 size, const QDateTime &modified);
    void write(QByteArrayView piece);
    // Ends the entry begun last; throws when its data was not size bytes.
    void endEntry();
    // Writes the central directory and the end records.
    void finish();

private:
    struct Entry
    {
        QByteArray name;
        quint32 crc = 0;
        qint64 size = 0;
        qint64 offset = 0;
        quint16 dosTime = 0;
        quint16 dosDate = 0;
    };
    void put(QByteArrayView bytes);

    QFileDevice &m_file;
    QList<Entry> m_entries;
    qint64 m_position = 0;
    qint64 m_written = 0; // of the open entry's data
};
