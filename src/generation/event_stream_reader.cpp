/*
 * Turns a server-sent event stream of chat chunks into one whole reply body and follows its text
 * for progress lines on the way. feed() cuts the bytes into lines, takeLine() gathers the data of
 * an event, and a blank line sends it through dispatch() to readEvent(), which tries the quick
 * ChunkScan before a full JSON parse. Content is stored as JSON string text with its escapes,
 * while a decoded copy goes line by line through noteContent(). finish() belongs after the last
 * feed(), to settle what is still open, and takeReplyBody() then closes the JSON.
 */
#include "event_stream_reader.h"
#include "text_trim.h"

#include "chat_request.h"
#include "env_config.h"
#include "image_link_patterns.h"
#include "json_writer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QStringList>

#include <cstring>

namespace {

// Longer content lines are not looked at as progress: they are the Base64
// of a picture, or prose.
constexpr qsizetype kMaxProgressLine = 4096;

// Left open on purpose: appendContent() or takeReplyBody() adds the members, and takeReplyBody()
// closes the brackets with "}}]}".
const char kBodyHead[] = "{\"choices\":[{\"message\":{";

bool isPresent(const QJsonValue &value)
{
    return !value.isUndefined() && !value.isNull();
}

bool isPictureLine(QStringView line)
{
    if (line.contains(QLatin1StringView("![")) || line.contains(QLatin1StringView("data:image/"), Qt::CaseInsensitive))
        return true;
    return !ImageLinkPatterns::directImageUrls(line.toString()).isEmpty();
}

// The line without the blockquote marks in front of it.
QStringView withoutQuoteMarks(QStringView line)
{
    qsizetype at = 0;
    while (at < line.size() && (line.at(at) == u'>' || Text::isWhiteSpace(line.at(at))))
        ++at;
    return line.sliced(at);
}

QStringView trimmedView(QStringView text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && Text::isWhiteSpace(text.at(start)))
        ++start;
    while (end > start && Text::isWhiteSpace(text.at(end - 1)))
        --end;
    return text.sliced(start, end - start);
}

// Reads the common chunk, {"choices":[{"delta":{"content":"…"}}],…}, without
// building a document: the whole text is checked as JSON, and where the
// first choice's content string lies is noted. Events this cannot answer
// for alone (an "error", "images", keys written with escapes, deep nesting)
// are left to the JSON reader.
class ChunkScan
{
public:
    // Only pointers into text are kept, and content() returns a view into it, so the bytes must
    // outlive the scan and its result.
    explicit ChunkScan(QByteArrayView text)
        : m_p(text.data())
        , m_end(text.data() + text.size())
    {
    }

    // True when the text is one JSON object and nothing in it needs the
    // JSON reader.
    bool run()
    {
        skipSpace();
        // value() leaves m_p just behind what it read, so anything but white space after the
        // object makes the scan fail.
        if (m_p == m_end || *m_p != '{' || !value(Place::Top, 0))
            return false;
        skipSpace();
        return m_p == m_end && !m_needsReader;
    }

    // An empty content string counts as content too: its start then points at the closing quote
    // and is not null.
    bool hasContent() const { return m_contentStart != nullptr; }
    // The content string's text between its quotes, escapes as written.
    QByteArrayView content() const { return QByteArrayView(m_contentStart, m_contentEnd); }

private:
    // Where in the chunk a value lies, which decides what its keys mean. The numeric values index
    // m_seen, so a new place needs a larger array.
    enum class Place { Top, Choices, FirstChoice, Delta, Content, Other };

    // Limits the recursion of value(). Deeper text makes the scan fail and so goes to the JSON
    // reader.
    static constexpr int kMaxDepth = 32;

