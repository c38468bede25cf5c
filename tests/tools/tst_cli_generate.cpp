// qyv-cli generate as a user runs it: --save against the built relay (every
// reply shape, with and without --json, and a save that fails), and the
// proxy an explicit HTTP_PROXY names, played by a loopback server that
// answers in the relay's stead.

#include "file_scan.h"
#include "loopback_server.h"
#include "process_run.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace TestSupport;

namespace {

// One minute, applied separately to each wait: the start of the CLI, its end, and the start of the
// relay.
constexpr int kWaitMs = 60000;

using Run = ProcessRun;

// Runs qyv-cli while this process's event loop serves the loopback server.
Run runCli(const QStringList &args, const QProcessEnvironment &environment, const QString &workingFolder)
{
    // The result is handed back unfilled when the program cannot start or does not end in time, so
    // the caller's check of the exit code or output has to notice it. Each call is a new process;
    // what two calls share is only what the environment and the folder keep on disk.
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(workingFolder);
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(QStringLiteral(QYV_CLI_PATH), args);
    Run run;
    // The spy's wait runs an event loop, unlike QProcess::waitForFinished(), which would block
    // this thread. A LoopbackServer in the same test needs that loop to answer the CLI; without it
    // both sides would wait for each other until the time ran out.
    if (!process.waitForStarted(kWaitMs) || !finished.wait(kWaitMs)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    // A crash has no meaningful exit code, so it becomes -2, which matches neither the 0 nor the 1
    // that the tests expect.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    run.out = TestSupport::outputText(process.readAllStandardOutput());
    run.err = TestSupport::outputText(process.readAllStandardError());
    return run;
}

// The relay, started with a reply shape.
class Relay
{
public:
    // A constructor cannot fail a test function, so each test checks that url() is not empty
    // before it goes on. The extra arguments follow the shape on the relay's command line.
    explicit Relay(const QString &shape, const QStringList &more = {})
    {
        m_url = startRelay(m_process, QStringLiteral(QYV_RELAY_PATH), QStringList{QStringLiteral("--shape"), shape} + more,
                           kWaitMs);
    }
    // Waits after the kill, because a QProcess destroyed while its program still runs prints a
    // warning and blocks.
    ~Relay()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    const QString &url() const { return m_url; }

private:
    QProcess m_process;
    QString m_url;
};

// Starts from the system environment, so that the program still finds what it needs to run, and
// then takes out what could change the outcome. Data and home folders move under the test's own
// root: nothing of the user's is touched, and two runs given the same root see the same history.
QProcessEnvironment cleanEnvironment(const QString &root)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Both spellings go, since variable names are case-sensitive outside Windows. A proxy left
    // over from the developer's shell could otherwise catch the requests meant for the relay or
    // the loopback server.
    for (const char *name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy",
                             "ALL_PROXY", "all_proxy"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("OPENAI_API_KEY"), QStringLiteral("sk-cli-generate-test-0123"));
    env.insert(QStringLiteral("QYV_DATA_DIR"), QDir(root).filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("HOME"), root);
    return env;
}

} // namespace

// Every test function makes its own server and its own temporary root, so none depends on what
// another left behind. A function with a _data partner runs once for each row of it.
class TestCliGenerate : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void saveWritesEveryImage_data();
    void saveWritesEveryImage();
    void failedSaveExitsWithOne();
    void streamAndGatewayOnStandardError_data();
    void streamAndGatewayOnStandardError();
    void explicitProxyIsUsed_data();
    void explicitProxyIsUsed();
    void severalReferenceImages();
    void tooManyReferenceImagesSendNothing();
};

// The shape picks the relay's reply; json both adds --json to the command and decides how the test
// reads the saved paths back from the output.
void TestCliGenerate::saveWritesEveryImage_data()
{
    QTest::addColumn<QString>("shape");
    QTest::addColumn<bool>("json");
    QTest::newRow("link, lines") << QStringLiteral("markdown") << false;
    QTest::newRow("link, json") << QStringLiteral("markdown") << true;
    QTest::newRow("data address, lines") << QStringLiteral("data-url") << false;
    QTest::newRow("data address, json") << QStringLiteral("data-url") << true;
    QTest::newRow("gemini, json") << QStringLiteral("gemini") << true;
}

