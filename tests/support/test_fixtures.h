#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace TestSupport {

// `image` written by Qt's encoder for `format` (quality -1: the encoder's
// default), ending the test program when it cannot be.
inline QByteArray encodedImage(const QImage &image, const char *format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format, quality))
        qFatal("cannot encode a %s picture", format);
    return bytes;
}

// A PNG of the given size in one colour (the test needs Qt Gui).
inline QByteArray pngBytes(int width = 8, int height = 6)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    return encodedImage(image, "PNG");
}

// Bytes that start as a PNG file does and differ for each seed: a picture
// for the history, which keeps such files as they are without decoding them.
inline QByteArray fakePng(int seed, int size = 4000)
{
    QByteArray bytes("\x89PNG\r\n\x1a\n", 8);
    for (int i = 0; bytes.size() < size; ++i)
        bytes.append(char((i * 31 + seed * 7) % 251));
    return bytes;
}

// The body of a chat-completions reply whose one choice says content.
inline QByteArray chatCompletion(const QString &content)
{
    const QJsonObject message{{"role", "assistant"}, {"content", content}};
    const QJsonObject choice{{"index", 0}, {"message", message}};
    return QJsonDocument(QJsonObject{{"choices", QJsonArray{choice}}}).toJson(QJsonDocument::Compact);
}

// Writes a fixture file, ending the test program when it cannot: a test
// without its fixture proves nothing.
inline QString writeFixture(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

} // namespace TestSupport
