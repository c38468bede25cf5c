// Soak: the real chat screen, offscreen, against qyv-relay for 500
// generations with pictures, 100 saves through the download controls and 20
// stops pressed while a request is on its way.
// Prints resident memory after the first and the last 100 generations
// (goal: within 10 %), file descriptors and temporary files before and after
// (goal: none left), and the longest gap between two frames while the screen
// works (goal: at most 100 ms).
//
// Run with QT_QPA_PLATFORM=offscreen (or under Xvfb).

#include "app_setup.h"
#include "bench_screen.h"
#include "bench_support.h"
#include "bench_app_window.h"
#include "chat_screen_parts.h"
#include "chat_screen_state.h"
#include "image_download_action_state.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMap>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QSet>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <memory>

Q_IMPORT_QML_PLUGIN(Qyv_ConversationPlugin)
Q_IMPORT_QML_PLUGIN(Qyv_UiPlugin)
Q_IMPORT_QML_PLUGIN(Qyv_UpdatePlugin)

namespace {

constexpr int kGenerations = 500;
constexpr int kSaveEvery = 5; // 100 saves
constexpr int kStopEvery = 25; // 20 stops
constexpr double kMemoryLimit = 0.10;
constexpr qint64 kFrameGapLimitMs = 100;

int openFileDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}

// What the open descriptors point to, by kind ("socket", "pipe", "anon_inode"
// or the file's path), to tell a kept connection from a leaked file.
QString descriptorKinds()
{
    QMap<QString, int> kinds;
    const QFileInfoList entries = QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    for (const QFileInfo &entry : entries) {
        QString target = entry.symLinkTarget();
        if (target.isEmpty())
            target = QFile::symLinkTarget(entry.filePath());
        const QString name = QFileInfo(target).fileName();
        const qsizetype colon = name.indexOf(u':');
        kinds[colon > 0 ? name.left(colon) : target] += 1;
    }
    QStringList parts;
    for (auto it = kinds.cbegin(); it != kinds.cend(); ++it)
        parts << QStringLiteral("%1 x%2").arg(it.key()).arg(it.value());
    return parts.join(QStringLiteral(", "));
}

int filesIn(const QString &folder, const QStringList &patterns = {})
{
    int count = 0;
    QDirIterator it(folder, patterns, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return count;
}

// The download controls' states on screen: list delegates are children of
// the view's items, not of the window, so the visual tree is walked.
void collectDownloadStates(QQuickItem *item, QList<ImageDownloadActionState *> &found)
{
    found += item->findChildren<ImageDownloadActionState *>(Qt::FindDirectChildrenOnly);
    const QList<QQuickItem *> children = item->childItems();
    for (QQuickItem *child : children)
        collectDownloadStates(child, found);
}

} // namespace

