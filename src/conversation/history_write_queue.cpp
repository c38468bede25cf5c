/*
 * Takes messages for the history and passes each to the recorder, either within the call or
 * through a queue worked off by a zero-interval timer. Only the front entry is worked on: step()
 * feeds its large pictures one by one through m_writer, collects the results, then records the
 * message with them. The timer and finish() drive the same step(), so both keep the same order.
 */
#include "history_write_queue.h"

#include "history_error.h"
#include "history_recorder.h"

#include <utility>

HistoryWriteQueue::HistoryWriteQueue(HistoryRecorder &recorder, QObject *parent)
    : QObject(parent)
    , m_recorder(recorder)
{
    // One piece of a pending message per turn of the event loop.
    m_ticker.setInterval(0);
    connect(&m_ticker, &QTimer::timeout, this, [this] {
        if (!step())
            m_ticker.stop();
    });
}

HistoryWriteQueue::~HistoryWriteQueue()
{
    // Nothing recorded is lost when the screen goes.
    finish();
}

void HistoryWriteQueue::record(qint64 conversationId, const ChatMessage &message)
{
    Pending pending;
    // Strictly larger: a picture of exactly m_pieceSize bytes does not count as large.
    for (const GeneratedImagePtr &image : message.generatedImages) {
        if (image->data.size() > m_pieceSize)
            pending.largePictures.append({image->data, image->mimeType});
    }
    for (const AttachmentPtr &attachment : message.localImages) {
        if (attachment->bytes.size() > m_pieceSize)
            pending.largePictures.append({attachment->bytes, attachment->mimeType});
    }
    // An empty queue is required too; otherwise a small message would overtake a large one still
    // being written.
    if (pending.largePictures.isEmpty() && m_pending.isEmpty()) {
        m_recorder.record(conversationId, message, {});
        return;
    }
    pending.conversationId = conversationId;
    // The queue keeps its own copy, because the caller's reference need not outlive this call.
    pending.message = std::make_shared<const ChatMessage>(message);
    m_pending.append(std::move(pending));
    m_ticker.start();
}

bool HistoryWriteQueue::step()
{
    if (m_pending.isEmpty())
        return false;
    Pending &pending = m_pending.first();
    try {
        // Checked before store() is dereferenced below; the throw lands in this function's own
        // catch, so a closed history drops the message like any other failure.
        if (!m_recorder.isOpen())
            throw HistoryError(QStringLiteral("The history is not open"));
        // m_writer is tested as well because the last picture has already left largePictures while
        // its file is still being written.
        if (m_writer || !pending.largePictures.isEmpty()) {
            if (!m_writer) {
                const QPair<QByteArray, QString> picture = pending.largePictures.takeFirst();
                m_writer = std::make_unique<PictureFileWriter>(*m_recorder.store(), picture.first, picture.second,
                                                               m_pieceSize);
            }
            if (m_writer->step()) {
                pending.prepared.append(m_writer->prepared());
                m_writer.reset();
            }
            return true;
        }
    } catch (const HistoryError &failure) {
        // The writer belongs to the dropped message and must go with it, or the next message would
        // receive its picture.
        m_writer.reset();
        m_pending.removeFirst();
        m_recorder.reportWriteFailure(failure);
        return !m_pending.isEmpty();
    }
    const Pending done = m_pending.takeFirst();
    m_recorder.record(done.conversationId, *done.message, done.prepared);
    return !m_pending.isEmpty();
}

void HistoryWriteQueue::finish()
{
    // Failures cannot stall this loop, since a failing step() removes its message.
    while (step()) {
    }
    m_ticker.stop();
}
