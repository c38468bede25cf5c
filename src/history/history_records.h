#pragma once

#include <QDateTime>
#include <QString>

// The records the history hands out and takes besides the conversation's own.

// One line of the history's table of contents.
struct ConversationSummary
{
    qint64 id = 0;
    QString title;
    QDateTime createdAt;
    QDateTime updatedAt;
    int messageCount = 0;
    int pictureCount = 0;
    // The kept file of the conversation's first picture, if any is kept.
    QString thumbnailPath;
};

// A picture of a conversation whose bytes are kept, in the order of the
// conversation (messages in order; in each, generated images, then
// reference images).
struct KeptPicture
{
    QString filePath;
    // The record's own hints: its address (empty for a reference image),
    // suggested file name and type.
    QString url;
    QString fileName;
    QString mimeType;
};

// A picture file written ahead of the message that shows it (see
// PictureFileWriter): the bytes it holds, by identity, and its name.
struct PreparedPicture
{
    const char *data = nullptr; // QByteArray::constData() of the bytes
    qsizetype size = 0;
    QString digest;
    QString fileName;
};
