#pragma once

#include <QQuickImageProvider>
#include <QUrl>

class QImageReader;

// Kept pictures as the conversation shows them, for
// "image://previews/<percent-encoded path of the kept file>": the picture
// scaled to fit the size asked for, never up.
//
// A generated picture is often 1024 pixels or more on a side while a bubble
// shows it at 350 by 300, and a long conversation scrolls through hundreds
// of them: decoding each in full every time it comes into view costs more
// than drawing the screen. So the first time a picture is shown at a size,
// the scaled copy is also written beside it (pictures/previews/<name>-<w>x<h>
// .jpg, or .png when it has transparent parts), and later views decode only
// that. The kept files are named by their content's digest and never change,
// so a preview made from one stays right for as long as the file exists.
//
// It runs on Qt's picture-loading thread, off the window's own, and shares
// nothing with the rest of the program but the files. A preview that cannot
// be written (a full disk, a read-only folder) costs nothing but speed: the
// picture is shown all the same, and no part file is left behind. Only kept
// picture files (digest names, see PicturePreviews) are read; any other path
// yields no picture.
class PicturePreviewProvider final : public QQuickImageProvider
{
public:
    static constexpr const char *kProviderId = "previews";

    PicturePreviewProvider();

    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

    // The source that shows the kept picture at `path` through this provider.
    static QUrl sourceFor(const QString &path);

    // What requestImage gives for the kept picture at keptPath.
    static QImage readPreview(const QString &keptPath, QSize *size, QSize requestedSize);
    // Reads the picture as this provider shows it at requestedSize: scaled
    // down to fit within it, never up. *scaled tells whether it was.
    static QImage readScaled(QImageReader &reader, QSize requestedSize, bool *scaled);
    // Writes `image`, the kept picture at keptPath as read for
    // requestedSize, as the copy this provider reads for that size; nothing
    // when keptPath is no kept picture or the copy cannot be written.
    static void writePreviewOf(const QString &keptPath, QSize requestedSize, const QImage &image);
};