    void skipSpace()
    {
        while (m_p != m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r'))
            ++m_p;
    }

    bool literal(const char *word)
    {
        const size_t n = std::strlen(word);
        if (size_t(m_end - m_p) < n || std::memcmp(m_p, word, n) != 0)
            return false;
        m_p += n;
        return true;
    }

    // Whether one of the eight bytes is '"', '\\' or below 0x20 (the ways
    // of "has a byte less than n" and "has a byte equal to n" on words).
    static bool hasSpecialByte(quint64 word)
    {
        // All eight bytes are tested at once, each answering in its high bit. A line feed gives
        // 0x0A - 0x20 = 0xEA, high bit set, and is a hit; "~word" drops bytes from 0x80 up, so
        // UTF-8 text passes as plain. The XOR turns a wanted character into 0, which the "- 1"
        // then borrows from. A borrow may also mark the byte above a real hit, but cannot start
        // without one, so the yes or no is exact.
        constexpr quint64 ones = 0x0101010101010101ULL;
        constexpr quint64 highs = 0x8080808080808080ULL;
        const auto hasZero = [](quint64 v) { return (v - ones) & ~v & highs; };
        const quint64 below = (word - ones * 0x20) & ~word & highs;
        return below || hasZero(word ^ (ones * '"')) || hasZero(word ^ (ones * '\\'));
    }

    static bool isHex(char c)
    {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }

    // A string at m_p (its opening quote); start and end take its text.
    bool string(const char **start, const char **end, bool *escaped)
    {
        // The caller has checked that m_p is at the quote; it is stepped over unread.
        ++m_p;
        *start = m_p;
        *escaped = false;
        while (m_p != m_end) {
            // Eight plain characters at a time: most of a piece is Base64.
            while (m_end - m_p >= 8) {
                quint64 word;
                // Copied because m_p may have any alignment. A word with a special byte is left to
                // the single-byte code below, which takes one character and then comes back to try
                // whole words again.
                std::memcpy(&word, m_p, 8);
                if (hasSpecialByte(word))
                    break;
                m_p += 8;
            }
            if (m_p == m_end)
                break;
            const unsigned char c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                *end = m_p++;
                return true;
            }
            if (c < 0x20)
                return false;
            if (c == '\\') {
                *escaped = true;
                if (++m_p == m_end)
                    return false;
                switch (*m_p) {
                case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
                    ++m_p;
                    break;
                case 'u':
                    // m_p is at the "u", so 5 bytes are needed: the "u" itself and four hex
                    // digits.
                    if (m_end - m_p < 5 || !isHex(m_p[1]) || !isHex(m_p[2]) || !isHex(m_p[3]) || !isHex(m_p[4]))
                        return false;
                    m_p += 5;
                    break;
                default:
                    return false;
                }
                continue;
            }
            ++m_p;
        }
        return false;
    }

    bool number()
    {
        const auto digits = [this] {
            const char *from = m_p;
            while (m_p != m_end && *m_p >= '0' && *m_p <= '9')
                ++m_p;
            return m_p != from;
        };
        if (m_p != m_end && *m_p == '-')
            ++m_p;
        // A leading zero stands alone, as JSON demands. For "01" this stops behind the 0 and
        // returns true, and the caller then fails on the 1, which is neither a comma nor a closing
        // bracket.
        if (m_p != m_end && *m_p == '0')
            ++m_p;
        else if (!digits())
            return false;
        if (m_p != m_end && *m_p == '.') {
            ++m_p;
            if (!digits())
                return false;
        }
        if (m_p != m_end && (*m_p == 'e' || *m_p == 'E')) {
            ++m_p;
            if (m_p != m_end && (*m_p == '+' || *m_p == '-'))
                ++m_p;
            if (!digits())
                return false;
        }
        return true;
    }

    // Compares keys as they are written. One with an escape could spell "content" without matching
    // here, which is why value() hands such events to the reader. "message" leads to the same
    // place as "delta", so a whole message is read like a piece.
    static Place childOf(Place place, QByteArrayView key, bool *needsReader)
    {
        switch (place) {
        case Place::Top:
            if (key == QByteArrayView("error"))
                *needsReader = true;
            return key == QByteArrayView("choices") ? Place::Choices : Place::Other;
        case Place::FirstChoice:
            return key == QByteArrayView("delta") || key == QByteArrayView("message") ? Place::Delta : Place::Other;
        case Place::Delta:
            if (key == QByteArrayView("images"))
                *needsReader = true;
            return key == QByteArrayView("content") ? Place::Content : Place::Other;
        default:
            return Place::Other;
        }
    }

