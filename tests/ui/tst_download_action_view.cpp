/*
 * Drives the picture download control in a real window, with clicks and a loopback HTTP server,
 * and checks what it shows, what it saves and what it tells the snack bar. For each test, init()
 * builds a temporary Downloads folder, a server, an engine and a window, and cleanup() takes them
 * down and fails on recorded warnings. A test first gives the server a handler whose delays hold
 * the download in the wanted phase, then calls startWith(), which sets the image and clicks. From
 * there it polls the control's state object and its visible items while the event loop runs.
 */
#include "app_setup.h"
#include "image_download_action_state.h"
#include "known_folders.h"
#include "loopback_server.h"
#include "snack_bar_host.h"
#include "warning_recorder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Pulls in the statically linked QML plugin, so that the import of Qyv.Ui in the window's source
// below can be resolved.
Q_IMPORT_QML_PLUGIN(Qyv_UiPlugin)

using TestSupport::LoopbackServer;
using TestSupport::RecordedRequest;
using TestSupport::Reply;
using TestSupport::WarningRecorder;

namespace {

// The control sits in a Loader so that a test can destroy it and make a new one through `active`.
// The snack bar host stands outside the Loader and outlives the control, so an outcome told after
// the removal can still be seen. The objectName values are what the lookups in the tests go by.
const char *kWindowQml = R"(
import QtQuick
import QtQuick.Controls
import Qyv.Ui

ApplicationWindow {
    width: 420
    height: 200
    visible: true

    SnackBarHost {
        id: host
        objectName: "host"
    }

    Loader {
        objectName: "loader"
        width: 360
        sourceComponent: ImageDownloadAction {
            objectName: "action"
            width: 360
            alignment: Qt.AlignRight
            snackBarHost: host
        }
    }
}
)";

// The body is exactly `size` bytes, signature included, so tests can compare file sizes and labels
// with it: 100 gives 8 bytes of signature and 92 generated ones. `size` must be at least 8. Past
// the signature it is no real picture.
QByteArray pngBody(qint64 size)
{
    const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    return signature + TestSupport::generatedBodyBytes(0, size - signature.size());
}

// A PNG body of `size` bytes sent slowly: 10 KiB every 30 ms.
Reply slowPngReply(qint64 size)
{
    // The duration follows from the size: 100 KiB goes out in 10 chunks, about 0.3 s, while 20 MiB
    // needs 2048 chunks, about a minute, which is longer than the tests wait for anything.
    Reply reply;
    reply.body = pngBody(size);
    reply.chunkSize = 10 * 1024;
    reply.chunkDelayMs = 30;
    return reply;
}

} // namespace

// Qt Test runs init() and cleanup() around each test function, and once per row for a function
// with a _data() partner, so no download or file carries over from one case to the next.
class TestDownloadActionView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void idleLook();
    void busyFromThePress();
    void determinateProgress();
    void indeterminateWithoutLength();
    void secondPressIsIgnored();
    void completedLookHoldsHalfASecond();
    void failureReturnsToIdleAtOnce();
    void cancelStopsTheSave_data();
    void cancelStopsTheSave();
    void removedWhileDownloading();
    void pointedAtAnotherImageWhileDownloading();
    void reportsAreCoalescedPerFrame();

private:
    QQuickItem *item(const char *name) const;
    QQuickItem *action() const { return item("action"); }
    ImageDownloadActionState *state() const
    {
        // Read afresh from the control at each call. When the control is replaced, an earlier
        // pointer is stale, so a test that needs to outlast the control keeps a QPointer.
        return action()->property("downloadState").value<ImageDownloadActionState *>();
    }
    SnackBarHost *host() const { return m_window->findChild<SnackBarHost *>(QStringLiteral("host")); }
    QString statusText() const { return item("statusLine")->property("text").toString(); }
    // The progress pieces are made only while they show.
    bool shows(const char *name) const
    {
        // A missing item counts as not shown here, whereas item() would end the program.
        // isVisible() also takes hidden parents into account.
        const auto *found = m_window->findChild<QQuickItem *>(QLatin1String(name));
        return found && found->isVisible();
    }
    void press();
    void startWith(const QString &path);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<LoopbackServer> m_server;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    // Owned by the engine, as its root object; it must not be used once m_engine is reset.
    QQuickWindow *m_window = nullptr;
};

