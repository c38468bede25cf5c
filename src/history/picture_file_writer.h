#pragma once

#include "history_records.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QString>

#include <memory>

class HistoryStore;

// Writes one picture's file as the store keeps it (named by its SHA-256 and
// type, written under a temporary name, renamed without replacing), a piece
// at a time, so that a caller can spread a large picture over turns of the
// event loop. The bytes are hashed piece by piece, then, unless the same
// content is kept already, written piece by piece. A writer given up before
// it is done leaves no file behind.
class PictureFileWriter
{
public:
    PictureFileWriter(const HistoryStore &store, QByteArray bytes, QString contentType, qint64 pieceSize);
    ~PictureFileWriter();
    PictureFileWriter(const PictureFileWriter &) = delete;
    PictureFileWriter &operator=(const PictureFileWriter &) = delete;

    // Hashes or writes one piece; true once the file is in place. Throws
    // HistoryError when the file cannot be written (nothing is left then).
    bool step();
    // The finished file, for HistoryStore::appendMessage.
    PreparedPicture prepared() const;

private:
    const QString m_picturesFolder;
    const QByteArray m_bytes;
    const QString m_contentType;
    const qint64 m_pieceSize;
    QCryptographicHash m_hash{QCryptographicHash::Sha256};
    qint64 m_hashed = 0;
    qint64 m_written = 0;
    QString m_digest;
    QString m_fileName;
    std::unique_ptr<QFile> m_part;
    bool m_done = false;
};
