#pragma once

#include "chat_request.h"
#include "records.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

class QMimeData;
class ReferenceImagesModel;
class SnackBarHost;

// Brings pictures into the reference strip: picked files, the clipboard
// and drops. Files are read in pieces, one per turn of the event loop, so a
// large file or a slow drive never stops the window from drawing; image
// data is kept as PNG.
//
// Rules it keeps: the strip never holds more pictures, or more bytes, than
// one request may carry (a file that would take it over is refused, and so
// are the ones after it; the rest of such a file is not read); every
// refusal or failure is told in the snack bar; a read that outlives the
// screen touches nothing when it ends.
class ReferencePictureReader : public QObject
{
    Q_OBJECT

public:
    // Adds to references, tells through notices; both outlive the reader.
    ReferencePictureReader(ReferenceImagesModel *references, SnackBarHost *notices, QObject *parent = nullptr);

    const ChatRequest::ReferenceLimits &limits() const { return m_limits; }
    void setLimits(const ChatRequest::ReferenceLimits &limits) { m_limits = limits; }
    // How much of a file is read in one turn (tests make it small).
    static constexpr qint64 kReadChunkSize = 256 * 1024;
    void setReadChunkSize(qint64 bytes) { m_readChunkSize = bytes; }

    // Picked, pasted or dropped files, one after another: each read in
    // pieces and added; onlyImages refuses a file whose bytes are not a
    // picture ("仅支持图片文件"). Empty addresses are passed over.
    QCoro::Task<> readFiles(QList<QUrl> files, bool onlyImages);
    // Adds a picture if it fits; false (and a snack bar) if not.
    bool add(AttachmentPtr image);
    bool contains(const AttachmentPtr &image) const;

    // Copied or dragged files (read as readFiles reads them, pictures only)
    // or image data (kept as PNG, named `name`). With textWins, data that
    // holds text as well as image data is not taken (office programs put
    // both for copied text). Answers whether the data was taken.
    bool takeMimeData(const QMimeData *data, bool textWins, const QString &name);
    // Whether a drag carries a file or image data.
    static bool canTake(const QMimeData *data);

    // "暂时无法读取所选图片，请更换一张后重试。": the picture had no bytes.
    static const QString &emptyPictureMessage();
    // "选择图片失败：" before why a picked file could not be read.
    static const QString &pickFailurePrefix();

private:
    // Whether one more picture of this size fits in the strip; tells why
    // not in the snack bar.
    bool fits(qint64 size);
    // Image data from the clipboard or a drop, as PNG bytes (empty if none).
    static QByteArray pngFromMimeData(const QMimeData *data);

    ReferenceImagesModel *const m_references;
    SnackBarHost *const m_notices;
    ChatRequest::ReferenceLimits m_limits;
    qint64 m_readChunkSize = kReadChunkSize;
};
