/*
 * Serves a byte array front to back through QIODevice's read path, with m_position as the cursor.
 */
#include "one_shot_upload.h"

#include <algorithm>
#include <cstring>

OneShotUpload::OneShotUpload(QByteArray body, QObject *parent)
    : QIODevice(parent)
    , m_body(std::move(body))
    , m_size(m_body.size())
{
    open(QIODevice::ReadOnly);
}

qint64 OneShotUpload::bytesAvailable() const
{
    // Bytes QIODevice holds in its own buffer are already behind m_position, so they are added
    // back.
    return (m_size - m_position) + QIODevice::bytesAvailable();
}

qint64 OneShotUpload::readData(char *data, qint64 maxSize)
{
    const qint64 count = std::min(maxSize, m_size - m_position);
    // -1 reports the end; 0 answers an empty request while bytes remain.
    if (count <= 0)
        return m_position >= m_size ? -1 : 0;
    std::memcpy(data, m_body.constData() + m_position, size_t(count));
    m_position += count;
    if (m_position >= m_size)
        m_body = QByteArray();
    return count;
}
