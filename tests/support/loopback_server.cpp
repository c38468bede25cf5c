/*
 * Runs a scripted HTTP/1.1 server on the loopback interface, whose replies can be delayed, held,
 * cut short, stalled or reset on purpose. The server accepts sockets and wraps each in a
 * connection object, which buffers input, parses one request at a time and passes it to
 * dispatch(); that records it and picks the handler whose Reply the connection then writes.
 * Everything moves on by socket signals and timers, so an event loop must run. A connection's
 * state decides which callbacks may act: further input is only parsed once the current reply has
 * ended. Connections are children of the server and take themselves off its list when destroyed.
 */
#include "loopback_server.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace TestSupport {

namespace {

// Generated bodies go out in pieces of this size, and no more is queued while
// the socket still holds this much unsent: a huge body never sits in memory.
constexpr qint64 kGeneratedPieceSize = 64 * 1024;
// Above this many unsent bytes writeBody() stops and leaves it to bytesWritten to call it again.
// One piece may still overshoot the mark, since the check comes before the write.
constexpr qint64 kWriteHighWater = 256 * 1024;
// Checked only while the empty line that ends the head has not arrived; a longer buffer is then
// answered with 400.
constexpr qsizetype kMaxHeadSize = 1024 * 1024;

bool equalsIgnoreCase(const QByteArray &a, const QByteArray &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool hasHeader(const QList<QPair<QByteArray, QByteArray>> &headers, const QByteArray &name)
{
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto &h) { return equalsIgnoreCase(h.first, name); });
}

// Matches whole comma-separated entries, ignoring case and surrounding spaces: "keep-alive, Close"
// has the token "close", while "closed" does not.
bool headerHasToken(const QByteArray &value, const QByteArray &token)
{
    const QList<QByteArray> parts = value.split(',');
    return std::any_of(parts.begin(), parts.end(),
                       [&](const QByteArray &p) { return equalsIgnoreCase(p.trimmed(), token); });
}

// Incomplete means that the bytes so far are acceptable and more are needed; Malformed means that
// no further input can mend them.
enum class ParseResult { Incomplete, Complete, Malformed };

// Decodes a chunked body that starts at `from`. On Complete, `end` is the index
// just past the final CRLF of the trailer section.
ParseResult parseChunked(const QByteArray &data, qsizetype from, QByteArray *body, qsizetype *end)
{
    // Decoding starts over from the first chunk each time more input arrives, so nothing of an
    // earlier attempt may stay in the output. With from = 0, "5;x=1\r\nhello\r\n0\r\n\r\n" gives
    // the body "hello" and end = 19.
    body->clear();
    qsizetype pos = from;
    for (;;) {
        const qsizetype lineEnd = data.indexOf("\r\n", pos);
        // A size line is short, so over 1024 bytes without a line end are refused instead of being
        // buffered on and on.
        if (lineEnd < 0)
            return data.size() - pos > 1024 ? ParseResult::Malformed : ParseResult::Incomplete;
        QByteArray sizeField = data.mid(pos, lineEnd - pos);
        // Chunk extensions after a semicolon are dropped: "5;x=1" is read as 5.
        if (const qsizetype semicolon = sizeField.indexOf(';'); semicolon >= 0)
            sizeField.truncate(semicolon);
        bool ok = false;
        const qint64 size = sizeField.trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0)
            return ParseResult::Malformed;
        pos = lineEnd + 2;
        if (size == 0) {
            // Trailer fields, then an empty line.
            for (;;) {
                const qsizetype trailerEnd = data.indexOf("\r\n", pos);
                if (trailerEnd < 0)
                    return ParseResult::Incomplete;
                const bool empty = trailerEnd == pos;
                pos = trailerEnd + 2;
                if (empty) {
                    *end = pos;
                    return ParseResult::Complete;
                }
            }
        }
        // The two extra bytes are the CRLF that closes the chunk's data; waiting for them too lets
        // the check below look at both.
        if (data.size() - pos < size + 2)
            return ParseResult::Incomplete;
        body->append(data.constData() + pos, size);
        if (data.mid(pos + size, 2) != "\r\n")
            return ParseResult::Malformed;
        pos += size + 2;
    }
}

// With lingering on and a timeout of zero, closing the socket sends a reset instead of the normal
// end of the connection, and drops data still unsent. It must be called while the descriptor is
// open; without one it does nothing.
void setLingerZero(QTcpSocket *socket)
{
    const qintptr fd = socket->socketDescriptor();
    if (fd == -1)
        return;
    struct linger option;
    option.l_onoff = 1;
    option.l_linger = 0;
#ifdef Q_OS_WIN
    ::setsockopt(SOCKET(fd), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&option), sizeof option);
