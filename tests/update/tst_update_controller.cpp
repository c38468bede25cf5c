/*
 * Runs UpdateController through its version check, download, hand-off to the updater and fall back
 * to the browser, and checks the signals, progress texts, process starts and exit codes that come
 * out. A loopback server plays the release server, and in most tests a recording launcher takes
 * the process starts. Tests either await a run...() task to its end or start the work and wait in
 * the event loop, as those with the QML dialogs do. init() and cleanup() bracket each test with a
 * warning recorder, so a warning from the dialogs fails the test that caused it.
 */
#include "app_setup.h"
#include "installer_commands.h"
#include "loopback_server.h"
#include "signing_fixture.h"
#include "test_helpers.h"
#include "process_launcher.h"
#include "test_fixtures.h"
#include "update_controller.h"
#include "warning_recorder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

// A statically linked QML plugin must be named in the program, otherwise the linker may drop it
// and the import of Qyv.Update in loadUpdateDialogs() fails.
Q_IMPORT_QML_PLUGIN(Qyv_UpdatePlugin)

using TestSupport::LoopbackServer;
using TestSupport::RecordedRequest;
using TestSupport::Reply;
using TestSupport::WarningRecorder;

// The members are shared by the tests, so init() has to bring the folder and the launcher back to
// a fresh state; the signing key stays the same throughout.
class TestUpdateController : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_root;
    // settings() hands out the address of this object, so it must outlive the controllers made
    // from them. Its starts list holds the commands, and its refuses hook is asked about a command
    // and may turn it down.
    RecordingLauncher m_launcher;
    // settings() trusts this signer's public key and no other, so a package has to be signed with
    // it to be installed.
    const TestSupport::TestSigner m_signer;

    // The paths all lie under m_root, so a run does not touch the user's own folders. Tests that
    // make no version check leave the manifest address empty.
    UpdateSettings settings(const QUrl &manifest = {})
    {
        UpdateSettings s;
        s.manifestUrl = manifest;
        // Fixed so that the commands are the same wherever the tests run; refusedPackageTellsWhy()
        // expects xdg-open because of this.
        s.os = Platform::OsKind::Linux;
        s.launcher = &m_launcher;
        s.downloadsFolder = m_root->filePath(QStringLiteral("Downloads"));
        s.tempFolder = m_root->filePath(QStringLiteral("Temp"));
        s.applicationFilePath = m_root->filePath(QStringLiteral("App/Qyv_Tamblor"));
        s.processId = 99;
        // Short limits keep failing runs quick. A test with a slow server must keep its delays
        // below 300 ms or raise these limits.
        s.headTimeLimit = std::chrono::milliseconds(300);
        s.silenceTimeLimit = std::chrono::milliseconds(300);
        s.failureNoteFile = noteFile();
        s.trustedPublicKeys = {m_signer.publicKey()};
        return s;
    }

    QString noteFile() const { return m_root->filePath(QStringLiteral("data/update-failure.txt")); }

    // The updater beside the app, which the hand-off copies and starts.
    void placeUpdater() const
    {
        // The content is a dummy: with the recording launcher the file only has to exist at this
        // path and be copied.
        TestSupport::writeFixture(m_root->filePath(QStringLiteral("App/qyv_updater")), "updater");
    }

    // The digest a manifest names for these bytes.
    static QString sha256Hex(const QByteArray &bytes)
    {
        return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    }

    // The version is 1.3.0, newer than the 1.2.2 that the tests treat as the running one. With
    // digest and signature left out the package counts as unsigned.
    static VersionInfo offer(const QString &url, const QString &digest = {}, const QString &signature = {})
    {
        VersionInfo info;
        info.version = QStringLiteral("1.3.0");
        info.downloadUrl = url;
        info.sha256 = digest;
        info.signature = signature;
        return info;
    }

    // Takes the task over and runs the event loop until it is finished, so the checks that follow
    // see the final state.
    static void run(QCoro::Task<void> task) { awaitTask(std::move(task)); }

    // The app's update dialogs over the controller, in a window of their own
    // (one root object once loaded).
    static void loadUpdateDialogs(QQmlApplicationEngine &engine, UpdateController &controller)
    {
        // The context property has to be set before the QML is loaded, since the dialogs bind to
        // testController while they are created. The engine does not own the controller, so
        // callers declare the controller first and it is destroyed last.
        AppSetup::configureEngine(engine);
        engine.rootContext()->setContextProperty(QStringLiteral("testController"), &controller);
        engine.loadData("import QtQuick\n"
                        "import QtQuick.Controls\n"
                        "import Qyv.Update\n"
                        "ApplicationWindow {\n"
                        "    width: 800; height: 600; visible: true\n"
                        "    UpdateDialogs { anchors.fill: parent; controller: testController }\n"
                        "}\n");
    }

