// The minimal window of bench_chatscreen, as a program of its own that links
// nothing but Qt Quick and its controls: `bench_minimal_window [--busy]`.
// With QYV_REPORT_FIRST_FRAME=1 it prints the same line as the app once its
// first frame is out, "first-frame-ms <ms since main> vmhwm-kb <peak>", and
// ends (with QYV_REPORT_FIRST_FRAME=stay it prints the line and runs on);
// otherwise it prints "shown" after that frame and runs on. With
// QYV_REPORT_FRAME_GAPS=<ms> it then asks for a frame every 16 ms for that
// long, as the chat screen bench does while it scrolls, counts the gaps
// between the frames, prints "gaps <longest ms> <gaps of 33 ms or more>
// <frames>" and ends.

#include <QFile>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>

#include <algorithm>

#include <cstdio>

namespace {

long long peakResidentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Counts the gaps between the window's frames for ms, then prints them and
// ends the program.
void countGaps(QQuickWindow *window, int ms)
{
    struct Gaps {
        QElapsedTimer clock;
        qint64 last = -1;
        qint64 longest = 0;
        int slow = 0;
        int frames = 0;
    };
    auto *gaps = new Gaps;
    gaps->clock.start();
    auto *ticker = new QTimer(window);
    QObject::connect(ticker, &QTimer::timeout, window, &QQuickWindow::update);
    ticker->start(16);
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [gaps] {
        const qint64 now = gaps->clock.elapsed();
        if (gaps->last >= 0) {
            gaps->longest = std::max(gaps->longest, now - gaps->last);
            gaps->slow += now - gaps->last >= 33 ? 1 : 0;
        }
        gaps->last = now;
        ++gaps->frames;
    }, Qt::QueuedConnection);
    QTimer::singleShot(ms, window, [gaps] {
        std::printf("gaps %lld %d %d\n", static_cast<long long>(gaps->longest), gaps->slow, gaps->frames);
        std::fflush(stdout);
        delete gaps;
        QCoreApplication::exit(0);
    });
}

} // namespace

int main(int argc, char *argv[])
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    const bool busy = QCoreApplication::arguments().contains(QStringLiteral("--busy"));
    const bool report = qEnvironmentVariableIntValue("QYV_REPORT_FIRST_FRAME") == 1;
    const bool reportAndStay = qgetenv("QYV_REPORT_FIRST_FRAME") == "stay";

    QQmlApplicationEngine engine;
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreated, &engine, [&](QObject *object) {
        auto *window = qobject_cast<QQuickWindow *>(object);
        if (!window)
            return;
        auto *done = new bool(false);
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [&, window, done] {
            if (*done)
                return;
            *done = true;
            if (report || reportAndStay) {
                std::printf("first-frame-ms %lld vmhwm-kb %lld\n", static_cast<long long>(sinceStart.elapsed()),
                            peakResidentKb());
                std::fflush(stdout);
                if (!reportAndStay)
                    QCoreApplication::exit(0);
            } else {
                std::printf("shown\n");
                std::fflush(stdout);
                const int gapsFor = qEnvironmentVariableIntValue("QYV_REPORT_FRAME_GAPS");
                if (gapsFor > 0)
                    countGaps(window, gapsFor);
            }
        }, Qt::QueuedConnection);
        QObject::connect(window, &QObject::destroyed, [done] { delete done; });
    });
    engine.setInitialProperties({{QStringLiteral("busy"), busy}});
    engine.load(QUrl(QStringLiteral("qrc:/bench/minimal/MinimalWindow.qml")));
    return app.exec();
}