#else
    ::setsockopt(int(fd), SOL_SOCKET, SO_LINGER, &option, sizeof option);
#endif
}

} // namespace

// A status not listed gives an empty phrase; the status line is still written, with nothing after
// the space.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Content";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return {};
    }
}

// Byte n of the endless pattern is n % 251, so a slice depends on its offset alone and not on how
// the body was cut up. Offset 500 with length 4 gives 249, 250, 0, 1. A negative length gives an
// empty array; the offset must not be negative.
QByteArray generatedBodyBytes(qint64 offset, qint64 length)
{
    QByteArray bytes(qsizetype(std::max<qint64>(length, 0)), Qt::Uninitialized);
    char *out = bytes.data();
    int value = int(offset % 251);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        out[i] = char(value);
        if (++value == 251)
            value = 0;
    }
    return bytes;
}

// The first header of that name wins when there are several. A header that is absent and one with
// an empty value both give an empty array.
QByteArray RecordedRequest::header(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (equalsIgnoreCase(h.first, name))
            return h.second;
    }
    return {};
}

// The target up to the question mark: "/a?x=1" gives "/a". Routes are looked up by this.
QByteArray RecordedRequest::path() const
{
    const qsizetype question = target.indexOf('?');
    return question < 0 ? target : target.left(question);
}

Reply Reply::text(int status, const QByteArray &body, const QByteArray &contentType)
{
    Reply reply;
    reply.status = status;
    reply.reason = reasonPhrase(status);
    reply.headers = {{"Content-Type", contentType}};
    reply.body = body;
    return reply;
}

Reply Reply::json(int status, const QByteArray &body)
{
    return text(status, body, "application/json");
}

// Each event becomes a piece of its own, and so a chunk of its own, with delayMs between one and
// the next. The events are sent as given, so they must bring their own line ends.
Reply Reply::eventStream(QList<QByteArray> events, int delayMs)
{
    Reply reply;
    reply.headers = {{"Content-Type", "text/event-stream; charset=utf-8"}, {"Cache-Control", "no-cache"}};
    reply.chunked = true;
    reply.pieces = std::move(events);
    reply.chunkDelayMs = delayMs;
    return reply;
}

Reply Reply::redirect(int status, const QByteArray &location)
{
    Reply reply;
    reply.status = status;
    reply.reason = reasonPhrase(status);
    // Qt 6.4's client, following a redirect it got on a kept-alive connection,
    // sometimes sends the original request a second time on that connection.
    // Closing after the redirect keeps request counts exact.
    reply.headers = {{"Location", location}, {"Connection", "close"}};
    return reply;
}

namespace detail {

// One accepted TCP connection: reads requests one after another, hands each to
// the server, and writes the reply the handler chose. It owns its socket; the
// server owns it and deletes it when the peer goes away or the server does.
class LoopbackConnection : public QObject {
public:
    LoopbackConnection(QTcpSocket *socket, LoopbackServer *server)
        : QObject(server), m_socket(socket), m_server(server)
    {
        // Takes the socket over from the QTcpServer, its parent until now, so that it lives
        // exactly as long as this connection.
        m_socket->setParent(this);
        connect(m_socket, &QTcpSocket::readyRead, this, [this] { processInput(); });
        connect(m_socket, &QTcpSocket::bytesWritten, this, [this] { onBytesWritten(); });
        connect(m_socket, &QTcpSocket::disconnected, this, [this] { close(); });
        // Bytes may have come in before readyRead was connected, and no signal would announce
        // those again.
        processInput();
    }

    ~LoopbackConnection() override
    {
        // The server's list holds plain pointers, so this one must be gone from it before the
        // object is.
        m_server->m_connections.removeOne(this);
        // abort() can emit disconnected, which would call close() on an object already being
        // destroyed.
        QObject::disconnect(m_socket, nullptr, this, nullptr);
        m_socket->abort();
    }

private:
    // The usual round is Reading, Waiting (head delayed or held), Writing, then Reading again.
    // Stalled keeps the socket open and sends nothing more, apart from a reset that may be
    // pending. Closing flushes what is queued, and Closed only awaits deletion.
    enum class State { Reading, Waiting, Writing, Stalled, Closing, Closed };

