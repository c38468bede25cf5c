#pragma once

#include "image_type.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QStringView>

#include <memory>
#include <optional>

// Pictures sent inline as data addresses, "data:image/<type>;base64,<payload>".
// Everything here is a pure function of its input: no clock, no settings, no
// shared state.
namespace DataImageUrl {

// Standard Base64 (the RFC 4648 alphabet, not the URL-safe one): "=" fill
// optional, white space (space, tab, line feed, carriage return, form feed)
// ignored anywhere. Nothing when another character occurs, when "=" is
// followed by data, when there are more than two "=", when the fill does not
// complete a group of four, or when one character would be left over.
std::optional<QByteArray> decodeBase64(QByteArrayView payload);
std::optional<QByteArray> decodeBase64(QStringView payload);

// A decoded picture: its bytes and the type those bytes show.
struct DataImage
{
    QByteArray bytes;
    ImageType type;
};

// The picture a whole data address holds: "data:", "image/" and ";base64,"
// in any letter case, a type token of letters, digits and ".+-_", then the
// payload. Nothing when the address has another form, when the payload does
// not decode, or when the bytes are not a recognised image (whatever type
// the address declares).
std::optional<DataImage> decodeImage(QByteArrayView address);
std::optional<DataImage> decodeImage(QStringView address);

// The payload of a base64 image data address: where it starts in address,
// or -1 when the text does not begin with "data:image/<type>;base64,".
qsizetype payloadStart(QByteArrayView address);
qsizetype payloadStart(QStringView address);

// Large pictures are taken out of a reply body before it is parsed as
// JSON, so that the megabytes of their Base64 are neither copied into the
// JSON document nor into texts. Each run of at least minimumRun Base64
// characters (in the JSON text: "\/" counts as "/"; up to two "=" after it)
// that stands alone (after '"' or ',', before '"' or ')') and decodes to a
// recognised image is replaced
// by a reference: U+0001 (written "\u0001"), the key, ":", the index, and
// U+0001 again. Everything else stays as it was.
struct LiftedBody
{
    QByteArray body;
    QList<DataImage> images;
};
LiftedBody liftImages(QByteArray body, QByteArrayView key, qsizetype minimumRun = 64 * 1024);

// liftImages a piece at a time, for a caller that spreads a large body over
// turns of the event loop.
class ImageLifter
{
public:
    ImageLifter(QByteArray body, QByteArrayView key, qsizetype minimumRun = 64 * 1024);
    ~ImageLifter();
    ImageLifter(const ImageLifter &) = delete;
    ImageLifter &operator=(const ImageLifter &) = delete;

    // Works through about budget more bytes of the body (a byte scanned
    // counts less than one decoded); true once the whole body is done.
    bool advance(qsizetype budget);
    // The result, finishing whatever is left first.
    LiftedBody take();

private:
    struct Run;
    void finishRun();
    // Keeps the bytes from start to end where they are read, and reads on
    // after them.
    void keepRun(qsizetype start, qsizetype end);

    QByteArray m_body;
    const QByteArray m_key;
    const qsizetype m_minimumRun;
    qsizetype m_read = 0;
    qsizetype m_write = 0;
    std::unique_ptr<Run> m_run; // the run being decoded
    LiftedBody m_lifted;
    bool m_done = false;
};

// Where a reference to a lifted picture ends, when one starts at pos; -1
// otherwise. References have the form U+0001 <key> ":" <digits> U+0001.
qsizetype referenceEnd(QStringView text, qsizetype pos);

// The index a reference names, when it carries the key; -1 otherwise.
qsizetype referenceIndex(QStringView reference, QStringView key);

// A data address found in a text.
struct TextMatch
{
    qsizetype start = 0;   // the whole match: a Markdown image or the bare address
    qsizetype end = 0;     // one past its last character
    qsizetype addressStart = 0;
    qsizetype addressEnd = 0;
};

// The image data addresses in a text, in order of appearance and without
// overlap: Markdown images "![alt](data:...)", whose payload runs to the
// closing ")" and may hold white space, and bare addresses, whose payload is
// the run of Base64 characters and "=" that follows (or a reference to a
// lifted picture, see liftImages). A "data:" glued to a
// preceding letter, digit or address character is not the start of one.
// Whether the address decodes to an image is not looked at here.
QList<TextMatch> findInText(QStringView text);

} // namespace DataImageUrl
