#include "relay_server.h"

#include "diagnostics.h"
#include "relay_update.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cstdio>

namespace Relay {

namespace {

// Limits input that still has no blank line ending its head: above 65536 bytes the connection is
// refused instead of buffering further.
constexpr qsizetype kMaxHeadSize = 64 * 1024;
// Reference images come inline as Base64; this is far above any real one.
constexpr qint64 kMaxBodySize = 128LL * 1024 * 1024;

// An unlisted status, which a configured failure may well use, gives an empty phrase. The status
// line then reads "HTTP/1.1 418 " with nothing after the space, which HTTP allows.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Content Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 524: return "A Timeout Occurred";
    default: return {};
    }
}

// Looks for one token in a comma-separated header value, ignoring case and surrounding spaces.
// "keep-alive, Close" holds "close", while "closed" does not, because whole items are compared.
bool hasToken(const QByteArray &value, const QByteArray &token)
{
    const QList<QByteArray> parts = value.split(',');
    return std::any_of(parts.begin(), parts.end(), [&](const QByteArray &p) {
        return p.trimmed().compare(token, Qt::CaseInsensitive) == 0;
    });
}

} // namespace

// These names are compared as plain strings in replyInShape, where a name without a branch of its
// own ends in the markdown reply. A new shape therefore needs both an entry here and a branch
// there.
const QStringList &Settings::shapes()
{
    static const QStringList names{QStringLiteral("markdown"),  QStringLiteral("message-images"),
                                   QStringLiteral("b64-json"),  QStringLiteral("data-url"),
                                   QStringLiteral("responses"), QStringLiteral("gemini")};
    return names;
}

// streamedReply tests only for "images"; every other value is streamed as content text.
const QStringList &Settings::streamShapes()
{
    static const QStringList names{QStringLiteral("content"), QStringLiteral("images")};
    return names;
}

