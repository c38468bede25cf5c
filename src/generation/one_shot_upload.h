#pragma once

#include <QByteArray>
#include <QIODevice>

// A request body that can be read once only. Qt's HTTP/1.1 channel sends a
// request again by itself when the connection closes after the request went
// out and before any reply byte; it rewinds the body to do so. This body
// refuses to rewind, so the second sending fails (as ContentReSendError)
// instead of reaching the service again. The bytes are released as soon as
// they have been read.
class OneShotUpload final : public QIODevice
{
public:
    explicit OneShotUpload(QByteArray body, QObject *parent = nullptr);

    bool isSequential() const override { return true; }
    bool reset() override { return false; }
    bool seek(qint64) override { return false; }
    qint64 size() const override { return m_size; }
    qint64 bytesAvailable() const override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_body;
    qint64 m_size;
    qint64 m_position = 0;
};