    // Reads one value of any kind and leaves m_p behind it. False means broken JSON or too deep
    // nesting; an event that is valid but not for this scan returns true and sets m_needsReader
    // instead.
    bool value(Place place, int depth)
    {
        skipSpace();
        if (m_p == m_end || depth > kMaxDepth)
            return false;
        switch (*m_p) {
        case '{': {
            ++m_p;
            skipSpace();
            if (m_p != m_end && *m_p == '}') {
                ++m_p;
                return true;
            }
            // A choice or a delta given twice is the reader's to settle.
            if (place == Place::Delta || place == Place::FirstChoice) {
                // "delta" and "message" share one flag, so a choice that fills both goes to the
                // reader. An empty object has returned above and is not counted: "delta":{} beside
                // a full "message" is still read here, with the same outcome as in readEvent().
                if (m_seen[int(place)])
                    m_needsReader = true;
                m_seen[int(place)] = true;
            }
            for (;;) {
                skipSpace();
                const char *keyStart = nullptr;
                const char *keyEnd = nullptr;
                bool escaped = false;
                if (m_p == m_end || *m_p != '"' || !string(&keyStart, &keyEnd, &escaped))
                    return false;
                if (escaped)
                    m_needsReader = true;
                skipSpace();
                if (m_p == m_end || *m_p != ':')
                    return false;
                ++m_p;
                if (!value(childOf(place, QByteArrayView(keyStart, keyEnd), &m_needsReader), depth + 1))
                    return false;
                skipSpace();
                if (m_p == m_end)
                    return false;
                if (*m_p == '}') {
                    ++m_p;
                    return true;
                }
                // After a comma the loop insists on another key, so {"a":1,} fails. In an array
                // the value() call after the comma does the same.
                if (*m_p++ != ',')
                    return false;
            }
        }
        case '[': {
            ++m_p;
            skipSpace();
            if (m_p != m_end && *m_p == ']') {
                ++m_p;
                return true;
            }
            for (int index = 0;; ++index) {
                // Only the first choice is followed, as in readEvent(); the others are just
                // checked as JSON.
                const Place child = place == Place::Choices && index == 0 ? Place::FirstChoice : Place::Other;
                if (!value(child, depth + 1))
                    return false;
                skipSpace();
                if (m_p == m_end)
                    return false;
                if (*m_p == ']') {
                    ++m_p;
                    return true;
                }
                if (*m_p++ != ',')
                    return false;
            }
        }
        case '"': {
            const char *start = nullptr;
            const char *end = nullptr;
            bool escaped = false;
            if (!string(&start, &end, &escaped))
                return false;
            if (place == Place::Content) {
                // With content given twice, which one counts is left to the reader.
                if (m_contentStart)
                    m_needsReader = true;
                m_contentStart = start;
                m_contentEnd = end;
            }
            return true;
        }
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default:
            return number();
        }
    }

    const char *m_p;
    const char *const m_end;
    const char *m_contentStart = nullptr;
    const char *m_contentEnd = nullptr;
    bool m_seen[6] = {};
    bool m_needsReader = false;
};

// The text of a JSON string's content (escapes as written, no quotes).
QString decodedString(QByteArrayView raw)
{
    if (!raw.contains('\\'))
        return QString::fromUtf8(raw);
    // The raw text is put back between quotes and parsed as the only element of an array, so that
    // the JSON parser resolves the escapes.
    const QJsonDocument document = QJsonDocument::fromJson("[\"" + raw.toByteArray() + "\"]");
    return document.array().first().toString();
}

} // namespace

EventStreamReader::EventStreamReader() = default;

