#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// A streamed chat-completions reply (server-sent events) read as it
// arrives. Bytes go in as they come off the connection, cut anywhere; what
// comes out is the reply the stream amounts to, as one chat-completions body
// that the ordinary reply reading takes as it is, and meanwhile the relay's
// latest progress line.
//
// Rules it keeps: lines end in CR LF, LF or CR, also when the pair is cut
// between two pieces; the "data:" lines of one event are joined by line
// feeds; comments and every other field are ignored; "[DONE]" ends the
// stream, and so does an event that carries an "error" object; the
// "delta.content" pieces of the first choice are joined in order, its
// "delta.images" collected; data that is not a JSON object is skipped.
class EventStreamReader
{
public:
    EventStreamReader();

    // Reads the next bytes of the stream. Nothing after the end is read.
    void feed(QByteArrayView bytes);
    // The connection closed: an event whose blank line never came still
    // counts when its data is a whole JSON object (or "[DONE]").
    void finish();

    // "[DONE]" or an error event was read: nothing further counts.
    bool isDone() const { return m_done; }
    bool sawDone() const { return m_sawDone; }
    // The message of the error event, in the failure wording of a refused
    // request; empty while there was none.
    const QString &errorMessage() const { return m_error; }

    // The latest progress line: the last line of the content so far that is
    // neither empty nor a picture, without its blockquote marks. Empty
    // before there is one.
    const QString &progressLine() const { return m_progress; }
    // Whether any content or picture came at all.
    bool hasContent() const { return m_hasContent || m_imageCount > 0; }
    // Whether what came is only progress lines (and blank lines).
    bool hasOnlyProgress() const { return !m_sawOther && !m_sawPicture && m_imageCount == 0; }
    // How many progress lines (blockquotes, bare percentages) the relay sent
    // before its first picture.
    int progressLinesBeforePicture() const { return m_progressBeforePicture; }
    // Whether a picture (in the content or in "images") has come.
    bool sawPicture() const { return m_sawPicture; }

    // The reply as one body: {"choices":[{"message":{"content":…,"images":[…]}}]},
    // without "content" when none came and without "images" when none came.
    // Leaves the reader empty.
    QByteArray takeReplyBody();

    // A line as the relay sends progress: a blockquote or a bare percentage.
    static bool isProgressLine(QStringView line);
    // The text without the first count progress lines at its top (blank
    // lines among them go too).
    static QString withoutLeadingProgress(const QString &text, int count);

private:
    // lasting: the line's bytes stay where they are until feed() returns.
    void takeLine(QByteArrayView line, bool lasting);
    // Copies data still read in place into m_data.
    void keepData();
    void dispatch();
    void readEvent(QByteArrayView data);
    // A piece of content as JSON string text (escapes as written).
    void appendContent(QByteArrayView raw);
    void noteContent(QStringView piece);
    // A line of content is complete (or, with complete false, the line
    // still growing at the end).
    void noteLine(QStringView line, bool complete);

    QByteArray m_line;       // the line being read, when a piece ended inside it
    bool m_afterCr = false;  // the last piece ended in CR: an LF next is part of that line end
    QByteArray m_data;       // the data lines of the event being read
    QByteArrayView m_dataView; // ...or its one data line, in the piece being fed
    bool m_dataIsView = false;
    bool m_hasData = false;

    QByteArray m_content;    // the joined content, as JSON string text
    QByteArray m_images;     // the collected images, as JSON values joined by ","
    int m_imageCount = 0;
    bool m_hasContent = false;
    bool m_done = false;
    bool m_sawDone = false;
    QString m_error;

    QString m_tail;          // the content's last line so far, while it is short
    bool m_tailTooLong = false;
    QString m_progress;
    QString m_committedProgress; // the progress of the last complete line
    bool m_sawPicture = false;
    bool m_sawOther = false;
    int m_progressBeforePicture = 0;
};
