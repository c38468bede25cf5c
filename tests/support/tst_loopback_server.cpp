/*
 * Checks a loopback HTTP server from both ends: raw sockets compare the exact bytes of its
 * replies, and QNetworkAccessManager shows what a real Qt client makes of them. Each test makes
 * its own LoopbackServer, gives it a handler or routes that return a Reply, sends requests, and
 * then looks at what the client got and often at what the server recorded. Waits go through
 * QSignalSpy or the QTRY macros, which keep the event loop running while the traffic flows. The
 * fault cases (reset, stall, false length, client gone, server gone) check that a broken exchange
 * still comes to an end.
 */
#include "loopback_server.h"
#include "wine_check.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include <memory>

using namespace TestSupport;

namespace {

// Upper limit in milliseconds for one wait. The waits return as soon as their signal comes, so
// only a failing test takes this long.
constexpr int kWaitMs = 10000;

// Gives false when the time runs out, so callers wrap it in QVERIFY. The reply is neither aborted
// nor deleted here; it stays with the caller.
bool waitFinished(QNetworkReply *reply, int timeoutMs = kWaitMs)
{
    // A spy only sees signals emitted after it is made: for a reply that has already finished, the
    // wait below would run to its limit and report failure.
    if (reply->isFinished())
        return true;
    QSignalSpy spy(reply, &QNetworkReply::finished);
    return spy.wait(timeoutMs);
}

// Sends raw bytes on a fresh socket and returns everything the server sent
// until it closed the connection (or the time ran out).
QByteArray rawExchange(quint16 port, const QByteArray &request, int timeoutMs = kWaitMs)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    QByteArray received;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
    // Made before the event loop runs again, so even a very quick close by the server is counted.
    QSignalSpy closed(&socket, &QTcpSocket::disconnected);
    // The connection is still being set up here; QTcpSocket buffers the bytes and sends them once
    // connected. The request has to make the server close (the callers send "Connection: close"),
    // or the wait below lasts the full time.
    socket.write(request);
    // The marker makes comparisons with the whole answer or its end fail, and shows in the failure
    // text that the server never closed.
    if (!closed.wait(timeoutMs))
        return received + "<timeout>";
    // Takes what may still be in the socket's buffer after the last readyRead.
    received += socket.readAll();
    return received;
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data is not a test itself: it fills
// the table of rows for the slot of the same name, which then runs once per row.
class TestLoopbackServer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void recordsRequestAsSent();
    void recordsChunkedRequestBody();
    void writesReplyHead_data();
    void writesReplyHead();
    void writesChunkedPieces();
    void keepsConnectionAlive();
    void closesAfterReplyWithoutLength();
    void followsRedirectChain();
    void stopsAtRedirectLimit();
    void clientSeesReset_data();
    void clientSeesReset();
    void clientSeesStall_data();
    void clientSeesStall();
    void delaysHead();
    void lyingLengthEndsConnection();
    void streamsGeneratedBody();
    void survivesClientLeavingEarly();
    void destroysWithOpenConnections();

private:
    // The manager may keep connections open between tests. Tests that need exact connection
    // counts, such as keepsConnectionAlive, therefore use a local manager that starts with none.
    QNetworkAccessManager m_nam;
};