    void close()
    {
        if (m_state == State::Closed)
            return;
        m_state = State::Closed;
        m_input.clear();
        // This runs inside a signal of the socket, which this object owns, so deleting at once
        // would destroy the socket in the middle of its own call.
        deleteLater();
    }

    void processInput()
    {
        // Input that comes after the decision to close is read and thrown away, so that it is
        // neither buffered nor answered.
        if (m_state == State::Closed || m_state == State::Closing) {
            m_socket->readAll();
            return;
        }
        m_input.append(m_socket->readAll());
        // Requests that arrive while a reply is on its way wait in m_input.
        while (m_state == State::Reading && parseRequest()) {
        }
    }

    // Takes one complete request off the front of m_input and starts its reply.
    bool parseRequest()
    {
        // Nothing is taken from m_input until the whole request is there. An incomplete one is
        // parsed again from its first byte when more arrives.
        const qsizetype headEnd = m_input.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            if (m_input.size() > kMaxHeadSize)
                rejectMalformed();
            return false;
        }
        RecordedRequest request;
        request.head = m_input.left(headEnd + 4);
        const QList<QByteArray> lines = m_input.left(headEnd).split('\n');
        const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
        if (requestLine.size() != 3) {
            rejectMalformed();
            return false;
        }
        request.method = requestLine.at(0);
        request.target = requestLine.at(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).endsWith('\r') ? lines.at(i).chopped(1) : lines.at(i);
            const qsizetype colon = line.indexOf(':');
            // Refuses a line without a colon as well as one with nothing before it, such as ": x".
            if (colon <= 0) {
                rejectMalformed();
                return false;
            }
            request.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
        }

        const qsizetype bodyStart = headEnd + 4;
        qsizetype requestEnd = bodyStart;
        // Chunked coding is looked at first, so a Content-Length sent along with it is ignored.
        if (headerHasToken(request.header("Transfer-Encoding"), "chunked")) {
            switch (parseChunked(m_input, bodyStart, &request.body, &requestEnd)) {
            case ParseResult::Incomplete:
                sendContinueIfExpected(request);
                return false;
            case ParseResult::Malformed:
                rejectMalformed();
                return false;
            case ParseResult::Complete:
                break;
            }
        } else if (const QByteArray lengthField = request.header("Content-Length"); !lengthField.isEmpty()) {
            bool ok = false;
            const qint64 length = lengthField.toLongLong(&ok);
            if (!ok || length < 0) {
                rejectMalformed();
                return false;
            }
            if (m_input.size() - bodyStart < length) {
                sendContinueIfExpected(request);
                return false;
            }
            request.body = m_input.mid(bodyStart, length);
            requestEnd = bodyStart + length;
        }
        // Removes this request alone; bytes of a following one stay at the front of the buffer for
        // the next round.
        m_input.remove(0, requestEnd);
        m_continueSent = false;

