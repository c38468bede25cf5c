/*
 * Runs whole image saves against a loopback HTTP server and a temporary Downloads folder, then
 * checks the three things a user or caller can observe: the snack bar messages, the progress
 * reports and the files on disk. Each test gets a fresh folder and server from init(), sets how
 * the server replies, and usually calls save(), which blocks until the download coroutine ends.
 * Two tests start the coroutine themselves, because they need overlapping saves or a host that
 * disappears midway. The failure tests also check that the folder holds no partial or temporary
 * file afterwards.
 */
#include "file_scan.h"
#include "save_to_downloads.h"
#include "file_size_limit.h"
#include "known_folders.h"
#include "loopback_server.h"
#include "process_run.h"
#include "snack_bar_host.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using TestSupport::LoopbackServer;
using TestSupport::RecordedRequest;
using TestSupport::Reply;
using TestSupport::fileBytes;

namespace {

// The size includes the 8-byte PNG signature, so pngBody(5000) is 8 + 4992 bytes and size must be
// at least 8. The content depends on the size alone, which lets a test rebuild the expected body
// from a file's length.
QByteArray pngBody(qint64 size)
{
    const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    return signature + TestSupport::generatedBodyBytes(0, size - signature.size());
}

Reply imageReply(const QByteArray &body, const QByteArray &contentType = "image/png")
{
    Reply reply;
    reply.headers = {{"Content-Type", contentType}};
    reply.body = body;
    return reply;
}

// A host that keeps every message it is asked to show.
class RecordingHost : public SnackBarHost
{
public:
    QStringList messages;
    void showSnackBar(const QString &text) override { messages.append(text); }
};

// What one save showed from outside: its progress reports in order of arrival and the texts sent
// to the snack bar.
struct SaveRun
{
    QList<ImageDownloadProgress> reports;
    QStringList messages;
};

// Limits for tests that wait for a timeout to strike. The 400 ms also appear in the expected
// messages as 0.4 秒, so changing them here means changing those texts.
ImageDownloadSettings quickSettings()
{
    ImageDownloadSettings settings;
    settings.headTimeout = std::chrono::milliseconds(400);
    settings.chunkTimeout = std::chrono::milliseconds(400);
    return settings;
}

// For saves whose limits are not under test: short limits fail them on a
// loaded machine.
ImageDownloadSettings patientSettings()
{
    ImageDownloadSettings settings;
    settings.headTimeout = std::chrono::seconds(60);
    settings.chunkTimeout = std::chrono::seconds(60);
    return settings;
}

SaveRun save(const QString &url, const QString &fileName, const QString &mimeType,
             const ImageDownloadSettings &settings = patientSettings())
{
    SaveRun run;
    RecordingHost host;
    // waitFor() runs the event loop until the coroutine is done, so the local host and the
    // captured run outlive every use made of them.
    QCoro::waitFor(downloadImagePlatform(
        GeneratedImageAsset(url, fileName, mimeType), &host,
        [&run](const ImageDownloadProgress &progress) { run.reports.append(progress); }, settings));
    run.messages = host.messages;
    return run;
}

// Hidden and system entries and folders are listed too, because the temporary files of a save
// start with a dot and would otherwise escape the checks for an empty folder. The result is sorted
// by name, so it can be compared with a fixed list.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::Dirs | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// Gives a failed check something to print: one line per report with the phase number, message and
// label.
QString describe(const QList<ImageDownloadProgress> &reports)
{
    QStringList lines;
    for (const ImageDownloadProgress &r : reports)
        lines << QStringLiteral("%1 %2 %3").arg(int(r.phase())).arg(r.message(), r.progressLabel());
    return lines.join(u'\n');
}

// At file scope because a Qt message handler is a plain function pointer and cannot capture a
// local list.
QStringList s_consoleLines;

void recordConsoleLine(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    s_consoleLines.append(QString::fromLatin1(context.category ? context.category : "") + u' ' + message);
}

} // namespace

class TestDownloadSave : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void savesWithContentLength();
    void savesWithoutContentLength_data();
    void savesWithoutContentLength();
    void emptyBodyIsSaved();
    void contentTypeFromHeaderOrRecord_data();
    void contentTypeFromHeaderOrRecord();
    void noDownloadsFolder();
    void downloadsFolderCannotBeCreated();
    void invalidAddress_data();
    void invalidAddress();
    void tolerantAddress_data();
    void tolerantAddress();
    void slowHead();
    void statusOtherThan200_data();
    void statusOtherThan200();
    void stallMidBody();
    void connectionReset();
    void bodyShorterThanItsLength();
    void connectionRefused();
    void writeFailureLeavesNoFile();
    void redirects_data();
    void redirects();
    void leftoversOfEndedProcessesGo();
    void collisionTakesNextName();
    void reservedAndUnsafeNames_data();
    void reservedAndUnsafeNames();
    void simultaneousSavesOfOneName();
    void hostGoneBeforeTheEnd();