// Returns the first header of that name, ignoring case. An absent header and one with an empty
// value look the same to the caller, and takeRequest treats both as not sent.
QByteArray Request::header(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

// The body must already be serialised JSON; it is sent as given.
Response Response::json(int status, const QByteArray &body)
{
    Response response;
    response.status = status;
    response.headers = {{"Content-Type", "application/json; charset=utf-8"}};
    response.body = body;
    return response;
}

// Wraps the message as {"error":{"message":"..."}}. Going through QJsonDocument escapes quotes and
// line breaks in the message.
Response Response::error(int status, const QString &message)
{
    const QJsonObject error{{QStringLiteral("message"), message}};
    return json(status, QJsonDocument(QJsonObject{{QStringLiteral("error"), error}}).toJson(QJsonDocument::Compact));
}

// One client connection: requests are read one after another (a request that
// arrives while the previous one is being answered waits), each answered whole
// with a Content-Length so the connection can be kept.
class RelayConnection : public QObject {
public:
    // The socket is taken over from the QTcpServer, so it lives exactly as long as this object.
    // The connection is itself a child of the relay server.
    RelayConnection(QTcpSocket *socket, RelayServer *server) : QObject(server), m_socket(socket), m_server(server)
    {
        m_socket->setParent(this);
        connect(m_socket, &QTcpSocket::readyRead, this, [this] { readInput(); });
        connect(m_socket, &QTcpSocket::disconnected, this, [this] { finish(); });
    }

    ~RelayConnection() override
    {
        // The server's list must lose this pointer before the object is gone. The signals are cut
        // before abort() because abort() can emit disconnected, which would run finish() on an
        // object already being destroyed.
        m_server->m_connections.removeOne(this);
        QObject::disconnect(m_socket, nullptr, this, nullptr);
        m_socket->abort();
    }

private:
    void finish()
    {
        // Runs inside a signal of the socket, which is a child of this object, so deletion has to
        // wait for the event loop. Until then m_closed turns any callback that still fires into a
        // no-op.
        m_closed = true;
        deleteLater();
    }

    void readInput()
    {
        if (m_closed)
            return;
        // Input is drained even while a reply is pending. It stays in m_input, and finishResponse
        // picks it up once the reply is done.
        m_input.append(m_socket->readAll());
        if (!m_busy)
            takeRequest();
    }

    // Tries to cut one whole request from the front of m_input. Nothing is removed until head and
    // body have both arrived, so an early return simply leaves the bytes for the next readInput,
    // which parses the head again from the start.
    void takeRequest()
    {
        const qsizetype headEnd = m_input.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            if (m_input.size() > kMaxHeadSize)
                refuse(Response::error(400, QStringLiteral("request head too large")));
            return;
        }
        Request request;
        // Splitting at '\n' leaves a '\r' on each line, which the trimmed() calls below remove.
        const QList<QByteArray> lines = m_input.left(headEnd).split('\n');
        // Exactly three parts are expected, as in "GET /v1/models HTTP/1.1". The version is not
        // looked at, and a doubled space makes a fourth, empty part and is refused.
        const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
        if (requestLine.size() != 3) {
            refuse(Response::error(400, QStringLiteral("malformed request line")));
            return;
        }
        request.method = requestLine.at(0);
        request.target = requestLine.at(1);
        const qsizetype question = request.target.indexOf('?');
        // Routes match on the path alone: "/v1/models?limit=5" becomes "/v1/models", while target
        // keeps the query.
        request.path = question < 0 ? request.target : request.target.left(question);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            // A colon at position 0 would mean an empty header name, so it is refused along with a
            // missing colon.
            if (colon <= 0) {
                refuse(Response::error(400, QStringLiteral("malformed header line")));
                return;
            }
            request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        // The end of a body is found only through Content-Length. A chunked body let through here
        // would have length 0 and its bytes would be parsed as the next request.
        if (!request.header("Transfer-Encoding").isEmpty()) {
            refuse(Response::error(501, QStringLiteral("request bodies must come with a Content-Length")));
            return;
        }
        // Stays 0 when no Content-Length came, so a plain GET is complete as soon as its head is.
        qint64 length = 0;
        if (const QByteArray field = request.header("Content-Length"); !field.isEmpty()) {
            bool ok = false;
            length = field.toLongLong(&ok);
            if (!ok || length < 0) {
                refuse(Response::error(400, QStringLiteral("malformed Content-Length")));
                return;
            }
            // Checked on the announced length, before the body has been buffered.
            if (length > kMaxBodySize) {
                refuse(Response::error(413, QStringLiteral("request body too large")));
                return;
            }
        }
        // Skips the four bytes of the blank line. With headEnd at 100 and a length of 20 the body
        // starts at 104, and the request is complete once 124 bytes are held.
        const qsizetype bodyStart = headEnd + 4;
        if (m_input.size() - bodyStart < length) {
            // A client that sent "Expect: 100-continue" may hold its body back until it gets this
            // interim reply. This code runs again each time part of the body arrives, so the flag
            // keeps the reply to one per request.
            if (request.header("Expect").compare("100-continue", Qt::CaseInsensitive) == 0 && !m_continueSent) {
                m_continueSent = true;
                m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
            }
            return;
        }
        request.body = m_input.mid(bodyStart, qsizetype(length));
        // Removes just this request; bytes behind it belong to the next one and stay buffered.
        m_input.remove(0, bodyStart + qsizetype(length));
        m_continueSent = false;
        // Set afresh for each request, and read by send and finishResponse once the answer is
        // ready.
        m_closeAfter = hasToken(request.header("Connection"), "close");

        // Must be set before any waiting starts: from here until finishResponse clears it,
        // readInput only buffers, which keeps the answers in the order of the requests.
        m_busy = true;
        m_timer.start();
        Response response = m_server->dispatch(request);
        if (response.delayMs > 0) {
            // Request and response are captured by copy because the locals are gone when the timer
            // fires. With this object as context, the timer call is dropped if the connection is
            // deleted first.
            QTimer::singleShot(response.delayMs, this,
                               [this, request, response] { send(request, response); });
        } else {
            send(request, response);
        }
    }

    // Writes the head, then either the whole body or the first event of a stream. The client may
    // have gone during the delay, hence the check of m_closed first.
    void send(const Request &request, const Response &response)
    {
        if (m_closed)
            return;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status)
            + "\r\n";
        for (const auto &h : response.headers)
            head += h.first + ": " + h.second + "\r\n";
        // A stream's total size is not announced, so its body is chunked; any other body gives its
        // exact size. Either way the client can tell where the answer ends and keep the
        // connection.
        if (response.isStream())
            head += "Transfer-Encoding: chunked\r\n";
        else
            head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        if (m_closeAfter)
            head += "Connection: close\r\n";
        head += "\r\n";
        m_socket->write(head);
        if (response.isStream()) {
            m_streamed = 0;
            sendEvents(request, response, 0);
            return;
        }
        // HEAD gets the same headers as GET, including the Content-Length of the body that is left
        // out.
        if (request.method != "HEAD")
            m_socket->write(response.body);
        finishResponse(request, response);
    }

    // Writes one HTTP chunk: the size in hexadecimal, the bytes, and a line break after each. 26
    // bytes are announced as "1a". Only the payload is added to m_streamed, not this framing.
    void writeChunk(const QByteArray &bytes)
    {
        if (bytes.isEmpty())
            return; // an empty chunk would end the body
        m_socket->write(QByteArray::number(bytes.size(), 16) + "\r\n");
        m_socket->write(bytes);
        m_socket->write("\r\n");
        m_streamed += bytes.size();
    }

    // The paced events from index next on, one per interval, then the last
    // events and the end of the body.
    void sendEvents(const Request &request, const Response &response, qsizetype next)
    {
        // Each event is a separate timer call, so the client may have disconnected since the
        // previous one.
        if (m_closed)
            return;
        if (next < response.events.size()) {
            writeChunk(response.events.at(next));
            // The interval follows every paced event, the last one included, so lastEvents go out
            // one interval after the final paced event.
            QTimer::singleShot(response.eventIntervalMs, this,
                               [this, request, response, next] { sendEvents(request, response, next + 1); });
            return;
        }
        for (const QByteArray &event : response.lastEvents)
            writeChunk(event);
        // The zero-size chunk that ends a chunked body; without it the client would keep waiting
        // for more.
        m_socket->write("0\r\n\r\n");
        // logRequest takes the byte count from body.size(), and a stream's bytes are in its
        // events. A copy is given a filler body of the streamed length, so that 5000 streamed
        // bytes are logged as 5000; it is never sent.
        Response logged = response;
        logged.body.resize(qsizetype(m_streamed), ' ');
        finishResponse(request, logged);
    }

    // The common end of whole and streamed answers: logs, frees the connection for its next
    // request, or closes it.
    void finishResponse(const Request &request, const Response &response)
    {
        m_server->logRequest(request, response, m_timer.elapsed());
        m_busy = false;
        if (m_closeAfter) {
            // Set before disconnecting so that late input and pending timers are ignored.
            // disconnectFromHost() still lets data already written go out before the socket
            // closes.
            m_closed = true;
            m_socket->disconnectFromHost(); // `disconnected` then ends this connection
            return;
        }
        // A request that came in meanwhile is answered next, from the event loop.
        QTimer::singleShot(0, this, [this] {
            if (!m_closed && !m_busy)
                takeRequest();
        });
    }

    // Answers a request that cannot be read and closes: the stream is lost.
    void refuse(const Response &response)
    {
        // No request could be read, so "?" takes the place of method and path in the log line.
        Request request;
        request.method = "?";
        request.path = "?";
        // After unreadable input the start of the next request is unknown. The buffer is therefore
        // dropped and the connection closed once the error has been sent.
        m_closeAfter = true;
        m_busy = true;
        m_input.clear();
        send(request, response);
    }

    QTcpSocket *m_socket;
    RelayServer *m_server;
    // Bytes received but not yet taken; may hold part of a request or several in a row.
    QByteArray m_input;
    // Started when a request is complete, so the logged time includes configured delays but not
    // the time spent receiving.
    QElapsedTimer m_timer;
    // True from taking a request until its answer is fully written; at most one request is in
    // progress per connection.
    bool m_busy = false;
    // Set when the socket disconnects or when this side begins to close; never cleared.
    bool m_closed = false;
    bool m_closeAfter = false;
    bool m_continueSent = false;
    qint64 m_streamed = 0; // bytes of events sent in the stream being answered
};

