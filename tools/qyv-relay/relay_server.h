#pragma once

#include "package_signing.h"
#include "relay_images.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QTcpServer;

namespace Relay {

struct Settings {
    quint16 port = 0;    // 0: any free port
    int delayMs = 0;     // chat requests are answered after this pause
    int failStatus = 0;  // > 0: chat requests are answered with this status
    // How the picture comes back: "markdown" (a link to /images/<id>.png),
    // "message-images", "b64-json", "data-url", "responses" or "gemini" (the
    // picture inline as Base64, in the reply shape of that name).
    QString shape = QStringLiteral("markdown");
    static const QStringList &shapes();
    // > 0: every chat request gets the same picture of about this many bytes
    // (made once, at start; see noisePng) instead of a drawn one.
    qint64 imageBytes = 0;
    int imageDelayMs = 0; // linked pictures are answered after this pause
    // Not empty: chat and model requests without "Authorization: Bearer
    // <this>" are refused with 401 (from QYV_RELAY_API_KEY, never an
    // argument).
    QByteArray requiredKey;
    // Requests with "stream":true are answered with server-sent events: a
    // progress line every progressMs while the picture is made (delayMs),
    // then the picture. Without it the flag is ignored.
    bool stream = false;
    int progressMs = 1000;
    // Where a streamed picture goes: "content" (Markdown in delta.content: a
    // link, or with --shape data-url its data address) or "images"
    // (delta.images, a data address).
    QString streamShape = QStringLiteral("content");
    static const QStringList &streamShapes();
    // > 0: a request answered without a stream that takes longer than this
    // many seconds gets, after them, the 524 page of a gateway that gave up.
    int gatewayCutoffS = 0;
    struct UpdateOffer {
        QString version;           // non-empty: /update/version.json offers this version
        QString packageDir;        // the package holds this folder (else a stand-in build)
        QString packageFile;       // not empty: the package is this zip, as it is
        int packageDelayMs = 0;    // the package is answered after this pause
        int packageFailStatus = 0; // > 0: the package is answered with this status
        std::optional<PackageSigning::SigningKey> signingKey; // signs the package for the manifest
    } update;
};

struct Request {
    QByteArray method;
    QByteArray target;   // as sent, query included
    QByteArray path;     // target without its query
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QByteArray header(const QByteArray &name) const; // case-insensitive; empty if absent
};

struct Response {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers; // Content-Length is added when sent
    QByteArray body;
    int delayMs = 0;
    // Not empty: the body is these server-sent events, sent chunked, one
    // every eventIntervalMs after the head, and then lastEvents at once.
    QList<QByteArray> events;
    QList<QByteArray> lastEvents;
    int eventIntervalMs = 0;
    bool isStream() const { return !events.isEmpty() || !lastEvents.isEmpty(); }
    static Response json(int status, const QByteArray &body);
    static Response error(int status, const QString &message); // {"error":{"message":...}}
};

class RelayConnection;

// A small OpenAI-compatible chat-completions relay on 127.0.0.1 that needs no
// key and no network: each chat request gets a picture drawn here, served from
// memory. Every request is answered by the first matching row of routes().
// One line per request goes to standard output; headers (the Authorization
// header above all) are never printed.
class RelayServer : public QObject {
    Q_OBJECT
public:
    explicit RelayServer(Settings settings, QObject *parent = nullptr);
    ~RelayServer() override;
    bool listen(QString *errorText);
    quint16 port() const;
    QByteArray baseUrl() const; // http://127.0.0.1:<port>

private:
    friend class RelayConnection;
    using Handler = std::function<Response(const Request &)>;
    struct Route {
        QByteArray method;
        std::function<bool(const QByteArray &path)> matches;
        Handler handle;
    };
    QList<Route> routes();
    Response dispatch(const Request &request);
    void logRequest(const Request &request, const Response &response, qint64 elapsedMs);

    Response handleIndex(const Request &request);
    Response handleChatCompletion(const Request &request);
    Response handleModels(const Request &request);
    bool isAuthorised(const Request &request) const;
    Response handleImage(const Request &request);
    QJsonObject replyInShape(const QString &model, const QString &sentence, const QByteArray &png);
    Response streamedReply(const QString &model, const QString &sentence, const QByteArray &png);
    Response gatewayTimeout() const;

    Settings m_settings;
    QTcpServer *m_server = nullptr;
    QList<Route> m_routes;
    QList<RelayConnection *> m_connections;
    ImageStore m_images;
    QByteArray m_updatePackage;
    // The picture every chat request gets when Settings::imageBytes is set.
    QByteArray m_fixedPicture;
};

} // namespace Relay