private:
    // A set, so an address that was requested twice counts once.
    QSet<QByteArray> requestedTargets() const
    {
        QSet<QByteArray> targets;
        for (const RecordedRequest &request : m_server->requests())
            targets.insert(request.target);
        return targets;
    }
    // Only the path: init() does not create this folder, so a save has to make it, and tests that
    // put files there first call mkpath().
    QString folder() const { return m_dir->filePath(QStringLiteral("Downloads")); }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<LoopbackServer> m_server;
};

// Points the Downloads lookup at a folder inside a new temporary directory, so no test touches the
// real one or sees files from another test.
void TestDownloadSave::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    qputenv(Platform::kDownloadsOverrideVariable, QFile::encodeName(folder()));
    m_server = std::make_unique<LoopbackServer>();
}

void TestDownloadSave::cleanup()
{
    m_server.reset();
    m_dir.reset();
    // Also undoes the values that single tests put in this variable, even when they stopped early
    // at a failed check.
    qunsetenv(Platform::kDownloadsOverrideVariable);
}

void TestDownloadSave::savesWithContentLength()
{
    const QByteArray body = pngBody(300 * 1024);
    m_server->route("/img/photo.png", [&](const RecordedRequest &) {
        Reply reply = imageReply(body);
        // 300 KB in pieces of 64 KB makes five chunks, four full ones and one of 44 KB, with a
        // pause between them so that progress arrives in steps.
        reply.chunkSize = 64 * 1024;
        reply.chunkDelayMs = 5;
        return reply;
    });
    const SaveRun run = save(m_server->url(QStringLiteral("/img/photo.png")).toString(), QStringLiteral("photo.png"),
                             QStringLiteral("image/png"));

    QCOMPARE(run.messages, QStringList{QStringLiteral("图片已保存：photo.png")});
    QCOMPARE(entries(folder()), QStringList{QStringLiteral("photo.png")});
    QCOMPARE(fileBytes(QDir(folder()).filePath(QStringLiteral("photo.png"))), body);

    // connecting, head, one per chunk, finalizing, completed.
    const auto &r = run.reports;
    // At least six and not an exact count, since the network layer may join chunks: two fixed
    // reports at the start, two at the end and at least two with data between them.
    QVERIFY2(r.size() >= 6, qPrintable(describe(r)));
    QCOMPARE(r.first().phase(), ImageDownloadPhase::Preparing);
    QCOMPARE(r.first().message(), QStringLiteral("正在连接图片服务器..."));
    QCOMPARE(r.first().progressLabel(), QStringLiteral("已下载 0 B"));
    QCOMPARE(r[1].phase(), ImageDownloadPhase::Downloading);
    // The report for the response head: the total is already known, but no byte of the body has
    // been counted.
    QCOMPARE(r[1].receivedBytes(), 0);
    QCOMPARE(r[1].totalBytes(), std::optional<qint64>(body.size()));
    QCOMPARE(r[1].progressLabel(), QStringLiteral("0% · 0 B / 300 KB"));
    qint64 last = 0;
    // Skips the connecting and head reports at the front and the finalizing and completed ones at
    // the back, leaving only those that carry data.
    for (qsizetype i = 2; i < r.size() - 2; ++i) {
        QCOMPARE(r[i].phase(), ImageDownloadPhase::Downloading);
        QCOMPARE(r[i].message(), QStringLiteral("正在下载图片..."));
        QVERIFY(r[i].receivedBytes() > last); // every report is a new chunk
        QVERIFY(r[i].receivedBytes() - last <= 1024 * 1024);
        QCOMPARE(r[i].totalBytes(), std::optional<qint64>(body.size()));
        last = r[i].receivedBytes();
    }
    // The whole body is accounted for before the finalizing phase starts.
    QCOMPARE(last, body.size());
    const ImageDownloadProgress &finalizing = r[r.size() - 2];
    QCOMPARE(finalizing.phase(), ImageDownloadPhase::Finalizing);
    QCOMPARE(finalizing.message(), QStringLiteral("正在保存图片..."));
    QCOMPARE(finalizing.progressLabel(), QStringLiteral("100% · 300 KB / 300 KB"));
    QCOMPARE(r.last().phase(), ImageDownloadPhase::Completed);
    QCOMPARE(r.last().message(), QStringLiteral("图片保存完成"));
    QCOMPARE(r.last().receivedBytes(), body.size());
    QCOMPARE(r.last().totalBytes(), std::optional<qint64>(body.size()));

    // A plain GET with nothing of ours added.
    const RecordedRequest request = m_server->requests().first();
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.target, QByteArray("/img/photo.png"));
    QVERIFY(request.body.isEmpty());
}

