#pragma once

#include "records.h"
#include "picture_file_writer.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTimer>

#include <memory>

class HistoryRecorder;

// The messages on their way into the history. A message whose pictures are
// all small is written at once; one with a picture larger than one piece is
// written over later turns of the event loop, its pictures' files a piece
// per turn, so that the window keeps drawing.
//
// Rules it keeps: messages are kept in the order recorded (a small one
// waits behind a large one); whatever is pending is written at once by
// finish(), and by the end of the queue; a message that cannot be written
// is dropped, told through the recorder, and leaves no picture file behind.
class HistoryWriteQueue : public QObject
{
    Q_OBJECT

public:
    // Writes through recorder, which outlives the queue.
    explicit HistoryWriteQueue(HistoryRecorder &recorder, QObject *parent = nullptr);
    ~HistoryWriteQueue() override;

    // Appends the message to the conversation, at once or over later turns.
    void record(qint64 conversationId, const ChatMessage &message);
    // Writes every pending message now.
    void finish();
    bool hasPending() const { return !m_pending.isEmpty(); }

    // How much of a picture is hashed or written in one turn (tests make it
    // small).
    static constexpr qint64 kPieceSize = 1024 * 1024;
    void setPieceSize(qint64 bytes) { m_pieceSize = bytes; }

private:
    // One piece of the oldest pending message; false when none is left.
    bool step();

    HistoryRecorder &m_recorder;
    // Messages recorded but not written yet, oldest first; the first one's
    // large pictures are being written by m_writer, one after another.
    struct Pending
    {
        qint64 conversationId = 0;
        std::shared_ptr<const ChatMessage> message;
        QList<QPair<QByteArray, QString>> largePictures; // bytes and type, in order
        QList<PreparedPicture> prepared;
    };
    QList<Pending> m_pending;
    std::unique_ptr<PictureFileWriter> m_writer;
    QTimer m_ticker;
    qint64 m_pieceSize = kPieceSize;
};