void TestCliGenerate::saveWritesEveryImage()
{
    QFETCH(QString, shape);
    QFETCH(bool, json);
    const Relay relay(shape);
    QVERIFY(!relay.url().isEmpty());
    QTemporaryDir root;
    const QString downloads = root.filePath(QStringLiteral("Downloads"));
    QProcessEnvironment env = cleanEnvironment(root.path());
    env.insert(QStringLiteral("OPENAI_BASE_URL"), relay.url());
    // The test only names this folder and does not create it, so a successful save also shows that
    // a missing folder is made.
    env.insert(QStringLiteral("QYV_DOWNLOADS_DIR"), downloads);
    QStringList args{QStringLiteral("generate"), QStringLiteral("--save"), QStringLiteral("--no-history")};
    if (json)
        args << QStringLiteral("--json");
    args << QStringLiteral("一只猫");

    const Run run = runCli(args, env, root.path());
    // Prints the CLI's standard error on failure, which a plain comparison of exit codes would not
    // show.
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QStringList savedPaths;
    if (json) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(run.out.toUtf8(), &error);
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(run.out));
        const QJsonArray images = document.object().value(QStringLiteral("images")).toArray();
        QVERIFY(!images.isEmpty());
        for (const QJsonValue &image : images) {
            // Every image needs a path: one null or missing savedPath among several fails the row.
            QVERIFY2(image.toObject().value(QStringLiteral("savedPath")).isString(), qPrintable(run.out));
            savedPaths << image.toObject().value(QStringLiteral("savedPath")).toString();
        }
    } else {
        for (const QString &line : run.out.split(u'\n')) {
            // The prefix is seven characters long, so "saved: /tmp/x/a.png" gives "/tmp/x/a.png".
            // Other lines belong to the reply's text and are passed over.
            if (line.startsWith(QStringLiteral("saved: ")))
                savedPaths << line.mid(7);
        }
        QVERIFY2(!savedPaths.isEmpty(), qPrintable(run.out));
    }
    // Every saved file is a whole picture in the Downloads folder, and
    // nothing else is there.
    QStringList names;
    for (const QString &path : savedPaths) {
        // Both sides are made absolute, so the comparison is between folders and not between two
        // ways of writing them.
        QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(downloads).absoluteFilePath());
        // These are the eight bytes that open every PNG file; a saved error page or a link's text
        // would not begin with them.
        QVERIFY2(fileBytes(path).startsWith("\x89PNG\r\n\x1a\n"), qPrintable(path));
        names << QFileInfo(path).fileName();
    }
    // entryList() gives the names sorted, while the CLI reports them in its own order. Hidden
    // files are listed too, so a leftover temporary file with a leading dot would show up as a
    // difference, as would one path reported twice.
    names.sort();
    QCOMPARE(QDir(downloads).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), names);
}

void TestCliGenerate::streamAndGatewayOnStandardError_data()
{
    QTest::addColumn<QStringList>("relayArgs");
    QTest::addColumn<QString>("stream");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("errLines"); // in this order, among the lines of standard error
    QTest::addColumn<QString>("outStart");
    const QStringList streaming{QStringLiteral("--stream"), QStringLiteral("--progress-ms=30"), QStringLiteral("--delay-ms=150")};
    QTest::addRow("streamed: progress as it comes")
        << streaming << QStringLiteral("1") << 0
        << QStringList{QStringLiteral("🎨 生成中..."), QStringLiteral("20.0%"), QStringLiteral("80.0%"),
                       QStringLiteral("100%")}
        << QStringLiteral("已生成一张 1:1 的图片。\n");
    QTest::addRow("not streamed: no progress") << streaming << QStringLiteral("0") << 0 << QStringList()
                                               << QStringLiteral("已生成一张 1:1 的图片。\n");
    // The reply takes 4000 ms and the gateway waits 1 s, so the cutoff comes first. The expected
    // lines are the failure itself and then the hint that the picture may still be made and
    // charged for.
    QTest::addRow("a gateway gives up")
        << QStringList{QStringLiteral("--gateway-cutoff-s=1"), QStringLiteral("--delay-ms=4000")} << QString() << 1
        << QStringList{QStringLiteral("生成失败：Exception: 图片生成请求失败：HTTP 524 A Timeout Occurred"),
                       QStringLiteral("网关在等待中断开了连接：图片可能仍在生成并已计费。")}
        << QString();
}

