#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>

// Small real pictures for the reply tests, written by Qt's own encoders.
namespace ImageFixtures {

inline QByteArray encoded(const char *format, int width = 3, int height = 2)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(200, 40, 90));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format))
        qFatal("cannot write a %s fixture", format);
    return bytes;
}

inline QByteArray png() { return encoded("PNG"); }
inline QByteArray jpeg() { return encoded("JPEG"); }
inline QByteArray webp() { return encoded("WEBP"); }
inline QByteArray gif()
{
    // Qt writes no GIF; this is the usual 1x1 transparent one.
    return QByteArray::fromBase64("R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7");
}

} // namespace ImageFixtures