void TestDownloadSave::savesWithoutContentLength_data()
{
    QTest::addColumn<bool>("chunked");
    QTest::addRow("connection closes after the body") << false;
    QTest::addRow("chunked transfer") << true;
}

void TestDownloadSave::savesWithoutContentLength()
{
    QFETCH(bool, chunked);
    const QByteArray body = pngBody(5000);
    m_server->setHandler([&](const RecordedRequest &) {
        Reply reply = imageReply(body);
        reply.chunked = chunked;
        // Without chunked transfer and without a length, only the closing of the connection marks
        // the end of the body, so here a close has to count as success.
        reply.omitContentLength = !chunked;
        reply.chunkSize = 1000;
        reply.chunkDelayMs = 10;
        return reply;
    });
    const SaveRun run = save(m_server->url(QStringLiteral("/a/b")).toString(), QString(), QString());

    // The record has neither name nor type: the name is the last segment of /a/b, and the
    // extension comes from the image/png header.
    QCOMPARE(run.messages, QStringList{QStringLiteral("图片已保存：b.png")});
    QCOMPARE(fileBytes(QDir(folder()).filePath(QStringLiteral("b.png"))), body);
    const auto &r = run.reports;
    QVERIFY2(r.size() >= 5, qPrintable(describe(r)));
    // Starts at the head report. While the total is unknown there is no fraction, and the label
    // shows only the amount received.
    for (qsizetype i = 1; i < r.size() - 2; ++i) {
        QCOMPARE(r[i].totalBytes(), std::nullopt);
        QVERIFY(!r[i].progress().has_value());
        QVERIFY(r[i].progressLabel().startsWith(QStringLiteral("已下载 ")));
    }
    // 5000 / 1024 is 4.88, shown as 4.9 KB. This is the last report before finalizing, so it
    // covers the full body.
    QCOMPARE(r[r.size() - 3].progressLabel(), QStringLiteral("已下载 4.9 KB"));
    QCOMPARE(r[r.size() - 2].phase(), ImageDownloadPhase::Finalizing);
    // Once the body has ended, the number of bytes received serves as the total, and the label
    // changes to a percentage.
    QCOMPARE(r[r.size() - 2].totalBytes(), std::optional<qint64>(body.size()));
    QCOMPARE(r[r.size() - 2].progressLabel(), QStringLiteral("100% · 4.9 KB / 4.9 KB"));
    QCOMPARE(r.last().progressLabel(), QStringLiteral("100% · 4.9 KB / 4.9 KB"));
}

void TestDownloadSave::emptyBodyIsSaved()
{
    // The JPEG header disagrees with both the .png address and the record's image/png, so the
    // extension .jpg can only come from the header.
    m_server->setHandler([](const RecordedRequest &) { return imageReply(QByteArray(), "image/jpeg"); });
    const SaveRun run = save(m_server->url(QStringLiteral("/x.png")).toString(), QStringLiteral("empty"),
                             QStringLiteral("image/png"));
    QCOMPARE(run.messages, QStringList{QStringLiteral("图片已保存：empty.jpg")});
    QCOMPARE(entries(folder()), QStringList{QStringLiteral("empty.jpg")});
    QCOMPARE(QFileInfo(QDir(folder()).filePath(QStringLiteral("empty.jpg"))).size(), 0);
    QCOMPARE(run.reports.last().phase(), ImageDownloadPhase::Completed);
    // With zero bytes there is no percentage to give, so even the completed report keeps the plain
    // label.
    QCOMPARE(run.reports.last().progressLabel(), QStringLiteral("已下载 0 B"));
}

void TestDownloadSave::contentTypeFromHeaderOrRecord_data()
{
    QTest::addColumn<QByteArray>("header"); // empty: the response has none
    QTest::addColumn<QString>("recordType");
    QTest::addColumn<QString>("expected");

    QTest::addRow("header wins over the record") << QByteArray("image/gif") << "image/webp" << "pic.gif";
    QTest::addRow("record when there is no header") << QByteArray() << "image/webp" << "pic.webp";
    // A header that names no image type does not hand over to the record's image/webp; the .bmp of
    // the address comes first.
    QTest::addRow("unknown header: address decides") << QByteArray("application/octet-stream") << "image/webp"
                                                     << "pic.bmp";
}