void TestCliGenerate::streamAndGatewayOnStandardError()
{
    QFETCH(QStringList, relayArgs);
    QFETCH(QString, stream);
    QFETCH(int, exitCode);
    QFETCH(QStringList, errLines);
    QFETCH(QString, outStart);
    const Relay relay(QStringLiteral("markdown"), relayArgs);
    QVERIFY(!relay.url().isEmpty());
    QTemporaryDir root;
    QProcessEnvironment env = cleanEnvironment(root.path());
    env.insert(QStringLiteral("OPENAI_BASE_URL"), relay.url());
    // A row without a value leaves OPENAI_STREAM alone instead of setting it to an empty text.
    if (!stream.isEmpty())
        env.insert(QStringLiteral("OPENAI_STREAM"), stream);
    const Run run = runCli({QStringLiteral("generate"), QStringLiteral("--no-history"), QStringLiteral("一只猫")}, env,
                           root.path());
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.err));
    const QStringList lines = run.err.split(u'\n');
    qsizetype at = 0;
    for (const QString &line : errLines) {
        at = lines.indexOf(line, at);
        QVERIFY2(at >= 0, qPrintable(line + QStringLiteral(" not in:\n") + run.err));
    }
    // A row that expects no lines expects no progress at all, so any percent sign on standard
    // error fails it.
    if (errLines.isEmpty())
        QVERIFY2(!run.err.contains(u'%'), qPrintable(run.err));
    QVERIFY2(run.out.startsWith(outStart), qPrintable(run.out));
    // The progress lines stay out of the reply's text.
    QVERIFY(!run.out.contains(u'%'));
}

// The generation itself succeeds here and only the save fails. Both output forms are tried, as
// each has its own way to report it: a message on standard error, or a null savedPath in the JSON.
void TestCliGenerate::failedSaveExitsWithOne()
{
    const Relay relay(QStringLiteral("markdown"));
    QVERIFY(!relay.url().isEmpty());
    QTemporaryDir root;
    // The Downloads folder is a file: no save can succeed.
    const QString downloads = root.filePath(QStringLiteral("Downloads"));
    {
        // The inner block closes the file, so its bytes are on disk before the CLI runs.
        QFile file(downloads);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("a file where the folder should be");
    }
    QProcessEnvironment env = cleanEnvironment(root.path());
    env.insert(QStringLiteral("OPENAI_BASE_URL"), relay.url());
    env.insert(QStringLiteral("QYV_DOWNLOADS_DIR"), downloads);

    Run run = runCli({QStringLiteral("generate"), QStringLiteral("--save"), QStringLiteral("--no-history"),
                      QStringLiteral("一只猫")},
                     env, root.path());
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(QStringLiteral("下载失败")), qPrintable(run.err));
    QVERIFY(!run.out.contains(QStringLiteral("saved: ")));

    run = runCli({QStringLiteral("generate"), QStringLiteral("--save"), QStringLiteral("--json"),
                  QStringLiteral("--no-history"), QStringLiteral("一只猫")},
                 env, root.path());
    QCOMPARE(run.exitCode, 1);
    const QJsonArray images =
        QJsonDocument::fromJson(run.out.toUtf8()).object().value(QStringLiteral("images")).toArray();
    // Without this check an empty list would skip the loop below and pass.
    QVERIFY2(!images.isEmpty(), qPrintable(run.out));
    for (const QJsonValue &image : images)
        QVERIFY2(image.toObject().value(QStringLiteral("savedPath")).isNull(), qPrintable(run.out));
    // The file in the folder's place must survive both runs, neither replaced nor written to.
    QCOMPARE(fileBytes(downloads), QByteArray("a file where the folder should be"));
}

