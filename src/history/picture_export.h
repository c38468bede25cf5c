#pragma once

#include "history_records.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>

namespace DownloadFiles {
class NameNumbering;
}

// Writes kept pictures out of the history, as the gallery and qyv-cli
// export them.
//
// Rules it keeps: a picture is named as a download of it would be (its
// type from its bytes, its base name from the record's name or address)
// and made safe for every file system; nothing ever replaces an existing
// file (a taken name moves on to name_1, name_2, ...); nothing under a final
// name is ever incomplete (each file, and the ZIP file as a whole, is
// written under a temporary name in the target folder and renamed into
// place); a failure leaves no temporary file behind.
namespace PictureExport {

// The name a download of the picture would get, from its first bytes.
QString exportName(const GalleryPicture &picture, const QByteArray &head);

// Copies one picture into folder (created when missing). Gives the path
// written; throws Error (PlatformError or HistoryError) on failure. An
// export of many pictures into one folder hands every call the same
// numbering, so that the names its pictures took are not tried again.
QCoro::Task<QString> toFolder(GalleryPicture picture, QString folder, DownloadFiles::NameNumbering *numbering = nullptr);

// Told how many bytes of the pictures are written of how many in all;
// answers whether to go on.
using ZipProgress = std::function<bool(qint64 written, qint64 total)>;

// How much is written between two turns of the event loop, at most.
inline constexpr qint64 kZipBytesPerTurn = 4 * 1024 * 1024;
inline constexpr int kZipEntriesPerTurn = 32;

// Writes the pictures into one ZIP file at zipPath (or the first free name
// after it), stored uncompressed: pictures are compressed already. Names
// inside are unique (name, name_1, ...). The archive is written a piece at
// a time (kZipBytesPerTurn, or kZipEntriesPerTurn small pictures), and the
// event loop runs between the pieces; progress hears of each piece and
// may stop the export, which then leaves nothing behind and gives an empty
// path. Gives the path written; throws Error on failure.
QCoro::Task<QString> toZip(QList<GalleryPicture> pictures, QString zipPath, ZipProgress progress = {});

} // namespace PictureExport
