/*
 * Runs UpdateService's manifest check against a local HTTP server and looks at both the returned
 * VersionInfo and the printed output. Each server test sets up a reply, points manifestUrl at the
 * server, and calls check() while a StreamCapture is active. Three outcomes are told apart: a
 * usable manifest gives a value, an unwanted HTTP status gives nothing and stays quiet, and a bad
 * body or failed exchange gives nothing but prints a line beginning with "版本检查失败: ". No failure
 * reaches the caller as an exception.
 */
#include "loopback_server.h"
#include "test_helpers.h"
#include "update_service.h"

#include <QCoroTask>
#include <QTcpServer>
#include <QTest>

using TestSupport::LoopbackServer;
using TestSupport::RecordedRequest;
using TestSupport::Reply;


namespace {

// An empty contentType leaves the header out instead of sending it empty; the "no content type"
// row depends on that.
Reply withType(int status, const QByteArray &body, const QByteArray &contentType)
{
    Reply reply;
    reply.status = status;
    reply.body = body;
    if (!contentType.isEmpty())
        reply.headers.append({"Content-Type", contentType});
    return reply;
}

} // namespace

class TestManifest : public QObject
{
    Q_OBJECT

    std::optional<VersionInfo> check(const UpdateSettings &settings)
    {
        // The service is a local object, which works because awaitTask returns the finished result
        // before the service is destroyed.
        UpdateService service(settings);
        return awaitTask(service.checkForUpdates());
    }

private Q_SLOTS:
    void fetch_data()
    {
        // For rows where present is false the version and releaseNotes columns are not compared,
        // so they hold empty strings.
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<bool>("present");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("releaseNotes");
        QTest::addColumn<bool>("failureLine");

        // The same UTF-8 bytes go into several rows, so that only the Content-Type header decides
        // how they are decoded.
        const QByteArray notes = QStringLiteral("修复问题").toUtf8();
        // A missing releaseNotes is filled with a default text; in the next row a missing version
        // becomes 1.0.0, so even an empty object counts as a manifest.
        QTest::addRow("only version") << Reply::json(200, "{\"version\":\"1.2.3\"}") << true << "1.2.3"
                                      << "New version available" << false;
        QTest::addRow("empty object") << Reply::json(200, "{}") << true << "1.0.0" << "New version available" << false;
        QTest::addRow("json without charset is UTF-8")
            << withType(200, "{\"version\":\"1.3.0\",\"releaseNotes\":\"" + notes + "\"}", "application/json") << true
            << "1.3.0" << QStringLiteral("修复问题") << false;
        QTest::addRow("named charset wins")
            << withType(200, "{\"version\":\"1.3.0\",\"releaseNotes\":\"" + notes + "\"}", "text/plain; charset=UTF-8")
            << true << "1.3.0" << QStringLiteral("修复问题") << false;
        // Four Chinese characters are twelve UTF-8 bytes, and reading them as Latin-1 gives twelve
        // characters. The garbled text is the expected result here.
        QTest::addRow("no charset, not json: Latin-1")
            << withType(200, "{\"version\":\"1.3.0\",\"releaseNotes\":\"" + notes + "\"}", "text/plain") << true << "1.3.0"
            << QString::fromLatin1(notes) << false;
        // The byte E9 is é in Latin-1 but malformed as UTF-8 at this place, so the row passes only
        // if Latin-1 is used.
        QTest::addRow("no content type: Latin-1")
            << withType(200, "{\"version\":\"1.3.0\",\"releaseNotes\":\"caf\xe9\"}", {}) << true << "1.3.0"
            << QStringLiteral("caf\u00e9") << false;
        // FF cannot occur in UTF-8. The whole manifest is refused, not patched with a replacement
        // character.
        QTest::addRow("malformed UTF-8") << withType(200, "{\"version\":\"1.3.\xff\"}", "application/json") << false
                                         << "" << "" << true;
        // Wrong JSON types are refused without conversion: 1.3 as a number is no version, and
        // "yes" is no boolean.
        QTest::addRow("version as number") << Reply::json(200, "{\"version\":1.3}") << false << "" << "" << true;
        QTest::addRow("isForced as string") << Reply::json(200, "{\"version\":\"1.3\",\"isForced\":\"yes\"}") << false << ""
                                            << "" << true;
        // Null counts as a missing field, unlike a string, which fails the check.
        QTest::addRow("isForced null") << Reply::json(200, "{\"version\":\"1.3\",\"isForced\":null}") << true << "1.3"
                                       << "New version available" << false;
        QTest::addRow("array") << Reply::json(200, "[{\"version\":\"9\"}]") << false << "" << "" << true;
        QTest::addRow("not json") << Reply::text(200, "<html>moved</html>", "text/html") << false << "" << "" << true;
        // The body is a valid manifest, yet the status decides first. An HTTP status is no failure
        // line either, which sets these three rows apart from the broken bodies above.
        QTest::addRow("404") << Reply::json(404, "{\"version\":\"9.0\"}") << false << "" << "" << false;
        QTest::addRow("500") << Reply::text(500, "oops") << false << "" << "" << false;
        QTest::addRow("204") << Reply::text(204, "") << false << "" << "" << false;
    }
    void fetch()
    {
        QFETCH(Reply, reply);
        QFETCH(bool, present);
        QFETCH(bool, failureLine);
        LoopbackServer server;
        // The reply is captured by value, so each request gets a fresh copy of the row's data.
        server.route("/version.json", [reply](const RecordedRequest &) { return reply; });
        UpdateSettings settings;
        settings.manifestUrl = server.url(QStringLiteral("/version.json"));

        StreamCapture err;
        const std::optional<VersionInfo> info = check(settings);
        // The lines are copied out before the stream is restored, and the comparisons below work
        // on that copy.
        const QStringList lines = err.lines();
        err.restore();

        QCOMPARE(info.has_value(), present);
        if (present) {
            QTEST(info->version, "version");
            QTEST(info->releaseNotes, "releaseNotes");
        }
        if (failureLine) {
            QCOMPARE(lines.size(), 1);
            QVERIFY2(lines.first().startsWith(QStringLiteral("版本检查失败: ")), qPrintable(lines.first()));
        } else {
            QVERIFY2(lines.isEmpty(), qPrintable(lines.join(u'\n')));
        }
        // One plain GET of the manifest.
        QCOMPARE(server.requestCount(), 1);
        QCOMPARE(server.requests().first().method, QByteArray("GET"));
        QVERIFY(server.requests().first().body.isEmpty());
    }