void TestCliGenerate::explicitProxyIsUsed_data()
{
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("noProxy");
    QTest::addColumn<bool>("throughProxy");
    QTest::newRow("HTTP_PROXY") << QStringLiteral("HTTP_PROXY") << QString() << true;
    QTest::newRow("http_proxy, host only") << QStringLiteral("http_proxy") << QString() << true;
    // The relay's host comes second in the list, so the whole list has to be read and not just its
    // first name.
    QTest::newRow("NO_PROXY names the relay") << QStringLiteral("HTTP_PROXY") << QStringLiteral("other.test,relay.invalid")
                                              << false;
}

void TestCliGenerate::explicitProxyIsUsed()
{
    QFETCH(QString, variable);
    QFETCH(QString, noProxy);
    QFETCH(bool, throughProxy);
    // The relay's name never resolves: only a proxy can reach it.
    LoopbackServer proxy;
    // The answer comes from the proxy itself and nothing is forwarded, so seeing this text in the
    // output proves which way the request went.
    proxy.setHandler([](const RecordedRequest &) {
        return Reply::json(200, R"({"choices":[{"message":{"content":"来自代理"}}]})");
    });
    QTemporaryDir root;
    QProcessEnvironment env = cleanEnvironment(root.path());
    env.insert(QStringLiteral("OPENAI_BASE_URL"), QStringLiteral("http://relay.invalid/v1"));
    const QString address = proxy.url().toString();
    env.insert(variable, variable == QLatin1String("http_proxy") ? QUrl(address).authority() : address);
    if (!noProxy.isEmpty())
        env.insert(QStringLiteral("NO_PROXY"), noProxy);

    const Run run = runCli({QStringLiteral("generate"), QStringLiteral("--no-history"), QStringLiteral("一只猫")}, env,
                           root.path());
    // With the proxy bypassed, the name cannot be resolved and the run fails. The count of 0 tells
    // this apart from a request that did reach the proxy and failed afterwards.
    if (!throughProxy) {
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(proxy.requestCount(), 0);
        return;
    }
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(run.out.trimmed(), QStringLiteral("来自代理"));
    QCOMPARE(proxy.requestCount(), 1);
    const RecordedRequest request = proxy.requests().first();
    QCOMPARE(request.method, QByteArray("POST"));
    // A client sends a proxy the whole address in the request line, where a server asked directly
    // would see only "/v1/chat/completions". The Host header names the relay, not the proxy.
    QCOMPARE(request.target, QByteArray("http://relay.invalid/v1/chat/completions"));
    QCOMPARE(request.header("Host"), QByteArray("relay.invalid"));
}