RelayServer::RelayServer(Settings settings, QObject *parent)
    : QObject(parent), m_settings(settings), m_server(new QTcpServer(this))
{
    // The table is built once, and its handlers capture this server, so they must not be called
    // after it is gone.
    m_routes = routes();
    if (m_settings.imageBytes > 0)
        m_fixedPicture = noisePng(m_settings.imageBytes);
    // Several clients may be waiting when the signal is handled, so the loop takes them all. Each
    // connection removes itself from m_connections when it is destroyed.
    connect(m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server->nextPendingConnection())
            m_connections.append(new RelayConnection(socket, this));
    });
}

RelayServer::~RelayServer()
{
    // Connections are deleted here and not left to QObject's child clean-up, because their
    // destructors use m_connections, which no longer exists by then. The loop runs over a copy
    // since each deletion shortens the original list.
    m_server->close();
    const QList<RelayConnection *> connections = m_connections;
    qDeleteAll(connections);
}

bool RelayServer::listen(QString *errorText)
{
    // Binds to the IPv4 loopback address only, which is the address baseUrl() hands out.
    if (m_server->listen(QHostAddress::LocalHost, m_settings.port))
        return true;
    if (errorText)
        *errorText = m_server->errorString();
    return false;
}

quint16 RelayServer::port() const
{
    // Asks the server for its actual port, since with port 0 the system picks one. It is
    // meaningful only after listen() has succeeded.
    return m_server->serverPort();
}

