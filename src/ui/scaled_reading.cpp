/*
 * Decodes a picture at a requested size, either letting the reader scale it or decoding smaller
 * PNGs whole and scaling them afterwards.
 */
#include "scaled_reading.h"

#include <QImageReader>

QImage ScaledReading::read(QImageReader &reader, QSize target, qint64 wholeDecodePixels)
{
    const QSize original = reader.size();
    if (!target.isValid() || target.isEmpty() || target == original)
        return reader.read();
    // Multiplied in 64 bits, so large dimensions cannot overflow: 1024 by 1024 gives 1048576, well
    // under the default limit of 16777216.
    const bool decodeWhole = original.isValid() && qint64(original.width()) * original.height() <= wholeDecodePixels
        && reader.format() == "png"
        && (!reader.autoTransform() || reader.transformation() == QImageIOHandler::TransformationNone);
    if (!decodeWhole) {
        reader.setScaledSize(target);
        return reader.read();
    }
    const QImage image = reader.read();
    if (image.isNull() || image.size() == target)
        return image;
    return image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}