void TestLoopbackServer::recordsRequestAsSent()
{
    LoopbackServer server;
    QSignalSpy received(&server, &LoopbackServer::requestReceived);
    server.setHandler([](const RecordedRequest &) { return Reply::json(200, R"({"ok":true})"); });

    QNetworkRequest request(server.url(QStringLiteral("/v1/chat/completions?x=1")));
    request.setRawHeader("X-First", "one");
    request.setRawHeader("Authorization", "Bearer abc");
    request.setRawHeader("X-Second", "two");
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    const QByteArray body = "{\"model\":\"m\",\"text\":\"图\"}\r\n\0tail";
    std::unique_ptr<QNetworkReply> reply(m_nam.post(request, body));
    QVERIFY(waitFinished(reply.get()));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(reply->readAll(), QByteArray(R"({"ok":true})"));
    QCOMPARE(reply->rawHeader("Content-Type"), QByteArray("application/json"));

    QCOMPARE(server.requestCount(), 1);
    QCOMPARE(received.count(), 1);
    const RecordedRequest r = server.requests().first();
    QCOMPARE(r.method, QByteArray("POST"));
    // The target keeps the query as sent, while path() gives the part before the question mark.
    QCOMPARE(r.target, QByteArray("/v1/chat/completions?x=1"));
    QCOMPARE(r.path(), QByteArray("/v1/chat/completions"));
    QCOMPARE(r.body, body);
    // The lookup ignores case: the header was set as "Authorization" above. A name that was not
    // sent gives an empty value, as X-Missing shows below.
    QCOMPARE(r.header("authorization"), QByteArray("Bearer abc"));
    QCOMPARE(r.header("CONTENT-LENGTH"), QByteArray::number(body.size()));
    QVERIFY(r.header("X-Missing").isEmpty());
    QVERIFY(r.head.startsWith("POST /v1/chat/completions?x=1 HTTP/1.1\r\n"));
    // The recorded head includes the blank line that ends it.
    QVERIFY(r.head.endsWith("\r\n\r\n"));
    // The client adds headers of its own, so the test looks for the positions of its two and
    // compares them. With -1 for "not found", first >= 0 and second > first together prove that
    // both are there and in the order they were set.
    qsizetype first = -1, second = -1;
    for (qsizetype i = 0; i < r.headers.size(); ++i) {
        if (r.headers[i].first == "X-First")
            first = i;
        if (r.headers[i].first == "X-Second")
            second = i;
    }
    QVERIFY(first >= 0 && second > first);
    // The signal carries the recorded request, body included, as its first argument.
    QCOMPARE(received.first().first().value<RecordedRequest>().body, body);
}

// The request is written by hand to include a chunk extension (";ext=1") and a trailer, neither of
// which may end up in the body. The chunks hold 5, 1 and 6 bytes: "hello", a space and "world!"
// give the 12 bytes of "hello world!".
void TestLoopbackServer::recordsChunkedRequestBody()
{
    LoopbackServer server;
    server.setHandler([](const RecordedRequest &r) { return Reply::text(200, r.body); });
    const QByteArray answer = rawExchange(server.port(),
        "POST /up HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
        "5\r\nhello\r\n1;ext=1\r\n \r\n6\r\nworld!\r\n0\r\nTrailer: t\r\n\r\n");
    QCOMPARE(server.requestCount(), 1);
    QCOMPARE(server.requests().first().body, QByteArray("hello world!"));
    // The handler echoes the body, so the answer shows that the handler, too, was given the
    // decoded bytes.
    QVERIFY2(answer.endsWith("\r\n\r\nhello world!"), answer.constData());
}

void TestLoopbackServer::writesReplyHead_data()
{
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<QByteArray>("expected");

    Reply plain = Reply::text(200, "abc");
    QTest::addRow("content length added")
        << plain << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 3\r\n\r\nabc");

    // An empty reason is kept as given, not replaced by a standard text, and the space after the
    // status code stays. The headers go out in the handler's order, X-B before X-A, with the added
    // length after them.
    Reply noReason;
    noReason.status = 502;
    noReason.reason = "";
    noReason.headers = {{"X-B", "2"}, {"X-A", "1"}};
    noReason.body = "x";
    QTest::addRow("empty reason, header order")
        << noReason << QByteArray("HTTP/1.1 502 \r\nX-B: 2\r\nX-A: 1\r\nContent-Length: 1\r\n\r\nx");

    Reply omitted = Reply::text(200, "abc");
    omitted.omitContentLength = true;
    QTest::addRow("length omitted")
        << omitted << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nabc");

    // The name is in lower case on purpose: the server has to recognise it whatever its case, or
    // the reply would carry two lengths.
    Reply handlerLength;
    handlerLength.headers = {{"content-length", "2"}};
    handlerLength.body = "ab";
    QTest::addRow("handler's own length kept")
        << handlerLength << QByteArray("HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\nab");

    Reply generated;
    generated.generatedBodySize = 3;
    // The generated body starts with a zero byte, which would end a C string, so the length is
    // passed: 17 bytes of status line, 19 of length header, 2 of blank line and 3 of body make 41.
    QTest::addRow("generated body")
        << generated << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n\x00\x01\x02", 41);
}

