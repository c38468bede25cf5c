// Figures for the chat screen, printed against their goals in one run, side
// by side with the minimal Material windows of bench_minimal_window (a
// toolbar, a label, a text area and a button; and the same with one running
// BusyIndicator):
//
//  1. Processor time over 10 s while a request is in flight (qyv-relay holds
//     its answer back) against the minimal window with a running
//     BusyIndicator: goal at most half. And idle, after start-up: goal
//     nothing (under 1 % of a core).
//  2. Start-up: time from the start of the program to its first frame, and
//     peak resident memory, against the minimal window: goals at most 1.2x
//     and 1.15x, medians of 5 alternating runs.
//  3. Long conversations: 300 messages with 300 pictures from qyv-relay, and
//     a conversation of 300 messages and 300 kept pictures restored from the
//     history, once with addresses and once with pictures that came inline.
//     First 8 s up from the end at the wheel's steady pace (2,000 px/s,
//     slow enough that the pictures are decoded as they come into view);
//     then from the end to the start and back, twice, as fast as a drag of
//     the scroll bar (7,500 px/s). Goal: no frame gap of 33 ms or more, and
//     resident memory after the second pass within 5 % of the first.
//  4. A large picture arriving: qyv-relay answers with one 8 MiB PNG inline
//     as a data address (shapes data-url, b64-json and message-images); the
//     longest frame gap from the send until the picture is shown in its
//     bubble and kept in the history: goal at most 100 ms, beside the same
//     window's longest gap while idle.
//
// Every figure comes from child processes: the app itself, or this program
// in one of its child modes loading the app's root window. Run it under Xvfb
// (xvfb-run -a -s "-screen 0 1280x900x24"); the children inherit the display.
// The processor time of the X server, when this program finds it, is printed
// beside each figure. BENCH_ONLY=cpu,start,scroll,arrive picks parts (floor:
// only the minimal window's frame gaps of part 3). Part 4 also runs offscreen.
// BENCH_SLOW_GAPS=<ms> prints every scroll frame gap of at least that long
// with the list's position and the time on the monotonic clock (to find it
// in a recording of `perf record -k CLOCK_MONOTONIC`). To measure as on a
// two-core laptop on a larger machine, pin it (taskset -c 0,1); llvmpipe
// then draws with two threads too.

#include "chatscreen_bench.h"

#include "app_setup.h"
#include "bench_screen.h"
#include "chat_screen_state.h"
#include "chat_service.h"
#include "history_store.h"
#include "update_controller.h"

#include <QCoroTask>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QBuffer>
#include <QPainter>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <memory>
#include <optional>

Q_IMPORT_QML_PLUGIN(Qyv_AppPlugin)
Q_IMPORT_QML_PLUGIN(Qyv_ConversationPlugin)
Q_IMPORT_QML_PLUGIN(Qyv_UiPlugin)
Q_IMPORT_QML_PLUGIN(Qyv_UpdatePlugin)

namespace ChatScreenBench {

QProcessEnvironment childEnvironment(const QString &dataDir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("OPENAI_API_KEY"), QStringLiteral("bench-key-not-secret"));
    env.insert(QStringLiteral("QYV_DATA_DIR"), dataDir);
    return env;
}

// The X server this program draws on, when it can be found: a process whose
// command line names the display.
qint64 findXServer()
{
    const QString display = qEnvironmentVariable("DISPLAY");
    if (display.isEmpty())
        return -1;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        bool number = false;
        const qint64 value = pid.toLongLong(&number);
        if (!number)
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> args = cmdline.readAll().split('\0');
        if (!args.isEmpty() && args.first().endsWith("Xvfb") && args.contains(display.toUtf8()))
            return value;
    }
    return -1;
}

// Runs this program again as a child with the arguments, in a data folder of
// its own, and returns the words of its output line that begins with tag; or
// nothing, saying why, when it prints none.
std::optional<QList<QByteArray>> childFigures(const QString &label, const QStringList &arguments,
                                              const QByteArray &tag, int timeoutMs)
{
    QTemporaryDir data;
    QProcess child;
    child.setProcessEnvironment(childEnvironment(data.path()));
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    child.waitForFinished(timeoutMs);
    const QByteArray out = child.readAllStandardOutput();
    const qsizetype at = out.indexOf(tag);
    if (at < 0) {
        print(QStringLiteral("  %1: no figures: %2 %3")
                  .arg(label, QString::fromUtf8(out), QString::fromUtf8(child.readAllStandardError().left(800))));
        return std::nullopt;
    }
    if (qEnvironmentVariableIsSet("BENCH_VERBOSE"))
        print(QString::fromUtf8(out.left(at)).trimmed());
    return out.mid(at, out.indexOf('\n', at) - at).split(' ');
}

} // namespace ChatScreenBench

using namespace ChatScreenBench;

int main(int argc, char *argv[])
{
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (mode == "--window")
        return runWindowChild(argc, argv, argc > 2 && QByteArray(argv[2]) == "--send");
    if (mode == "--conversation")
        return runConversationChild(argc, argv);
    if (mode == "--restored" || mode == "--restored-inline")
        return runRestoredChild(argc, argv, mode == "--restored-inline");
    if (mode == "--arrive" && argc > 2)
        return runArriveChild(argc, argv, QString::fromLocal8Bit(argv[2]));

    QCoreApplication app(argc, argv);
    const QStringList only = qEnvironmentVariable("BENCH_ONLY").split(QLatin1Char(','), Qt::SkipEmptyParts);
    const auto wanted = [&](const char *part) { return only.isEmpty() || only.contains(QLatin1String(part)); };
    print(QStringLiteral("chat screen bench on %1 (platform %2)")
              .arg(qEnvironmentVariable("DISPLAY", QStringLiteral("no display")),
                   qEnvironmentVariable("QT_QPA_PLATFORM", QStringLiteral("default"))));
    QTemporaryDir data;
    bool ok = true;
    if (wanted("cpu"))
        ok = runCpu(data.path()) && ok;
    if (wanted("start"))
        ok = runStart(data.path()) && ok;
    if (wanted("scroll"))
        ok = runScroll() && ok;
    if (wanted("arrive"))
        ok = runArrive() && ok;
    else if (only.contains(QLatin1String("floor")))
        printReferenceGaps();
    return ok ? 0 : 1;
}
