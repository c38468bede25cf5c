#pragma once

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

#include <optional>

namespace Relay {

// The aspect ratio named by the last "生成要求：尺寸比例 W:H。" in a prompt; 1:1
// when there is none or it is out of range (each side 1..100).
QSize aspectRatioFromPrompt(const QString &prompt);

// A canvas of the given ratio whose long side is `longSide` pixels.
QSize canvasSize(QSize ratio, int longSide = 1024);

// The prompt's first line of the user's own words (the requirement line left out).
QString headline(const QString &prompt);

// The picture a chat request gets: a gradient whose hue comes from the prompt,
// the headline in large white letters, and, when a reference image came with
// the request, that image as an inset labelled "参考图已收到" (a grey box when it
// could not be decoded).
struct PictureRequest {
    QString prompt;
    QString model;
    bool referenceSent = false;
    QImage reference; // null when none came or it did not decode
};
QImage drawPicture(const PictureRequest &request);

QByteArray encodePng(const QImage &image);

// A PNG of about `bytes` bytes (never less than the smallest PNG): a square
// of random colours, which does not compress, so its size is known before it
// is written. The same size gives the same picture on every run.
QByteArray noisePng(qint64 bytes);

// Decodes a "data:<type>;base64,<data>" address into an image; null on failure.
QImage imageFromDataUrl(const QString &dataUrl);

// The PNGs served under /images/<id>.png. Bounded: the oldest goes once more
// than `capacity` are held.
class ImageStore {
public:
    explicit ImageStore(int capacity = 500);
    QString add(QByteArray png); // returns the new id (lower-case hex)
    std::optional<QByteArray> find(const QString &id) const;
    int size() const;

private:
    int m_capacity;
    QHash<QString, QByteArray> m_images;
    QList<QString> m_order;
};

} // namespace Relay
