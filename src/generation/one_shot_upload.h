#pragma once

#include "request_body.h"

#include <QIODevice>

// A request body that can be read once only. Qt's HTTP/1.1 channel sends a
// request again by itself when the connection closes after the request went
// out and before any reply byte; it rewinds the body to do so. This body
// refuses to rewind, so the second sending fails (as ContentReSendError)
// instead of reaching the service again. Each piece is written as it is
// read (the images' Base64 encoded straight into the reader's buffer), and
// the body's pieces are released once the last byte has been read.
class OneShotUpload final : public QIODevice
{
public:
    explicit OneShotUpload(RequestBody body, QObject *parent = nullptr);

    bool isSequential() const override { return true; }
    bool reset() override { return false; }
    bool seek(qint64) override { return false; }
    qint64 size() const override { return m_size; }
    qint64 bytesAvailable() const override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    RequestBody m_body;
    qint64 m_size;
    qint64 m_position = 0;
};