// Lines may end in LF, CR or CRLF, and a call may end anywhere, even between the CR and LF of one
// break. An unfinished line waits in m_line for the next call. Once m_done is set, further bytes
// are ignored.
void EventStreamReader::feed(QByteArrayView bytes)
{
    const char *p = bytes.data();
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    // The last call ended on a CR, so an LF at the front belongs to that break. Taken as a line of
    // its own it would be blank and end the event too early. An empty call leaves the flag for the
    // next one.
    if (m_afterCr && n > 0) {
        m_afterCr = false;
        if (p[0] == '\n')
            i = 1;
    }
    while (i < n && !m_done) {
        const void *lf = std::memchr(p + i, '\n', size_t(n - i));
        qsizetype end = lf ? static_cast<const char *>(lf) - p : n;
        // Searched only up to the LF, so end becomes the earlier of the two breaks.
        if (const void *cr = std::memchr(p + i, '\r', size_t(end - i)))
            end = static_cast<const char *>(cr) - p;
        if (end == n) {
            m_line.append(p + i, end - i);
            break;
        }
        // A line that lies whole in the caller's bytes is passed on without a copy. One joined
        // from several calls lives in a local that is gone after takeLine(), hence false.
        if (m_line.isEmpty()) {
            takeLine(QByteArrayView(p + i, end - i), true);
        } else {
            m_line.append(p + i, end - i);
            const QByteArray line = std::exchange(m_line, QByteArray());
            takeLine(line, false);
        }
        if (p[end] == '\r') {
            if (end + 1 < n) {
                if (p[end + 1] == '\n')
                    ++end;
            } else {
                m_afterCr = true;
            }
        }
        i = end + 1;
    }
    // m_dataView may point into the caller's bytes, which need not outlive this call, so an event
    // still open is copied now.
    keepData();
}

void EventStreamReader::keepData()
{
    if (m_dataIsView) {
        m_data = m_dataView.toByteArray();
        m_dataView = {};
        m_dataIsView = false;
    }
}

void EventStreamReader::finish()
{
    if (!m_done) {
        // The last line may have come without a break; it is taken as if one had followed.
        if (!m_line.isEmpty())
            takeLine(std::exchange(m_line, QByteArray()), false);
        keepData();
        // A JSON object is whole or not; a cut-off one is dropped.
        if (m_hasData) {
            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(m_data, &error);
            // No blank line closed this event, so it counts only when it is visibly complete: the
            // end mark or a whole JSON object.
            if (m_data.trimmed() == "[DONE]" || (error.error == QJsonParseError::NoError && document.isObject()))
                dispatch();
        }
    }
    // Emptied so that a second call finds nothing left to count.
    m_line.clear();
    m_data.clear();
    m_hasData = false;
    // The end of the stream also ends the last line of content, which until now was noted only as
    // incomplete.
    if (!m_tail.isEmpty())
        noteLine(m_tail, true);
    m_tail.clear();
}

// lasting tells whether the bytes of line stay in place until keepData() runs; only then may a
// view of them be kept.
void EventStreamReader::takeLine(QByteArrayView line, bool lasting)
{
    if (line.isEmpty()) {
        dispatch();
        return;
    }
    if (line.front() == ':')
        return; // a comment, as relays send to keep the connection alive
    const qsizetype colon = line.indexOf(':');
    const QByteArrayView field = colon < 0 ? line : line.first(colon);
    if (field != QByteArrayView("data"))
        return; // event, id, retry: nothing here depends on them
    // One space after the colon belongs to the format and is dropped; further ones are part of the
    // value. A line without a colon is a field name with an empty value.
    QByteArrayView value = colon < 0 ? QByteArrayView() : line.sliced(colon + 1);
    if (value.startsWith(' '))
        value = value.sliced(1);
    // The first data line of an event is read where it lies, while that
    // stays put: most events have one.
    if (!m_hasData && lasting) {
        m_dataView = value;
        m_dataIsView = true;
        m_hasData = true;
        return;
    }
    // A further data line joins the earlier ones with a newline, so a view of the first must
    // become a copy before anything is added to it.
    keepData();
    if (m_hasData)
        m_data += '\n';
    m_data += value;
    m_hasData = true;
}

