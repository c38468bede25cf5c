#pragma once

#include <QByteArray>
#include <QList>

// A request body held as its pieces: literal bytes, and the standard Base64
// form of byte arrays (the reference images), which is written only where
// the body is read. Sending it thus takes no copy of the images' Base64 as a
// whole: each piece the network layer asks for is encoded straight into its
// buffer.
class RequestBody
{
public:
    // Appends bytes as they are.
    void append(QByteArrayView bytes);
    // Appends the Base64 form (RFC 4648 alphabet, "=" fill, no line breaks)
    // of bytes, which are shared, not copied.
    void appendBase64(const QByteArray &bytes);

    qint64 size() const { return m_size; }

    // Writes up to maxSize bytes of the body from offset on into out; the
    // number written (0 at the end).
    qint64 read(qint64 offset, char *out, qint64 maxSize) const;

    // The whole body in one array.
    QByteArray toByteArray() const;

private:
    struct Piece
    {
        QByteArray bytes;
        bool base64 = false;
        qint64 start = 0; // offset of the piece in the body
        qint64 size = 0;  // its length in the body
    };
    QList<Piece> m_pieces;
    qint64 m_size = 0;
};