void TestLoopbackServer::writesReplyHead()
{
    QFETCH(Reply, reply);
    QFETCH(QByteArray, expected);
    LoopbackServer server;
    server.setHandler([reply](const RecordedRequest &) { return reply; });
    const QByteArray answer = rawExchange(server.port(), "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    // The whole answer is compared, so any header the server added unasked, such as a date, would
    // fail the row.
    QCOMPARE(answer, expected);
}

// Ten bytes in chunks of 4 give pieces of 4, 4 and 2, then the empty chunk that ends the body.
// Transfer-Encoding takes the place of Content-Length; the two do not appear together.
void TestLoopbackServer::writesChunkedPieces()
{
    LoopbackServer server;
    server.setHandler([](const RecordedRequest &) {
        Reply reply = Reply::text(200, "0123456789");
        reply.chunked = true;
        reply.chunkSize = 4;
        reply.chunkDelayMs = 5;
        return reply;
    });
    const QByteArray answer = rawExchange(server.port(), "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    QCOMPARE(answer,
             QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n"
                        "4\r\n0123\r\n4\r\n4567\r\n2\r\n89\r\n0\r\n\r\n"));

    // The client puts the pieces back together.
    std::unique_ptr<QNetworkReply> reply(m_nam.get(QNetworkRequest(server.url())));
    QVERIFY(waitFinished(reply.get()));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(reply->readAll(), QByteArray("0123456789"));
}

void TestLoopbackServer::keepsConnectionAlive()
{
    LoopbackServer server;
    int n = 0;
    server.setHandler([&n](const RecordedRequest &) {
        Reply reply = Reply::text(200, QByteArray::number(++n));
        // The second reply is chunked, so the third request shows that a connection can also be
        // reused after a chunked body.
        reply.chunked = n == 2;
        return reply;
    });
    QNetworkAccessManager nam;
    for (int i = 1; i <= 3; ++i) {
        std::unique_ptr<QNetworkReply> reply(nam.get(QNetworkRequest(server.url(QStringLiteral("/k")))));
        QVERIFY(waitFinished(reply.get()));
        QCOMPARE(reply->readAll(), QByteArray::number(i));
    }
    QCOMPARE(server.requestCount(), 3);
    // Three requests on one connection: the client could read the end of each body without the
    // server closing.
    QCOMPARE(server.connectionCount(), 1);

    // Two requests sent back to back on one socket get two replies in order.
    const QByteArray answer = rawExchange(server.port(),
        "GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /b HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    // Only the second request asks to close; with that header on the first, the server could close
    // before answering the other.
    QCOMPARE(answer.count("HTTP/1.1 200 OK"), 2);
    // The counter goes on from the three requests above: "/a" is answered with 4 and "/b" with 5,
    // so a last body of 5 shows the order was kept.
    QVERIFY(answer.endsWith("\r\n\r\n5"));
}

void TestLoopbackServer::closesAfterReplyWithoutLength()
{
    LoopbackServer server;
    server.setHandler([](const RecordedRequest &r) {
        Reply reply = Reply::text(200, "body of " + r.target);
        reply.omitContentLength = r.target == "/open-ended";
        if (r.target == "/close")
            reply.headers.append(qMakePair(QByteArray("Connection"), QByteArray("close")));
        return reply;
    });
    QNetworkAccessManager nam;
    int connections = 0;
    // The order matters, because each request checks how the one before it ended. "/after" has an
    // ordinary reply and is there to show that "/open-ended" closed its connection.
    const QStringList paths = {QStringLiteral("/close"), QStringLiteral("/open-ended"), QStringLiteral("/after")};
    for (const QString &path : paths) {
        std::unique_ptr<QNetworkReply> reply(nam.get(QNetworkRequest(server.url(path))));
        QVERIFY(waitFinished(reply.get()));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->readAll(), "body of " + path.toUtf8());
        // Each request finds the previous connection closed. (After a body ended
        // by closing, Qt 6.4 now and then sends the GET once more on a new
        // connection, so the count may jump by two.)
        QVERIFY2(server.connectionCount() > connections, qPrintable(path));
        connections = server.connectionCount();
    }
}

