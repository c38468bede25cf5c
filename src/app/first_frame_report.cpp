#include "first_frame_report.h"

#include "process_memory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <cstdio>
#include <memory>

namespace FirstFrameReport {

namespace {

bool staysAfterReport()
{
    return qgetenv("QYV_REPORT_FIRST_FRAME") == "stay";
}

} // namespace

bool isRequested()
{
    return qEnvironmentVariableIntValue("QYV_REPORT_FIRST_FRAME") == 1 || staysAfterReport();
}

void installIfRequested(QQmlApplicationEngine &engine, const QElapsedTimer &sinceStart)
{
    if (!isRequested())
        return;
    const qint64 startedAt = sinceStart.msecsSinceReference();
    const bool stays = staysAfterReport();
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreated, &engine, [startedAt, stays](QObject *object) {
        auto *window = qobject_cast<QQuickWindow *>(object);
        if (!window)
            return;
        auto reported = std::make_shared<bool>(false);
        // frameSwapped comes from the render thread: queued to this one.
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [startedAt, stays, reported] {
            if (*reported)
                return;
            *reported = true;
            QElapsedTimer now;
            now.start();
            const qint64 elapsed = now.msecsSinceReference() - startedAt;
            std::printf("first-frame-ms %lld vmhwm-kb %lld\n", static_cast<long long>(elapsed),
                        static_cast<long long>(Platform::peakResidentKb()));
            std::fflush(stdout);
            if (!stays)
                QCoreApplication::exit(0);
        }, Qt::QueuedConnection);
    });
}

} // namespace FirstFrameReport