// Never returns null: callers use the result unchecked, and a missing item ends the whole run with
// its name. For pieces that exist only while they show, wait with shows() before asking for them
// here.
QQuickItem *TestDownloadActionView::item(const char *name) const
{
    auto *found = m_window->findChild<QQuickItem *>(QLatin1String(name));
    if (!found)
        qFatal("no item %s", name);
    return found;
}

void TestDownloadActionView::init()
{
    WarningRecorder::start();
    m_dir = std::make_unique<QTemporaryDir>();
    // Set before the engine and the control exist, so that saves land in this test's own folder,
    // where the tests look for the files.
    qputenv(Platform::kDownloadsOverrideVariable, QFile::encodeName(m_dir->path()));
    m_server = std::make_unique<LoopbackServer>();
    m_engine = std::make_unique<QQmlApplicationEngine>();
    AppSetup::configureEngine(*m_engine);
    m_engine->loadData(kWindowQml);
    QCOMPARE(m_engine->rootObjects().size(), 1);
    m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().first());
    QVERIFY(m_window);
    // Clicks are sent to positions in the window, so it has to be on screen before a test starts.
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
}

void TestDownloadActionView::cleanup()
{
    // The engine goes first, and with it the window and the control, while the server and the
    // folder they use still exist. The recorder is stopped last, so warnings printed during this
    // teardown count too.
    m_engine.reset();
    m_window = nullptr;
    m_server.reset();
    m_dir.reset();
    qunsetenv(Platform::kDownloadsOverrideVariable);
    // The control prints nothing in its flows: a warning is a fault.
    const QStringList warnings = WarningRecorder::stop();
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
}

