/*
 * Times the program from its start to the first frame its window shows, and writes that with peak
 * memory and version as one line. Installing it only connects to the engine: the created root
 * window leads to its frame signal, whose first arrival writes the report. It has to be installed
 * before the engine loads, or the window's creation goes by unseen.
 */
#include "first_frame_report.h"

#include "manifest_check.h"
#include "process_memory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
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
    // As a number "stay" reads as 0, hence its own test; a value such as 2 requests nothing.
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
        // Frames go on swapping, and more may be queued before the exit takes effect; the shared
        // flag lets one report through per window.
        auto reported = std::make_shared<bool>(false);
        // frameSwapped comes from the render thread: queued to this one.
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [startedAt, stays, reported] {
            if (*reported)
                return;
            *reported = true;
            QElapsedTimer now;
            now.start();
            // Both readings count from the same clock reference: a start at 5000 and a frame at
            // 5420 give 420 ms.
            const qint64 elapsed = now.msecsSinceReference() - startedAt;
            const QByteArray line = QStringLiteral("first-frame-ms %1 vmhwm-kb %2 version %3\n")
                                        .arg(elapsed)
                                        .arg(Platform::peakResidentKb())
                                        .arg(ManifestCheck::currentVersion())
                                        .toUtf8();
            std::fputs(line.constData(), stdout);
            std::fflush(stdout);
            // A program started by another one (the updater) may have no
            // output of its own: the line is also added to this file.
            const QString file = qEnvironmentVariable("QYV_REPORT_FIRST_FRAME_FILE");
            if (!file.isEmpty()) {
                QFile report(file);
                if (report.open(QIODevice::Append))
                    report.write(line);
            }
            if (!stays)
                QCoreApplication::exit(0);
        }, Qt::QueuedConnection);
    });
}

} // namespace FirstFrameReport