    void redirects_data()
    {
        QTest::addColumn<int>("hops");
        QTest::addColumn<bool>("present");
        // The limit lies between these rows: after five hops the manifest is read, while a sixth
        // ends the check with a failure line.
        QTest::addRow("five are followed") << 5 << true;
        QTest::addRow("six are too many") << 6 << false;
    }
    void redirects()
    {
        QFETCH(int, hops);
        QFETCH(bool, present);
        LoopbackServer server;
        // Version 1.4 is served only at the end of the chain, so seeing it means that every hop
        // was followed.
        server.route("/real/version.json", [](const RecordedRequest &) { return Reply::json(200, "{\"version\":\"1.4\"}"); });
        server.redirectChain("/version.json", hops, "/real/version.json");
        UpdateSettings settings;
        settings.manifestUrl = server.url(QStringLiteral("/version.json"));
        StreamCapture err;
        const std::optional<VersionInfo> info = check(settings);
        const QString text = err.text();
        err.restore();
        QCOMPARE(info.has_value(), present);
        if (present)
            QCOMPARE(info->version, QStringLiteral("1.4"));
        else
            QVERIFY2(text.startsWith(QStringLiteral("版本检查失败: ")), qPrintable(text));
    }

    // The limit covers the whole exchange, so a body that keeps trickling in
    // is cut off as well as a server that never answers.
    void timeLimit_data()
    {
        QTest::addColumn<Reply>("reply");
        Reply silent;
        silent.stallBeforeHead = true;
        QTest::addRow("no answer") << silent;
        // Some 50 bytes at 2 per 100 ms take about 2.5 seconds, far beyond the 600 ms limit,
        // although data keeps arriving every 100 ms. A limit on silence alone would let this body
        // finish.
        Reply trickle = Reply::json(200, "{\"version\":\"1.3.0\",\"releaseNotes\":\"................\"}");
        trickle.chunkSize = 2;
        trickle.chunkDelayMs = 100;
        QTest::addRow("trickling body") << trickle;
    }
    void timeLimit()
    {
        QFETCH(Reply, reply);
        LoopbackServer server;
        server.setHandler([reply](const RecordedRequest &) { return reply; });
        UpdateSettings settings;
        settings.manifestUrl = server.url(QStringLiteral("/version.json"));
        settings.manifestTimeLimit = std::chrono::milliseconds(600);
        StreamCapture err;
        QElapsedTimer clock;
        clock.start();
        const std::optional<VersionInfo> info = check(settings);
        const qint64 elapsed = clock.elapsed();
        const QString text = err.text();
        err.restore();
        QVERIFY(!info);
        QVERIFY2(text.startsWith(QStringLiteral("版本检查失败: ")), qPrintable(text));
        // The bound is loose so that a slow machine passes. It catches a silent server being
        // waited for too long; a trickling body allowed to finish is caught by the check for an
        // empty result above.
        QVERIFY2(elapsed < 3000, qPrintable(QString::number(elapsed)));
    }

    void connectionRefused()
    {
        // Listening without a port number lets the system pick a free one. Once the server is
        // closed nothing listens there, so the connection is refused at once.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        UpdateSettings settings;
        settings.manifestUrl = QUrl(QStringLiteral("http://127.0.0.1:%1/version.json").arg(port));
        StreamCapture err;
        QVERIFY(!check(settings));
        QVERIFY(err.text().startsWith(QStringLiteral("版本检查失败: ")));
    }

    void defaultAddressIsHttpsVersionJson()
    {
        // Freshly constructed settings must carry the built-in address, since callers that set
        // nothing rely on it.
        const QUrl url = UpdateSettings().manifestUrl;
        QCOMPARE(url, UpdateSettings::builtInManifestUrl());
        QCOMPARE(url.scheme(), QStringLiteral("https"));
        QVERIFY(url.path().endsWith(QLatin1String("/version.json")));
    }
};

// The network classes need an event loop, which the QCoreApplication created here provides.
QTEST_GUILESS_MAIN(TestManifest)
#include "tst_manifest.moc"