QByteArray RelayServer::baseUrl() const
{
    return "http://127.0.0.1:" + QByteArray::number(port());
}

// Every address the relay answers, first match wins. A new route is one row
// here and one handler.
QList<RelayServer::Route> RelayServer::routes()
{
    // The path is captured by value because the returned matcher lives on in the route table, long
    // after this function has returned.
    const auto exact = [](const QByteArray &path) {
        return [path](const QByteArray &p) { return p == path; };
    };
    const auto prefix = [](const QByteArray &start) {
        return [start](const QByteArray &p) { return p.startsWith(start); };
    };
    // "/chat/completions", "/v1/chat/completions" and "/<anything>/v1/chat/completions".
    const auto chatCompletions = [](const QByteArray &p) { return p.endsWith("/chat/completions"); };
    // Order matters where patterns overlap: a GET for "/update/models" satisfies the models row
    // before the update row is tried.
    return {
        {"GET", exact("/"), [this](const Request &r) { return handleIndex(r); }},
        {"POST", chatCompletions, [this](const Request &r) { return handleChatCompletion(r); }},
        // "/v1/models" and "/<anything>/v1/models", as a client derives it from its base address.
        {"GET", [](const QByteArray &p) { return p.endsWith("/models"); }, [this](const Request &r) { return handleModels(r); }},
        {"GET", prefix("/images/"), [this](const Request &r) { return handleImage(r); }},
        {"GET", [this](const QByteArray &p) { return !m_settings.update.version.isEmpty() && p.startsWith("/update/"); },
         [this](const Request &r) {
             // The braces fill the settings by position, so their order must follow the type that
             // RelayUpdate::handle takes. baseUrl() is evaluated per request, when the port is
             // known.
             const auto &u = m_settings.update;
             return RelayUpdate::handle({u.version, u.packageDir, u.packageFile, u.packageDelayMs, u.packageFailStatus,
                                         u.signingKey},
                                        baseUrl(), r.path, m_updatePackage);
         }},
    };
}

// Looks for a row that fits both path and method. A row that fits only the path does not end the
// search but is remembered, which separates 405 from 404: DELETE on "/v1/models" gives 405 with
// "Allow: GET", while an unknown path gives 404.
Response RelayServer::dispatch(const Request &request)
{
    QByteArrayList allowed;
    for (const Route &route : std::as_const(m_routes)) {
        if (!route.matches(request.path))
            continue;
        // HEAD runs the GET handler unchanged; the connection later leaves out the body.
        if (route.method == request.method || (route.method == "GET" && request.method == "HEAD"))
            return route.handle(request);
        allowed.append(route.method);
    }
    if (!allowed.isEmpty()) {
        Response response = Response::error(405, QStringLiteral("method %1 not allowed here")
                                                     .arg(QString::fromLatin1(request.method)));
        // HTTP requires a 405 answer to name the methods that the address does accept.
        response.headers.append({"Allow", allowed.join(", ")});
        return response;
    }
    return Response::error(404, QStringLiteral("no such address on this relay"));
}