        // Kept in members because the request is gone by the time the reply is written, perhaps
        // after a delay.
        m_isHeadRequest = request.method == "HEAD";
        m_clientWantsClose = headerHasToken(request.header("Connection"), "close");
        // The handler may delete the server (and so this connection) in a slot.
        QPointer<LoopbackConnection> self(this);
        Reply reply = m_server->dispatch(request);
        if (!self || m_state == State::Closed)
            return false;
        startReply(std::move(reply));
        return true;
    }

    // Called each time the body turns out incomplete, hence the flag that limits it to one interim
    // reply per request. A client that sends its whole body along with the head gets none.
    void sendContinueIfExpected(const RecordedRequest &request)
    {
        if (m_continueSent || !equalsIgnoreCase(request.header("Expect"), "100-continue"))
            return;
        m_continueSent = true;
        m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    }

    void rejectMalformed()
    {
        m_socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        closeGracefully();
    }

    // Sends what is queued, then closes; the connection goes once the socket
    // reports it disconnected (aborting earlier would drop the queued bytes).
    void closeGracefully()
    {
        // Set before disconnecting, because with nothing queued the socket may report disconnected
        // within that call, and close() must have the last word on the state.
        m_state = State::Closing;
        m_input.clear();
        m_socket->disconnectFromHost();
    }

    // Works out how much body to send and where to break off, then either fails before the head as
    // the reply asks or goes on to the head. If several of those failures are set, stalling comes
    // before resetting, and resetting before closing.
    void startReply(Reply reply)
    {
        m_reply = std::move(reply);
        m_pieceEnds.clear();
        if (!m_reply.pieces.isEmpty()) {
            // Each piece leaves at once, in a packet of its own.
            m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            // Pieces replace any body the reply has. "ab" and "cde" give the body "abcde" and the
            // ends 2 and 5.
            m_reply.body.clear();
            for (const QByteArray &piece : std::as_const(m_reply.pieces)) {
                m_reply.body += piece;
                m_pieceEnds.append(m_reply.body.size());
            }
        }
        m_sent = 0;
        // A HEAD reply sends no body bytes, whatever the handler gave. A negative
        // generatedBodySize means that the body is not generated.
        m_bodyLength = m_isHeadRequest ? 0
            : m_reply.generatedBodySize >= 0 ? m_reply.generatedBodySize
                                             : qint64(m_reply.body.size());
        m_limit = m_bodyLength;
        m_breakAfterLimit = Break::None;
        // The earlier break wins, and a reset wins a tie. With a body of 1000, reset at 300 and
        // stall at 500 give a limit of 300 and a reset; stall at 100 instead gives a limit of 100
        // and a stall. A mark past the body's end breaks after the last byte.
        if (m_reply.resetAfterBytes >= 0
            && (m_reply.stallAfterBytes < 0 || m_reply.resetAfterBytes <= m_reply.stallAfterBytes)) {
            m_limit = std::min(m_bodyLength, m_reply.resetAfterBytes);
            m_breakAfterLimit = Break::Reset;
        } else if (m_reply.stallAfterBytes >= 0) {
            m_limit = std::min(m_bodyLength, m_reply.stallAfterBytes);
            m_breakAfterLimit = Break::Stall;
        }

        if (m_reply.stallBeforeHead) {
            m_state = State::Stalled;
            return;
        }
        if (m_reply.resetBeforeHead) {
            resetNow();
            return;
        }
        if (m_reply.closeBeforeHead) {
            closeGracefully();
            return;
        }
        // Leaving Reading before the head is due keeps input that arrives meanwhile from starting
        // a second reply.
        m_state = State::Waiting;
        if (m_reply.headDelayMs > 0) {
            QTimer::singleShot(m_reply.headDelayMs, this, [this] { sendHeadOnceReleased(); });
        } else {
            sendHeadOnceReleased();
        }
    }

    // Asks holdHead every 10 ms until it returns false, beginning after the head delay. The timers
    // have this object as context, so they lapse if it is deleted.
    void sendHeadOnceReleased()
    {
        if (m_state == State::Closed)
            return;
        if (m_reply.holdHead && m_reply.holdHead()) {
            QTimer::singleShot(10, this, [this] { sendHeadOnceReleased(); });
            return;
        }
        sendHead();
    }

    void sendHead()
    {
        if (m_state == State::Closed)
            return;
        const Reply &r = m_reply;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(r.status) + ' ' + r.reason + "\r\n";
        for (const auto &h : r.headers)
            head += h.first + ": " + h.second + "\r\n";

        const bool handlerSetsLength = hasHeader(r.headers, "Content-Length");
        if (r.chunked) {
            if (!hasHeader(r.headers, "Transfer-Encoding"))
                head += "Transfer-Encoding: chunked\r\n";
        } else if (r.contentLength) {
            // Sent as given even when it differs from the real body size, so a handler can
            // announce a wrong length.
            head += "Content-Length: " + QByteArray::number(*r.contentLength) + "\r\n";
        } else if (!r.omitContentLength && !handlerSetsLength) {
            // Not m_bodyLength, which is 0 for HEAD: the head must announce the size that the body
            // would have.
            const qint64 length = r.generatedBodySize >= 0 ? r.generatedBodySize : qint64(r.body.size());
            head += "Content-Length: " + QByteArray::number(length) + "\r\n";
        }
        head += "\r\n";

        // Keep the connection only when the client can tell where this body ends
        // and nobody asked to close.
        bool lengthTrue = true;
        // Announcing 10 bytes and sending 5 would leave the client waiting, or taking the next
        // reply for the rest, so such a connection is closed. For HEAD no body follows and the
        // number does no harm.
        if (!r.chunked && r.contentLength)
            lengthTrue = *r.contentLength == m_bodyLength || m_isHeadRequest;
        QByteArray connectionHeader;
        for (const auto &h : r.headers) {
            if (equalsIgnoreCase(h.first, "Connection"))
                connectionHeader = h.second;
        }
        m_closeAfterReply = m_clientWantsClose || r.omitContentLength || !lengthTrue
            || headerHasToken(connectionHeader, "close");

        m_socket->write(head);
        m_state = State::Writing;
        writeBody();
    }

    // Writes body pieces until the body (or the stall/reset limit) is reached, a
    // pause between pieces starts, or the socket has enough queued.
    void writeBody()
    {
        // bytesWritten can arrive during a pause and call this method; m_pausing makes that call
        // do nothing, so the timer alone ends the pause.
        while (m_state == State::Writing && !m_pausing) {
            if (m_sent >= m_limit) {
                finishBody();
                return;
            }
            if (m_socket->bytesToWrite() > kWriteHighWater)
                return; // bytesWritten resumes
            const bool generated = m_reply.generatedBodySize >= 0;
            // An explicit chunk size comes first, then the fixed size for generated bodies, else
            // all that is left. The loop below overrides this when the reply has pieces.
            qint64 pieceSize = m_reply.chunkSize > 0 ? qint64(m_reply.chunkSize)
                : generated                          ? kGeneratedPieceSize
                                                     : m_bodyLength - m_sent;
            // Finds the first piece that ends past what was sent: with ends 2 and 5 and 2 bytes
            // sent, that is index 1 with 3 bytes. Empty pieces are skipped, which matters because
            // a chunk of size 0 would end the body.
            for (qsizetype index = 0; index < m_pieceEnds.size(); ++index) {
                const qsizetype end = m_pieceEnds.at(index);
                if (end <= m_sent)
                    continue;
                pieceSize = end - m_sent;
                // The same index is asked about again every 10 ms until the piece is released.
                if (m_reply.holdPiece && m_reply.holdPiece(int(index))) {
                    m_pausing = true;
                    QTimer::singleShot(10, this, [this] {
                        m_pausing = false;
                        writeBody();
                    });
                    return;
                }
                break;
            }
            pieceSize = std::min(pieceSize, m_bodyLength - m_sent);
            // A stall or reset may cut a piece: a chunk then announces its whole
            // size and breaks off inside, as a dropped connection would.
            const qint64 sendSize = std::min(pieceSize, m_limit - m_sent);
            // With a chunked body of 10 bytes and a limit of 4, the size line says "a" and just 4
            // bytes follow, without the closing CRLF.
            const QByteArray piece = generated ? generatedBodyBytes(m_sent, sendSize)
                                               : m_reply.body.mid(qsizetype(m_sent), qsizetype(sendSize));
            if (m_reply.chunked) {
                m_socket->write(QByteArray::number(pieceSize, 16) + "\r\n");
                m_socket->write(piece);
                if (sendSize == pieceSize)
                    m_socket->write("\r\n");
            } else {
                m_socket->write(piece);
            }
            m_sent += sendSize;
            // No pause follows the last piece, so the end of the body, or the break, comes without
            // delay.
            if ((m_reply.chunkSize > 0 || !m_pieceEnds.isEmpty()) && m_reply.chunkDelayMs > 0 && m_sent < m_limit) {
                m_pausing = true;
                QTimer::singleShot(m_reply.chunkDelayMs, this, [this] {
                    m_pausing = false;
                    writeBody();
                });
                return;
            }
        }
    }

    // Resumes a body held back by the high-water mark, or carries out a reset that was waiting for
    // the queue to empty.
    void onBytesWritten()
    {
        if (m_state == State::Writing) {
            writeBody();
        } else if (m_resetPending && m_socket->bytesToWrite() == 0) {
            m_resetPending = false;
            resetNow();
        }
    }

    void finishBody()
    {
        // Stopping here leaves out the final chunk and the close, so the client sees a body that
        // just stops.
        if (m_breakAfterLimit == Break::Stall) {
            m_state = State::Stalled;
            return;
        }
        if (m_breakAfterLimit == Break::Reset) {
            m_state = State::Stalled;
            // A reset discards what the socket still holds, so it waits until the bytes before the
            // break have been handed over.
            if (m_socket->bytesToWrite() == 0) {
                resetNow();
            } else {
                m_resetPending = true;
            }
            return;
        }
        if (m_reply.chunked && !m_isHeadRequest)
            m_socket->write("0\r\n\r\n");
        // Lets go of the body and the handler's callbacks while the connection sits idle. Whether
        // to close was already stored in m_closeAfterReply.
        m_reply = Reply();
        if (m_closeAfterReply) {
            closeGracefully();
            return;
        }
        m_state = State::Reading;
        // A request that came in while this reply was written is answered next,
        // from the event loop so replies never nest.
        QTimer::singleShot(0, this, [this] { processInput(); });
    }

    void resetNow()
    {
        if (m_state == State::Closed)
            return;
        // The option has to be set before abort() closes the descriptor. Disconnecting the signals
        // first keeps abort() from calling back into this object, which is why the deletion is
        // scheduled here and not left to close().
        setLingerZero(m_socket);
        m_state = State::Closed;
        QObject::disconnect(m_socket, nullptr, this, nullptr);
        m_socket->abort();
        deleteLater();
    }

    enum class Break { None, Stall, Reset };

    QTcpSocket *m_socket;
    LoopbackServer *m_server;
    QByteArray m_input;
    State m_state = State::Reading;
    bool m_continueSent = false;
    bool m_isHeadRequest = false;
    bool m_clientWantsClose = false;
    bool m_closeAfterReply = false;
    bool m_pausing = false;
    bool m_resetPending = false;
    Reply m_reply;
    QList<qsizetype> m_pieceEnds; // where each of the reply's pieces ends in its body
    qint64 m_bodyLength = 0;
    // Where sending stops: m_sent <= m_limit <= m_bodyLength holds throughout a reply.
    qint64 m_limit = 0;
    qint64 m_sent = 0;
    Break m_breakAfterLimit = Break::None;
};

} // namespace detail

