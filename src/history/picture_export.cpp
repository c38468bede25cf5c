/*
 * Exports kept pictures, either one into a folder or many into one archive. Both take the name
 * from the picture's first bytes and its record, write under a temporary name in the destination
 * folder, and leave the final rename to DownloadFiles. The archive is built in a coroutine loop
 * that feeds each picture in pieces to a StoredZipWriter and, between turns, lets the event loop
 * run and asks the callback whether to go on. Failures leave as exceptions, a requested stop as an
 * empty path.
 */
#include "picture_export.h"

#include "download_files.h"
#include "errors.h"
#include "history_error.h"
#include "image_download_metadata.h"
#include "stored_zip_writer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QScopeGuard>
#include <QUuid>

#include <QCoroTimer>

#include <chrono>

namespace PictureExport {

QString exportName(const GalleryPicture &picture, const QByteArray &head)
{
    const QString name = resolveImageDownloadMetadata(head, picture.mimeType, picture.fileName, picture.url).fileName;
    return DownloadFiles::safeFileName(name);
}

// The picture and folder are taken by value so that they last while the coroutine is suspended.
// numbering is a bare pointer, so its owner must keep it until the task has finished.
QCoro::Task<QString> toFolder(GalleryPicture picture, QString folder, DownloadFiles::NameNumbering *numbering)
{
    if (!QDir().mkpath(folder))
        throw PlatformError(QStringLiteral("Cannot create folder '%1'").arg(folder));
    QFile input(picture.filePath);
    if (!input.open(QIODevice::ReadOnly))
        throw HistoryError(QStringLiteral("Cannot read '%1': %2").arg(picture.filePath, input.errorString()));
    const QByteArray bytes = input.readAll();
    input.close();
    const QString name = exportName(picture, bytes.left(ImageDownloadNaming::kSignatureBytes));
    const QString target = QDir(folder).absolutePath();
    DownloadFiles::PartialFile file(target);
    file.write(bytes);
    QCoro::Task<QString> commit = file.commit(target, name, {}, numbering);
    co_return co_await std::move(commit);
}

QCoro::Task<QString> toZip(QList<GalleryPicture> pictures, QString zipPath, ZipProgress progress)
{
    if (pictures.isEmpty())
        throw PlatformError(QStringLiteral("No pictures to export"));
    const QFileInfo info(zipPath);
    const QString folder = info.absolutePath();
    if (!QDir().mkpath(folder))
        throw PlatformError(QStringLiteral("Cannot create folder '%1'").arg(folder));
    // Written under a name of its own in the target folder, which moves to
    // the final one without replacing anything once the archive is whole.
    const QString partPath = QDir(folder).filePath(
        QStringLiteral(".qyv-%1-%2.zip.part")
            .arg(QCoreApplication::applicationPid())
            .arg(QUuid::createUuid().toString(QUuid::Id128)));
    QFile part(partPath);
    // NewOnly fails on an existing name, so the guard below can only remove a file that this call
    // created.
    if (!part.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw PlatformError(QStringLiteral("Cannot create '%1': %2").arg(zipPath, part.errorString()));
    bool whole = false;
    // Covers exceptions and a stop by progress alike. Declared after part, it runs while part
    // still exists, and it closes the file first because some platforms refuse to remove an open
    // one.
    const auto leaveNothing = qScopeGuard([&] {
        if (!whole) {
            part.close();
            QFile::remove(partPath);
        }
    });
    qint64 total = 0;
    for (const GalleryPicture &picture : std::as_const(pictures))
        total += QFileInfo(picture.filePath).size();
    StoredZipWriter writer(part);
    QSet<QString> taken;
    QHash<QString, int> nextIndex;
    qint64 written = 0;
    qint64 sinceTurn = 0;
    int entriesSinceTurn = 0;
    QByteArray piece;
    for (const GalleryPicture &picture : std::as_const(pictures)) {
        QFile input(picture.filePath);
        if (!input.open(QIODevice::ReadOnly))
            throw HistoryError(QStringLiteral("Cannot read '%1': %2").arg(picture.filePath, input.errorString()));
        const QString wanted = exportName(picture, input.peek(ImageDownloadNaming::kSignatureBytes));
        // Each wanted name goes on from its last number: many pictures of
        // one name cost one look-up each, not one per name before them.
        int &index = nextIndex[wanted.toLower()];
        // Three pictures wanting cat.png get indexes 0, 1 and 2. The look-up in taken is still
        // needed, as another picture's own name may equal a numbered candidate. Names are compared
        // in lower case because Cat.png and cat.png would collide on a file system that ignores
        // case.
        QString name = DownloadFiles::candidateName(wanted, index);
        while (taken.contains(name.toLower()))
            name = DownloadFiles::candidateName(wanted, ++index);
        ++index;
        taken.insert(name.toLower());
        // The size goes into the header ahead of the data, so a file that grows or shrinks
        // meanwhile makes endEntry() throw.
        writer.beginEntry(name, input.size(), picture.created);
        for (;;) {
            piece.resize(qsizetype(kZipBytesPerTurn));
            // Reads no further than the end of this turn, counted across pictures: after two of
            // 1.5 MiB, the third's first read asks for at most 1 MiB, which fills the 4 MiB and
            // yields.
            const qint64 read = input.read(piece.data(), kZipBytesPerTurn - sinceTurn % kZipBytesPerTurn);
            if (read < 0)
                throw HistoryError(QStringLiteral("Cannot read '%1': %2").arg(picture.filePath, input.errorString()));
            if (read == 0)
                break;
            writer.write(QByteArrayView(piece.constData(), read));
            written += read;
            sinceTurn += read;
            if (sinceTurn >= kZipBytesPerTurn) {
                sinceTurn = 0;
                entriesSinceTurn = 0;
                co_await QCoro::sleepFor(std::chrono::milliseconds(0));
                if (progress && !progress(written, total))
                    co_return QString();
            }
        }
        writer.endEntry();
        // Small files take time that sinceTurn hardly shows: 32 of 10 KiB are only 320 KiB, yet
        // they end the turn.
        if (++entriesSinceTurn >= kZipEntriesPerTurn) {
            sinceTurn = 0;
            entriesSinceTurn = 0;
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            if (progress && !progress(written, total))
                co_return QString();
        }
    }
    writer.finish();
    part.close();
    if (part.error() != QFileDevice::NoError)
        throw PlatformError(QStringLiteral("Cannot write '%1': %2").arg(zipPath, part.errorString()));
    if (progress && !progress(written, total))
        co_return QString();
    // The guard stands down here, as the move takes partPath away; if the move fails, the catch
    // below removes the file.
    whole = true;
    try {
        QCoro::Task<QString> move = DownloadFiles::moveToAvailableFile(partPath, folder, info.fileName());
        co_return co_await std::move(move);
    } catch (...) {
        QFile::remove(partPath);
        throw;
    }
}

} // namespace PictureExport