int main(int argc, char *argv[])
{
    // Temporary files of the whole run land in one folder of their own.
    QTemporaryDir scratch;
    const QString temp = scratch.filePath(QStringLiteral("tmp"));
    const QString downloads = scratch.filePath(QStringLiteral("Downloads"));
    const QString data = scratch.filePath(QStringLiteral("data"));
    QDir().mkpath(temp);
    QDir().mkpath(downloads);
    // The history of the run too: never the user's own.
    qputenv("QYV_DATA_DIR", data.toLocal8Bit());
    qputenv("TMPDIR", temp.toLocal8Bit());
    qputenv("QYV_DOWNLOADS_DIR", downloads.toLocal8Bit());

    QGuiApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    AppSetup::configureApplication(app);

    QProcess relay;
    const QString base = Bench::startRelay(relay, QStringLiteral(QYV_RELAY_PATH));
    if (base.isEmpty())
        return 1;
    qputenv("OPENAI_BASE_URL", base.toUtf8());
    qputenv("OPENAI_API_KEY", "bench-key-not-secret");

    // The screen's state, history and client, made as the app makes them.
    Bench::ScreenWindow shown;
    if (QString error; !Bench::openScreenWindow(shown, 960, 820, &error)) {
        Bench::print(QStringLiteral("cannot load the screen: %1").arg(error));
        return 1;
    }
    std::unique_ptr<QQuickWindow> &window = shown.window;
    Bench::spin(500);
    ChatScreenState *state = shown.chat();

    Bench::print(QStringLiteral("== Soak: %1 generations with pictures from qyv-relay at %2, %3 saves, %4 stops")
                     .arg(kGenerations).arg(base).arg(kGenerations / kSaveEvery).arg(kGenerations / kStopEvery));
    Bench::FrameClock frames(window.get());
    const int fdsBefore = openFileDescriptors();
    const int tempBefore = filesIn(temp);
    qint64 afterFirst100 = 0;
    // What the first generations open for good (connections kept alive, the
    // history's database) is no leak: leaks grow with the count. A picture
    // file being read in pieces at the moment of a count is open for a turn
    // or two; the kinds printed every 100 generations tell it apart.
    int fdsAfterFirst100 = 0;
    int saves = 0;
    int failedSaves = 0;
    int stops = 0;
    QSet<QString> seenUrls;
    QElapsedTimer clock;
    clock.start();
    frames.setCounting(true);
    for (int i = 1; i <= kGenerations; ++i) {
        state->setText(QStringLiteral("soak %1").arg(i));
        state->handleSend(); // what the send button does
        if (i % kStopEvery == 0) {
            // The stop button, pressed while the request is on its way; the
            // picture then comes with the next generation.
            Bench::spin(1);
            if (state->isLoading()) {
                state->stopGeneration();
                ++stops;
            }
            state->setText(QStringLiteral("soak %1 again").arg(i));
            state->handleSend();
        }
        if (!Bench::spinUntil([&] { return !state->isLoading(); }, 60'000)) {
            Bench::print(QStringLiteral("generation %1 did not end").arg(i));
            return 1;
        }
        if (i % kSaveEvery == 0) {
            // The download control of the newest picture, pressed.
            Bench::spin(20);
            QList<ImageDownloadActionState *> controls;
            collectDownloadStates(window->contentItem(), controls);
            ImageDownloadActionState *control = nullptr;
            for (ImageDownloadActionState *candidate : controls) {
                // One of the pictures that came since the last save (the
                // relay keeps only its newest pictures).
                if (candidate->url().contains(QStringLiteral("/images/")) && !candidate->isDownloading()
                    && !seenUrls.contains(candidate->url()))
                    control = candidate;
            }
            for (ImageDownloadActionState *candidate : controls)
                seenUrls.insert(candidate->url());
            if (control) {
                const int savedBefore = filesIn(downloads);
                // A list delegate may go while the save runs.
                const QPointer<ImageDownloadActionState> pressed(control);
                QElapsedTimer saveClock;
                saveClock.start();
                control->handleDownload();
                Bench::spinUntil([&] { return !pressed || !pressed->isDownloading(); }, 60'000);
                if (saveClock.elapsed() > 5000)
                    Bench::print(QStringLiteral("  save %1 took %2 ms (%3): %4")
                                     .arg(saves + 1).arg(saveClock.elapsed())
                                     .arg(pressed ? QStringLiteral("control still there") : QStringLiteral("control gone"),
                                          pressed ? pressed->statusLine() : QString()));
                ++saves;
                failedSaves += filesIn(downloads) == savedBefore + 1 ? 0 : 1;
            } else {
                ++failedSaves;
            }
        }
        if (i == 100) {
            Bench::spin(300);
            afterFirst100 = Bench::statusKiB("VmRSS");
            fdsAfterFirst100 = openFileDescriptors();
        }
        if (i % 100 == 0)
            Bench::print(QStringLiteral("  descriptors: %1").arg(descriptorKinds()));
        if (i % 100 == 0)
            Bench::print(QStringLiteral("  %1 generations, %2 saves, %3 stops, %4 s, resident %5 MiB, longest frame gap %6 ms")
                             .arg(i).arg(saves).arg(stops).arg(clock.elapsed() / 1000.0, 0, 'f', 1)
                             .arg(Bench::statusKiB("VmRSS") / 1024.0, 0, 'f', 1).arg(frames.maxGap()));
    }
    frames.setCounting(false);
    Bench::spin(300);
    const qint64 afterLast100 = Bench::statusKiB("VmRSS");

    state->clearMessages();
    Bench::spin(500);
    const int fdsAfter = openFileDescriptors();
    Bench::print(QStringLiteral("  descriptors at the end: %1").arg(descriptorKinds()));
    const int tempAfter = filesIn(temp);
    const int partsLeft = filesIn(downloads, {QStringLiteral("*.part")});
    const int saved = filesIn(downloads) - partsLeft;

    const double growth = double(afterLast100 - afterFirst100) / double(afterFirst100);
    const bool memoryMet = std::abs(growth) <= kMemoryLimit;
    const bool filesMet = fdsAfter <= fdsAfterFirst100 && tempAfter <= tempBefore && partsLeft == 0;
    const bool framesMet = frames.maxGap() <= kFrameGapLimitMs;
    Bench::print(QStringLiteral("  resident memory: after the first 100 %1 MiB, after the last 100 %2 MiB (%3%4 %)"
                                " -> %5")
                     .arg(afterFirst100 / 1024.0, 0, 'f', 1).arg(afterLast100 / 1024.0, 0, 'f', 1)
                     .arg(growth >= 0 ? QStringLiteral("+") : QString()).arg(growth * 100, 0, 'f', 1)
                     .arg(memoryMet ? QStringLiteral("met (within 10 %)") : QStringLiteral("NOT met (goal: within 10 %)")));
    Bench::print(QStringLiteral("  file descriptors %1 before, %2 after the first 100, %3 after; temporary files %4"
                                " before, %5 after; %6 saved, %7 failed, %8 partial files -> %9")
                     .arg(fdsBefore).arg(fdsAfterFirst100).arg(fdsAfter).arg(tempBefore).arg(tempAfter).arg(saved)
                     .arg(failedSaves)
                     .arg(partsLeft).arg(filesMet ? QStringLiteral("met") : QStringLiteral("NOT met")));
    Bench::print(QStringLiteral("  longest frame gap %1 ms over %2 frames -> %3")
                     .arg(frames.maxGap()).arg(frames.frames())
                     .arg(framesMet ? QStringLiteral("met (at most 100 ms)") : QStringLiteral("NOT met (goal: at most 100 ms)")));
    window.reset();
    Bench::stopRelay(relay);
    return memoryMet && filesMet && framesMet ? 0 : 1;
}