void TestDownloadActionView::press()
{
    // A click at the button's centre in scene coordinates goes through the normal event delivery,
    // so a disabled button ignores it as it would for a user. The click is handled before this
    // returns, which lets tests check the busy state straight afterwards.
    QQuickItem *button = item("downloadButton");
    const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
    QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

// The server's handler must be set before this is called, since the press at the end starts the
// request.
void TestDownloadActionView::startWith(const QString &path)
{
    action()->setProperty("url", m_server->url(path).toString());
    action()->setProperty("fileName", QStringLiteral("picture.png"));
    action()->setProperty("mimeType", QStringLiteral("image/png"));
    press();
}

void TestDownloadActionView::idleLook()
{
    QQuickItem *card = item("downloadCard");
    // The card takes 280 of the 360 available, so right alignment puts it at 360 - 280 = 80. When
    // the control is narrowed to 200, less than 280, the card shrinks with it.
    QCOMPARE(card->width(), 280.0);
    QCOMPARE(card->x(), 80.0); // right-aligned in 360
    action()->setProperty("alignment", int(Qt::AlignLeft));
    QCOMPARE(card->x(), 0.0);
    action()->setWidth(200);
    QCOMPARE(card->width(), 200.0);

    QQuickItem *button = item("downloadButton");
    QVERIFY(button->isEnabled());
    QCOMPARE(button->property("text").toString(), QStringLiteral("下载图片"));
    QVERIFY(shows("downloadIcon"));
    QVERIFY(!shows("progressRing"));
    QVERIFY(!shows("progressBar"));
    QVERIFY(!shows("statusLine"));
    QVERIFY(!state()->isDownloading());
}

void TestDownloadActionView::busyFromThePress()
{
    m_server->setHandler([](const RecordedRequest &) {
        Reply reply;
        reply.body = pngBody(100);
        // Holding back the response head leaves time to check the look of a download that has
        // received nothing yet.
        reply.headDelayMs = 400;
        return reply;
    });
    startWith(QStringLiteral("/a.png"));
    // At once, before anything came back.
    QVERIFY(state()->isDownloading());
    QQuickItem *button = item("downloadButton");
    QVERIFY(!button->isEnabled());
    QCOMPARE(button->property("text").toString(), QStringLiteral("正在下载..."));
    QVERIFY(!shows("downloadIcon"));
    QVERIFY(shows("progressRing"));
    QVERIFY(item("progressRing")->property("indeterminate").toBool());
    QVERIFY(shows("progressBar"));
    QVERIFY(item("progressBar")->property("indeterminate").toBool());
    QVERIFY(shows("statusLine"));
    // Reports are applied once a frame, so the first one ("connecting") may
    // already be drawn by the time the press returns on a busy machine.
    const QStringList firstTexts{QStringLiteral("正在准备下载... · 已下载 0 B"),
                                 QStringLiteral("正在连接图片服务器... · 已下载 0 B")};
    QVERIFY2(firstTexts.contains(statusText()), qPrintable(statusText()));
    QTRY_COMPARE(statusText(), QStringLiteral("正在连接图片服务器... · 已下载 0 B"));
    QTRY_VERIFY_WITH_TIMEOUT(!state()->isDownloading(), 5000);
    QVERIFY(button->isEnabled());
    QVERIFY(!shows("statusLine"));
}

void TestDownloadActionView::determinateProgress()
{
    m_server->setHandler([](const RecordedRequest &) {
        Reply reply;
        // Ten chunks of 20 KiB, 60 ms apart, take about 0.6 s. Waiting for a progress above 0.2
        // leaves more than half of the body to come while the half-way look is checked.
        reply.body = pngBody(200 * 1024);
        reply.chunkSize = 20 * 1024;
        reply.chunkDelayMs = 60;
        return reply;
    });
    startWith(QStringLiteral("/a.png"));
    QTRY_VERIFY(state()->isDeterminate() && state()->progress() > 0.2);
    QVERIFY(!item("progressRing")->property("indeterminate").toBool());
    QVERIFY(!item("progressBar")->property("indeterminate").toBool());
    const double value = item("progressBar")->property("value").toDouble();
    QVERIFY(value > 0.0 && value < 1.0);
    QVERIFY2(statusText().startsWith(QStringLiteral("正在下载图片... · ")) && statusText().contains(QStringLiteral("% · ")),
             qPrintable(statusText()));
    // The label counts 1024 bytes to a KB: 200 * 1024 bytes read as 200 KB.
    QVERIFY(statusText().endsWith(QStringLiteral(" / 200 KB")));
    // This text stands only during the short completed look before the control turns idle, so it
    // has to be polled for before the idle state is.
    QTRY_COMPARE_WITH_TIMEOUT(statusText(), QStringLiteral("图片保存完成 · 100% · 200 KB / 200 KB"), 5000);
    QCOMPARE(item("progressBar")->property("value").toDouble(), 1.0);
    QTRY_VERIFY(!state()->isDownloading());
    QVERIFY(QFileInfo::exists(QDir(m_dir->path()).filePath(QStringLiteral("picture.png"))));
}

void TestDownloadActionView::indeterminateWithoutLength()
{
    m_server->setHandler([](const RecordedRequest &) {
        Reply reply;
        reply.body = pngBody(40 * 1024);
        // Without a length there is no total to work out a share from: the ring and the bar stay
        // indeterminate and the text gives just the bytes received.
        reply.omitContentLength = true;
        reply.chunkSize = 4 * 1024;
        reply.chunkDelayMs = 60;
        return reply;
    });
    startWith(QStringLiteral("/a.png"));
    // Also waits for the count to leave 0 B, so the checks below apply to a download that is
    // really receiving data.
    QTRY_VERIFY(statusText().startsWith(QStringLiteral("正在下载图片... · 已下载 ")) && state()->progressLabel() != QStringLiteral("已下载 0 B"));
    QVERIFY(item("progressRing")->property("indeterminate").toBool());
    QVERIFY(item("progressBar")->property("indeterminate").toBool());
    QTRY_VERIFY_WITH_TIMEOUT(!state()->isDownloading(), 5000);
}

void TestDownloadActionView::secondPressIsIgnored()
{
    m_server->setHandler([](const RecordedRequest &) {
        Reply reply;
        reply.body = pngBody(100);
        // Keeps the first download busy while the second press and the direct call are made.
        reply.headDelayMs = 200;
        return reply;
    });
    QSignalSpy messages(host(), &SnackBarHost::snackBarRequested);
    startWith(QStringLiteral("/a.png"));
    press();
    state()->handleDownload(); // even past the disabled button
    QTRY_COMPARE(messages.size(), 1);
    QTRY_VERIFY(!state()->isDownloading());
    // qWaitFor() gives false when its 100 ms pass without the condition coming true, so this
    // passes if no second request or message turns up.
    QVERIFY(!QTest::qWaitFor([&] { return m_server->requestCount() > 1 || messages.size() > 1; }, 100));
    // A second save would leave another file beside the first. Hidden files are listed as well, so
    // a forgotten partial file would show.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("picture.png")});
}

void TestDownloadActionView::completedLookHoldsHalfASecond()
{
    m_server->setHandler([](const RecordedRequest &) {
        Reply reply;
        reply.body = pngBody(1000);
        return reply;
    });
    QSignalSpy messages(host(), &SnackBarHost::snackBarRequested);
    QElapsedTimer sinceMessage;
    // The clock starts in the signal itself. Started after the polling below, it would begin late
    // and measure too short a hold.
    connect(host(), &SnackBarHost::snackBarRequested, this, [&] { sinceMessage.start(); });
    startWith(QStringLiteral("/a.png"));
    QTRY_COMPARE(messages.size(), 1);
    QCOMPARE(messages.first().first().toString(), QStringLiteral("图片已保存：picture.png"));
    // The message comes first, then the finished look for half a second.
    QVERIFY(state()->isDownloading());
    QCOMPARE(statusText(), QStringLiteral("图片保存完成 · 100% · 1000 B / 1000 B"));
    // The button no longer says it downloads.
    QCOMPARE(item("downloadButton")->property("text").toString(), QStringLiteral("已保存"));
    QTRY_VERIFY(!state()->isDownloading());
    QCOMPARE(item("downloadButton")->property("text").toString(), QStringLiteral("下载图片"));
    // The limit is 50 ms under the half second, to allow for timers that fire slightly early.
    QVERIFY2(sinceMessage.elapsed() >= 450, qPrintable(QString::number(sinceMessage.elapsed())));
}

void TestDownloadActionView::failureReturnsToIdleAtOnce()
{
    m_server->setHandler([](const RecordedRequest &) { return Reply::text(404, "missing"); });
    QSignalSpy messages(host(), &SnackBarHost::snackBarRequested);
    // Connected before the press, so that it counts both the change to busy and the change back.
    QSignalSpy busy(state(), &ImageDownloadActionState::isDownloadingChanged);
    startWith(QStringLiteral("/a.png"));
    QVERIFY(messages.wait());
    QCOMPARE(messages.first().first().toString(), QStringLiteral("下载失败：HTTP 404"));
    QElapsedTimer timer;
    timer.start();
    QTRY_VERIFY(!state()->isDownloading());
    // Well below the half second of the completed look, so a failure that went through that hold
    // would be caught.
    QVERIFY(timer.elapsed() < 200);
    QVERIFY(item("downloadButton")->isEnabled());
    QVERIFY(!shows("statusLine"));
    QCOMPARE(busy.size(), 2); // busy, then idle: nothing in between
}

void TestDownloadActionView::cancelStopsTheSave_data()
{
    // false stalls the server before it sends a head; true cancels while a 20 MiB body is
    // arriving.
    QTest::addColumn<bool>("midBody");
    QTest::addRow("before the server answers") << false;
    QTest::addRow("half-way through the body") << true;
}

// 取消 stops a save that would otherwise take long (or never end): the
// control is idle at once, nothing is left in the Downloads folder, the
// snack bar says so, and the next press saves as usual.
void TestDownloadActionView::cancelStopsTheSave()
{
    QFETCH(bool, midBody);
    // The handler refers to this variable, so clearing it later turns the next request into a
    // quick one without a new handler. It has to live until the last request is answered.
    bool slow = true;
    m_server->setHandler([&slow, midBody](const RecordedRequest &) {
        if (!slow)
            return slowPngReply(20 * 1024);
        Reply reply;
        if (midBody)
            reply = slowPngReply(20 * 1024 * 1024);
        else
            reply.stallBeforeHead = true;
        return reply;
    });
    QSignalSpy messages(host(), &SnackBarHost::snackBarRequested);
    QVERIFY(!shows("downloadCancelButton"));
    startWith(QStringLiteral("/a.png"));
    QTRY_VERIFY(shows("downloadCancelButton"));
    const QDir downloads(m_dir->path());
    const auto entries = [&downloads] {
        // Hidden files are included so that a partly written file is seen under whatever name it
        // has.
        return downloads.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    };
    // Waits until something is in the folder; otherwise the empty folder checked after the cancel
    // would prove nothing. A progress of 0.01 of 20 MiB is about 205 KiB, some 21 chunks or 0.6 s.
    if (midBody)
        QTRY_VERIFY(state()->isDeterminate() && state()->progress() > 0.01 && !entries().isEmpty());
    else
        QTRY_COMPARE(statusText(), QStringLiteral("正在连接图片服务器... · 已下载 0 B"));

    // Looked up only now, because the cancel button is not there while the control is idle.
    QQuickItem *cancel = item("downloadCancelButton");
    QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier,
                      cancel->mapToScene(QPointF(cancel->width() / 2, cancel->height() / 2)).toPoint());
    // Checked without polling: the click itself must make the control idle. The message may come
    // later and is waited for.
    QVERIFY(!state()->isDownloading());
    QVERIFY(item("downloadButton")->isEnabled());
    QVERIFY(!shows("downloadCancelButton"));
    QVERIFY(!shows("statusLine"));
    QTRY_COMPARE(messages.size(), 1);
    QCOMPARE(messages.first().first().toString(), QStringLiteral("已取消下载"));
    // Not polled either, so the partial file must be gone by the time the message is out.
    QCOMPARE(entries(), QStringList());

    slow = false;
    press();
    QTRY_VERIFY_WITH_TIMEOUT(!state()->isDownloading(), 10000);
    QCOMPARE(entries(), QStringList{QStringLiteral("picture.png")});
}