void TestLoopbackServer::followsRedirectChain()
{
    LoopbackServer server;
    // Three redirects: "/start" to "/start/1", to "/start/2", to "/final". The request's query
    // does not hinder the match and is not carried along the chain.
    server.redirectChain("/start", 3, "/final");
    server.route("/final", [](const RecordedRequest &) { return Reply::text(200, "arrived"); });
    // Answers what no route matches, so a wrong hop shows up as a 500 with another body instead of
    // passing unnoticed.
    server.setHandler([](const RecordedRequest &) { return Reply::text(500, "wrong"); });

    std::unique_ptr<QNetworkReply> reply(m_nam.get(QNetworkRequest(server.url(QStringLiteral("/start?q=1")))));
    QVERIFY(waitFinished(reply.get()));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(reply->readAll(), QByteArray("arrived"));
    QCOMPARE(reply->url(), server.url(QStringLiteral("/final")));

    // Qt 6.4 now and then sends a hop of the chain twice (about one run in
    // five on a busy machine), although every redirect closes its
    // connection: the same target twice in a row counts once.
    QList<QByteArray> targets;
    const QList<RecordedRequest> requests = server.requests();
    for (const RecordedRequest &r : requests) {
        if (targets.isEmpty() || targets.last() != r.target)
            targets << r.target;
    }
    QCOMPARE(targets, (QList<QByteArray>{"/start?q=1", "/start/1", "/start/2", "/final"}));
}

void TestLoopbackServer::stopsAtRedirectLimit()
{
    LoopbackServer server;
    // Six redirects, one more than the five allowed below, so the client gives up before it gets
    // to "/end".
    server.redirectChain("/r", 6, "/end", 307);
    server.route("/end", [](const RecordedRequest &) { return Reply::text(200, "end"); });
    QNetworkRequest request(server.url(QStringLiteral("/r")));
    request.setMaximumRedirectsAllowed(5);
    std::unique_ptr<QNetworkReply> reply(m_nam.get(request));
    QVERIFY(waitFinished(reply.get()));
    QCOMPARE(reply->error(), QNetworkReply::TooManyRedirectsError);
    QCOMPARE(server.requests().first().target, QByteArray("/r"));
}

void TestLoopbackServer::clientSeesReset_data()
{
    QTest::addColumn<bool>("chunked");
    QTest::addRow("content length") << false;
    QTest::addRow("chunked") << true;
}

void TestLoopbackServer::clientSeesReset()
{
    QFETCH(bool, chunked);
    LoopbackServer server;
    server.setHandler([=](const RecordedRequest &) {
        Reply reply;
        // Far more than the 1000 bytes sent before the reset, so the body is cut short in every
        // row.
        reply.generatedBodySize = 100000;
        reply.resetAfterBytes = 1000;
        reply.chunked = chunked;
        return reply;
    });
    // A silence limit, as every request of the app has one.
    QNetworkRequest request(server.url(QStringLiteral("/file")));
    // Shorter than kWaitMs, so a reply that nothing else ends still finishes before waitFinished
    // gives up.
    request.setTransferTimeout(3000);
    std::unique_ptr<QNetworkReply> reply(m_nam.get(request));
    QByteArray received;
    // Bytes are collected while the reply runs: a transfer timeout aborts the reply, and an
    // aborted reply is closed for reading.
    connect(reply.get(), &QNetworkReply::readyRead, this, [&] { received += reply->readAll(); });
    QVERIFY(waitFinished(reply.get()));
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    // A TCP reset may throw away bytes that the client has not read yet, so fewer than 1000 is
    // allowed. Those that did arrive have to be the start of the generated pattern.
    QVERIFY(received.size() <= 1000);
    QCOMPARE(received, generatedBodyBytes(0, received.size()));
    // The reset itself ends the reply, not the silence limit. Under wine a
    // reset that comes after the client has read every byte before it is
    // never reported (no FD_CLOSE follows, seen in wine 8's socket trace):
    // there only the silence limit ends such a reply, after the bytes the
    // server sent and no more.
    if (reply->error() == QNetworkReply::OperationCanceledError)
        QVERIFY2(TestSupport::runsUnderWine(), "the client did not see the reset");
    // Whether Qt ends such a reply with an error varies from run to run, so
    // the server's promise is only this: the client can tell the body is
    // short, from an error or from the announced length. The savers turn a
    // short body into a broken connection themselves (tested with them).
    if (!chunked) {
        QCOMPARE(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(), 100000);
        QVERIFY2(reply->error() != QNetworkReply::NoError || received.size() < 100000,
                 "a body cut short looked complete");
    }
}

