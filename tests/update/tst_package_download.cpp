/*
 * Downloads packages from a scripted server on the loopback interface and checks what lands in the
 * downloads folder, which progress reports were made and how many requests were sent. A test sets
 * the server's replies, then calls download(), which runs one whole download with its retries and
 * gathers the path or the exception and the reports into an Outcome. The assertions read that
 * Outcome, the server's request count and folderEntries(). The downloads folder is the state the
 * helpers share, and init() replaces it before each test and data row.
 */
#include "file_size_limit.h"
#include "loopback_server.h"
#include "process_run.h"
#include "test_helpers.h"
#include "update_service.h"

#include <QCoroTask>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using TestSupport::LoopbackServer;
using TestSupport::RecordedRequest;
using TestSupport::Reply;

namespace {

QByteArray packageBytes(qint64 size)
{
    return TestSupport::generatedBodyBytes(0, size);
}

// The defaults make a plain successful zip reply. Tests change single fields of it to break the
// transfer, so whatever fails can be put down to that one field. A small chunkSize together with a
// chunk delay makes a slow body, as in timeLimits_data().
Reply package(const QByteArray &bytes, int chunkSize = 4096)
{
    Reply reply;
    reply.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/zip")));
    reply.body = bytes;
    reply.chunkSize = chunkSize;
    return reply;
}

// What one download left behind. The reports are kept when the download throws too, so the retry
// tests can count attempts after a failure.
struct Outcome
{
    // Stays empty when the download throws, since the assignment in download() is then not
    // reached.
    QString file;
    // Null after a success. Holding the exception itself, not its text, lets a test rethrow it and
    // check its type.
    std::exception_ptr failure;
    QList<UpdateDownloadProgress> reports;
};

} // namespace