// Each --image is one image part of the request, in the order given, and
// the history keeps all of them with the user's message.
void TestCliGenerate::severalReferenceImages()
{
    LoopbackServer relay;
    relay.setHandler([](const RecordedRequest &) {
        return Reply::json(200, R"({"choices":[{"message":{"content":"好的"}}]})");
    });
    QTemporaryDir root;
    QProcessEnvironment env = cleanEnvironment(root.path());
    env.insert(QStringLiteral("OPENAI_BASE_URL"), relay.url().toString());
    // The names are deliberately out of alphabetical order, so sorting them anywhere on the way
    // would be noticed. Each content opens with its format's own signature and ends differently.
    // The hyphen also ends the escape before it: in "\xFFfirst" the f would be read as another hex
    // digit.
    const QList<QPair<QString, QByteArray>> files{
        {QStringLiteral("b.png"), QByteArray("\x89PNG\r\n\x1a\n-second", 15)},
        {QStringLiteral("a.jpg"), QByteArray("\xFF\xD8\xFF-first", 9)},
        {QStringLiteral("c.webp"), QByteArray("RIFF0000WEBP-third")},
    };
    // No --no-history here, unlike the other tests that expect a reply, because the recorded
    // conversation is read back below.
    QStringList args{QStringLiteral("generate")};
    for (const auto &[name, bytes] : files) {
        QFile file(QDir(root.path()).filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // Closing writes out the buffered bytes before the CLI opens the file.
        file.close();
        args << QStringLiteral("--image") << file.fileName();
    }
    args << QStringLiteral("合成");
    const Run run = runCli(args, env, root.path());
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(relay.requestCount(), 1);
    const QJsonArray content = QJsonDocument::fromJson(relay.requests().first().body)
                                   .object()["messages"].toArray().first().toObject()["content"].toArray();
    // One text part and three images. The text comes first, so image i is found at i + 1 in the
    // loop below.
    QCOMPARE(content.size(), 4);
    QCOMPARE(content.at(0).toObject()["type"].toString(), QStringLiteral("text"));
    const QStringList types{QStringLiteral("image/png"), QStringLiteral("image/jpeg"), QStringLiteral("image/webp")};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(content.at(i + 1).toObject()["image_url"].toObject()["url"].toString(),
                 QStringLiteral("data:%1;base64,").arg(types.at(i)) + QString::fromLatin1(files.at(i).second.toBase64()));
    }

    // The conversation's number is known only from this notice on standard error; it is what the
    // next command needs to show the same conversation.
    const QRegularExpressionMatch recorded =
        QRegularExpression(QStringLiteral("recorded as conversation (\\d+)")).match(run.err);
    QVERIFY2(recorded.hasMatch(), qPrintable(run.err));
    // The same environment means the same data folder, so this second process reads what the first
    // one stored.
    const Run shown = runCli({QStringLiteral("history"), QStringLiteral("show"), recorded.captured(1)}, env, root.path());
    QVERIFY2(shown.exitCode == 0, qPrintable(shown.err));
    // The three lines are looked for as one piece, so they must follow each other directly and in
    // the order of the --image options.
    QVERIFY2(shown.out.contains(QStringLiteral("\treference\tb.png\timage/png\n\treference\ta.jpg\timage/jpeg\n"
                                               "\treference\tc.webp\timage/webp\n")),
             qPrintable(shown.out));
}

void TestCliGenerate::tooManyReferenceImagesSendNothing()
{
    LoopbackServer relay;
    // The server would answer normally if asked, so a request sent by mistake is counted and not
    // lost in a connection error.
    relay.setHandler([](const RecordedRequest &) { return Reply::json(200, R"({"choices":[]})"); });
    QTemporaryDir root;
    QProcessEnvironment env = cleanEnvironment(root.path());
    env.insert(QStringLiteral("OPENAI_BASE_URL"), relay.url().toString());
    QFile file(QDir(root.path()).filePath(QStringLiteral("r.png")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("\x89PNG\r\n\x1a\n");
    file.close();
    QStringList args{QStringLiteral("generate")};
    // Seventeen is one more than the limit of 16. The same file is given each time, so the limit
    // counts the options and not the different files.
    for (int i = 0; i < 17; ++i)
        args << QStringLiteral("--image") << file.fileName();
    args << QStringLiteral("x");
    const Run run = runCli(args, env, root.path());
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(QStringLiteral("最多 16 张参考图")), qPrintable(run.err));
    QCOMPARE(relay.requestCount(), 0);
    // Nothing went into the history either.
    const Run listed = runCli({QStringLiteral("history"), QStringLiteral("list")}, env, root.path());
    QCOMPARE(listed.out, QString());
}

// Needs no display: a QCoreApplication gives the event loop that the loopback server and the
// signal spy rely on.
QTEST_GUILESS_MAIN(TestCliGenerate)
#include "tst_cli_generate.moc"