void TestLoopbackServer::clientSeesStall_data()
{
    QTest::addColumn<bool>("beforeHead");
    QTest::addColumn<bool>("chunked");
    // Nothing is sent in this row, so chunked makes no difference to it.
    QTest::addRow("before head") << true << false;
    QTest::addRow("mid body") << false << false;
    QTest::addRow("mid chunked body") << false << true;
}

void TestLoopbackServer::clientSeesStall()
{
    QFETCH(bool, beforeHead);
    QFETCH(bool, chunked);
    LoopbackServer server;
    server.setHandler([=](const RecordedRequest &) {
        Reply reply = Reply::text(200, QByteArray(500, 'z'));
        reply.stallBeforeHead = beforeHead;
        reply.stallAfterBytes = 100;
        reply.chunked = chunked;
        return reply;
    });
    QNetworkRequest request(server.url());
    // The server stays silent without closing, so this limit is what ends the reply, as
    // OperationCanceledError.
    request.setTransferTimeout(300);
    std::unique_ptr<QNetworkReply> reply(m_nam.get(request));
    QSignalSpy metaData(reply.get(), &QNetworkReply::metaDataChanged);
    QByteArray received;
    connect(reply.get(), &QNetworkReply::readyRead, this, [&] { received += reply->readAll(); });
    QVERIFY(waitFinished(reply.get()));
    QCOMPARE(reply->error(), QNetworkReply::OperationCanceledError);
    // metaDataChanged comes once the head has been read; its absence shows that not even the head
    // was sent.
    QCOMPARE(metaData.isEmpty(), beforeHead);
    // Unlike after a reset, nothing sent is lost, so the count is exact. The 100 are bytes of the
    // body: chunk sizes and line ends do not count towards stallAfterBytes.
    QCOMPARE(received, beforeHead ? QByteArray() : QByteArray(100, 'z'));
    QCOMPARE(server.requestCount(), 1);
}

void TestLoopbackServer::delaysHead()
{
    LoopbackServer server;
    server.setHandler([](const RecordedRequest &) {
        Reply reply = Reply::text(200, "late");
        reply.headDelayMs = 300;
        return reply;
    });
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<QNetworkReply> reply(m_nam.get(QNetworkRequest(server.url())));
    QVERIFY(waitFinished(reply.get()));
    // Slightly under the 300 ms asked for, since a timer may fire a little early. The clock starts
    // before the request, so connecting can only add to the time.
    QVERIFY(timer.elapsed() >= 290);
    QCOMPARE(reply->readAll(), QByteArray("late"));
}

// Five bytes are sent where 100 are announced. The server has to close after them: on an open
// connection the client would go on waiting for the other 95, or take the next reply for them.
void TestLoopbackServer::lyingLengthEndsConnection()
{
    LoopbackServer server;
    server.setHandler([](const RecordedRequest &) {
        Reply reply = Reply::text(200, "short");
        reply.contentLength = 100;
        return reply;
    });
    std::unique_ptr<QNetworkReply> reply(m_nam.get(QNetworkRequest(server.url())));
    QVERIFY(waitFinished(reply.get()));
    QCOMPARE(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(), 100);
    QCOMPARE(reply->error(), QNetworkReply::RemoteHostClosedError);
}

void TestLoopbackServer::streamsGeneratedBody()
{
    // 64 MiB and 7 bytes: the odd remainder makes the body end in the middle of a block.
    constexpr qint64 size = 64 * 1024 * 1024 + 7;
    LoopbackServer server;
    server.setHandler([](const RecordedRequest &) {
        Reply reply;
        reply.headers = {{"Content-Type", "application/octet-stream"}};
        reply.generatedBodySize = size;
        return reply;
    });
    QNetworkRequest request(server.url(QStringLiteral("/big.bin")));
    std::unique_ptr<QNetworkReply> reply(m_nam.get(request));
    // With the buffer full, the client stops reading from the socket, so the server has to send at
    // the client's pace. It also means that drain must empty the buffer for the transfer to go on.
    reply->setReadBufferSize(1024 * 1024);
    qint64 total = 0;
    // Kept in a flag and verified at the end, because a failing QVERIFY inside the lambda would
    // leave only the lambda and not the test.
    bool matches = true;
    auto drain = [&] {
        // total is still the offset of this piece's first byte while the checks run, so it may
        // grow only after them. The byte at offset i of the body is i % 251: offset 4093, for
        // example, holds 77.
        const QByteArray piece = reply->readAll();
        // Check a few bytes of every piece against the pattern at its offset.
        for (qsizetype i = 0; i < piece.size(); i += 4093)
            matches = matches && uchar(piece[i]) == uchar((total + i) % 251);
        if (!piece.isEmpty())
            matches = matches && uchar(piece.back()) == uchar((total + piece.size() - 1) % 251);
        total += piece.size();
    };
    connect(reply.get(), &QNetworkReply::readyRead, this, drain);
    QVERIFY(waitFinished(reply.get(), 60000));
    // Takes what was still buffered when the reply finished; total would fall short without it.
    drain();
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(), size);
    QCOMPARE(total, size);
    QVERIFY(matches);
}