void RelayServer::logRequest(const Request &request, const Response &response, qint64 elapsedMs)
{
    // Logs the path without its query string.
    Diagnostics::writeLine(stdout, QStringLiteral("%1 %2 %3 %4 bytes %5 ms")
                  .arg(QString::fromLatin1(request.method), QString::fromUtf8(request.path))
                  .arg(response.status)
                  .arg(response.body.size())
                  .arg(elapsedMs));
}

Response RelayServer::handleIndex(const Request &)
{
    Response response;
    response.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    response.body = "qyv-relay: POST " + baseUrl() + "/v1/chat/completions\n";
    return response;
}

// An empty required key turns the check off. Otherwise the whole header value must equal "Bearer "
// plus the key, including case and the single space.
bool RelayServer::isAuthorised(const Request &request) const
{
    return m_settings.requiredKey.isEmpty() || request.header("Authorization") == "Bearer " + m_settings.requiredKey;
}

// The models a relay of image and chat models would list, in no particular
// order, as OpenAI's /v1/models answers.
Response RelayServer::handleModels(const Request &request)
{
    // Unlike the chat handler, this answer carries no configured delay, even when it is an error.
    if (!isAuthorised(request))
        return Response::error(401, QStringLiteral("无效的令牌"));
    QJsonArray data;
    for (const char *id : {"gpt-4o-mini", "gpt-image-2", "text-embedding-3-small", "flux-1-schnell", "dall-e-3",
                           "gpt-image-1", "claude-3-5-haiku", "doubao-seedream-4-0"}) {
        data.append(QJsonObject{{QStringLiteral("id"), QString::fromLatin1(id)},
                                {QStringLiteral("object"), QStringLiteral("model")},
                                {QStringLiteral("owned_by"), QStringLiteral("qyv-relay")}});
    }
    return Response::json(200, QJsonDocument(QJsonObject{{QStringLiteral("object"), QStringLiteral("list")},
                                                         {QStringLiteral("data"), data}})
                                   .toJson(QJsonDocument::Compact));
}

Response RelayServer::handleChatCompletion(const Request &request)
{
    // The work sits in a lambda so that every early return, errors included, still passes through
    // the delay step after it. The order of checks shows to the client: the key first, then the
    // configured failure, then the body.
    Response response = [&] {
        if (!isAuthorised(request))
            return Response::error(401, QStringLiteral("无效的令牌"));
        // Decided before parsing, so even a malformed body gets the configured status.
        if (m_settings.failStatus > 0) {
            return Response::error(m_settings.failStatus,
                                   QStringLiteral("relay configured to fail with status %1").arg(m_settings.failStatus));
        }
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(request.body, &parseError);
        if (parseError.error != QJsonParseError::NoError || !document.isObject())
            return Response::error(400, QStringLiteral("request body is not a JSON object"));
        const QJsonObject body = document.object();
        // toArray() gives an empty array for a missing or wrongly typed value, so one check covers
        // all three cases.
        const QJsonArray messages = body.value(QLatin1String("messages")).toArray();
        if (messages.isEmpty())
            return Response::error(400, QStringLiteral("\"messages\" is missing or empty"));
        // The last user message; the first message when none says it is the user's.
        QJsonObject message = messages.first().toObject();
        // Each user message replaces the earlier choice, so for the roles system, user, assistant,
        // user the fourth message is used.
        for (const QJsonValue &m : messages) {
            if (m.toObject().value(QLatin1String("role")).toString() == QLatin1String("user"))
                message = m.toObject();
        }

        // Streaming needs both the setting and a true "stream" in the body. A client that asks for
        // it while the setting is off gets one whole JSON answer.
        const bool streamed = m_settings.stream && body.value(QLatin1String("stream")).toBool();
        // A gateway in front of a slow relay gives up on a silent request.
        if (!streamed && m_settings.gatewayCutoffS > 0 && qint64(m_settings.delayMs) > m_settings.gatewayCutoffS * 1000LL)
            return gatewayTimeout();

        // Collects the prompt and at most one reference image from the message. Content may be a
        // plain string or an array of typed parts; parts of other types are skipped.
        PictureRequest picture;
        picture.model = body.value(QLatin1String("model")).toString();
        const QJsonValue content = message.value(QLatin1String("content"));
        if (content.isString()) {
            picture.prompt = content.toString();
        } else if (content.isArray()) {
            QStringList texts;
            for (const QJsonValue &partValue : content.toArray()) {
                const QJsonObject part = partValue.toObject();
                const QString type = part.value(QLatin1String("type")).toString();
                if (type == QLatin1String("text")) {
                    texts.append(part.value(QLatin1String("text")).toString());
                } else if (type == QLatin1String("image_url") && !picture.referenceSent) {
                    // Accepts both {"image_url":{"url":"..."}} and a bare string. Only the first
                    // image part counts, as referenceSent blocks later ones.
                    const QJsonValue imageUrl = part.value(QLatin1String("image_url"));
                    const QString url = imageUrl.isObject()
                        ? imageUrl.toObject().value(QLatin1String("url")).toString()
                        : imageUrl.toString();
                    // Only inline images: the relay fetches nothing.
                    picture.referenceSent = true;
                    // referenceSent is already true here, so an image that fails to decode is
                    // still acknowledged in the reply sentence, with a null picture passed on for
                    // drawing.
                    picture.reference = imageFromDataUrl(url);
                }
            }
            // Text parts become separate lines, so a ratio requirement sent as its own part is
            // still found. Without text parts the prompt is empty and the ratio falls back to 1:1.
            picture.prompt = texts.join(u'\n');
        } else {
            return Response::error(400, QStringLiteral("message content must be a string or an array of parts"));
        }

        const QSize ratio = aspectRatioFromPrompt(picture.prompt);
        // When a fixed picture was made at start-up, drawing is skipped and each reply carries the
        // same bytes. The prompt then affects only the sentence.
        const QByteArray png = m_fixedPicture.isEmpty() ? encodePng(drawPicture(picture)) : m_fixedPicture;
        const QString ratioText = QStringLiteral("%1:%2").arg(ratio.width()).arg(ratio.height());
        const QString sentence = picture.referenceSent
            ? QStringLiteral("已参考你提供的图片，生成一张 %1 的图片。").arg(ratioText)
            : QStringLiteral("已生成一张 %1 的图片。").arg(ratioText);
        if (streamed)
            return streamedReply(picture.model, sentence, png);
        return Response::json(200, QJsonDocument(replyInShape(picture.model, sentence, png))
                                       .toJson(QJsonDocument::Compact));
    }();
    // A stream takes its time event by event; a gateway's page comes when
    // the gateway gives up.
    if (!response.isStream() && response.delayMs == 0)
        response.delayMs = m_settings.delayMs;
    return response;
}

