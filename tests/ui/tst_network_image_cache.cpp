/*
 * Checks which addresses count as network pictures, that a fetched picture is served again from
 * its cache folder, and that a stalled or trickled reply ends in an error. The loading tests route
 * a path on a loopback server, let a NetworkImageFactory create a manager for a short-lived owner,
 * and wait for the reply's finished signal. They share no state, as each has its own server and
 * temporary folder. Only the folder links one factory to the next, which is how a restart is
 * imitated.
 */
#include "loopback_server.h"
#include "network_image_cache.h"
#include "test_fixtures.h"

#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using TestSupport::LoopbackServer;
using TestSupport::RecordedRequest;
using TestSupport::Reply;
using TestSupport::pngBytes;

class TestNetworkImageCache : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void networkImagesOnlyForHttpAndHttps_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("loadable");
        QTest::addRow("http") << "http://127.0.0.1:1/a.png" << true;
        QTest::addRow("https") << "https://example.invalid/a.png" << true;
        QTest::addRow("upper-case scheme") << "HTTPS://example.invalid/a.png" << true;
        QTest::addRow("file") << "file:///etc/passwd" << false;
        QTest::addRow("qrc") << "qrc:/icons/person.svg" << false;
        QTest::addRow("data") << "data:image/png;base64,iVBORw0KGgo=" << false;
        QTest::addRow("ftp") << "ftp://example.invalid/a.png" << false;
        QTest::addRow("relative") << "images/a.png" << false;
        // The scheme alone is not enough: this one is http but names no host.
        QTest::addRow("no host") << "http:///a.png" << false;
        QTest::addRow("empty") << "" << false;
    }

    void networkImagesOnlyForHttpAndHttps()
    {
        QFETCH(QString, address);
        QFETCH(bool, loadable);
        NetworkImages images;
        QCOMPARE(images.isLoadable(address), loadable);
        // The two calls have to agree: an address has a source exactly when it is loadable.
        QCOMPARE(images.sourceFor(address).isEmpty(), !loadable);
    }

    void networkImageCacheServesAgainAfterARestart()
    {
        LoopbackServer server;
        QTemporaryDir cacheDir;
        const QByteArray png = pngBytes(30, 20);
        // Counts the requests that reach the server, which tells a cached answer from a fetched
        // one, as the bytes are the same.
        int served = 0;
        server.route("/img/cached.png", [&](const RecordedRequest &) {
            ++served;
            Reply reply;
            reply.headers = {{"Content-Type", "image/png"}};
            reply.body = png;
            return reply;
        });
        const QUrl url = server.url("/img/cached.png");

        // Each fetch uses a new manager, so nothing kept in an earlier manager can answer. The
        // reply is declared after the owner and is therefore destroyed before the manager the
        // owner holds.
        auto fetch = [&](NetworkImageFactory &factory) {
            QObject owner;
            QNetworkAccessManager *manager = factory.create(&owner);
            std::unique_ptr<QNetworkReply> reply(manager->get(QNetworkRequest(url)));
            QSignalSpy finished(reply.get(), &QNetworkReply::finished);
            // wait() runs the event loop the transfer needs. After five seconds the text "timeout"
            // is returned and shows up in the failed comparison with the PNG.
            if (!finished.wait(5000))
                return QByteArray("timeout");
            return reply->readAll();
        };

        {
            NetworkImageFactory factory(cacheDir.path());
            QCOMPARE(fetch(factory), png);
            QCOMPARE(fetch(factory), png);
            QCOMPARE(served, 1);
        }
        {
            // A new process: a new factory on the same folder.
            NetworkImageFactory factory(cacheDir.path());
            QCOMPARE(fetch(factory), png);
            QCOMPARE(served, 1);
        }

        // A bad entry is removed and fetched again next time.
        NetworkImageCache::remove(cacheDir.path(), url);
        // A plain disk cache on the same folder looks at the entry without going through the
        // factory; invalid metadata means that there is none.
        QNetworkDiskCache probe;
        probe.setCacheDirectory(cacheDir.path());
        QVERIFY(!probe.metaData(url).isValid());
        NetworkImageFactory factory(cacheDir.path());
        QCOMPARE(fetch(factory), png);
        QCOMPARE(served, 2);
    }

    // A picture whose server goes silent, or trickles it, ends in an error
    // (the view's error box) within its limits instead of loading forever.
    void slowServersEndInAnError_data()
    {
        QTest::addColumn<bool>("trickle");
        QTest::addRow("silent before the head") << false;
        QTest::addRow("ten bytes at a time") << true;
    }

    void slowServersEndInAnError()
    {
        QFETCH(bool, trickle);
        QTemporaryDir cacheDir;
        LoopbackServer server;
        server.route("/img/slow.png", [trickle](const RecordedRequest &) {
            Reply reply;
            reply.headers = {{"Content-Type", "image/png"}};
            if (trickle) {
                // The whole body would take 10000 chunks of 10 bytes, 50 ms apart, or 500 seconds.
                // The gaps stay well below 400 ms, so this row does not depend on silence.
                reply.generatedBodySize = 100000;
                reply.chunkSize = 10;
                reply.chunkDelayMs = 50;
            } else {
                reply.stallBeforeHead = true;
            }
            return reply;
        });
        NetworkImageFactory factory(cacheDir.path(), NetworkImageFactory::kDefaultMaximumCacheSize,
                                    NetworkImageLimits{std::chrono::milliseconds(400), std::chrono::milliseconds(1500)});
        QObject owner;
        QNetworkAccessManager *manager = factory.create(&owner);
        std::unique_ptr<QNetworkReply> reply(manager->get(QNetworkRequest(server.url("/img/slow.png"))));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        // Far longer than both limits, yet far shorter than the trickled body needs, so a reply
        // that finishes in time was cut short.
        QVERIFY(finished.wait(15000));
        QVERIFY(reply->error() != QNetworkReply::NoError);
    }
};

QTEST_MAIN(TestNetworkImageCache)
#include "tst_network_image_cache.moc"