LoopbackServer::LoopbackServer(QObject *parent)
    : QObject(parent), m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &LoopbackServer::acceptConnections);
    // Port 0 lets the system choose a free port, which port() then reports. Without a listening
    // socket the process ends here.
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        qFatal("LoopbackServer: cannot listen on 127.0.0.1: %s", qPrintable(m_server->errorString()));
}

LoopbackServer::~LoopbackServer()
{
    m_server->close();
    // Connections refer back to this server: end them while it is still whole.
    const QList<detail::LoopbackConnection *> connections = m_connections;
    qDeleteAll(connections);
}

quint16 LoopbackServer::port() const
{
    return m_server->serverPort();
}

// Adds the leading slash if it is missing. The path is filled in last, so percent escapes in it
// are not taken for place markers.
QUrl LoopbackServer::url(const QString &pathAndQuery) const
{
    const QString path = pathAndQuery.startsWith(u'/') ? pathAndQuery : u'/' + pathAndQuery;
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path));
}

void LoopbackServer::setHandler(Handler handler)
{
    m_handler = std::move(handler);
}

void LoopbackServer::route(const QByteArray &path, Handler handler)
{
    m_routes.insert(path, std::move(handler));
}

// With from "/a", 3 hops and to "/z", the routes lead /a to /a/1, /a/1 to /a/2 and /a/2 to /z, so
// the client follows exactly 3 redirects. With 0 hops no route is added.
void LoopbackServer::redirectChain(const QByteArray &from, int hops, const QByteArray &to, int status)
{
    for (int i = 0; i < hops; ++i) {
        const QByteArray path = i == 0 ? from : from + '/' + QByteArray::number(i);
        const QByteArray next = i + 1 == hops ? to : from + '/' + QByteArray::number(i + 1);
        route(path, [status, next](const RecordedRequest &) { return Reply::redirect(status, next); });
    }
}