// Its own delay equals the cutoff, 120 seconds giving 120000 ms. Because that is not zero,
// handleChatCompletion does not replace it with the longer relay delay.
Response RelayServer::gatewayTimeout() const
{
    Response response;
    response.status = 524;
    response.headers = {{"Content-Type", "text/html; charset=UTF-8"}};
    response.body = "<!DOCTYPE html>\n<html><head><title>127.0.0.1 | 524: A timeout occurred</title></head>\n"
                    "<body><h1>A timeout occurred</h1><p>The origin web server timed out responding to this "
                    "request.</p></body></html>\n";
    response.delayMs = m_settings.gatewayCutoffS * 1000;
    return response;
}

// The stream a relay sends while a picture is made: the model's first words,
// a percentage every progressMs for delayMs, then the picture and [DONE].
Response RelayServer::streamedReply(const QString &model, const QString &sentence, const QByteArray &png)
{
    // One id and one creation time are shared by all chunks, which marks them as parts of the same
    // completion.
    const QString id = QStringLiteral("chatcmpl-") + QUuid::createUuid().toString(QUuid::Id128);
    const qint64 created = QDateTime::currentSecsSinceEpoch();
    // Builds one server-sent event holding a completion chunk. finish_reason is left out unless
    // given, and here only the closing chunk gives it.
    const auto chunk = [&](const QJsonObject &delta, const QString &finishReason = QString()) {
        QJsonObject choice{{QStringLiteral("index"), 0}, {QStringLiteral("delta"), delta}};
        if (!finishReason.isEmpty())
            choice.insert(QStringLiteral("finish_reason"), finishReason);
        const QJsonObject event{
            {QStringLiteral("id"), id},
            {QStringLiteral("object"), QStringLiteral("chat.completion.chunk")},
            {QStringLiteral("created"), created},
            {QStringLiteral("model"), model},
            {QStringLiteral("choices"), QJsonArray{choice}},
        };
        // Compact JSON has no raw line breaks, so it fits on a single data line; the blank line
        // after it ends the event.
        return "data: " + QJsonDocument(event).toJson(QJsonDocument::Compact) + "\n\n";
    };
    const auto content = [&](const QString &text) { return chunk({{QStringLiteral("content"), text}}); };

    Response response;
    response.headers = {{"Content-Type", "text/event-stream; charset=utf-8"}, {"Cache-Control", "no-cache"}};
    // At least 1 ms, because the interval is the divisor just below.
    response.eventIntervalMs = std::max(1, m_settings.progressMs);
    response.events.append(chunk({{QStringLiteral("role"), QStringLiteral("assistant")}, {QStringLiteral("content"), QString()}}));
    response.events.append(content(QStringLiteral("> 🎨 生成中...\n")));
    // With delayMs 10000 and an interval of 2000 there are 5 ticks, and the loop writes 20.0%,
    // 40.0%, 60.0% and 80.0%; the 100% line follows separately. With 0 or 1 ticks the loop does
    // not run, so nothing is divided by zero.
    const int ticks = m_settings.delayMs / response.eventIntervalMs;
    for (int tick = 1; tick < ticks; ++tick)
        response.events.append(content(QStringLiteral("> %1%\n").arg(double(tick) * 100.0 / ticks, 0, 'f', 1)));
    response.events.append(content(QStringLiteral("> 100%\n\n")));

    const QString dataUrl = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
    // Here the picture travels inline in a delta of its own after the sentence, and the configured
    // reply shape plays no part.
    if (m_settings.streamShape == QLatin1String("images")) {
        response.lastEvents.append(content(sentence));
        response.lastEvents.append(chunk(
            {{QStringLiteral("images"),
              QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("image_url")},
                                     {QStringLiteral("image_url"), QJsonObject{{QStringLiteral("url"), dataUrl}}}}}}}));
    } else {
        QString address = dataUrl;
        // Only "data-url" embeds the picture in the text. For all other shapes it is stored and
        // linked, so the client has to fetch it with a second request.
        if (m_settings.shape != QLatin1String("data-url"))
            address = QString::fromLatin1(baseUrl()) + QStringLiteral("/images/") + m_images.add(png) + QStringLiteral(".png");
        response.lastEvents.append(content(sentence + QStringLiteral("\n\n![image](") + address + u')'));
    }
    // An empty delta with "stop" closes the choice. The [DONE] line after it is not JSON, so a
    // client must test for it before parsing.
    response.lastEvents.append(chunk(QJsonObject{}, QStringLiteral("stop")));
    response.lastEvents.append("data: [DONE]\n\n");
    return response;
}

