/*
 * Saves one picture's bytes under a name made from their digest, spread over repeated calls of
 * step(). The calls hash the bytes, then name the file and look whether it is there already, then
 * fill a part file and rename it. m_hashed, m_written and m_digest record how far this has come,
 * and m_part holds the part file only while it is unfinished.
 */
#include "picture_file_writer.h"

#include "download_files.h"
#include "exclusive_files.h"
#include "history_error.h"
#include "history_store.h"
#include "image_download_metadata.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <QUuid>

#include <algorithm>
#include <utility>

namespace {

// The file name of a picture: its digest and the extension its bytes show.
QString pictureFileName(const QString &digest, const QByteArray &bytes, const QString &contentType)
{
    return digest
        + DownloadFiles::extensionOf(resolveImageDownloadMetadata(bytes.left(ImageDownloadNaming::kSignatureBytes),
                                                                  contentType, QStringLiteral("picture"), QString())
                                         .fileName);
}

std::unique_ptr<QFile> createPartFile(const QDir &folder, const QString &digest)
{
    if (!folder.exists() && !QDir().mkpath(folder.path()))
        throw HistoryError(QStringLiteral("Cannot create folder '%1'").arg(folder.path()));
    // The random id keeps two writers of the same picture from sharing a part file.
    auto part = std::make_unique<QFile>(
        folder.filePath(QStringLiteral(".%1.%2.part").arg(digest, QUuid::createUuid().toString(QUuid::Id128))));
    if (!part->open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw HistoryError(QStringLiteral("Cannot create '%1': %2").arg(part->fileName(), part->errorString()));
    return part;
}

// Closes a part file whose bytes are all written and names it target
// without replacing; the part file is gone afterwards either way.
// Whether a write of `needed` more bytes failed for want of space: Qt tells
// a short write on a full disk as "Unknown error", so the space is looked at
// while the part file still holds what it got.
bool outOfSpace(const QFile &part, qint64 needed)
{
    QStorageInfo storage(QFileInfo(part.fileName()).absolutePath());
    // Asks for at least one byte, so that a disk with nothing left counts as full even when needed
    // is 0.
    return storage.isValid() && storage.bytesAvailable() < std::max<qint64>(needed, 1);
}

void finishPartFile(QFile &part, const QString &target)
{
    const bool flushed = part.flush();
    // The message and the free space are read before close() and remove(), which can reset the
    // error and give the space back.
    const QString writeError = part.errorString();
    const bool full = !flushed && outOfSpace(part, part.bytesToWrite());
    part.close();
    if (!flushed || part.error() != QFileDevice::NoError) {
        part.remove();
        throw HistoryError(QStringLiteral("Cannot write '%1': %2").arg(part.fileName(), writeError), full);
    }
    const Platform::MoveOutcome moved = Platform::moveWithoutReplacing(part.fileName(), target);
    if (moved.result != Platform::MoveResult::Moved)
        part.remove();
    // Only Failed throws. A target that exists already is no error: its name carries the digest,
    // so it stands for the same content.
    if (moved.result == Platform::MoveResult::Failed)
        throw HistoryError(QStringLiteral("Cannot name '%1': %2").arg(target, moved.errorText));
}

void failWrite(QFile &part, qint64 needed)
{
    const QString writeError = part.errorString();
    const bool full = outOfSpace(part, needed);
    part.close();
    part.remove();
    throw HistoryError(QStringLiteral("Cannot write '%1': %2").arg(part.fileName(), writeError), full);
}

} // namespace

// A piece size below 1 becomes 1; with 0 neither counter would advance and step() would never
// return true.
PictureFileWriter::PictureFileWriter(const HistoryStore &store, QByteArray bytes, QString contentType,
                                     qint64 pieceSize)
    : m_picturesFolder(store.picturesFolder())
    , m_bytes(std::move(bytes))
    , m_contentType(std::move(contentType))
    , m_pieceSize(std::max<qint64>(pieceSize, 1))
{
}

// m_part is empty once the file is in place or a write has failed, so a finished picture is not
// removed here.
PictureFileWriter::~PictureFileWriter()
{
    if (m_part) {
        m_part->close();
        m_part->remove();
    }
}

// With 10 bytes and pieces of 4, three calls hash 4, 4 and 2 bytes, and three more write them. The
// sixth also renames the file and returns true. If the picture is kept already, the fourth call
// returns true instead.
bool PictureFileWriter::step()
{
    if (m_done)
        return true;
    const qint64 size = m_bytes.size();
    if (m_hashed < size) {
        const qint64 piece = std::min(m_pieceSize, size - m_hashed);
        m_hash.addData(QByteArrayView(m_bytes.constData() + m_hashed, piece));
        m_hashed += piece;
        return false;
    }
    const QDir folder(m_picturesFolder);
    if (m_digest.isEmpty()) {
        m_digest = QString::fromLatin1(m_hash.result().toHex());
        m_fileName = pictureFileName(m_digest, m_bytes, m_contentType);
        if (QFileInfo::exists(folder.filePath(m_fileName))) {
            m_done = true; // the same content, kept before
            return true;
        }
        m_part = createPartFile(folder, m_digest);
    }
    if (m_written < size) {
        const qint64 piece = std::min(m_pieceSize, size - m_written);
        if (m_part->write(m_bytes.constData() + m_written, piece) != piece) {
            // Moved out of m_part before the throw, so the destructor has nothing left to remove.
            // After an exception step() must not be called again.
            const std::unique_ptr<QFile> part = std::move(m_part);
            failWrite(*part, piece);
        }
        m_written += piece;
        if (m_written < size)
            return false;
    }
    const std::unique_ptr<QFile> part = std::move(m_part);
    finishPartFile(*part, folder.filePath(m_fileName));
    m_done = true;
    return true;
}

// Call this once step() has returned true, as the digest and name are empty until hashing ends.
// The data pointer leads into m_bytes, so the writer must outlive its use.
PreparedPicture PictureFileWriter::prepared() const
{
    return PreparedPicture{m_bytes.constData(), m_bytes.size(), m_digest, m_fileName};
}