QList<RecordedRequest> LoopbackServer::requests() const
{
    return m_requests;
}

int LoopbackServer::requestCount() const
{
    return int(m_requests.size());
}

// Counts connections accepted since the start, including those that have ended;
// openConnectionCount() has only those not yet destroyed.
int LoopbackServer::connectionCount() const
{
    return m_connectionCount;
}

int LoopbackServer::openConnectionCount() const
{
    return int(m_connections.size());
}

void LoopbackServer::acceptConnections()
{
    // Takes every connection that is waiting, since more than one may be queued by the time the
    // signal is handled.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        ++m_connectionCount;
        m_connections.append(new detail::LoopbackConnection(socket, this));
    }
}

// The request is recorded before the signal and the handler, so both already find it in
// requests(). A malformed request is turned away earlier and is never counted. A route for the
// path goes before the general handler, and with neither the client gets a 404 naming the target.
Reply LoopbackServer::dispatch(const RecordedRequest &request)
{
    m_requests.append(request);
    Q_EMIT requestReceived(request);
    const auto route = m_routes.constFind(request.path());
    if (route != m_routes.constEnd())
        return (*route)(request);
    if (m_handler)
        return m_handler(request);
    return Reply::text(404, "no handler for " + request.target + '\n');
}

} // namespace TestSupport
