// A generation reply larger than the client reads (a broken or hostile relay
// sending hundreds of megabytes): the exchange fails with the program's own
// words once the limit is reached, without reading on, whether the body
// announces its length, hides it, or comes as an endless stream. Against
// the loopback server, with the limit of the build and a shortened one.

#include "await_task.h"
#include "bounded_run.h"
#include "chat_service.h"
#include "errors.h"
#include "history_error.h"
#include "loopback_server.h"
#include "picture_fetch.h"
#include "save_to_downloads.h"

#include <QDir>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <QTest>

using namespace TestSupport;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

enum class BodyKind { Announced, Unannounced, Stream };

} // namespace

Q_DECLARE_METATYPE(BodyKind)

class TestReplyLimits : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void oversizedReplyIsRefused_data();
    void oversizedReplyIsRefused();
    void tricklingPictureEnds();
};

void TestReplyLimits::oversizedReplyIsRefused_data()
{
    QTest::addColumn<BodyKind>("kind");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<qint64>("bodySize");
    QTest::addColumn<QString>("expected");
    const QString shortened = QStringLiteral("Exception: 回复内容超过 8 MB，已停止接收。");
    QTest::addRow("announced length") << BodyKind::Announced << 8 * kMiB << 64 * kMiB << shortened;
    QTest::addRow("no length") << BodyKind::Unannounced << 8 * kMiB << 64 * kMiB << shortened;
    QTest::addRow("endless stream") << BodyKind::Stream << 8 * kMiB << 64 * kMiB << shortened;
    // The build's own limit: a body of 320 MiB ends at 256 MiB.
    QTest::addRow("no length, build limit") << BodyKind::Unannounced << OpenAIChatService::Limits().maxReplyBytes
                                            << 320 * kMiB << QStringLiteral("Exception: 回复内容超过 256 MB，已停止接收。");
}

void TestReplyLimits::oversizedReplyIsRefused()
{
    QFETCH(BodyKind, kind);
    QFETCH(qint64, limit);
    QFETCH(qint64, bodySize);
    QFETCH(QString, expected);
    LoopbackServer server;
    server.route("/v1/chat/completions", [kind, bodySize](const RecordedRequest &) {
        Reply reply;
        if (kind == BodyKind::Stream) {
            // One event whose content never ends.
            reply.headers = {{"Content-Type", "text/event-stream"}};
            reply.omitContentLength = true;
        } else {
            reply.headers = {{"Content-Type", "application/json"}};
            reply.omitContentLength = kind == BodyKind::Unannounced;
        }
        reply.generatedBodySize = bodySize;
        reply.chunkSize = 256 * 1024;
        return reply;
    });
    const auto settings = std::make_shared<FixedGenerationSettings>(
        GenerationSettings{QStringLiteral("test-key-0123456789"), server.url("/v1/chat/completions").toString(),
                           OpenAIChatService::defaultModel, false});

    OpenAIChatService::Limits limits;
    limits.maxReplyBytes = limit;
    OpenAIChatService service(settings, limits);
    const qint64 before = BoundedRun::statusKiB("VmRSS:");
    QString failure;
    try {
        awaitTask(service.sendMessage(QStringLiteral("猫"), {}, ImageGenerationOptions()));
    } catch (const Error &e) {
        failure = e.text();
    }
    QCOMPARE(failure, expected);
    // What was kept is at most the limit; reading it took a small multiple
    // of that on top of what the process held before (a release build
    // peaks at 1.7 times, the sanitizers' copying reallocation at 2.7).
    const qint64 peakGrowthKiB = BoundedRun::statusKiB("VmHWM:") - before;
    qInfo("peak growth %lld KiB", peakGrowthKiB);
    if (limit >= 64 * kMiB)
        QVERIFY2(peakGrowthKiB * 1024 < 3 * limit + 64 * kMiB, qPrintable(QString::number(peakGrowthKiB)));
}

void TestReplyLimits::tricklingPictureEnds()
{
    // A picture served a few bytes at a time never falls silent: the save
    // to Downloads and the keep for the history each end at their overall
    // limit (shortened here), and the save leaves no file behind.
    LoopbackServer server;
    server.setHandler([](const RecordedRequest &) {
        Reply reply;
        reply.headers = {{"Content-Type", "image/png"}};
        reply.generatedBodySize = 100000;
        reply.chunkSize = 10;
        reply.chunkDelayMs = 50;
        return reply;
    });
    const QString url = server.url(QStringLiteral("/slow.png")).toString();
    QTemporaryDir downloads;
    qputenv("QYV_DOWNLOADS_DIR", downloads.path().toLocal8Bit());

    ImageDownloadSettings saving;
    saving.overallTimeout = std::chrono::milliseconds(800);
    QElapsedTimer timer;
    timer.start();
    const ImageSaveOutcome saved = awaitTask(saveImageToDownloads(
        GeneratedImageAsset(url, QStringLiteral("slow.png"), QStringLiteral("image/png")), {}, saving));
    QVERIFY2(!saved.savedPath, qPrintable(saved.message));
    QVERIFY2(saved.message.contains(QStringLiteral("已停止")), qPrintable(saved.message));
    QVERIFY(timer.elapsed() < 20000);
    QCOMPARE(QDir(downloads.path()).entryList(QDir::Files | QDir::Hidden).size(), 0);

    PictureFetchSettings keeping;
    keeping.overallTimeout = std::chrono::milliseconds(800);
    QNetworkAccessManager manager;
    QString failure;
    try {
        awaitTask(fetchPicture(&manager, url, keeping));
    } catch (const HistoryError &e) {
        failure = e.text();
    }
    QVERIFY2(failure.contains(QLatin1String("took longer")), qPrintable(failure));
    qunsetenv("QYV_DOWNLOADS_DIR");
}

QTEST_GUILESS_MAIN(TestReplyLimits)

#include "tst_reply_limits.moc"
