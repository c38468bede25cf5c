// The relay's model list: the address, the order offered, and the replies a
// relay gives, against the loopback server.

#include "await_task.h"
#include "errors.h"
#include "loopback_server.h"
#include "model_list.h"

#include <QTest>

using TestSupport::LoopbackServer;
using TestSupport::RecordedRequest;
using TestSupport::Reply;

class TestModelList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void address_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("address");
        // A null QString means the setting is absent; address() turns it into std::nullopt, so
        // this row reads the built-in address.
        QTest::addRow("unset") << QString() << QStringLiteral("https://www.packyapi.com/v1/models");
        QTest::addRow("host") << QStringLiteral("http://r.test") << QStringLiteral("http://r.test/v1/models");
        // Slashes at the end are dropped before the v1 check, so the result is neither
        // "/v1/v1/models" nor "/v1///models".
        QTest::addRow("v1 with slashes") << QStringLiteral("http://r.test/v1//") << QStringLiteral("http://r.test/v1/models");
        QTest::addRow("full endpoint") << QStringLiteral("http://r.test/v1/chat/completions")
                                       << QStringLiteral("http://r.test/v1/models");
        // The chat path is replaced as it stands: no v1 is put in, because the setting already
        // names an endpoint without one.
        QTest::addRow("endpoint without v1") << QStringLiteral("http://r.test/chat/completions")
                                             << QStringLiteral("http://r.test/models");
        // A path that is neither v1 nor a chat endpoint is kept as a prefix, and v1/models goes
        // after it.
        QTest::addRow("other path") << QStringLiteral("http://r.test/api") << QStringLiteral("http://r.test/api/v1/models");
    }

    void address()
    {
        QFETCH(QString, setting);
        QFETCH(QString, address);
        // isNull() and not isEmpty(): an empty but non-null setting would be passed on as a value
        // that is set.
        QCOMPARE(ModelList::modelsUrlFor(setting.isNull() ? std::nullopt : std::optional<QString>(setting)), address);
    }

    void imageModelsComeFirst()
    {
        // Ten ids with "gpt-4o" in twice; nine are expected back, so repeats have to go.
        const QStringList ids = {QStringLiteral("gpt-4o"),       QStringLiteral("Midjourney-v7"),
                                 QStringLiteral("claude-3"),     QStringLiteral("gpt-image-1"),
                                 QStringLiteral("FLUX.1-dev"),   QStringLiteral("gpt-4o"),
                                 QStringLiteral("dall-e-3"),     QStringLiteral("doubao-seedream-4"),
                                 QStringLiteral("imagen-4"),     QStringLiteral("text-embedding-3")};
        // Two groups, image models and the rest, each sorted without regard to case. Sorting by
        // character code would put "FLUX.1-dev" and "Midjourney-v7" ahead of "dall-e-3".
        QCOMPARE(ModelList::ordered(ids),
                 QStringList({"dall-e-3", "doubao-seedream-4", "FLUX.1-dev", "gpt-image-1", "imagen-4", "Midjourney-v7",
                              "claude-3", "gpt-4o", "text-embedding-3"}));
    }

    void replies_data()
    {
        // An empty failure column marks a row that must succeed; otherwise ids is unused and
        // failure is the full text of the error.
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QString>("failure");
        QTest::addRow("OpenAI shape") << Reply::json(200, R"({"object":"list","data":[{"id":"gpt-4o","object":"model"},)"
                                                          R"({"id":"gpt-image-2","object":"model"}]})")
                                      << QStringList{"gpt-image-2", "gpt-4o"} << QString();
        QTest::addRow("plain names") << Reply::json(200, R"({"data":["b","a-image"]})") << QStringList{"a-image", "b"}
                                     << QString();
        // An empty list is a valid answer. Only a reply without "data", as in the last row, is
        // refused.
        QTest::addRow("empty list") << Reply::json(200, R"({"data":[]})") << QStringList() << QString();
        QTest::addRow("error object") << Reply::json(401, R"({"error":{"message":"无效的令牌","type":"auth"}})")
                                      << QStringList() << QStringLiteral("Exception: 获取模型列表失败：无效的令牌");
        // The error object decides, whatever the status says.
        QTest::addRow("error with status 200") << Reply::json(200, R"({"error":{"message":"quota"}})") << QStringList()
                                               << QStringLiteral("Exception: 获取模型列表失败：quota");
        // The message takes its words from the HTTP status: the page itself writes "Bad gateway"
        // with a small g, and its markup must not reach the user.
        QTest::addRow("gateway page") << Reply::text(502, "<html><body>Bad gateway</body></html>", "text/html")
                                      << QStringList() << QStringLiteral("Exception: 获取模型列表失败：HTTP 502 Bad Gateway");
        QTest::addRow("web page with status 200")
            << Reply::text(200, "<!doctype html><title>relay</title>", "text/html") << QStringList()
            << QStringLiteral("Exception: 获取模型列表失败：接口返回的不是 JSON（可能是网页），请检查接口地址。");
        QTest::addRow("no list") << Reply::json(200, R"({"object":"list"})") << QStringList()
                                 << QStringLiteral("Exception: 获取模型列表失败：接口返回的不是模型列表。");
    }

    void replies()
    {
        QFETCH(Reply, reply);
        QFETCH(QStringList, ids);
        QFETCH(QString, failure);
        LoopbackServer server;
        RecordedRequest seen;
        server.setHandler([&](const RecordedRequest &request) {
            seen = request;
            return reply;
        });
        try {
            const QStringList got = awaitTask(ModelList::fetch(server.url(QStringLiteral("/v1")).toString(),
                                                               QStringLiteral("sk-models-key-12345678")));
            // Reaching this line means that fetch() succeeded, so a row that expects a failure
            // stops here and shows the ids it got.
            QVERIFY2(failure.isEmpty(), qPrintable(got.join(u',')));
            QCOMPARE(got, ids);
        } catch (const Error &e) {
            // For a row that should succeed, failure is empty, so an unexpected error fails here
            // with its own text.
            QCOMPARE(e.text(), failure);
        }
        // Checked after failures too: the request must be the same whatever comes back.
        QCOMPARE(seen.method, QByteArray("GET"));
        QCOMPARE(seen.target, QByteArray("/v1/models"));
        QCOMPARE(seen.header("Authorization"), QByteArray("Bearer sk-models-key-12345678"));
    }

    // The key goes to the host named only, and an echo of it is masked.
    void keyStaysWithTheRelay()
    {
        LoopbackServer server;
        LoopbackServer elsewhere;
        server.setHandler([&](const RecordedRequest &) {
            // The target is a working address on the second server, so a client that followed the
            // redirect would show up in its request count.
            return Reply::redirect(302, elsewhere.url(QStringLiteral("/v1/models")).toString().toUtf8());
        });
        QVERIFY_THROWS_EXCEPTION(Error, awaitTask(ModelList::fetch(server.url().toString(), QStringLiteral("sk-secret-abcdefgh"))));
        QCOMPARE(elsewhere.requestCount(), 0);

        server.setHandler([](const RecordedRequest &request) {
            // The relay repeats the whole Authorization header in its error message, which is the
            // text that fetch() builds its own error from.
            return Reply::json(401, R"({"error":{"message":"bad key )" + request.header("Authorization") + R"("}})");
        });
        try {
            awaitTask(ModelList::fetch(server.url().toString(), QStringLiteral("sk-secret-abcdefgh")));
            QFAIL("no failure");
        } catch (const Error &e) {
            QVERIFY2(!e.text().contains(QStringLiteral("sk-secret-abcdefgh")), qPrintable(e.text()));
        }
    }

    void silentRelayTimesOut()
    {
        LoopbackServer server;
        server.setHandler([](const RecordedRequest &) {
            Reply reply;
            // The connection is accepted but no status line or header comes, so only the limit on
            // the wait for the head can end the request.
            reply.stallBeforeHead = true;
            return reply;
        });
        ModelListSettings settings;
        // Kept short for the test's sake. The message below still says 1 second, so 200 ms must
        // not be cut down to 0 when it is put in seconds.
        settings.headLimit = std::chrono::milliseconds(200);
        try {
            awaitTask(ModelList::fetch(server.url().toString(), QString(), settings));
            QFAIL("no failure");
        } catch (const PlatformError &e) {
            // A PlatformError's text has no "Exception: " in front, unlike the failures in
            // replies_data().
            QCOMPARE(e.text(), QStringLiteral("获取模型列表失败：接口在 1 秒内没有回应。"));
        }
    }
};

// The loopback server and the client need an event loop, which this main provides without needing
// a display.
QTEST_GUILESS_MAIN(TestModelList)
#include "tst_model_list.moc"