void TestDownloadActionView::removedWhileDownloading()
{
    m_server->setHandler([](const RecordedRequest &) { return slowPngReply(100 * 1024); });
    QSignalSpy messages(host(), &SnackBarHost::snackBarRequested);
    startWith(QStringLiteral("/a.png"));
    QTRY_VERIFY(state()->progress() > 0.1);
    // Turns null when the state object is destroyed, which shows that the download goes on without
    // it.
    QPointer<ImageDownloadActionState> gone = state();
    // Unloads the control. The Loader may delete it a little later, hence the polling on the next
    // line.
    item("loader")->setProperty("active", false);
    QTRY_VERIFY(!gone);
    QVERIFY(messages.wait(5000));
    QCOMPARE(messages.first().first().toString(), QStringLiteral("图片已保存：picture.png"));
    // The full 102400 bytes show that the save ran to its end and was not cut short by the
    // removal.
    QCOMPARE(QFileInfo(QDir(m_dir->path()).filePath(QStringLiteral("picture.png"))).size(), 100 * 1024);

    // A new control for the same image starts idle.
    item("loader")->setProperty("active", true);
    QVERIFY(!state()->isDownloading());
    QVERIFY(item("downloadButton")->isEnabled());
}

// A list that reuses its views points a busy control at another row's
// image: the control is idle for that image at once, while the first
// download goes on to its end and still tells its outcome.
void TestDownloadActionView::pointedAtAnotherImageWhileDownloading()
{
    m_server->setHandler([](const RecordedRequest &request) {
        // The path picks the size: the first image is still on its way at the switch, while the
        // second is a single small chunk.
        return slowPngReply(request.path().startsWith("/a") ? 100 * 1024 : 2 * 1024);
    });
    QSignalSpy messages(host(), &SnackBarHost::snackBarRequested);
    startWith(QStringLiteral("/a.png"));
    QTRY_VERIFY(state()->progress() > 0.1);
    // The state object stays the same across the switch, so this spy would see a late report of
    // the first download reaching the control.
    QSignalSpy changes(state(), &ImageDownloadActionState::progressChanged);

    action()->setProperty("url", m_server->url(QStringLiteral("/b.png")).toString());
    action()->setProperty("fileName", QStringLiteral("other.png"));
    QVERIFY(!state()->isDownloading());
    QVERIFY(!state()->hasProgress());
    QVERIFY(item("downloadButton")->isEnabled());
    QCOMPARE(item("downloadButton")->property("text").toString(), QStringLiteral("下载图片"));
    // The switch may itself notify, when it clears the progress; what matters is that the count
    // does not grow from here on.
    const int changesAfterSwitch = int(changes.size());

    // The first download ends without touching the control.
    QVERIFY(messages.wait(5000));
    QCOMPARE(messages.first().first().toString(), QStringLiteral("图片已保存：picture.png"));
    QCOMPARE(QFileInfo(QDir(m_dir->path()).filePath(QStringLiteral("picture.png"))).size(), 100 * 1024);
    // Nor does its completed look, which would have ended by now.
    QVERIFY(!QTest::qWaitFor([&] { return int(changes.size()) != changesAfterSwitch || state()->isDownloading(); },
                             ImageDownloadActionState::kCompletedHoldMs + 100));

    // The control saves its new image.
    press();
    QVERIFY(state()->isDownloading());
    QTRY_COMPARE(messages.size(), 2);
    QCOMPARE(messages.last().first().toString(), QStringLiteral("图片已保存：other.png"));
    QTRY_VERIFY(!state()->isDownloading());
}