void EventStreamReader::dispatch()
{
    if (!m_hasData)
        return;
    // The event's state is reset before it is read, and a blank line with no data before it, such
    // as one after a comment, does nothing.
    m_hasData = false;
    if (m_dataIsView) {
        const QByteArrayView data = std::exchange(m_dataView, {});
        m_dataIsView = false;
        readEvent(data);
        return;
    }
    const QByteArray data = std::exchange(m_data, QByteArray());
    readEvent(data);
}

void EventStreamReader::readEvent(QByteArrayView data)
{
    if (data.trimmed() == QByteArrayView("[DONE]")) {
        m_done = true;
        m_sawDone = true;
        return;
    }
    // Nearly every event is a plain piece of content: read without a document.
    ChunkScan scan(data);
    // False covers both broken JSON and events that need the reader; the parse below tells them
    // apart and drops the broken ones without ending the stream. A valid event without content,
    // say one with only a role, ends here.
    if (scan.run()) {
        if (scan.hasContent())
            appendContent(scan.content());
        return;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data.toByteArray(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return;
    const QJsonObject event = document.object();

    // Only an error that is an object ends the stream; with "error":null the event is read on as
    // usual. When the object has no message, its whole JSON text serves as one.
    const QJsonValue error = event.value(QLatin1StringView("error"));
    if (error.isObject()) {
        // Worded as a refused request's "error" object is.
        const QJsonValue message = error.toObject().value(QLatin1StringView("message"));
        const QJsonObject wrapped{{QStringLiteral("error"),
                                   QJsonObject{{QStringLiteral("message"),
                                                isPresent(message) ? message : QJsonValue(JsonWriter::text(error))}}}};
        m_error = ChatRequest::extractErrorMessage(200, QString(), wrapped);
        // m_sawDone stays as it was, which keeps an end by error distinct from the "[DONE]" mark.
        m_done = true;
        return;
    }

    const QJsonArray choices = event.value(QLatin1StringView("choices")).toArray();
    if (choices.isEmpty())
        return;
    const QJsonObject choice = choices.first().toObject();
    QJsonObject delta = choice.value(QLatin1StringView("delta")).toObject();
    // Some relays end a stream with one whole message instead of a delta.
    if (delta.isEmpty())
        delta = choice.value(QLatin1StringView("message")).toObject();

    const QJsonValue content = delta.value(QLatin1StringView("content"));
    if (content.isString()) {
        // m_content holds JSON string text, so the decoded string is escaped again before it joins
        // the pieces taken over raw by the scan.
        QByteArray raw;
        JsonWriter::appendStringContent(raw, content.toString());
        appendContent(raw);
    }
    const QJsonArray images = delta.value(QLatin1StringView("images")).toArray();
    for (const QJsonValue &image : images) {
        // Kept as a comma-separated list without brackets, which takeReplyBody() adds.
        if (m_imageCount > 0)
            m_images += ',';
        JsonWriter::appendJson(m_images, image);
        ++m_imageCount;
        m_sawPicture = true;
    }
}

// raw must be valid JSON string text without its quotes, since it goes into the body unchanged.
// The first piece, even an empty one, opens the string; its closing quote comes only in
// takeReplyBody().
void EventStreamReader::appendContent(QByteArrayView raw)
{
    if (!m_hasContent) {
        m_content = kBodyHead;
        m_content += "\"content\":\"";
        m_hasContent = true;
    }
    m_content += raw;
    // Within a long line (a picture's Base64) only a line break matters,
    // and it is written as an escape ("\n", "\r" or "\u000a"); a
    // writer's "\/" for each "/" is not one.
    if (m_tailTooLong && !raw.contains("\\n") && !raw.contains("\\r") && !raw.contains("\\u"))
        return;
    noteContent(decodedString(raw));
}

// Pieces cut the text anywhere, so m_tail carries the unfinished line from one to the next. Each
// line is noted as complete at its break, and what is left over is noted as incomplete, so that
// progress shows before its line ends.
void EventStreamReader::noteContent(QStringView piece)
{
    qsizetype start = 0;
    while (true) {
        const qsizetype lf = piece.indexOf(u'\n', start);
        const QStringView segment = piece.sliced(start, (lf < 0 ? piece.size() : lf) - start);
        if (!m_tailTooLong) {
            // With 4000 characters in m_tail and a segment of 200, the 4200 exceed 4096 and the
            // line is judged now, once. After that m_tailTooLong skips the rest up to the next
            // break, and m_tail stays empty, so a picture's Base64 is not gathered a second time.
            if (m_tail.size() + segment.size() > kMaxProgressLine) {
                // What the line is, is told by its beginning.
                const QString head = m_tail + segment.left(kMaxProgressLine).toString();
                if (isPictureLine(head))
                    m_sawPicture = true;
                else
                    m_sawOther = true;
                m_tailTooLong = true;
                m_tail.clear();
            } else {
                m_tail += segment;
            }
        }
        if (lf < 0)
            break;
        if (!m_tailTooLong)
            noteLine(m_tail, true);
        m_tail.clear();
        m_tailTooLong = false;
        start = lf + 1;
    }
    if (!m_tailTooLong)
        noteLine(m_tail, false);
}

// m_committedProgress is the text of the last complete line, m_progress what holds at the moment.
// An incomplete line changes only m_progress, so a line that begins as text and turns out to be a
// picture falls back to the committed one.
void EventStreamReader::noteLine(QStringView line, bool complete)
{
    const QStringView text = trimmedView(line);
    if (text.isEmpty() || isPictureLine(text)) {
        if (!text.isEmpty() && complete)
            m_sawPicture = true;
        m_progress = m_committedProgress;
        return;
    }
    // "> 35%" is shown as "35%". A bare ">" leaves nothing to show, so the earlier text stays.
    const QString shown = trimmedView(withoutQuoteMarks(text)).toString();
    if (!complete) {
        if (!shown.isEmpty())
            m_progress = shown;
        return;
    }
    // Tested with the quote marks still on, since they alone make a line progress. Other text sets
    // m_sawOther but is still shown as progress below.
    if (!isProgressLine(text))
        m_sawOther = true;
    else if (!m_sawPicture)
        ++m_progressBeforePicture;
    if (!shown.isEmpty())
        m_committedProgress = shown;
    m_progress = m_committedProgress;
}

// With the content "a" and no pictures this gives {"choices":[{"message":{"content":"a"}}]}; with
// neither, the message is an empty object. The content is moved out and the pictures are cleared,
// so it is meant for one call, at the end.
QByteArray EventStreamReader::takeReplyBody()
{
    QByteArray body = m_hasContent ? std::exchange(m_content, QByteArray()) : QByteArray(kBodyHead);
    if (m_hasContent)
        body += '"';
    if (m_imageCount > 0) {
        if (m_hasContent)
            body += ',';
        body += "\"images\":[";
        body += m_images;
        body += ']';
    }
    body += "}}]}";
    m_images.clear();
    return body;
}

bool EventStreamReader::isProgressLine(QStringView line)
{
    const QStringView text = trimmedView(line);
    if (text.startsWith(u'>'))
        return true;
    // "35%", "35.5 %"
    if (!text.endsWith(u'%'))
        return false;
    const QStringView number = trimmedView(text.chopped(1));
    bool ok = false;
    const double value = number.toDouble(&ok);
    return ok && value >= 0 && !number.isEmpty() && number.front().isDigit();
}

// Drops up to count progress lines from the front. Blank lines are passed over without being
// counted, and the first other line stops the loop even if count is not used up. For "> a", a
// blank line, "35%" and "Hi" with a count of 2, "Hi" remains.
QString EventStreamReader::withoutLeadingProgress(const QString &text, int count)
{
    qsizetype at = 0;
    while (count > 0 && at < text.size()) {
        const qsizetype lf = text.indexOf(u'\n', at);
        const qsizetype end = lf < 0 ? text.size() : lf;
        const QStringView line = QStringView(text).sliced(at, end - at);
        if (!trimmedView(line).isEmpty()) {
            if (!isProgressLine(line))
                break;
            --count;
        }
        at = lf < 0 ? text.size() : lf + 1;
    }
    return Text::trimmed(text.mid(at));
}