private Q_SLOTS:
    void init()
    {
        WarningRecorder::start();
        m_root = std::make_unique<QTemporaryDir>();
        QDir().mkpath(m_root->filePath(QStringLiteral("App")));
        // Assigning a new value clears the starts and the refuses hook of the test before, while
        // the address that settings() gives out stays the same.
        m_launcher = RecordingLauncher();
    }

    // Qt Test runs this after each data row, including those that failed. A warning from a QML
    // binding counts as a failure of the test it came from.
    void cleanup()
    {
        // The dialogs print nothing in their flows.
        const QStringList warnings = WarningRecorder::stop();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
    }

    // The rows cover a newer version, the running version itself and a manifest whose version is a
    // number instead of a string. In the row without a screen the newer version is found but not
    // offered.
    void startUpCheck_data()
    {
        QTest::addColumn<QByteArray>("manifest");
        QTest::addColumn<bool>("screenShown");
        QTest::addColumn<bool>("offered");
        QTest::addRow("newer") << QByteArray("{\"version\":\"1.3.0\",\"releaseNotes\":\"\",\"isForced\":true}") << true << true;
        QTest::addRow("newer, screen gone") << QByteArray("{\"version\":\"1.3.0\"}") << false << false;
        QTest::addRow("same") << QByteArray("{\"version\":\"1.2.2\"}") << true << false;
        QTest::addRow("unreadable") << QByteArray("{\"version\":3}") << true << false;
    }
    // The check at start-up is silent when there is nothing to offer: the same version and an
    // unreadable manifest both end with no signal.
    void startUpCheck()
    {
        QFETCH(QByteArray, manifest);
        QFETCH(bool, screenShown);
        QFETCH(bool, offered);
        LoopbackServer server;
        server.setHandler([manifest](const RecordedRequest &) { return Reply::json(200, manifest); });
        UpdateController controller{UpdateService(settings(server.url(QStringLiteral("/version.json"))))};
        // Set before the check runs, because it decides whether the result may be shown.
        controller.setScreenShown(screenShown);
        QSignalSpy spy(&controller, &UpdateController::updateOffered);
        StreamCapture err;
        run(controller.runCheckForUpdates());
        QCOMPARE(spy.size(), offered ? 1 : 0);
        if (offered) {
            QCOMPARE(spy.first().at(0).toString(), QStringLiteral("1.3.0"));
            QCOMPARE(spy.first().at(1).toString(), QString());
            // The flag is the isForced of the manifest in the one row that leads to an offer.
            QCOMPARE(spy.first().at(2).toBool(), true);
            QCOMPARE(controller.offer().version, QStringLiteral("1.3.0"));
        }
    }

    // "检查更新" runs the same check and always answers: the offer for a
    // newer version, else a notice that this one is the newest or that the
    // check failed.
    void checkAskedForAnswers_data()
    {
        // An empty notice stands for the row where the offer comes instead. The "older" row gets
        // the same text as "same", and the version named in it is the running one, not the 1.0.0
        // of the manifest.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("manifest");
        QTest::addColumn<QString>("notice");
        QTest::addRow("newer") << 200 << QByteArray("{\"version\":\"1.3.0\"}") << QString();
        QTest::addRow("same") << 200 << QByteArray("{\"version\":\"1.2.2\"}") << QStringLiteral("已是最新版本（1.2.2）");
        QTest::addRow("older") << 200 << QByteArray("{\"version\":\"1.0.0\"}") << QStringLiteral("已是最新版本（1.2.2）");
        // A missing manifest and an unreadable one give the user the same notice; the cause is not
        // told apart.
        QTest::addRow("no manifest") << 404 << QByteArray("none") << QStringLiteral("暂时无法检查更新，请检查网络后再试");
        QTest::addRow("unreadable") << 200 << QByteArray("{\"version\":3}") << QStringLiteral("暂时无法检查更新，请检查网络后再试");
    }
    void checkAskedForAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, manifest);
        QFETCH(QString, notice);
        LoopbackServer server;
        server.setHandler([status, manifest](const RecordedRequest &) {
            return status == 200 ? Reply::json(200, manifest) : Reply::text(status, manifest);
        });
        UpdateController controller{UpdateService(settings(server.url(QStringLiteral("/version.json"))))};
        QSignalSpy offers(&controller, &UpdateController::updateOffered);
        QSignalSpy notices(&controller, &UpdateController::noticeRequested);
        StreamCapture err;
        run(controller.runCheckForUpdatesNow());
        // Exactly one of the two signals comes, once: either the offer or the notice, not both and
        // not neither.
        QCOMPARE(offers.size(), notice.isEmpty() ? 1 : 0);
        QCOMPARE(notices.size(), notice.isEmpty() ? 0 : 1);
        if (!notice.isEmpty())
            QCOMPARE(notices.first().first().toString(), notice);
    }

    // The updater's failure note is shown once, at the next start, in the
    // result dialog, and only while the screen is there.
    void installerFailureToldOnce_data()
    {
        // An empty text in "told" means that no dialog may open. The first note ends in a newline
        // that the expected text lacks, so the note is trimmed before it is shown.
        QTest::addColumn<QByteArray>("note");
        QTest::addColumn<bool>("screenShown");
        QTest::addColumn<QString>("told");
        QTest::addRow("a note") << QByteArray("自动更新失败：更新包中缺少启动文件: Qyv_Tamblor\n") << true
                                << QStringLiteral("自动更新失败：更新包中缺少启动文件: Qyv_Tamblor");
        QTest::addRow("screen gone") << QByteArray("自动更新失败：x") << false << QString();
        QTest::addRow("empty note") << QByteArray("\n") << true << QString();
        QTest::addRow("no note") << QByteArray() << true << QString();
    }
    // Each pass of the loop makes a new controller over the same note file, as two starts of the
    // app would. The first may tell the failure, the second must stay quiet.
    void installerFailureToldOnce()
    {
        QFETCH(QByteArray, note);
        QFETCH(bool, screenShown);
        QFETCH(QString, told);
        // Null and empty differ here: "no note" has a null array and gets no file, while "empty
        // note" writes a file holding a lone newline.
        if (!note.isNull()) {
            QVERIFY(QDir().mkpath(QFileInfo(noteFile()).absolutePath()));
            QFile file(noteFile());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(note);
        }
        LoopbackServer server;
        server.setHandler([](const RecordedRequest &) { return Reply::json(200, "{\"version\":\"1.2.2\"}"); });
        for (int start = 0; start < 2; ++start) {
            UpdateController controller{UpdateService(settings(server.url(QStringLiteral("/version.json"))))};
            controller.setScreenShown(screenShown);
            QSignalSpy results(&controller, &UpdateController::resultDialogRequested);
            // The check is started, not awaited, and the result dialog is looked for straight
            // afterwards. The note must therefore be handled before this call returns, ahead of
            // the network request.
            controller.checkForUpdates();
            if (start == 0 && !told.isEmpty()) {
                QCOMPARE(results.size(), 1);
                QCOMPARE(results.first().at(0).toString(), QStringLiteral("❌ 上次更新未完成"));
                // The note, then what to do now.
                const QString text = results.first().at(1).toString();
                QVERIFY2(text.startsWith(told + QStringLiteral("\n\n")) && text.contains(QStringLiteral("手动下载安装包")),
                         qPrintable(text));
            } else {
                QCOMPARE(results.size(), 0);
            }
            // Holds for each row. With the screen gone the note is removed although nobody saw it,
            // so it does not turn up at a later start.
            QVERIFY(!QFile::exists(noteFile()));
            QTRY_COMPARE(server.requestCount(), start + 1); // the version check runs all the same
        }
    }

    // An opener that cannot be started must leave the user with the address to open by hand. With
    // no address the message still comes, ending after the line break.
    void openPageFails()
    {
        // Returning true turns down whatever command is tried.
        m_launcher.refuses = [](const Platform::CommandLine &) { return true; };
        UpdateController controller{UpdateService(settings())};
        QSignalSpy errors(&controller, &UpdateController::errorDialogRequested);
        StreamCapture err;
        run(controller.runOpenDownloadUrl(QStringLiteral("https://example.com/releases")));
        run(controller.runOpenDownloadUrl(QString()));
        QCOMPARE(errors.size(), 2);
        QCOMPARE(errors.at(0).at(0).toString(), QStringLiteral("无法打开更新链接，请手动访问：\nhttps://example.com/releases"));
        QCOMPARE(errors.at(1).at(0).toString(), QStringLiteral("无法打开更新链接，请手动访问：\n"));
    }

    // In each row either resultTitle or errorMessage is filled in, and the filled one names the
    // dialog that must open.
    void runOutcomes_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("resultTitle");
        QTest::addColumn<QString>("errorMessage");
        QTest::addRow("no address") << QString() << QString() << QStringLiteral("未配置更新下载地址。");
        QTest::addRow("web page") << "/releases/" << QStringLiteral("🚀 更新已准备好") << QString();
        QTest::addRow("404 goes to the browser") << "/missing.zip" << QStringLiteral("🌐 已切换浏览器下载") << QString();
    }
    // The server answers 404 to everything, yet the web page row ends in the result dialog, so the
    // reply does not decide that outcome. For the ".zip" address the 404 does count: the download
    // fails three times and the address goes to the browser.
    void runOutcomes()
    {
        QFETCH(QString, path);
        QFETCH(QString, resultTitle);
        QFETCH(QString, errorMessage);
        LoopbackServer server;
        server.setHandler([](const RecordedRequest &) { return Reply::text(404, "no"); });
        UpdateController controller{UpdateService(settings())};
        QSignalSpy results(&controller, &UpdateController::resultDialogRequested);
        QSignalSpy errors(&controller, &UpdateController::errorDialogRequested);
        QSignalSpy visible(&controller, &UpdateController::progressVisibleChanged);
        QStringList titles;
        QStringList attempts;
        // The texts are noted at each change, because the checks need the last ones shown before
        // the dialog closed.
        connect(&controller, &UpdateController::progressChanged, this, [&] {
            titles.append(controller.progressTitle());
            attempts.append(controller.attemptText());
        });
        const QString url = path.isEmpty() ? QString() : server.url(path).toString();
        StreamCapture err;
        // The digest "00" is a filler. No package arrives in these rows, so it is not compared
        // with anything.
        run(controller.runDownloadAndInstallUpdate(offer(url, QStringLiteral("00"))));
        QCOMPARE(visible.size(), 2); // opened, then closed
        QVERIFY(!controller.progressVisible());
        if (!resultTitle.isEmpty()) {
            QCOMPARE(results.size(), 1);
            QCOMPARE(results.first().at(0).toString(), resultTitle);
            QVERIFY(errors.isEmpty());
        } else {
            QCOMPARE(errors.size(), 1);
            QCOMPARE(errors.first().at(0).toString(), errorMessage);
        }
        if (path.endsWith(QLatin1String(".zip"))) {
            // The title changes to the browser before the dialog closes, while the attempt text
            // still shows the last of the three tries.
            QCOMPARE(titles.last(), QStringLiteral("切换浏览器下载"));
            QCOMPARE(attempts.last(), QStringLiteral("尝试次数：3/3"));
        }
    }

    // The whole good path: the package arrives, digest and signature match, the updater is started
    // and the app ends with code 0. The progress dialog stays open to the end and neither a result
    // nor an error dialog comes.
    void installerStartedEndsTheProcess()
    {
        placeUpdater();
        const QByteArray bytes(150'000, 'z');
        LoopbackServer server;
        server.setHandler([&](const RecordedRequest &) {
            Reply r;
            r.body = bytes;
            // With no length in the head the total is unknown during the download, yet
            // progressValue() has to stand at 1.0 once the restart is announced.
            r.omitContentLength = true;
            return r;
        });
        UpdateController controller{UpdateService(settings())};
        controller.setRestartDelay(std::chrono::milliseconds(150));
        QList<int> exits;
        QElapsedTimer sinceRestarting;
        // Takes the place of ending the process, which would stop the test program itself.
        controller.setExitAction([&](int code) { exits.append(code); });
        // Starts the clock when the restart is announced, so that the wait before the exit can be
        // measured.
        connect(&controller, &UpdateController::progressChanged, this, [&] {
            if (controller.progressTitle() == QStringLiteral("正在重启应用"))
                sinceRestarting.start();
        });
        QSignalSpy results(&controller, &UpdateController::resultDialogRequested);
        QSignalSpy errors(&controller, &UpdateController::errorDialogRequested);
        const QString digest = sha256Hex(bytes);
        StreamCapture err;
        run(controller.runDownloadAndInstallUpdate(
            offer(server.url(QStringLiteral("/App.zip")).toString(), digest, m_signer.sign(bytes))));
        QCOMPARE(exits, QList<int>{0});
        // The bound lies 10 ms under the delay of 150 ms, which leaves room for a timer that fires
        // slightly early. What matters is that the user has time to read the message before the
        // app closes.
        QVERIFY(sinceRestarting.elapsed() >= 140);
        QCOMPARE(controller.progressTitle(), QStringLiteral("正在重启应用"));
        QCOMPARE(controller.progressMessage(), QStringLiteral("更新包已下载完成，应用将自动关闭并安装新版本。"));
        QCOMPARE(controller.progressValue(), 1.0);
        QVERIFY(controller.progressVisible());
        // The dialog says the application closes and comes back by itself,
        // and the run can no longer be stopped.
        QVERIFY(controller.progressNote().contains(QStringLiteral("自动重新打开")));
        QVERIFY(!controller.canCancel());
        QVERIFY(results.isEmpty() && errors.isEmpty());
        // One start is the updater; a second would mean that the browser had been opened as well.
        QCOMPARE(m_launcher.starts.size(), 1);
    }

    // Three failed downloads go to the browser: the result says the browser
    // opened only when the desktop's opener took the address; an opener
    // that finds no browser (its exit code says so) leads to the address
    // for the user to open.
    void browserFallbackSaysWhatHappened_data()
    {
        QTest::addColumn<int>("openerExit");
        QTest::addRow("browser opened") << 0;
        QTest::addRow("no browser") << 3;
    }
    // The real launcher is used here because the outcome hangs on the exit code of a process that
    // has really run. A small script named xdg-open supplies that code.
    void browserFallbackSaysWhatHappened()
    {
#ifdef Q_OS_WIN
        QSKIP("the browser opener here is a shell script standing in for xdg-open");
#endif
        QFETCH(int, openerExit);
        const QString bin = m_root->filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(bin));
        const QString opener = bin + QStringLiteral("/xdg-open");
        TestSupport::writeFixture(opener, "#!/bin/sh\nexit " + QByteArray::number(openerExit) + "\n");
        // Without the execute permission the script could not be started and both rows would fail
        // for the wrong reason.
        QVERIFY(QFile::setPermissions(opener, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QByteArray path = qgetenv("PATH");
        // The script's folder goes in front, so it is found before an opener installed on the
        // machine; the rest of PATH stays usable.
        qputenv("PATH", QFile::encodeName(bin) + ":" + path);
        // Restores PATH also when a check fails and leaves the test early, so later tests do not
        // pick up the fake opener.
        const auto restorePath = qScopeGuard([path] { qputenv("PATH", path); });

        LoopbackServer server;
        server.setHandler([](const RecordedRequest &) { return Reply::text(503, "busy"); });
        UpdateSettings real = settings();
        real.launcher = &Platform::systemLauncher();
        UpdateController controller{UpdateService(real)};
        QSignalSpy results(&controller, &UpdateController::resultDialogRequested);
        QSignalSpy errors(&controller, &UpdateController::errorDialogRequested);
        const QString url = server.url(QStringLiteral("/App.zip")).toString();
        StreamCapture err;
        // The digest is 64 hex digits long but belongs to no package. The server answers 503 each
        // time, so the run ends before a digest could be compared.
        run(controller.runDownloadAndInstallUpdate(offer(url, QString(64, u'a'))));
        if (openerExit == 0) {
            QCOMPARE(results.size(), 1);
            QCOMPARE(results.first().at(0).toString(), QStringLiteral("🌐 已切换浏览器下载"));
            QVERIFY(results.first().at(1).toString().contains(QStringLiteral("已为你打开浏览器下载链接")));
            QVERIFY(errors.isEmpty());
        } else {
            QVERIFY(results.isEmpty());
            QCOMPARE(errors.size(), 1);
            const QString message = errors.first().at(0).toString();
            // The message must not claim that a browser was opened, and it ends with the address
            // so that the user can copy it.
            QVERIFY2(!message.contains(QStringLiteral("已为你打开")), qPrintable(message));
            QVERIFY2(message.endsWith(QStringLiteral("，请手动访问更新链接：") + url), qPrintable(message));
        }
    }

    // "取消" in the progress dialog on a slow server: the download stops at
    // once, nothing is left in the Downloads folder, the dialog closes and
    // no other dialog opens; Esc does the same while the head is awaited.
    void cancelStopsTheDownload_data()
    {
        QTest::addColumn<bool>("byEscape");
        QTest::addColumn<bool>("duringBody");
        QTest::addRow("button, during the body") << false << true;
        QTest::addRow("Esc, before the head") << true << false;
    }
    void cancelStopsTheDownload()
    {
        QFETCH(bool, byEscape);
        QFETCH(bool, duringBody);
        LoopbackServer server;
        server.setHandler([duringBody](const RecordedRequest &) {
            Reply r;
            // 60 MB at 64 KB every 100 ms: ten minutes, unless stopped.
            r.body = QByteArray(60 * 1024 * 1024, 'z');
            // 60 MiB in chunks of 64 KiB makes 960 chunks, and at 100 ms each the body takes about
            // 96 s. That is far longer than the 3 s allowed for the cancel below.
            r.chunkSize = 64 * 1024;
            r.chunkDelayMs = 100;
            // For the Esc row the head is held back for 60 s, so the cancel comes while the
            // request is still unanswered.
            if (!duringBody)
                r.headDelayMs = 60'000;
            return r;
        });
        UpdateSettings slow = settings();
        // Both limits lie above the 60 s head delay. With the usual 300 ms the attempt would time
        // out and be repeated, and the request count of 1 at the end would not hold.
        slow.headTimeLimit = std::chrono::milliseconds(120'000);
        slow.silenceTimeLimit = std::chrono::milliseconds(120'000);
        UpdateController controller{UpdateService(slow)};
        QQmlApplicationEngine engine;
        loadUpdateDialogs(engine, controller);
        QCOMPARE(engine.rootObjects().size(), 1);
        auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
        // Key presses and mouse clicks are sent to the window, so it has to be on screen before
        // the test goes on.
        QVERIFY(window && QTest::qWaitForWindowExposed(window));
        QObject *progress = window->findChild<QObject *>(QStringLiteral("updateProgressDialog"));
        QSignalSpy results(&controller, &UpdateController::resultDialogRequested);
        QSignalSpy errors(&controller, &UpdateController::errorDialogRequested);

        StreamCapture err;
        controller.showUpdateDialog(offer(server.url(QStringLiteral("/App.zip")).toString(), QString(64, u'a')));
        // Started without being awaited: the test has to go on and press cancel while the download
        // runs in the event loop.
        controller.downloadAndInstallUpdate();
        QTRY_VERIFY(progress->property("opened").toBool());
        const QDir downloads(m_root->filePath(QStringLiteral("Downloads")));
        // Includes hidden files, since the temporary file's name begins with a dot.
        const auto leftInDownloads = [&] {
            return downloads.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        };
        // During the body the test waits until data is shown and a file is on disk, so there is
        // something for the cancel to remove. In the other row there is no file yet, and the
        // arrival of the request is the sign that the head is awaited.
        if (duringBody)
            QTRY_VERIFY(controller.progressLabel().contains(QStringLiteral("KB")) && !leftInDownloads().isEmpty());
        else
            QTRY_COMPARE(server.requestCount(), 1);
        QVERIFY(controller.canCancel());
        auto *cancel = window->findChild<QQuickItem *>(QStringLiteral("updateCancelButton"));
        QVERIFY(cancel && cancel->isVisible());
        QElapsedTimer clock;
        clock.start();
        if (byEscape) {
            // The key goes to the item with focus, so the test waits until the cancel button has
            // it; a press sent earlier could be lost.
            QTRY_VERIFY(cancel->hasActiveFocus());
            QTest::keyClick(window, Qt::Key_Escape);
        } else {
            // mouseClick() takes a position in the window, so the button's centre is mapped from
            // its own coordinates first.
            const QPointF centre = cancel->mapToScene(QPointF(cancel->width() / 2, cancel->height() / 2));
            QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
        }
        QTRY_VERIFY(!controller.progressVisible());
        // The server would hold the run for 60 s or more in either row, so closing within 3 s can
        // only come from the cancel.
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
        // Waited for separately, because the dialog in QML may close a little after the
        // controller's own flag has changed.
        QTRY_VERIFY(!progress->property("visible").toBool());
        QVERIFY2(leftInDownloads().isEmpty(), qPrintable(leftInDownloads().join(u' ')));
        QVERIFY(results.isEmpty() && errors.isEmpty());
        // No browser either: the app is as it was before the offer.
        QVERIFY(m_launcher.starts.isEmpty());
        // The count is still 1: a cancelled download is not taken for a failed attempt and tried
        // again.
        QCOMPARE(server.requestCount(), 1);
    }

    // A package that does not verify: nothing starts but the browser, the
    // process goes on, and the result dialog names the reason.
    void refusedPackageTellsWhy_data()
    {
        QTest::addColumn<bool>("signedByOther");
        QTest::addColumn<QString>("reason");
        QTest::addRow("unsigned") << false << QStringLiteral("更新包未签名");
        QTest::addRow("other key") << true << QStringLiteral("更新包签名无效");
    }
    // Both rows serve a complete package with the right digest, so the signature alone decides.
    // The download has succeeded by then, and still the updater must not start.
    void refusedPackageTellsWhy()
    {
        QFETCH(bool, signedByOther);
        QFETCH(QString, reason);
        // The updater is in place, so a missing one cannot be the reason that it is not started.
        placeUpdater();
        const QByteArray bytes(1000, 'z');
        LoopbackServer server;
        server.setHandler([&](const RecordedRequest &) {
            Reply r;
            r.body = bytes;
            return r;
        });
        UpdateController controller{UpdateService(settings())};
        QList<int> exits;
        controller.setExitAction([&](int code) { exits.append(code); });
        QSignalSpy results(&controller, &UpdateController::resultDialogRequested);
        // Has a key of its own, which settings() does not list. Its signature is well formed and
        // matches the bytes, but not under the trusted key.
        const TestSupport::TestSigner other;
        const QString digest = sha256Hex(bytes);
        StreamCapture err;
        run(controller.runDownloadAndInstallUpdate(offer(server.url(QStringLiteral("/App.zip")).toString(), digest,
                                                         signedByOther ? other.sign(bytes) : QString())));
        QVERIFY(exits.isEmpty());
        QVERIFY(!controller.progressVisible());
        QCOMPARE(results.size(), 1);
        QCOMPARE(results.first().at(0).toString(), QStringLiteral("🌐 已切换浏览器下载"));
        QCOMPARE(results.first().at(1).toString(),
                 reason + QStringLiteral("，已为你打开浏览器下载链接，请直接在浏览器中完成下载。"));
        // The single start is the browser's opener. Had the updater been started first, there
        // would be two.
        QCOMPARE(m_launcher.starts.size(), 1);
        QCOMPARE(m_launcher.starts.first().command.program, QStringLiteral("xdg-open"));
    }

    // The controller goes once the installer has started: the process must
    // still end with code 0, since the installer waits for it.
    void installerStartedEndsTheProcessWithoutTheController()
    {
        placeUpdater();
        const QByteArray bytes(1000, 'z');
        LoopbackServer server;
        server.setHandler([&](const RecordedRequest &) {
            Reply r;
            r.body = bytes;
            return r;
        });
        // Made with new because the launcher's hook deletes it in the middle of the run; the
        // QPointer below shows that it is really gone.
        auto *controller = new UpdateController(UpdateService(settings()));
        QPointer<UpdateController> guard(controller);
        controller->setRestartDelay(std::chrono::milliseconds(20));
        QList<int> exits;
        controller->setExitAction([&](int code) { exits.append(code); });
        // The hook is called while the updater is being started. It deletes the controller and
        // returns false, so the start goes ahead and the rest of the run has to finish without
        // touching the controller.
        m_launcher.refuses = [&](const Platform::CommandLine &) {
            delete controller;
            return false;
        };
        const QString digest = sha256Hex(bytes);
        StreamCapture err;
        run(controller->runDownloadAndInstallUpdate(
            offer(server.url(QStringLiteral("/App.zip")).toString(), digest, m_signer.sign(bytes))));
        // The hook refers to the local pointer, so it is removed before this function returns.
        m_launcher.refuses = nullptr;
        QVERIFY(!guard);
        QCOMPARE(m_launcher.starts.size(), 1);
        // The exit still comes, once and with code 0, although the object on which the exit action
        // was set has been destroyed.
        QCOMPARE(exits, QList<int>{0});
    }

    // The screen goes while the run lasts: the progress dialog closes and
    // nothing else opens.
    void screenGoneDuringRun()
    {
        LoopbackServer server;
        server.setHandler([](const RecordedRequest &) {
            Reply r = Reply::text(404, "no");
            // 100 ms lies below the 300 ms head limit, so each attempt ends with the 404 and not
            // with a timeout, while the run lasts long enough to be disturbed.
            r.headDelayMs = 100;
            return r;
        });
        UpdateController controller{UpdateService(settings())};
        QSignalSpy results(&controller, &UpdateController::resultDialogRequested);
        QSignalSpy errors(&controller, &UpdateController::errorDialogRequested);
        // The screen goes at the first progress change, early in the run, so what follows,
        // including the switch to the browser, happens without it.
        connect(&controller, &UpdateController::progressChanged, this, [&] { controller.setScreenShown(false); });
        StreamCapture err;
        run(controller.runDownloadAndInstallUpdate(offer(server.url(QStringLiteral("/App.zip")).toString(), QStringLiteral("00"))));
        QVERIFY(!controller.progressVisible());
        QVERIFY(results.isEmpty() && errors.isEmpty());
    }

    // The controller itself may go while a run waits.
    void controllerDestroyedDuringRun()
    {
        LoopbackServer server;
        server.setHandler([](const RecordedRequest &) {
            Reply r = Reply::text(404, "no");
            r.headDelayMs = 150;
            return r;
        });
        // Deleted by the timer below, not by scope, so that it goes while a request is waiting.
        auto *controller = new UpdateController(UpdateService(settings()));
        QPointer<UpdateController> guard(controller);
        StreamCapture err;
        // The task is not awaited, so the run goes on by itself while the test waits in the event
        // loop.
        controller->runDownloadAndInstallUpdate(offer(server.url(QStringLiteral("/App.zip")).toString(), QStringLiteral("00")));
        // Fires after 50 ms, well before the first answer, which the server holds back for 150 ms.
        // The run is then waiting for the head of its first attempt.
        QTimer::singleShot(50, this, [controller] { delete controller; });
        QTRY_VERIFY(!guard);
        // The download is not tied to the controller's life: the two retries are still made after
        // it has gone.
        QTRY_COMPARE_WITH_TIMEOUT(server.requestCount(), 3, 5000);
        // The last attempt's answer comes and the run ends with nobody to
        // tell (AddressSanitizer watches).
        QTRY_COMPARE_WITH_TIMEOUT(server.openConnectionCount(), 0, 5000);
    }

    // Loads the real dialogs and follows two offers through them: a forced one, answered by
    // opening the page, and an optional one whose download fails for want of an address. The
    // button presses are simulated by invoking the "clicked" signal.
    void dialogsInQml()
    {
        UpdateController controller{UpdateService(settings())};
        QQmlApplicationEngine engine;
        loadUpdateDialogs(engine, controller);
        QCOMPARE(engine.rootObjects().size(), 1);
        QObject *root = engine.rootObjects().first();
        QObject *offerDialog = root->findChild<QObject *>(QStringLiteral("updateOfferDialog"));
        QVERIFY(offerDialog);

        VersionInfo forced = offer(QStringLiteral("https://example.com/"));
        forced.isForced = true;
        forced.releaseNotes = QStringLiteral("第一行\n第二行");
        controller.showUpdateDialog(forced);
        // A popup's "opened" turns true once it is fully open, after its enter transition, hence
        // the wait.
        QTRY_VERIFY(offerDialog->property("opened").toBool());
        QCOMPARE(offerDialog->property("title").toString(), QStringLiteral("🎉 发现新版本"));
        QCOMPARE(offerDialog->property("closePolicy").toInt(), 0); // NoAutoClose
        QCOMPARE(offerDialog->property("modal").toBool(), true);
        QObject *later = root->findChild<QObject *>(QStringLiteral("laterButton"));
        QVERIFY(later);
        // A forced update cannot be put off, so the button for later is hidden and the policy
        // above keeps the dialog from closing by itself.
        QCOMPARE(later->property("visible").toBool(), false);
        QCOMPARE(root->findChild<QObject *>(QStringLiteral("offerVersionLabel"))->property("text").toString(),
                 QStringLiteral("最新版本: 1.3.0"));
        // The notes area is capped at 150, so that long notes cannot push the buttons out of the
        // dialog.
        QVERIFY(root->findChild<QObject *>(QStringLiteral("releaseNotesArea"))->property("height").toDouble() <= 150);

        // "打开下载页" closes the offer and opens the page.
        QMetaObject::invokeMethod(root->findChild<QObject *>(QStringLiteral("openPageButton")), "clicked");
        QTRY_VERIFY(!offerDialog->property("visible").toBool());
        QCOMPARE(m_launcher.starts.size(), 1);
        QCOMPARE(m_launcher.starts.first().command.arguments, QStringList{QStringLiteral("https://example.com/")});

        // The same dialog object is used again, so what the forced offer had hidden or locked must
        // come back.
        VersionInfo optional = offer(QStringLiteral(""));
        controller.showUpdateDialog(optional);
        QTRY_VERIFY(offerDialog->property("opened").toBool());
        QVERIFY(later->property("visible").toBool());
        // Any value other than 0 lets the user dismiss the dialog without choosing a button.
        QVERIFY(offerDialog->property("closePolicy").toInt() != 0);

        // "下载更新" with no address: the progress dialog, then the failure.
        QObject *progress = root->findChild<QObject *>(QStringLiteral("updateProgressDialog"));
        QObject *error = root->findChild<QObject *>(QStringLiteral("updateErrorDialog"));
        QVERIFY(progress && error);
        QSignalSpy visible(&controller, &UpdateController::progressVisibleChanged);
        QMetaObject::invokeMethod(root->findChild<QObject *>(QStringLiteral("downloadButton")), "clicked");
        QTRY_VERIFY(error->property("opened").toBool());
        // The progress dialog was opened and closed again, even though the run failed at once.
        QCOMPARE(visible.size(), 2);
        QCOMPARE(error->property("title").toString(), QStringLiteral("❌ 更新失败"));
        QCOMPARE(root->findChild<QObject *>(QStringLiteral("errorMessageLabel"))->property("text").toString(),
                 QStringLiteral("未配置更新下载地址。"));
        QVERIFY(!progress->property("visible").toBool());
        // 0 is NoAutoClose here too: the popup does not close by itself on Esc, so the Esc in
        // cancelStopsTheDownload() has to be handled as a cancel.
        QCOMPARE(progress->property("closePolicy").toInt(), 0);
    }
};

// Written out because AppSetup::configureApplication() has to run between creating the application
// and running the tests, which QTEST_MAIN does not do. A QGuiApplication is needed since some
// tests open windows. The result of qExec() is the exit code, and it is 0 only when no test
// failed.
int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    AppSetup::configureApplication(app);
    TestUpdateController test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_update_controller.moc"