class TestPackageDownload : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_downloads;

    // The head and silence limits are short so that a stalled attempt ends soon: three attempts at
    // 700 ms wait about 2.1 s. The limit for a whole attempt is far above them, so it does not
    // fire first unless a test lowers it.
    UpdateSettings settings() const
    {
        UpdateSettings s;
        s.downloadsFolder = m_downloads->path();
        s.headTimeLimit = std::chrono::milliseconds(700);
        s.silenceTimeLimit = std::chrono::milliseconds(700);
        s.attemptTimeLimit = std::chrono::milliseconds(10'000);
        return s;
    }

    // Blocks until the download has ended, which keeps the locals captured by reference in the
    // progress callback alive for as long as it can be called. An exception does not leave this
    // method; it goes into the Outcome, so a test must look at failure before it relies on file.
    Outcome download(const UpdateSettings &s, const QUrl &url, const QString &sha256 = {},
                     std::function<void(const UpdateDownloadProgress &)> also = {})
    {
        Outcome outcome;
        UpdateService service(s);
        // The report is stored before the test's own hook runs. The hook runs in the middle of the
        // download, which lets a test look at the folder or change it at a chosen phase.
        const auto onProgress = [&](const UpdateDownloadProgress &p) {
            outcome.reports.append(p);
            if (also)
                also(p);
        };
        StreamCapture err;
        try {
            outcome.file = awaitTask(service.downloadPortablePackage(onProgress, UpdatePackageType::ZipPackage,
                                                                          url, QStringLiteral("1.3.0"), sha256));
        } catch (...) {
            outcome.failure = std::current_exception();
        }
        return outcome;
    }

    // Hidden files are asked for because the download's temporary files have names that begin with
    // a dot, which QDir leaves out on Unix by default. Without that flag, the checks for an empty
    // folder would pass with a temporary file still there.
    QStringList folderEntries() const
    {
        return QDir(m_downloads->path()).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    // Gives one entry per report, in order of arrival. A download that fails once and then
    // succeeds gives {1, 2} for Connecting and {2} for Retrying, because a Retrying report carries
    // the number of the attempt about to start. Downloading repeats a number when an attempt sends
    // several such reports.
    static QList<int> attemptsOf(const Outcome &o, UpdateDownloadPhase phase)
    {
        QList<int> attempts;
        for (const auto &p : o.reports) {
            if (p.phase == phase)
                attempts.append(p.attempt);
        }
        return attempts;
    }

    // Received counts never go down within an attempt.
    static bool monotonic(const Outcome &o)
    {
        // Starts below zero so that a first report of 0 bytes passes.
        qint64 last = -1;
        int attempt = 0;
        for (const auto &p : o.reports) {
            // A new attempt counts from zero again. With 50,000 bytes reported in attempt 1 and
            // then 0 in a report of attempt 2, the changed number resets last to -1 and the 0 is
            // accepted; within one attempt the same drop would return false.
            if (p.attempt != attempt || p.phase == UpdateDownloadPhase::Connecting) {
                attempt = p.attempt;
                last = -1;
            }
            if (p.receivedBytes < last)
                return false;
            last = p.receivedBytes;
        }
        return true;
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row. Assigning the new folder
    // destroys the previous QTemporaryDir, which removes its files, so names taken in one test are
    // free in the next.
    void init()
    {
        m_downloads = std::make_unique<QTemporaryDir>();
        QVERIFY(m_downloads->isValid());
    }

    // The rows fix how an address is read: the extension counts in either case, query and fragment
    // play no part, and percent-encoding is undone in the name.
    void packageKindAndName_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("name");
        QTest::addRow("zip, case and query") << "https://h/d/App.ZIP?x=1#f" << int(UpdatePackageType::ZipPackage) << "App.ZIP";
        QTest::addRow("exe") << "https://h/d/Setup.exe" << int(UpdatePackageType::Executable) << "Setup.exe";
        // The path ends in a slash, so it has no last segment to use as a name. The name is then
        // built from the version and the extension that the test passes in.
        QTest::addRow("page") << "https://h/releases/" << int(UpdatePackageType::GenericUrl) << "Qyv_Tamblor_Update_v1.3.0.zip";
        // The last path segment is "get", and it is kept as it is: the ".zip" passed in is not
        // added to a name the address itself supplies.
        QTest::addRow("zip in the query only") << "https://h/get?f=a.zip" << int(UpdatePackageType::GenericUrl) << "get";
        QTest::addRow("percent-encoded") << "https://h/d/My%20App.zip" << int(UpdatePackageType::ZipPackage) << "My App.zip";
        QTest::addRow("no path") << "https://h" << int(UpdatePackageType::GenericUrl) << "Qyv_Tamblor_Update_v1.3.0.zip";
    }
    void packageKindAndName()
    {
        QFETCH(QString, url);
        const QUrl address(url);
        // QTEST needs the same type on both sides, and the data column holds an int, hence the
        // cast of the enum.
        QTEST(int(UpdateService::detectPackageTypeFromUri(address)), "type");
        QTEST(UpdateService::resolvePackageFilename(address, QStringLiteral("1.3.0"), QStringLiteral(".zip")), "name");
    }

    void successAtFirstAttempt()
    {
        const QByteArray bytes = packageBytes(300'000);
        LoopbackServer server;
        server.route("/d/App.zip", [&](const RecordedRequest &) { return package(bytes); });
        const Outcome o = download(settings(), server.url(QStringLiteral("/d/App.zip")));
        QVERIFY(!o.failure);
        QCOMPARE(o.file, QDir(m_downloads->path()).filePath(QStringLiteral("App.zip")));
        QFile file(o.file);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), bytes);
        QCOMPARE(folderEntries(), QStringList{QStringLiteral("App.zip")});
        QCOMPARE(server.requestCount(), 1);

        // The least that can come is Connecting, Downloading with 0 bytes, Downloading with the
        // full count, and Finalizing. How many more arrive depends on how the body is split on its
        // way, so the exact number is not checked.
        QVERIFY(o.reports.size() >= 4);
        // The values are phase, message, bytes received, total, attempt and attempts allowed. The
        // total has no value yet because the response head, which names the length, has not come.
        QCOMPARE(o.reports.first(), (UpdateDownloadProgress{UpdateDownloadPhase::Connecting,
                                                            QStringLiteral("正在连接下载服务器..."), 0, std::nullopt, 1, 3}));
        QCOMPARE(o.reports.at(1), (UpdateDownloadProgress{UpdateDownloadPhase::Downloading,
                                                          QStringLiteral("正在下载更新包..."), 0, 300'000, 1, 3}));
        QCOMPARE(o.reports.last(), (UpdateDownloadProgress{UpdateDownloadPhase::Finalizing,
                                                           QStringLiteral("下载完成，正在整理更新包..."), 300'000, 300'000, 1, 3}));
        // The report just before Finalizing must already carry the full count, so the bar reaches
        // its end during the download itself.
        QCOMPARE(o.reports.at(o.reports.size() - 2).receivedBytes, 300'000);
        QVERIFY(attemptsOf(o, UpdateDownloadPhase::Retrying).isEmpty());
        QVERIFY(monotonic(o));
        // Units are steps of 1024: 300,000 / 1024 is 292.97, shown as 293 KB.
        QCOMPARE(o.reports.at(1).progressLabel(), QStringLiteral("0% · 0 B / 293 KB"));
    }

    // The connection is reset after 50,000 of 200,000 bytes on the first request, and later
    // requests get the whole body. Comparing the file with the full bytes shows that nothing of
    // the broken attempt was kept in front of the new data.
    void successAtSecondAttemptAfterReset()
    {
        const QByteArray bytes = packageBytes(200'000);
        LoopbackServer server;
        int calls = 0;
        server.route("/App.zip", [&](const RecordedRequest &) {
            Reply reply = package(bytes);
            // The count goes up before the comparison, so the first request alone gets the reset.
            if (++calls == 1)
                reply.resetAfterBytes = 50'000;
            return reply;
        });
        const Outcome o = download(settings(), server.url(QStringLiteral("/App.zip")));
        QVERIFY(!o.failure);
        // Qt itself may send the request once more on a dropped connection.
        QVERIFY(server.requestCount() >= 2);
        QFile file(o.file);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), bytes);
        QCOMPARE(folderEntries(), QStringList{QStringLiteral("App.zip")});
        QCOMPARE(attemptsOf(o, UpdateDownloadPhase::Connecting), (QList<int>{1, 2}));
        QCOMPARE(attemptsOf(o, UpdateDownloadPhase::Retrying), (QList<int>{2}));
        QCOMPARE(attemptsOf(o, UpdateDownloadPhase::Finalizing), (QList<int>{2}));
        // The search cannot end at end(): the comparison above has already found one Retrying
        // report, and QCOMPARE leaves the test when it fails. The iterator can therefore be used
        // without a further check.
        const auto retrying = std::find_if(o.reports.begin(), o.reports.end(),
                                           [](const auto &p) { return p.phase == UpdateDownloadPhase::Retrying; });
        QCOMPARE(retrying->message, QStringLiteral("下载中断，正在进行第 2/3 次重试..."));
        // The first attempt knew a total of 200,000 bytes, but the Retrying report starts clean,
        // with no bytes received and no total.
        QCOMPARE(retrying->receivedBytes, 0);
        QVERIFY(!retrying->totalBytes);
        QVERIFY(monotonic(o));
    }

    // An HTTP error counts as a failed attempt and is tried again until the third. Retrying comes
    // between attempts only, hence {2, 3} and no report after the last. The error page is not
    // treated as a package, so no Downloading report appears.
    void notFoundThreeTimes()
    {
        LoopbackServer server;
        server.setHandler([](const RecordedRequest &) { return Reply::text(404, "missing"); });
        const Outcome o = download(settings(), server.url(QStringLiteral("/App.zip")));
        QVERIFY(o.failure);
        QCOMPARE(errorText(o.failure), QStringLiteral("HttpException: 下载失败: HTTP 404"));
        QCOMPARE(server.requestCount(), 3);
        QCOMPARE(attemptsOf(o, UpdateDownloadPhase::Connecting), (QList<int>{1, 2, 3}));
        QCOMPARE(attemptsOf(o, UpdateDownloadPhase::Retrying), (QList<int>{2, 3}));
        QVERIFY(attemptsOf(o, UpdateDownloadPhase::Downloading).isEmpty());
        QVERIFY(folderEntries().isEmpty());
    }

    // The reply is the one that succeeds elsewhere, but with no bytes in it. An empty package
    // counts as a failed attempt, is tried three times, and must not leave an empty file behind.
    void emptyBodyIsRetried()
    {
        LoopbackServer server;
        server.setHandler([](const RecordedRequest &) { return package({}); });
        const Outcome o = download(settings(), server.url(QStringLiteral("/App.zip")));
        QCOMPARE(errorText(o.failure), QStringLiteral("HttpException: 下载结果为空，请稍后重试。"));
        QCOMPARE(server.requestCount(), 3);
        QVERIFY(folderEntries().isEmpty());
    }

    // The first reply falls silent after 30,000 of 100,000 bytes while the connection stays open,
    // so the silence limit of 700 ms has to end that attempt. The second request gets the whole
    // body.
    void stallMidBodyThenSuccess()
    {
        const QByteArray bytes = packageBytes(100'000);
        LoopbackServer server;
        int calls = 0;
        QStringList entriesAtSecondConnect;
        server.route("/App.zip", [&](const RecordedRequest &) {
            Reply reply = package(bytes);
            if (++calls == 1)
                reply.stallAfterBytes = 30'000;
            return reply;
        });
        const Outcome o = download(settings(), server.url(QStringLiteral("/App.zip")), {},
                                   [&](const UpdateDownloadProgress &p) {
                                       // The folder must be read at this very report. A moment
                                       // later the second attempt may have a temporary file of its
                                       // own, which could not be told from one left by the first.
                                       if (p.phase == UpdateDownloadPhase::Connecting && p.attempt == 2)
                                           entriesAtSecondConnect = folderEntries();
                                   });
        QVERIFY(!o.failure);
        // The stalled attempt's ".part" was gone before the next one began.
        QVERIFY2(entriesAtSecondConnect.isEmpty(), qPrintable(entriesAtSecondConnect.join(u',')));
        QFile file(o.file);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), bytes);
        // The second attempt starts again from zero.
        const qsizetype second = o.reports.indexOf(UpdateDownloadProgress{UpdateDownloadPhase::Downloading,
                                                                          QStringLiteral("正在下载更新包..."), 0, 100'000, 2, 3});
        // indexOf() gives -1 when no report is equal in all its values, and index 0 belongs to the
        // first Connecting report, so a match must lie above 0.
        QVERIFY(second > 0);
    }

    void timeLimits_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<int>("attemptLimitMs");
        Reply silentHead;
        silentHead.stallBeforeHead = true;
        QTest::addRow("no response head") << silentHead << 10'000;
        // 10,000 of 50,000 bytes are sent before the silence, so the head limit has been met and
        // the silence limit has to act.
        Reply stall = package(packageBytes(50'000));
        stall.stallAfterBytes = 10'000;
        QTest::addRow("silence mid-body") << stall << 10'000;
        // Never silent for long, but the attempt as a whole runs out.
        Reply trickle = package(packageBytes(4000), 100);
        // 4,000 bytes in chunks of 100 make 40 chunks, and at 100 ms each the body needs about 4
        // s. The gaps stay well under the silence limit of 700 ms, so only the attempt limit of
        // 1,200 ms in this row can end it.
        trickle.chunkDelayMs = 100;
        QTest::addRow("whole attempt") << trickle << 1200;
    }
    // Whichever limit runs out, the outcome is the same: the attempt is repeated up to three
    // times, and then a timeout error is thrown with the folder left empty.
    void timeLimits()
    {
        QFETCH(Reply, reply);
        QFETCH(int, attemptLimitMs);
        LoopbackServer server;
        server.setHandler([reply](const RecordedRequest &) { return reply; });
        UpdateSettings s = settings();
        s.attemptTimeLimit = std::chrono::milliseconds(attemptLimitMs);
        const Outcome o = download(s, server.url(QStringLiteral("/App.zip")));
        QVERIFY(o.failure);
        QVERIFY_THROWS_EXCEPTION(UpdateTimeoutError, std::rethrow_exception(o.failure));
        QCOMPARE(server.requestCount(), 3);
        QCOMPARE(attemptsOf(o, UpdateDownloadPhase::Retrying), (QList<int>{2, 3}));
        QVERIFY(folderEntries().isEmpty());
    }

    // Without a length in the head there is no total and no percentage while the body arrives, so
    // the label only tells how much has come. Finalizing then reports the 70,000 bytes received as
    // the total: 70,000 / 1024 is 68.36, shown as 68.4 KB.
    void noContentLength()
    {
        const QByteArray bytes = packageBytes(70'000);
        LoopbackServer server;
        server.setHandler([&](const RecordedRequest &) {
            Reply reply = package(bytes);
            reply.omitContentLength = true;
            return reply;
        });
        const Outcome o = download(settings(), server.url(QStringLiteral("/App.zip")));
        QVERIFY(!o.failure);
        for (const auto &p : o.reports) {
            if (p.phase == UpdateDownloadPhase::Downloading) {
                QVERIFY(!p.totalBytes);
                QVERIFY(!p.progress());
                QVERIFY(p.progressLabel().startsWith(QStringLiteral("已下载 ")));
            }
        }
        QCOMPARE(o.reports.last().phase, UpdateDownloadPhase::Finalizing);
        QCOMPARE(o.reports.last().totalBytes, std::optional<qint64>(70'000));
        QCOMPARE(o.reports.last().progressLabel(), QStringLiteral("100% · 68.4 KB / 68.4 KB"));
    }

    // "App.zip.part" is what browsers call their own unfinished download of
    // App.zip: it is left alone. A temporary file that a killed run of this
    // program left goes; that of a running one stays.
    void otherPartFilesAreLeftAlone()
    {
        // The id of a process that has already ended stands for the killed run. The check that it
        // is above zero keeps the file name below well formed.
        const qint64 deadPid = TestSupport::endedProcessId();
        QVERIFY(deadPid > 0);
        const QString browsers = QStringLiteral("App.zip.part");
        const QString killedRun = QStringLiteral(".qyv-%1-0123456789abcdef.part").arg(deadPid);
        // The test's own process is certainly running, so its id stands for the run that is still
        // going.
        const QString runningRun = QStringLiteral(".qyv-%1-fedcba9876543210.part").arg(QCoreApplication::applicationPid());
        // Each file is filled with 500,000 bytes, far more than the 1,000 of the package. Had the
        // download written into one of them, the size checks below would show it.
        for (const QString &name : {browsers, killedRun, runningRun}) {
            QFile file(QDir(m_downloads->path()).filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(500'000, 'x'));
        }
        const QByteArray bytes = packageBytes(1000);
        LoopbackServer server;
        server.setHandler([&](const RecordedRequest &) { return package(bytes); });
        QStringList seenWhileWriting;
        const Outcome o = download(settings(), server.url(QStringLiteral("/App.zip")), {},
                                   [&](const UpdateDownloadProgress &p) {
                                       // Waits for received bytes, because by then the download's
                                       // own temporary file is there to be seen.
                                       if (p.phase == UpdateDownloadPhase::Downloading && p.receivedBytes > 0)
                                           seenWhileWriting = folderEntries();
                                   });
        QVERIFY(!o.failure);
        QCOMPARE(QFileInfo(o.file).fileName(), QStringLiteral("App.zip"));
        QCOMPARE(QFileInfo(o.file).size(), 1000);
        // The killed run's file is not expected any more. The list is sorted because
        // folderEntries() comes back ordered by name.
        QStringList expected{browsers, QStringLiteral("App.zip"), runningRun};
        expected.sort();
        QCOMPARE(folderEntries(), expected);
        QCOMPARE(QFileInfo(QDir(m_downloads->path()).filePath(browsers)).size(), 500'000);
        // The download's own temporary file carries this process's id.
        seenWhileWriting.removeAll(browsers);
        seenWhileWriting.removeAll(runningRun);
        // One name remaining proves two things: the killed run's file went before the body was
        // written, and App.zip does not appear under its final name while data is still arriving.
        QCOMPARE(seenWhileWriting.size(), 1);
        QVERIFY2(seenWhileWriting.first().startsWith(QStringLiteral(".qyv-%1-").arg(QCoreApplication::applicationPid())),
                 qPrintable(seenWhileWriting.first()));
    }

    // A file from earlier keeps both its name and its content, and the package goes to App_1.zip
    // beside it. The look at the folder during the download checks that the data is first written
    // to a ".part" file.
    void takenNameGetsNextFreeName()
    {
        QFile taken(QDir(m_downloads->path()).filePath(QStringLiteral("App.zip")));
        QVERIFY(taken.open(QIODevice::WriteOnly));
        taken.write("keep me");
        taken.close();
        LoopbackServer server;
        server.setHandler([&](const RecordedRequest &) { return package(packageBytes(1000)); });
        QString partSeen;
        const Outcome o = download(settings(), server.url(QStringLiteral("/App.zip")), {},
                                   [&](const UpdateDownloadProgress &p) {
                                       if (p.phase == UpdateDownloadPhase::Downloading && p.receivedBytes > 0)
                                           partSeen = folderEntries().join(u',');
                                   });
        QVERIFY(!o.failure);
        QCOMPARE(QFileInfo(o.file).fileName(), QStringLiteral("App_1.zip"));
        QVERIFY2(partSeen.contains(QStringLiteral(".part")), qPrintable(partSeen));
        QVERIFY(taken.open(QIODevice::ReadOnly));
        QCOMPARE(taken.readAll(), QByteArray("keep me"));
    }

    // Another program creates the final file while the package downloads:
    // it is never replaced.
    void fileAppearingAtFinalPath()
    {
        const QString finalPath = QDir(m_downloads->path()).filePath(QStringLiteral("App.zip"));
        LoopbackServer server;
        server.setHandler([&](const RecordedRequest &) { return package(packageBytes(50'000)); });
        const Outcome o = download(settings(), server.url(QStringLiteral("/App.zip")), {},
                                   [&](const UpdateDownloadProgress &p) {
                                       // The report with 0 bytes comes ahead of the body. The
                                       // other file therefore appears after the download has begun
                                       // and before the finished package gets its final name,
                                       // which is the moment this test is about.
                                       if (p.phase == UpdateDownloadPhase::Downloading && p.receivedBytes == 0) {
                                           QFile other(finalPath);
                                           // Inside the lambda a failing QVERIFY returns from the
                                           // lambda alone; the test is still marked as failed.
                                           QVERIFY(other.open(QIODevice::WriteOnly));
                                           other.write("someone else's");
                                       }
                                   });
        QVERIFY(!o.failure);
        QCOMPARE(QFileInfo(o.file).fileName(), QStringLiteral("App_1.zip"));
        QCOMPARE(QFileInfo(o.file).size(), 50'000);
        QFile other(finalPath);
        QVERIFY(other.open(QIODevice::ReadOnly));
        QCOMPARE(other.readAll(), QByteArray("someone else's"));
        // The other program's file and App_1.zip, with no temporary file left over.
        QCOMPARE(folderEntries().size(), 2);
    }

    // A failure to write locally is not a network failure: the run ends after one request, without
    // a Retrying report, and the partial file is removed. The body of 300,000 bytes is well past
    // the limit of 65,536, so the write has to fail midway.
    void writeFailureIsNotRetried()
    {
#if defined(Q_OS_UNIX)
        // Every file write past 64 KiB fails as on a full disk.
        TestSupport::FileSizeLimit fullDisk(64 * 1024);
        QVERIFY(fullDisk.isSet());
        LoopbackServer server;
        server.setHandler([&](const RecordedRequest &) { return package(packageBytes(300'000)); });
        const Outcome o = download(settings(), server.url(QStringLiteral("/App.zip")));
        // The limit holds for whatever file this process writes, so it is lifted before the
        // checks, whose own output may go to a file.
        fullDisk.restore();
        QVERIFY(o.failure);
        QVERIFY_THROWS_EXCEPTION(PlatformError, std::rethrow_exception(o.failure));
        QVERIFY2(errorText(o.failure).contains(QStringLiteral("FileSystemException")), qPrintable(errorText(o.failure)));
        QCOMPARE(server.requestCount(), 1);
        QVERIFY(attemptsOf(o, UpdateDownloadPhase::Retrying).isEmpty());
        QVERIFY(folderEntries().isEmpty());
#else
        QSKIP("emulates a full disk with a file size limit");
#endif
    }

    void digestIsChecked_data()
    {
        QTest::addColumn<bool>("matches");
        QTest::addRow("matching") << true;
        QTest::addRow("not matching") << false;
    }
    // A wrong digest ends the run at once. The request count is 1 in both rows, and after a
    // mismatch the downloaded data is gone from the folder.
    void digestIsChecked()
    {
        QFETCH(bool, matches);
        const QByteArray bytes = packageBytes(40'000);
        QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
        // Changing one hex digit keeps the digest well formed at 64 digits, so the refusal comes
        // from the comparison and not from its format.
        if (!matches)
            digest[0] = digest[0] == '0' ? '1' : '0';
        LoopbackServer server;
        server.setHandler([&](const RecordedRequest &) { return package(bytes); });
        const Outcome o = download(settings(), server.url(QStringLiteral("/App.zip")), QString::fromLatin1(digest));
        QCOMPARE(server.requestCount(), 1);
        if (matches) {
            QVERIFY(!o.failure);
            QCOMPARE(folderEntries(), QStringList{QStringLiteral("App.zip")});
        } else {
            QCOMPARE(errorText(o.failure), QStringLiteral("Exception: 更新包校验失败"));
            QVERIFY(folderEntries().isEmpty());
        }
    }

    // Calls the service directly, because download() keeps its stream capture to itself and the
    // lines could not be read afterwards. Leaving out the digest shows that a package without one
    // is accepted here.
    void diagnosticLines()
    {
        LoopbackServer server;
        server.setHandler([&](const RecordedRequest &) { return package(packageBytes(10)); });
        UpdateService service(settings());
        StreamCapture err;
        const QString file = awaitTask(service.downloadPortablePackage(
            [](const UpdateDownloadProgress &) {}, UpdatePackageType::ZipPackage, server.url(QStringLiteral("/App.zip")),
            QStringLiteral("1.3.0")));
        const QStringList lines = err.lines();
        // The stream is given back before the comparison, so that a failure message is not
        // swallowed by the capture.
        err.restore();
        QCOMPARE(lines, (QStringList{QStringLiteral("开始下载便携版更新包: ") + server.url(QStringLiteral("/App.zip")).toString(),
                                     QStringLiteral("便携版更新包下载完成: ") + QDir::toNativeSeparators(file)}));
    }
};

// Makes a QCoreApplication, whose event loop the network code needs, without asking for a display.
// The moc include after it is needed because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(TestPackageDownload)
#include "tst_package_download.moc"
