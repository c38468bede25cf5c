// Enter to picture: the time from the Enter key in the composer to the frame
// that shows the reply's picture, against a bare Qt program that sends the
// same request, fetches the same picture once and decodes it. qyv-relay
// answers with a 1 MiB PNG at an address; its log tells how many times each
// run fetched the picture (the view and the history share one fetch: once).
// `bench_enter_to_picture [--runs N]`; run it under
// `xvfb-run -a -s "-screen 0 1280x900x24"`. The children are this program
// again: `--app BASE` (the app's window in this process, the key pressed on
// it) and `--bare BASE`.

#include "bench_app_window.h"
#include "bench_screen.h"
#include "bench_support.h"
#include "chat_request.h"

#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <atomic>
#include <optional>

Q_IMPORT_QML_PLUGIN(Qyv_AppPlugin)
Q_IMPORT_QML_PLUGIN(Qyv_ConversationPlugin)
Q_IMPORT_QML_PLUGIN(Qyv_UiPlugin)
Q_IMPORT_QML_PLUGIN(Qyv_UpdatePlugin)

using Bench::print;

namespace {

constexpr qint64 kPictureBytes = 1024 * 1024;
constexpr double kGoal = 1.3;
const QString kPrompt = QStringLiteral("一张海边日落的照片");

// --------------------------------------------------------------- the app

int runAppChild(int argc, char *argv[], const QString &base)
{
    QGuiApplication qapp(argc, argv);
    AppSetup::configureApplication(qapp);
    qputenv("OPENAI_BASE_URL", base.toUtf8());
    Bench::AppWindow app;
    if (!Bench::openAppWindowWithHistory(app, base))
        return 1;
    // What the app does in the turns after its first frame is over.
    Bench::spin(1500);
    QQuickItem *composer = Bench::findNamed(app.window->contentItem(), QStringLiteral("composerField"));
    if (!composer) {
        print(QStringLiteral("no composer"));
        return 1;
    }
    composer->forceActiveFocus();
    app.chat->setText(kPrompt);
    Bench::spin(100);

    const auto pictureReady = [&] {
        QList<QQuickItem *> images;
        Bench::collectNamed(app.window->contentItem(), QStringLiteral("networkImage"), images);
        return std::any_of(images.cbegin(), images.cend(), [](QQuickItem *image) {
            return image->property("status").toInt() == 1; // Image.Ready (drawn through its mask)
        });
    };
    QElapsedTimer sent;
    // The frame that draws the picture: the first one synchronised after
    // its view is ready (looked at on this thread just before each frame
    // asks to be synchronised), timed when the drawing thread has swapped
    // it. With a drawing thread of its own, the frame before may still be
    // drawn and swapped after that look: only a synchronisation that came
    // after it counts.
    std::atomic<bool> readyBeforeSync = false;
    std::atomic<bool> syncedWithPicture = false;
    std::atomic<double> drawnMs = -1;
    double readyMs = -1;
    const QMetaObject::Connection beforeFrame =
        QObject::connect(app.window, &QQuickWindow::afterAnimating, app.window, [&] {
            if (readyMs < 0 && sent.isValid() && pictureReady()) {
                readyMs = double(sent.nsecsElapsed()) / 1e6;
                readyBeforeSync = true;
            }
        }, Qt::DirectConnection);
    const QMetaObject::Connection synced =
        QObject::connect(app.window, &QQuickWindow::beforeSynchronizing, app.window, [&] {
            if (readyBeforeSync)
                syncedWithPicture = true;
        }, Qt::DirectConnection);
    const QMetaObject::Connection swapped =
        QObject::connect(app.window, &QQuickWindow::frameSwapped, app.window, [&] {
            double none = -1;
            if (syncedWithPicture)
                drawnMs.compare_exchange_strong(none, double(sent.nsecsElapsed()) / 1e6);
        }, Qt::DirectConnection);
    sent.start();
    QTest::keyClick(app.window, Qt::Key_Return);
    // Where the time goes, polled as the picture comes.
    const auto kept = [&] { return Bench::hasKeptPicture(app); };
    double replyMs = -1, keptMs = -1;
    const auto drawnNoting = [&] {
        const double now = double(sent.nsecsElapsed()) / 1e6;
        if (replyMs < 0 && !app.chat->isLoading())
            replyMs = now;
        if (keptMs < 0 && replyMs >= 0 && kept())
            keptMs = now;
        return drawnMs >= 0;
    };
    if (!Bench::spinUntil(drawnNoting, 120'000, 1)) {
        QList<QQuickItem *> images;
        Bench::collectNamed(app.window->contentItem(), QStringLiteral("networkImage"), images);
        print(QStringLiteral("the picture did not show (loading %1, messages %2, picture views %3)")
                  .arg(app.chat->isLoading()).arg(app.chat->messages()->rowCount()).arg(images.size()));
        for (QQuickItem *image : images)
            print(QStringLiteral("  view: status %1 visible %2 source %3").arg(image->property("status").toInt())
                      .arg(image->isVisible()).arg(image->property("source").toString().left(120)));
        return 1;
    }
    QObject::disconnect(beforeFrame);
    QObject::disconnect(synced);
    QObject::disconnect(swapped);
    // The history keeps it in the turns after; the relay's log counts
    // fetches until this child ends.
    Bench::spinUntil(kept, 30'000);
    if (keptMs < 0)
        keptMs = double(sent.nsecsElapsed()) / 1e6;
    Bench::spin(500);
    print(QStringLiteral("  app: reply in %1 ms, its view ready at %2 ms, drawn at %3 ms, kept at %4 ms")
              .arg(replyMs, 0, 'f', 1).arg(readyMs, 0, 'f', 1).arg(drawnMs.load(), 0, 'f', 1)
              .arg(keptMs, 0, 'f', 1));
    std::printf("enter-to-picture %.1f\n", drawnMs.load());
    std::fflush(stdout);
    app.close();
    return 0;
}

// ------------------------------------------------------ the bare program

// Runs the event loop until the reply has finished, and not a moment longer.
void untilFinished(QNetworkReply *reply)
{
    if (reply->isFinished())
        return;
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(120'000, &loop, &QEventLoop::quit);
    loop.exec();
}

int runBareChild(int argc, char *argv[], const QString &base)
{
    QCoreApplication qapp(argc, argv);
    QNetworkAccessManager manager;
    // The body the app sends for the same description and options.
    const QByteArray body = ChatRequest::buildBody(
        QStringLiteral("gpt-image-2"), ChatRequest::composePrompt(false, ImageGenerationOptions{}, kPrompt), {});
    QElapsedTimer clock;
    clock.start();
    QNetworkRequest request(QUrl(base + QStringLiteral("/v1/chat/completions")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("Authorization", "Bearer bench");
    std::unique_ptr<QNetworkReply> reply(manager.post(request, body));
    untilFinished(reply.get());
    const QJsonObject json = QJsonDocument::fromJson(reply->readAll()).object();
    const QString content =
        json.value(QStringLiteral("choices")).toArray().at(0).toObject().value(QStringLiteral("message")).toObject()
            .value(QStringLiteral("content")).toString();
    static const QRegularExpression link(QStringLiteral("\\((https?://[^)\\s]+)\\)"));
    const QRegularExpressionMatch match = link.match(content);
    if (!match.hasMatch()) {
        print(QStringLiteral("no picture address in: %1").arg(content.left(300)));
        return 1;
    }
    std::unique_ptr<QNetworkReply> picture(manager.get(QNetworkRequest(QUrl(match.captured(1)))));
    untilFinished(picture.get());
    const QImage image = QImage::fromData(picture->readAll());
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    if (image.isNull()) {
        print(QStringLiteral("the picture did not decode"));
        return 1;
    }
    std::printf("enter-to-picture %.1f\n", ms);
    std::fflush(stdout);
    return 0;
}

// ----------------------------------------------------------- the parent

struct Relay {
    QProcess process;
    QString base;
    QByteArray log;

    bool start()
    {
        process.start(QStringLiteral(QYV_RELAY_PATH), {QStringLiteral("--port"), QStringLiteral("0"),
                                                       QStringLiteral("--image-bytes"), QString::number(kPictureBytes)});
        while (!log.contains('\n') && process.waitForReadyRead(10000))
            log += process.readAllStandardOutput();
        const QByteArray prefix = "qyv-relay listening on ";
        if (!log.startsWith(prefix))
            return false;
        base = QString::fromUtf8(log.mid(prefix.size(), log.indexOf('\n') - prefix.size())).trimmed();
        log.clear();
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process,
                         [this] { log += process.readAllStandardOutput(); });
        return true;
    }
    // Picture fetches logged since the last call.
    int takePictureFetches()
    {
        log += process.readAllStandardOutput();
        const int count = int(log.count("GET /images/"));
        log.clear();
        return count;
    }
};

std::optional<double> runChild(const QString &mode, const QString &base)
{
    QTemporaryDir data;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("OPENAI_API_KEY"), QStringLiteral("bench-key-not-secret"));
    env.insert(QStringLiteral("QYV_DATA_DIR"), data.path());
    env.insert(QStringLiteral("HOME"), data.path());
    env.insert(QStringLiteral("QYV_DOWNLOADS_DIR"), data.filePath(QStringLiteral("downloads")));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {mode, base});
    // Served while it runs: the relay's log is read on this event loop.
    Bench::spinUntil([&] { return child.state() == QProcess::NotRunning; }, 300'000);
    const QByteArray out = child.readAllStandardOutput();
    const qsizetype at = out.indexOf("enter-to-picture ");
    if (qEnvironmentVariableIsSet("BENCH_VERBOSE") && at > 0)
        print(QString::fromUtf8(out.left(at)).trimmed());
    if (at < 0) {
        print(QStringLiteral("  %1 gave no figure: %2 %3")
                  .arg(mode, QString::fromUtf8(out), QString::fromUtf8(child.readAllStandardError().left(800))));
        return std::nullopt;
    }
    return out.mid(at + 17, out.indexOf('\n', at) - at - 17).toDouble();
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc > 2 && QByteArray(argv[1]) == "--app")
        return runAppChild(argc, argv, QString::fromLocal8Bit(argv[2]));
    if (argc > 2 && QByteArray(argv[1]) == "--bare")
        return runBareChild(argc, argv, QString::fromLocal8Bit(argv[2]));

    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    int runs = 5;
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--runs")); at > 0 && at + 1 < arguments.size())
        runs = std::max(1, arguments.at(at + 1).toInt());
    Relay relay;
    if (!relay.start()) {
        print(QStringLiteral("qyv-relay did not start"));
        return 1;
    }
    print(QStringLiteral("== Enter to picture: a 1 MiB PNG at an address, the app against a bare Qt program,"
                         " %1 alternating runs, medians").arg(runs));
    QList<double> app, bare;
    QList<int> fetches;
    for (int run = 0; run < runs; ++run) {
        relay.takePictureFetches();
        const auto appMs = runChild(QStringLiteral("--app"), relay.base);
        Bench::spin(200);
        fetches << relay.takePictureFetches();
        const auto bareMs = runChild(QStringLiteral("--bare"), relay.base);
        if (!appMs || !bareMs)
            return 1;
        app << *appMs;
        bare << *bareMs;
    }
    Bench::stopRelay(relay.process);
    const double ratio = Bench::median(app) / Bench::median(bare);
    const bool once = std::all_of(fetches.cbegin(), fetches.cend(), [](int n) { return n == 1; });
    QStringList perRun;
    for (int n : fetches)
        perRun << QString::number(n);
    print(QStringLiteral("  key press to picture drawn  app %1 ms   bare Qt %2 ms   ratio %3   goal <= %4 -> %5")
              .arg(Bench::median(app), 0, 'f', 1).arg(Bench::median(bare), 0, 'f', 1).arg(ratio, 0, 'f', 2)
              .arg(kGoal).arg(ratio <= kGoal ? QStringLiteral("met") : QStringLiteral("NOT met")));
    print(QStringLiteral("  picture fetches from the relay per app run: %1   goal exactly 1 -> %2")
              .arg(perRun.join(QStringLiteral(", ")), once ? QStringLiteral("met") : QStringLiteral("NOT met")));
    return 0;
}