void TestDownloadSave::contentTypeFromHeaderOrRecord()
{
    QFETCH(QByteArray, header);
    QFETCH(QString, recordType);
    QFETCH(QString, expected);
    m_server->setHandler([&](const RecordedRequest &) {
        Reply reply;
        if (!header.isEmpty())
            reply.headers = {{"content-type", header}};
        // The text matches no image format, so the bytes themselves give no hint of a type. The
        // address in the request ends in ?v=2, which must not get into the extension.
        reply.body = "no signature here";
        return reply;
    });
    const SaveRun run = save(m_server->url(QStringLiteral("/files/x.bmp?v=2")).toString(), QStringLiteral("pic"),
                             recordType);
    QCOMPARE(run.messages, QStringList{QStringLiteral("图片已保存：") + expected});
    QCOMPARE(entries(folder()), QStringList{expected});
}

void TestDownloadSave::noDownloadsFolder()
{
#ifdef Q_OS_WIN
    QSKIP("Windows always names a known Downloads folder");
#else
    const QByteArray home = qgetenv("HOME");
    // With both the override and HOME empty there is nothing left to derive a Downloads folder
    // from.
    qputenv(Platform::kDownloadsOverrideVariable, QByteArray());
    qputenv("HOME", QByteArray());
    // The folder is looked for first: its message wins over the bad address.
    const SaveRun run = save(QStringLiteral("not an address"), QStringLiteral("a.png"), QString());
    // Put back before the first check, because a failing QCOMPARE returns at once and would leave
    // HOME empty for the tests that follow.
    qputenv("HOME", home);
    QCOMPARE(run.messages, QStringList{QStringLiteral("无法定位下载目录，请检查系统配置。")});
    QVERIFY(run.reports.isEmpty());
#endif
}