// Builds the whole, unstreamed answer. The chat shapes share one envelope and differ only in the
// message; the others return an object of their own. Only the final markdown case puts the picture
// into the store.
QJsonObject RelayServer::replyInShape(const QString &model, const QString &sentence, const QByteArray &png)
{
    const QString id = QUuid::createUuid().toString(QUuid::Id128);
    const QString base64 = QString::fromLatin1(png.toBase64());
    const QString dataUrl = QStringLiteral("data:image/png;base64,") + base64;
    const auto chat = [&](const QJsonObject &message) {
        return QJsonObject{
            {QStringLiteral("id"), QStringLiteral("chatcmpl-") + id},
            {QStringLiteral("object"), QStringLiteral("chat.completion")},
            {QStringLiteral("created"), QDateTime::currentSecsSinceEpoch()},
            {QStringLiteral("model"), model},
            {QStringLiteral("choices"),
             QJsonArray{QJsonObject{
                 {QStringLiteral("index"), 0},
                 {QStringLiteral("message"), message},
                 {QStringLiteral("finish_reason"), QStringLiteral("stop")},
             }}},
        };
    };
    const QString &shape = m_settings.shape;
    // Keeps sentence and picture apart: content holds only text, and the picture is a data URL in
    // the message's own images list.
    if (shape == QLatin1String("message-images")) {
        return chat({{QStringLiteral("role"), QStringLiteral("assistant")},
                     {QStringLiteral("content"), sentence},
                     {QStringLiteral("images"),
                      QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("image_url")},
                                             {QStringLiteral("image_url"),
                                              QJsonObject{{QStringLiteral("url"), dataUrl}}}}}}});
    }
    // The picture is embedded in the markdown text itself, so content grows to about four thirds
    // of the PNG's size.
    if (shape == QLatin1String("data-url")) {
        return chat({{QStringLiteral("role"), QStringLiteral("assistant")},
                     {QStringLiteral("content"), sentence + QStringLiteral("\n\n![image](") + dataUrl + u')'}});
    }
    // Carries bare Base64 without a data URL prefix and has no choices, so a chat-only parser
    // finds no message in it.
    if (shape == QLatin1String("b64-json")) {
        return {{QStringLiteral("created"), QDateTime::currentSecsSinceEpoch()},
                {QStringLiteral("data"),
                 QJsonArray{QJsonObject{{QStringLiteral("b64_json"), base64},
                                        {QStringLiteral("revised_prompt"), sentence}}}}};
    }
    // Picture and sentence are separate output items, the picture first, so a client must select
    // by type and not by position.
    if (shape == QLatin1String("responses")) {
        return {{QStringLiteral("id"), QStringLiteral("resp_") + id},
                {QStringLiteral("object"), QStringLiteral("response")},
                {QStringLiteral("model"), model},
                {QStringLiteral("output"),
                 QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("image_generation_call")},
                                        {QStringLiteral("id"), QStringLiteral("ig_") + id},
                                        {QStringLiteral("status"), QStringLiteral("completed")},
                                        {QStringLiteral("result"), base64}},
                            QJsonObject{{QStringLiteral("type"), QStringLiteral("message")},
                                        {QStringLiteral("role"), QStringLiteral("assistant")},
                                        {QStringLiteral("content"),
                                         QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("output_text")},
                                                                {QStringLiteral("text"), sentence}}}}}}}};
    }
    // Sentence and picture are two parts of one candidate, with the media type given beside the
    // bare Base64.
    if (shape == QLatin1String("gemini")) {
        return {{QStringLiteral("candidates"),
                 QJsonArray{QJsonObject{
                     {QStringLiteral("content"),
                      QJsonObject{{QStringLiteral("role"), QStringLiteral("model")},
                                  {QStringLiteral("parts"),
                                   QJsonArray{QJsonObject{{QStringLiteral("text"), sentence}},
                                              QJsonObject{{QStringLiteral("inlineData"),
                                                           QJsonObject{{QStringLiteral("mimeType"),
                                                                        QStringLiteral("image/png")},
                                                                       {QStringLiteral("data"), base64}}}}}}}},
                     {QStringLiteral("finishReason"), QStringLiteral("STOP")}}}},
                {QStringLiteral("modelVersion"), model}};
    }
    // markdown: a link to the picture, served from memory.
    const QString stored = m_images.add(png);
    // The path must keep the form that handleImage takes apart: "/images/", the store's id, then
    // ".png".
    const QString imageUrl = QString::fromLatin1(baseUrl()) + QStringLiteral("/images/") + stored + QStringLiteral(".png");
    return chat({{QStringLiteral("role"), QStringLiteral("assistant")},
                 {QStringLiteral("content"), sentence + QStringLiteral("\n\n![image](") + imageUrl + u')'}});
}

Response RelayServer::handleImage(const Request &request)
{
    // Cuts the id out of the path: "/images/ab12.png" leaves "ab12.png", and dropping the
    // four-character suffix leaves "ab12". A name without the suffix is answered with 404 before
    // any lookup.
    QByteArray name = request.path.mid(int(qstrlen("/images/")));
    if (!name.endsWith(".png"))
        return Response::error(404, QStringLiteral("no such image"));
    name.chop(4);
    // The lookup yields its own QByteArray value, so the answer stays complete even if the store
    // drops this picture while the delay below runs.
    const std::optional<QByteArray> png = m_images.find(QString::fromLatin1(name));
    if (!png)
        return Response::error(404, QStringLiteral("no such image (the relay keeps the last 500)"));
    Response response;
    response.headers = {{"Content-Type", "image/png"}, {"Cache-Control", "max-age=86400"}};
    response.body = *png;
    // A separate setting from the chat delay, so a slow picture download can be set up
    // independently of a slow reply.
    response.delayMs = m_settings.imageDelayMs;
    return response;
}

} // namespace Relay
