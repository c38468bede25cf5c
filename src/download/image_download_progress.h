#pragma once

#include "byte_size.h"

#include <QString>
#include <QtGlobal>

#include <optional>

// Where a download stands. There is no failure phase: a failed download
// stops reporting and tells the user in a snack bar.
enum class ImageDownloadPhase {
    Preparing,   // asked for, nothing received yet
    Downloading, // the response has arrived, body bytes are coming in
    Finalizing,  // the whole body is in; the file is being chosen and written
    Completed,   // the file is written
};

// One progress report of an image download: an immutable value, shown by the
// download control and reused by the update download for its label and byte
// texts.
class ImageDownloadProgress
{
public:
    ImageDownloadProgress(ImageDownloadPhase phase, QString message, qint64 receivedBytes,
                          std::optional<qint64> totalBytes = std::nullopt);

    // What the control shows the moment it is pressed.
    static const ImageDownloadProgress &preparingDownload();
    // The first report of the saving routine.
    static const ImageDownloadProgress &connecting();

    ImageDownloadPhase phase() const { return m_phase; }
    const QString &message() const { return m_message; }
    qint64 receivedBytes() const { return m_receivedBytes; }
    std::optional<qint64> totalBytes() const { return m_totalBytes; }

    // received / total clamped to 0..1 when the total is known and positive;
    // absent otherwise (an indeterminate indicator).
    std::optional<double> progress() const { return ByteSize::fraction(m_receivedBytes, m_totalBytes); }
    // "44% · 1.2 MB / 2.7 MB" with a known total, else "已下载 1.5 KB".
    QString progressLabel() const { return ByteSize::progressLabel(m_receivedBytes, m_totalBytes); }

private:
    ImageDownloadPhase m_phase;
    QString m_message;
    qint64 m_receivedBytes;
    std::optional<qint64> m_totalBytes;
};