void TestDownloadActionView::reportsAreCoalescedPerFrame()
{
    // A thousand reports a second for one second, fed as the saving routine
    // would feed them.
    state()->setProperty("url", QString()); // never reaches the network
    ImageDownloadActionState *target = state();
    QSignalSpy changes(target, &ImageDownloadActionState::progressChanged);
    QTimer feeder;
    feeder.setTimerType(Qt::PreciseTimer);
    int sent = 0;
    QElapsedTimer clock;
    // Pretend to be busy: the first report is applied only while busy.
    action()->setProperty("url", QStringLiteral("http://127.0.0.1:1/never"));
    m_server->setHandler([](const RecordedRequest &) {
        Reply reply;
        // The request is never answered, so the control stays busy and no received data mixes with
        // the reports fed below.
        reply.stallBeforeHead = true;
        return reply;
    });
    action()->setProperty("url", m_server->url(QStringLiteral("/stall.png")).toString());
    press();
    QVERIFY(target->isDownloading());
    // Drops the notifications caused by the press, so that only those for the fed reports are
    // counted.
    changes.clear();
    // Keeps the pace of one report per millisecond, however late the timer.
    connect(&feeder, &QTimer::timeout, target, [&] {
        // The number due follows the clock, not the timer's ticks: if 3 reports are out and the
        // next tick comes at 7 ms, the loop sends 4. The cap ends the feed at 1000.
        const qint64 due = std::min<qint64>(clock.elapsed(), 1000);
        while (sent < due) {
            ++sent;
            // Report n says n * 1000 of 2,000,000 bytes, so each one differs from the last and the
            // feed ends half-way, short of completion.
            target->applyProgress(ImageDownloadProgress(ImageDownloadPhase::Downloading,
                                                        QStringLiteral("正在下载图片..."), sent * 1000,
                                                        qint64(2000) * 1000));
        }
    });
    clock.start();
    feeder.start(1);
    QTRY_VERIFY_WITH_TIMEOUT(sent >= 1000, 5000);
    feeder.stop();
    const qint64 elapsed = clock.elapsed();
    // The newest report is shown at the next frame interval; at most one
    // notification per interval.
    QTRY_COMPARE(statusText(), QStringLiteral("正在下载图片... · ") + target->progressLabel());
    // One notification per interval, plus two for the ones at the edges of the measured time. If
    // the interval were 16 ms, 1000 ms would allow 62 + 2 = 64 for the 1000 reports.
    QVERIFY2(changes.size() <= elapsed / ImageDownloadActionState::kFrameIntervalMs + 2,
             qPrintable(QStringLiteral("%1 notifications in %2 ms").arg(changes.size()).arg(elapsed)));
    // The lower bound shows that the display keeps moving during the feed, rather than being put
    // off until the reports stop.
    QVERIFY(changes.size() >= 5);
    // Merging may skip reports in between but must not lose the last one: after 1000 reports this
    // is 1,000,000 bytes.
    QCOMPARE(target->currentProgress()->receivedBytes(), qint64(sent) * 1000);
    QCOMPARE(statusText(), QStringLiteral("正在下载图片... · ") + target->progressLabel());
}

// Written out instead of using QTEST_MAIN, because the application's own setup has to be applied
// to the QGuiApplication before a test builds its engine. The result of qExec() becomes the exit
// code, and is not 0 when a test fails.
int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    AppSetup::configureApplication(app);
    TestDownloadActionView test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_download_action_view.moc"
