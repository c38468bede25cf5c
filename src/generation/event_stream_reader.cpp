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

} // namespace

EventStreamReader::EventStreamReader() = default;

void EventStreamReader::feed(QByteArrayView bytes)
{
    const char *p = bytes.data();
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    if (m_afterCr && n > 0) {
        m_afterCr = false;
        if (p[0] == '\n')
            i = 1;
    }
    while (i < n && !m_done) {
        const void *lf = std::memchr(p + i, '\n', size_t(n - i));
        qsizetype end = lf ? static_cast<const char *>(lf) - p : n;
        if (const void *cr = std::memchr(p + i, '\r', size_t(end - i)))
            end = static_cast<const char *>(cr) - p;
        if (end == n) {
            m_line.append(p + i, end - i);
            break;
        }
        if (m_line.isEmpty()) {
            takeLine(QByteArrayView(p + i, end - i));
        } else {
            m_line.append(p + i, end - i);
            const QByteArray line = std::exchange(m_line, QByteArray());
            takeLine(line);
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
}

void EventStreamReader::finish()
{
    if (!m_done) {
        if (!m_line.isEmpty())
            takeLine(std::exchange(m_line, QByteArray()));
        // A JSON object is whole or not; a cut-off one is dropped.
        if (m_hasData) {
            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(m_data, &error);
            if (m_data.trimmed() == "[DONE]" || (error.error == QJsonParseError::NoError && document.isObject()))
                dispatch();
        }
    }
    m_line.clear();
    m_data.clear();
    m_hasData = false;
    if (!m_tail.isEmpty())
        noteLine(m_tail, true);
    m_tail.clear();
}

void EventStreamReader::takeLine(QByteArrayView line)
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
    QByteArrayView value = colon < 0 ? QByteArrayView() : line.sliced(colon + 1);
    if (value.startsWith(' '))
        value = value.sliced(1);
    if (m_hasData)
        m_data += '\n';
    m_data += value;
    m_hasData = true;
}

void EventStreamReader::dispatch()
{
    if (!m_hasData)
        return;
    const QByteArray data = std::exchange(m_data, QByteArray());
    m_hasData = false;
    readEvent(data);
}

void EventStreamReader::readEvent(QByteArrayView data)
{
    if (data.trimmed() == QByteArrayView("[DONE]")) {
        m_done = true;
        m_sawDone = true;
        return;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data.toByteArray(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return;
    const QJsonObject event = document.object();

    const QJsonValue error = event.value(QLatin1StringView("error"));
    if (error.isObject()) {
        // Worded as a refused request's "error" object is.
        const QJsonValue message = error.toObject().value(QLatin1StringView("message"));
        const QJsonObject wrapped{{QStringLiteral("error"),
                                   QJsonObject{{QStringLiteral("message"),
                                                isPresent(message) ? message : QJsonValue(JsonWriter::text(error))}}}};
        m_error = ChatRequest::extractErrorMessage(200, QString(), wrapped);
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
        const QString piece = content.toString();
        if (!m_hasContent) {
            m_content = kBodyHead;
            m_content += "\"content\":\"";
            m_hasContent = true;
        }
        JsonWriter::appendStringContent(m_content, piece);
        noteContent(piece);
    }
    const QJsonArray images = delta.value(QLatin1StringView("images")).toArray();
    for (const QJsonValue &image : images) {
        if (m_imageCount > 0)
            m_images += ',';
        JsonWriter::appendJson(m_images, image);
        ++m_imageCount;
        m_sawPicture = true;
    }
}

void EventStreamReader::noteContent(QStringView piece)
{
    qsizetype start = 0;
    while (true) {
        const qsizetype lf = piece.indexOf(u'\n', start);
        const QStringView segment = piece.sliced(start, (lf < 0 ? piece.size() : lf) - start);
        if (!m_tailTooLong) {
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

void EventStreamReader::noteLine(QStringView line, bool complete)
{
    const QStringView text = trimmedView(line);
    if (text.isEmpty() || isPictureLine(text)) {
        if (!text.isEmpty() && complete)
            m_sawPicture = true;
        m_progress = m_committedProgress;
        return;
    }
    const QString shown = trimmedView(withoutQuoteMarks(text)).toString();
    if (!complete) {
        if (!shown.isEmpty())
            m_progress = shown;
        return;
    }
    if (!isProgressLine(text))
        m_sawOther = true;
    else if (!m_sawPicture)
        ++m_progressBeforePicture;
    if (!shown.isEmpty())
        m_committedProgress = shown;
    m_progress = m_committedProgress;
}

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
