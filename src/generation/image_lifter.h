#pragma once

#include "data_image_url.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QStringView>

#include <memory>

namespace DataImageUrl {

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

} // namespace DataImageUrl
