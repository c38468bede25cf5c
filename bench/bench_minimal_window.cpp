// The minimal window of bench_chatscreen, as a program of its own that links
// nothing but Qt Quick and its controls: `bench_minimal_window [--busy]`.
// With QYV_REPORT_FIRST_FRAME=1 it prints the same line as the app once its
// first frame is out, "first-frame-ms <ms since main> vmhwm-kb <peak>", and
// ends; otherwise it prints "shown" after that frame and runs on.

#include <QFile>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>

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

} // namespace

int main(int argc, char *argv[])
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    const bool busy = QCoreApplication::arguments().contains(QStringLiteral("--busy"));
    const bool report = qEnvironmentVariableIntValue("QYV_REPORT_FIRST_FRAME") == 1;

    QQmlApplicationEngine engine;
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreated, &engine, [&](QObject *object) {
        auto *window = qobject_cast<QQuickWindow *>(object);
        if (!window)
            return;
        auto *done = new bool(false);
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [&, done] {
            if (*done)
                return;
            *done = true;
            if (report) {
                std::printf("first-frame-ms %lld vmhwm-kb %lld\n", static_cast<long long>(sinceStart.elapsed()),
                            peakResidentKb());
                std::fflush(stdout);
                QCoreApplication::exit(0);
            } else {
                std::printf("shown\n");
                std::fflush(stdout);
            }
        }, Qt::QueuedConnection);
        QObject::connect(window, &QObject::destroyed, [done] { delete done; });
    });
    engine.setInitialProperties({{QStringLiteral("busy"), busy}});
    engine.load(QUrl(QStringLiteral("qrc:/bench/minimal/MinimalWindow.qml")));
    return app.exec();
}