void TestLoopbackServer::survivesClientLeavingEarly()
{
    LoopbackServer server;
    server.route("/big", [](const RecordedRequest &) {
        Reply reply;
        // Too large to be sent before the abort below, so the server is certain to be in the
        // middle of the body.
        reply.generatedBodySize = 512LL * 1024 * 1024;
        return reply;
    });
    server.route("/slow", [](const RecordedRequest &) {
        Reply reply = Reply::text(200, QByteArray(100, 's'));
        // Ten pieces 50 ms apart take about half a second, so here the client leaves while the
        // server is waiting to send the next piece.
        reply.chunkSize = 10;
        reply.chunkDelayMs = 50;
        return reply;
    });
    server.route("/small", [](const RecordedRequest &) { return Reply::text(200, "fine"); });

    for (const QString &path : {QStringLiteral("/big"), QStringLiteral("/slow")}) {
        std::unique_ptr<QNetworkReply> reply(m_nam.get(QNetworkRequest(server.url(path))));
        QSignalSpy readyRead(reply.get(), &QNetworkReply::readyRead);
        // The first bytes have to be there before the abort, or the client might leave before the
        // reply has begun.
        QVERIFY(readyRead.wait(kWaitMs));
        reply->abort();
    }
    // Under wine the server is not always told of a client that left: the
    // close, like a reset (clientSeesReset), comes with no FD_CLOSE.
    if (!TestSupport::runsUnderWine())
        QTRY_COMPARE(server.openConnectionCount(), 0);

    // Connections gone half-way leave the server answering.
    std::unique_ptr<QNetworkReply> reply(m_nam.get(QNetworkRequest(server.url(QStringLiteral("/small")))));
    QVERIFY(waitFinished(reply.get()));
    QCOMPARE(reply->readAll(), QByteArray("fine"));
}

void TestLoopbackServer::destroysWithOpenConnections()
{
    // Held by pointer so that the test can destroy it while both replies are still open.
    auto server = std::make_unique<LoopbackServer>();
    server->route("/stall", [](const RecordedRequest &) {
        Reply reply;
        reply.stallBeforeHead = true;
        return reply;
    });
    server->route("/slow", [](const RecordedRequest &) {
        Reply reply = Reply::text(200, QByteArray(1000, 's'));
        reply.chunkSize = 10;
        reply.chunkDelayMs = 20;
        return reply;
    });
    QNetworkAccessManager nam;
    std::unique_ptr<QNetworkReply> stalled(nam.get(QNetworkRequest(server->url(QStringLiteral("/stall")))));
    std::unique_ptr<QNetworkReply> slow(nam.get(QNetworkRequest(server->url(QStringLiteral("/slow")))));
    // Both requests have to reach the server first. They go out side by side on separate
    // connections, so the stalled one does not hold up the other.
    QTRY_COMPARE(server->requestCount(), 2);
    QSignalSpy readyRead(slow.get(), &QNetworkReply::readyRead);
    QVERIFY(readyRead.wait(kWaitMs));
    // At this point one client waits for a head and the other is in the middle of a body: 100
    // pieces 20 ms apart take about two seconds, and only the first have come.
    server.reset();
    QVERIFY(waitFinished(stalled.get()));
    QVERIFY(waitFinished(slow.get()));
    // Any error will do, as the kind depends on how far each reply had got. What counts is that
    // both end, and neither as a success.
    QVERIFY(stalled->error() != QNetworkReply::NoError);
    QVERIFY(slow->error() != QNetworkReply::NoError);
}

// Runs on a QCoreApplication: the sockets need an event loop but no display.
QTEST_GUILESS_MAIN(TestLoopbackServer)
#include "tst_loopback_server.moc"