void TestDownloadSave::downloadsFolderCannotBeCreated()
{
    // A regular file stands where a parent folder is needed, so creating blocker/Downloads must
    // fail whatever the user's rights are.
    QFile blocker(m_dir->filePath(QStringLiteral("blocker")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    qputenv(Platform::kDownloadsOverrideVariable, QFile::encodeName(blocker.fileName() + QStringLiteral("/Downloads")));
    const SaveRun run = save(m_server->url(QStringLiteral("/a.png")).toString(), QStringLiteral("a.png"), QString());
    QCOMPARE(run.messages.size(), 1);
    QVERIFY2(run.messages.first().startsWith(QStringLiteral("下载失败：无法创建下载目录")), qPrintable(run.messages.first()));
    // The folder is settled before any network work: no progress was reported and the server was
    // never asked.
    QVERIFY(run.reports.isEmpty());
    QCOMPARE(m_server->requestCount(), 0);
}

// Addresses that do not parse, have no host, or use a scheme other than HTTP. The data address
// holds an image in itself but is still refused.
void TestDownloadSave::invalidAddress_data()
{
    QTest::addColumn<QString>("url");
    QTest::addRow("empty") << "";
    QTest::addRow("words") << "not an address";
    QTest::addRow("relative path") << "/images/a.png";
    QTest::addRow("broken host") << "http://[::1/a.png";
    QTest::addRow("no host") << "http:///a.png";
    QTest::addRow("file scheme") << "file:///etc/passwd";
    QTest::addRow("ftp scheme") << "ftp://127.0.0.1/a.png";
    QTest::addRow("data address") << "data:image/png;base64,iVBORw0KGgo=";
}

void TestDownloadSave::invalidAddress()
{
    QFETCH(QString, url);
    const SaveRun run = save(url, QStringLiteral("a.png"), QStringLiteral("image/png"));
    QCOMPARE(run.messages, QStringList{QStringLiteral("图片地址无效，无法下载。")});
    // The address is rejected before the connecting report, so a caller sees no progress at all.
    QVERIFY(run.reports.isEmpty());
    // The folder was looked up, and made, before the address.
    QVERIFY(QFileInfo(folder()).isDir());
    QVERIFY(entries(folder()).isEmpty());
}

void TestDownloadSave::tolerantAddress_data()
{
    QTest::addColumn<QString>("query");
    QTest::addRow("space") << "w=1 2";
    QTest::addRow("vertical bar") << "crop=a|b";
    QTest::addRow("braces") << "p={x}";
    QTest::addRow("caret") << "s=1^2";
}

void TestDownloadSave::tolerantAddress()
{
    QFETCH(QString, query);
    const QByteArray body = pngBody(500);
    m_server->setHandler([&](const RecordedRequest &) { return imageReply(body); });
    // The query is added as raw text after toString(), so the characters reach the download code
    // exactly as a record might hold them, not already encoded by QUrl.
    const QString url = m_server->url(QStringLiteral("/cdn/pic.png")).toString() + u'?' + query;
    const SaveRun run = save(url, QStringLiteral("pic.png"), QString());
    QCOMPARE(run.messages, QStringList{QStringLiteral("图片已保存：pic.png")});
    QCOMPARE(fileBytes(QDir(folder()).filePath(QStringLiteral("pic.png"))), body);
    // What went out is the same address, percent-encoded.
    const QByteArray target = m_server->requests().first().target;
    // Compared after decoding, so the test does not depend on which of these characters get
    // escaped, only on the address keeping its meaning.
    QCOMPARE(QUrl::fromPercentEncoding(target), QStringLiteral("/cdn/pic.png?") + query);
}

void TestDownloadSave::slowHead()
{
    m_server->setHandler([](const RecordedRequest &) {
        Reply reply;
        // The request is accepted but no response head follows, so the head limit is the one that
        // ends the wait.
        reply.stallBeforeHead = true;
        return reply;
    });
    QElapsedTimer timer;
    timer.start();
    const SaveRun run =
        save(m_server->url(QStringLiteral("/slow.png")).toString(), QString(), QString(), quickSettings());
    // 20 ms under the 400 ms limit, as a timer may fire slightly early. It proves that the save
    // really waited and did not fail at once for another reason.
    QVERIFY(timer.elapsed() >= 380);
    QCOMPARE(run.messages, QStringList{QStringLiteral("下载失败：等待图片服务器响应超时（0.4 秒）")});
    QCOMPARE(run.reports.size(), 1);
    QCOMPARE(run.reports.first().message(), QStringLiteral("正在连接图片服务器..."));
    QVERIFY(entries(folder()).isEmpty());
}

void TestDownloadSave::statusOtherThan200_data()
{
    QTest::addColumn<int>("status");
    // Only 200 counts as an image. Other success codes such as 201 and 206 are refused just like
    // 404 and 500.
    for (int status : {404, 500, 201, 204, 206, 304})
        QTest::addRow("%d", status) << status;
}

void TestDownloadSave::statusOtherThan200()
{
    QFETCH(int, status);
    m_server->setHandler([&](const RecordedRequest &) {
        // HTTP allows no body with 204 and 304, so those two are sent without one.
        Reply reply = Reply::text(status, status == 204 || status == 304 ? QByteArray() : pngBody(2000), "image/png");
        return reply;
    });
    const SaveRun run = save(m_server->url(QStringLiteral("/a.png")).toString(), QString(), QString());
    QCOMPARE(run.messages, QStringList{QStringLiteral("下载失败：HTTP %1").arg(status)});
    // Only the connecting report: the status is judged before the downloading phase is announced.
    QCOMPARE(run.reports.size(), 1);
    QVERIFY(entries(folder()).isEmpty());
}

void TestDownloadSave::stallMidBody()
{
    m_server->setHandler([](const RecordedRequest &) {
        Reply reply = imageReply(pngBody(100000));
        // The head and 30000 of the 100000 bytes arrive, then silence with the connection still
        // open. The head limit has been met by then, so it is the chunk limit that ends the save.
        reply.stallAfterBytes = 30000;
        return reply;
    });
    const SaveRun run = save(m_server->url(QStringLiteral("/a.png")).toString(), QString(), QString(), quickSettings());
    QCOMPARE(run.messages, QStringList{QStringLiteral("下载失败：接收图片数据超时（0.4 秒没有收到数据）")});
    QVERIFY2(run.reports.size() >= 3, qPrintable(describe(run.reports)));
    QCOMPARE(run.reports.last().phase(), ImageDownloadPhase::Downloading);
    // The bytes that did arrive were reported before the timeout ended the save.
    QCOMPARE(run.reports.last().receivedBytes(), 30000);
    // Neither the partial body nor its temporary file is left behind.
    QVERIFY2(entries(folder()).isEmpty(), qPrintable(entries(folder()).join(u',')));
}

void TestDownloadSave::connectionReset()
{
    m_server->setHandler([](const RecordedRequest &) {
        Reply reply = imageReply(pngBody(100000));
        // The connection breaks after 20000 of 100000 bytes. The save runs with the 60-second
        // limits, so the failure comes from the reset and not from a timeout.
        reply.resetAfterBytes = 20000;
        return reply;
    });
    const SaveRun run = save(m_server->url(QStringLiteral("/a.png")).toString(), QString(), QString());
    QCOMPARE(run.messages, QStringList{QStringLiteral("下载失败：网络连接异常。")});
    QVERIFY(!run.reports.isEmpty());
    QVERIFY(run.reports.last().phase() != ImageDownloadPhase::Finalizing);
    QVERIFY(entries(folder()).isEmpty());
}

void TestDownloadSave::bodyShorterThanItsLength()
{
    // The server announces more than it sends and closes the connection.
    m_server->setHandler([](const RecordedRequest &) {
        Reply reply = imageReply(pngBody(20000));
        // 80000 bytes are missing when the connection closes. Unlike a reply without a length,
        // this one must not pass for a finished image.
        reply.contentLength = 100000;
        return reply;
    });
    const SaveRun run = save(m_server->url(QStringLiteral("/a.png")).toString(), QString(), QString());
    QCOMPARE(run.messages, QStringList{QStringLiteral("下载失败：网络连接异常。")});
    QVERIFY(entries(folder()).isEmpty());
}

void TestDownloadSave::connectionRefused()
{
    // Listening for a moment yields a port that was free; after close() nothing answers there, so
    // connecting to it is refused.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    s_consoleLines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(recordConsoleLine);
    const SaveRun run = save(QStringLiteral("http://127.0.0.1:%1/a.png").arg(port), QString(), QString());
    // The handler is swapped only around the save and restored before the checks, since a failing
    // check returns early and would leave it installed.
    qInstallMessageHandler(previous);
    QCOMPARE(run.messages, QStringList{QStringLiteral("下载失败：网络连接异常。")});
    QCOMPARE(run.reports.size(), 1);
    QVERIFY(entries(folder()).isEmpty());
    // The snack bar tells it; the console stays quiet.
    QCOMPARE(s_consoleLines, QStringList());
}

void TestDownloadSave::writeFailureLeavesNoFile()
{
#ifndef Q_OS_UNIX
    QSKIP("The file size limit is a POSIX resource limit");
#else
    m_server->setHandler([](const RecordedRequest &) {
        Reply reply = imageReply(pngBody(512 * 1024));
        reply.chunkSize = 32 * 1024;
        return reply;
    });
    // Writing past the limit fails with EFBIG, as a full disk would fail.
    TestSupport::FileSizeLimit fullDisk(100 * 1024);
    QVERIFY(fullDisk.isSet());
    const SaveRun run = save(m_server->url(QStringLiteral("/a.png")).toString(), QString(), QString());
    // The limit applies to the whole process, so it is lifted before the checks can write any
    // output of their own.
    fullDisk.restore();

    QCOMPARE(run.messages.size(), 1);
    QVERIFY2(run.messages.first().startsWith(QStringLiteral("下载失败：写入文件失败")), qPrintable(run.messages.first()));
    // The error surfaced while data was arriving; the save did not get as far as finalizing.
    QVERIFY(run.reports.last().phase() == ImageDownloadPhase::Downloading);
    QVERIFY2(entries(folder()).isEmpty(), qPrintable(entries(folder()).join(u',')));
#endif
}

void TestDownloadSave::redirects_data()
{
    QTest::addColumn<int>("hops");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("saved");
    QTest::addRow("one 301") << 1 << 301 << true;
    QTest::addRow("five 302") << 5 << 302 << true;
    QTest::addRow("five 307") << 5 << 307 << true;
    // One more than the accepted five, so these rows fix both sides of the limit.
    QTest::addRow("six 302") << 6 << 302 << false;
}

void TestDownloadSave::redirects()
{
    QFETCH(int, hops);
    QFETCH(int, status);
    QFETCH(bool, saved);
    const QByteArray body = pngBody(4000);
    m_server->redirectChain("/start", hops, "/final/image.png", status);
    m_server->route("/final/image.png", [&](const RecordedRequest &) { return imageReply(body); });
    const SaveRun run = save(m_server->url(QStringLiteral("/start")).toString(), QString(), QString());
    if (saved) {
        // The name comes from the record's address, not from where it led.
        QCOMPARE(run.messages, QStringList{QStringLiteral("图片已保存：start.png")});
        // With five hops these are six addresses: /start, four steps between and the final image.
        QCOMPARE(fileBytes(QDir(folder()).filePath(QStringLiteral("start.png"))), body);
        // Every hop was asked for (a hop may be sent twice when the network
        // layer retries on a connection the server had just closed).
        QCOMPARE(requestedTargets().size(), hops + 1);
    } else {
        QCOMPARE(run.messages.size(), 1);
        QVERIFY(run.messages.first().startsWith(QStringLiteral("下载失败：")));
        // Too many redirects has its own text: neither the one for a bad status nor the general
        // network error.
        QVERIFY2(!run.messages.first().contains(QStringLiteral("HTTP")), qPrintable(run.messages.first()));
        QVERIFY(run.messages.first() != QStringLiteral("下载失败：网络连接异常。"));
        QCOMPARE(run.reports.size(), 1);
        QVERIFY(entries(folder()).isEmpty());
        // The first request and five followed redirects make six addresses. The sixth answer is
        // again a redirect, and its target, the image, is not requested.
        QCOMPARE(requestedTargets().size(), 6);
        QVERIFY(!requestedTargets().contains(QByteArray("/final/image.png")));
    }
}

void TestDownloadSave::leftoversOfEndedProcessesGo()
{
    // The id of a process that has ended: started, finished and reaped.
    const qint64 deadPid = TestSupport::endedProcessId();
    QVERIFY(deadPid > 0);

    QVERIFY(QDir().mkpath(folder()));
    // A temporary file carries the id of the process writing it. With the id of an ended process
    // it is a leftover to remove; with the id of a running one, here the test itself, it must
    // stay.
    const QString dead = QStringLiteral(".qyv-%1-0123456789abcdef.part").arg(deadPid);
    const QString live = QStringLiteral(".qyv-%1-0123456789abcdef.part").arg(QCoreApplication::applicationPid());
    // Near misses of that pattern: no process id, no prefix, and something after .part. They may
    // belong to the user and must survive.
    const QStringList others = {QStringLiteral(".qyv-notes.part"), QStringLiteral("photo.png.part"),
                                QStringLiteral(".qyv-%1-0123456789abcdef.part.keep").arg(deadPid)};
    for (const QString &name : QStringList{dead, live} + others) {
        QFile file(QDir(folder()).filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("half");
    }

    // The file being written carries this process's id.
    const QByteArray body = pngBody(200 * 1024);
    m_server->setHandler([&](const RecordedRequest &) {
        Reply reply = imageReply(body);
        reply.chunkSize = 64 * 1024;
        return reply;
    });
    QStringList seenWhileWriting;
    RecordingHost host;
    QCoro::waitFor(downloadImagePlatform(
        GeneratedImageAsset(m_server->url(QStringLiteral("/p.png")).toString(), QStringLiteral("p.png"), QString()),
        &host,
        [&](const ImageDownloadProgress &progress) {
            // Takes one listing at the first report with data, when the temporary file of this
            // save exists but the final name does not yet.
            if (progress.phase() == ImageDownloadPhase::Downloading && progress.receivedBytes() > 0
                && seenWhileWriting.isEmpty())
                seenWhileWriting = entries(folder());
        },
        quickSettings()));

    QCOMPARE(host.messages, QStringList{QStringLiteral("图片已保存：p.png")});
    const QString ownPrefix = QStringLiteral(".qyv-%1-").arg(QCoreApplication::applicationPid());
    // The planted file shares this process's prefix, so it is excluded; what remains must be the
    // file that the save itself is writing.
    const auto own = std::find_if(seenWhileWriting.cbegin(), seenWhileWriting.cend(), [&](const QString &name) {
        return name.startsWith(ownPrefix) && name != live;
    });
    QVERIFY2(own != seenWhileWriting.cend(), qPrintable(seenWhileWriting.join(u' ')));
    // The leftover is gone by the time the first data arrives, so the sweep does not wait for the
    // end of the save.
    QVERIFY2(!seenWhileWriting.contains(dead), qPrintable(seenWhileWriting.join(u' ')));

    // The save's own temporary file is absent from this list: at the end only p.png remains of it.
    QStringList expected = QStringList{live, QStringLiteral("p.png")} + others;
    expected.sort();
    QCOMPARE(entries(folder()), expected);
}

void TestDownloadSave::collisionTakesNextName()
{
    QVERIFY(QDir().mkpath(folder()));
    for (const char *name : {"photo.png", "photo_1.png"}) {
        QFile file(QDir(folder()).filePath(QLatin1String(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Each file holds its own name as content, so the checks below would notice if either had
        // been overwritten.
        file.write(name);
    }
    const QByteArray body = pngBody(1000);
    m_server->setHandler([&](const RecordedRequest &) { return imageReply(body); });
    const SaveRun run = save(m_server->url(QStringLiteral("/p.png")).toString(), QStringLiteral("photo.png"), QString());
    QCOMPARE(run.messages, QStringList{QStringLiteral("图片已保存：photo_2.png")});
    QCOMPARE(fileBytes(QDir(folder()).filePath(QStringLiteral("photo.png"))), QByteArray("photo.png"));
    QCOMPARE(fileBytes(QDir(folder()).filePath(QStringLiteral("photo_1.png"))), QByteArray("photo_1.png"));
    QCOMPARE(fileBytes(QDir(folder()).filePath(QStringLiteral("photo_2.png"))), body);
}

void TestDownloadSave::reservedAndUnsafeNames_data()
{
    QTest::addColumn<QString>("suggested");
    QTest::addColumn<QString>("saved");
    QTest::addRow("colon and question mark") << "a:b?.png" << "a_b_.png";
    QTest::addRow("CON") << "CON.png" << "_CON.png";
    // A reserved device name gets an underscore in front, in lower case too and with or without an
    // extension; .png is then added from the response type.
    QTest::addRow("nul without extension") << "nul" << "_nul.png";
    // The part before the first dot decides whether a name is reserved, while only the last
    // extension is replaced: .gz becomes .png and .tar stays.
    QTest::addRow("lpt1 with two extensions") << "lpt1.tar.gz" << "_lpt1.tar.png";
    QTest::addRow("control character") << QStringLiteral("line\nbreak.png") << "line_break.png";
    // Each slash becomes an underscore, which turns the path into one plain file name inside the
    // folder.
    QTest::addRow("path climbing out") << "../../escape.png" << ".._.._escape.png";
}

void TestDownloadSave::reservedAndUnsafeNames()
{
    QFETCH(QString, suggested);
    QFETCH(QString, saved);
    m_server->setHandler([](const RecordedRequest &) { return imageReply(pngBody(100)); });
    const SaveRun run = save(m_server->url(QStringLiteral("/x")).toString(), suggested, QString());
    QCOMPARE(run.messages, QStringList{QStringLiteral("图片已保存：") + saved});
    QCOMPARE(entries(folder()), QStringList{saved});
    // Looks one level up as well: nothing but the Downloads folder may appear there.
    QCOMPARE(entries(m_dir->path()), QStringList{QStringLiteral("Downloads")});
}

void TestDownloadSave::simultaneousSavesOfOneName()
{
    constexpr int kSaves = 20;
    m_server->setHandler([](const RecordedRequest &request) {
        // Each body is different, so a mixed-up file would show.
        const int index = request.target.mid(request.target.lastIndexOf('=') + 1).toInt();
        Reply reply = imageReply(pngBody(20000 + index));
        reply.chunkSize = 4000;
        reply.chunkDelayMs = 5;
        return reply;
    });
    RecordingHost host;
    std::vector<QCoro::Task<>> tasks;
    int finished = 0;
    for (int i = 0; i < kSaves; ++i) {
        // All the saves are started before the event loop runs again, so they overlap and compete
        // for the same name. The vector keeps their tasks until the test ends.
        tasks.push_back(downloadImagePlatform(
            GeneratedImageAsset(m_server->url(QStringLiteral("/photo.png?i=%1").arg(i)).toString(),
                                QStringLiteral("photo.png"), QStringLiteral("image/png")),
            &host,
            [&finished](const ImageDownloadProgress &progress) {
                if (progress.phase() == ImageDownloadPhase::Completed)
                    ++finished;
            },
            patientSettings()));
    }
    // Generous: twenty saves under sanitizers on a loaded machine.
    QTRY_COMPARE_WITH_TIMEOUT(host.messages.size(), kSaves, 120000);
    QVERIFY2(finished == kSaves, qPrintable(host.messages.join(QLatin1Char('\n'))));

    // One save gets the plain name and the others photo_1 to photo_19, without gaps. Sorting as
    // text puts photo_10 before photo_2, as in the folder listing.
    QStringList expected{QStringLiteral("photo.png")};
    for (int i = 1; i < kSaves; ++i)
        expected << QStringLiteral("photo_%1.png").arg(i);
    QStringList names = entries(folder());
    std::sort(expected.begin(), expected.end());
    QCOMPARE(names, expected);
    QSet<qint64> sizes;
    for (const QString &name : names) {
        const QByteArray content = fileBytes(QDir(folder()).filePath(name));
        // The length says which body the file should hold, so parts mixed from two downloads would
        // fail here.
        QCOMPARE(content, pngBody(content.size()));
        sizes.insert(content.size());
    }
    // Twenty different lengths mean that no body was saved twice and none was lost.
    QCOMPARE(sizes.size(), kSaves);
}

void TestDownloadSave::hostGoneBeforeTheEnd()
{
    m_server->setHandler([](const RecordedRequest &) {
        Reply reply = imageReply(pngBody(50000));
        reply.chunkSize = 10000;
        reply.chunkDelayMs = 20;
        return reply;
    });
    // On the heap so that it can be destroyed while the save is still running.
    auto host = std::make_unique<RecordingHost>();
    bool completed = false;
    auto task = downloadImagePlatform(
        GeneratedImageAsset(m_server->url(QStringLiteral("/gone.png")).toString(), QString(), QString()), host.get(),
        [&completed](const ImageDownloadProgress &progress) {
            completed = completed || progress.phase() == ImageDownloadPhase::Completed;
        },
        quickSettings());
    // Waits until the server has the request, so the save is under way when the host goes. The
    // body then still needs five chunks with 20 ms pauses.
    QTRY_VERIFY(m_server->requestCount() == 1);
    host.reset();
    QCoro::waitFor(std::move(task));
    // Losing the host costs only the message: the save runs on, reports completion and leaves the
    // finished file.
    QVERIFY(completed);
    QCOMPARE(entries(folder()), QStringList{QStringLiteral("gone.png")});
}

QTEST_GUILESS_MAIN(TestDownloadSave)
#include "tst_download_save.moc"
