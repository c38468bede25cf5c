#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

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

// Where a conversation stands in the history's list (newest change first,
// then the higher id): a page of the list reads on from the last one the
// page before it looked at.
struct ConversationKey
{
    qint64 updatedAtMs = 0;
    qint64 id = 0;
};

// One page of the history's list.
struct ConversationPage
{
    QList<ConversationSummary> rows;
    // Where the next page reads on from; none when this page reached the
    // end of the list.
    std::optional<ConversationKey> next;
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
    // What the file must hold: its length and SHA-256 (hex) as kept.
    qint64 byteSize = -1;
    QString digest;
};

// What the gallery shows.
struct GalleryQuery
{
    // Part of the description; empty for every picture.
    QString search;
    bool favouritesOnly = false;
};

// One kept picture as the gallery shows it.
struct GalleryPicture
{
    // The SHA-256 of its bytes, in hexadecimal: its name in the store.
    QString digest;
    QString filePath;
    QString mimeType;
    qint64 byteSize = 0;
    bool favourite = false;
    // When it was first kept (local time), and the same in the messages'
    // clock, which orders the gallery (with the digest after it).
    QDateTime created;
    qint64 keptAt = 0;
    // The conversation that first showed it, and the text of the user's
    // message that asked for it (or carried it as a reference).
    qint64 conversationId = 0;
    QString description;
    // The record's own hints, for naming an export as a download is named.
    QString url;
    QString fileName;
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
