#pragma once

#include <QImage>
#include <QSize>

class QImageReader;

namespace ScaledReading {

// PNG pictures of up to this many pixels are decoded whole and scaled after.
inline constexpr qint64 kWholeDecodePixels = qint64(4096) * 4096;

// Reads the picture from `reader`, scaled to exactly `target` when that is a
// valid size other than the picture's own.
//
// Qt's PNG reader scales row by row as it decodes: its memory stays small,
// but for a 1024-pixel picture it takes half again the time of decoding the
// whole picture and scaling it after, and the decode competes with drawing
// while a list scrolls new pictures into view. Pictures of up to
// `wholeDecodePixels` (and without a stored orientation, which the reader
// applies after scaling) are therefore decoded whole; larger ones, and other
// formats (JPEG decodes at a reduced size by itself), are left to the reader.
QImage read(QImageReader &reader, QSize target, qint64 wholeDecodePixels = kWholeDecodePixels);

} // namespace ScaledReading
