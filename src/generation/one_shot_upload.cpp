/*
 * Feeds a RequestBody to its reader strictly forwards, with m_position as the only cursor.
 */
#include "one_shot_upload.h"

#include <utility>

OneShotUpload::OneShotUpload(RequestBody body, QObject *parent)
    : QIODevice(parent)
    , m_body(std::move(body))
    , m_size(m_body.size())
{
    open(QIODevice::ReadOnly);
}

qint64 OneShotUpload::bytesAvailable() const
{
    return (m_size - m_position) + QIODevice::bytesAvailable();
}

qint64 OneShotUpload::readData(char *data, qint64 maxSize)
{
    if (m_position >= m_size)
        return -1;
    const qint64 count = m_body.read(m_position, data, maxSize);
    m_position += count;
    // m_size was taken at construction, so size() still answers after the body is gone.
    if (m_position >= m_size)
        m_body = RequestBody();
    return count;
}
