// What one message view of the chat screen costs to build, piece by piece:
// each piece is made 30 times in a window, each time timed from the start of
// its creation to the end of the frame that first shows it, and again for
// the frame that first shows its picture. Medians, in ms, with the processor
// time the main thread spent creating it. Run it under Xvfb (xvfb-run -a -s
// "-screen 0 1280x900x24"). BENCH_PIECES="a;b" picks pieces by name.

#include "app_setup.h"
#include "bench_screen.h"
#include "bench_support.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

#include <ctime>

// Times QML snippets one after another in a single window. main() makes a PNG, a QML engine and a
// white window, lets the window settle, then compiles each chosen snippet from pieces() and passes
// it to measureOnce() for one warm-up run and kRuns counted ones. measureOnce() adds its readings
// to a Figures, whose medians main() prints. The runs share the engine and the window, so a piece
// must be deleted and a frame drawn without it before the next run starts. The first failure ends
// the program with exit code 1.
Q_IMPORT_QML_PLUGIN(Qyv_ConversationPlugin)
Q_IMPORT_QML_PLUGIN(Qyv_UiPlugin)

using Bench::print;

namespace {

// The warm-up run comes on top, so a piece is built 31 times and 30 of them count.
constexpr int kRuns = 30;

// Processor time of the calling thread alone: work on a render thread or an image loading thread
// is left out, and so is time spent asleep. A single reading means little; callers subtract two.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    // Seconds and nanoseconds both become milliseconds: 2 s and 500,000 ns give 2000.5.
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// One row of the table. The name is both the label printed and the key that BENCH_PIECES is
// matched against.
struct Piece {
    const char *name;
    QString qml;
    // measureOnce() looks at whether this is empty and does not read the property itself: any text
    // here makes it wait for the item whose objectName is "networkImage".
    QString pictureProperty; // a property that turns true once the picture is shown
};

// Put before each snippet, so that they all compile against the same modules. Compiling happens in
// main(), outside the timed part.
QString imports()
{
    return QStringLiteral("import QtQuick\nimport QtQuick.Controls\nimport Qyv.Ui\nimport Qyv.Conversation\n");
}

// Builds the table around the address of the picture on disk. Some rows are meant to be read in
// pairs: "ChatImageFrame + Rectangle" less "Rectangle, no frame" is what the frame adds, and
// "empty Item" shows what a run costs with next to nothing in it.
QList<Piece> pieces(const QString &picture)
{
    const QString images = QStringLiteral("[{ url: 'http://127.0.0.1:9/a.png', inlineSource: '%1', fileName: 'a.png',"
                                          " mimeType: 'image/png', record: null }]").arg(picture);
    // Left without its closing brace: each ChatBubble row adds its own properties and closes it.
    // In those rows .arg() binds to the last literal alone, so the placeholder to fill has to
    // stand in that literal and not in this one.
    const QString bubble = QStringLiteral("ChatBubble { width: 760; text: '第 1 张：这是按所选比例生成的图片。';"
                                          " isUser: false; aspectRatio: '16:9'; localImages: [];");
    return {
        {"empty Item", imports() + QStringLiteral("Item { width: 10; height: 10 }"), {}},
        {"ChatBubble, text and picture", imports() + bubble + QStringLiteral(" hasImages: true; generatedImages: %1 }").arg(images),
         QStringLiteral("pictureReady")},
        {"ChatBubble, text only", imports() + bubble + QStringLiteral(" hasImages: false; generatedImages: [] }"), {}},
        {"ChatBubble, failed reply with retry", imports() + bubble
             + QStringLiteral(" hasImages: false; generatedImages: []; retryOffered: true }"), {}},
        {"MessageText", imports() + QStringLiteral("MessageText { width: 600; text: '第 1 张：这是按所选比例生成的图片。' }"), {}},
        {"MessageOptionSummary", imports() + QStringLiteral("MessageOptionSummary { width: 700; aspectRatio: '16:9'; isUser: false }"), {}},
        {"SoftShadow", imports() + QStringLiteral("SoftShadow { width: 300; height: 60; cornerRadius: 18 }"), {}},
        {"ElevationShadow", imports() + QStringLiteral("ElevationShadow { width: 280; height: 52; cornerRadius: 12 }"), {}},
        {"Icon", imports() + QStringLiteral("Icon { name: 'smart_toy'; size: 20 }"), {}},
        {"NetworkPicture", imports() + QStringLiteral("NetworkPicture { width: 350; height: 197; url: 'http://127.0.0.1:9/a.png';"
                                                      " inlineSource: '%1'; availableWidth: 700;"
                                                      " readonly property bool pictureReady: ready }").arg(picture),
         QStringLiteral("pictureReady")},
        {"ChatImageFrame + NetworkPicture", imports() + QStringLiteral(
             "ChatImageFrame { width: 350; height: 197; readonly property bool pictureReady: p.ready;"
             " NetworkPicture { id: p; anchors.fill: parent; url: 'http://127.0.0.1:9/a.png'; inlineSource: '%1';"
             " availableWidth: 700 } }").arg(picture), QStringLiteral("pictureReady")},
        {"Spinner", imports() + QStringLiteral("Spinner { width: 32; height: 32; strokeWidth: 2; color: 'grey' }"), {}},
        {"ChatImageFrame + Rectangle", imports() + QStringLiteral(
             "ChatImageFrame { width: 350; height: 197; Rectangle { anchors.fill: parent; color: 'red' } }"), {}},
        {"Rectangle, no frame", imports() + QStringLiteral("Rectangle { width: 350; height: 197; color: 'red' }"), {}},
        {"Image", imports() + QStringLiteral("Image { objectName: 'networkImage'; width: 350; height: 197; source: '%1';"
                                             " asynchronous: true }").arg(picture), QStringLiteral("image")},
        {"Image, rounded by RoundedPicture", imports() + QStringLiteral(
             "Item { width: 350; height: 197; Image { id: i; objectName: 'networkImage'; anchors.fill: parent;"
             " source: '%1'; asynchronous: true; visible: false } RoundedPicture { anchors.fill: parent; source: i } }")
             .arg(picture), QStringLiteral("image")},
        {"Image, cropped and rounded by RoundedPicture", imports() + QStringLiteral(
             "Item { width: 48; height: 48; Image { id: i; objectName: 'networkImage'; anchors.fill: parent;"
             " source: '%1'; fillMode: Image.PreserveAspectCrop; asynchronous: true; visible: false }"
             " RoundedPicture { anchors.fill: parent; source: i; radius: 8; cropToFill: true } }")
             .arg(picture), QStringLiteral("image")},
        {"PictureTapArea", imports() + QStringLiteral("PictureTapArea { width: 350; height: 197 }"), {}},
        {"ImageDownloadAction", imports() + QStringLiteral("ImageDownloadAction { width: 700; url: 'http://127.0.0.1:9/a.png';"
                                                           " fileName: 'a.png'; mimeType: 'image/png' }"), {}},
        {"DownloadProgressRing", imports() + QStringLiteral("DownloadProgressRing { width: 20; height: 20; visible: false }"), {}},
        {"Button", imports() + QStringLiteral("Button { flat: true; text: '下载图片' }"), {}},
        {"RetryButton", imports() + QStringLiteral("RetryButton { }"), {}},
    };
}

// Readings in milliseconds, one entry per run. pictureFrame stays empty for a piece without a
// picture, which main() prints as a dash.
struct Figures {
    QList<double> createCpu, createWall, firstFrame, pictureFrame, cycleCpu;
};

// Creates the piece, shows it, waits for its picture, removes it.
bool measureOnce(QQmlEngine &engine, QQmlComponent &component, QQuickWindow *window, const Piece &piece, Figures &out)
{
    // Runs on through the first frame, so firstFrame contains the creation: created at 3 ms and
    // shown at 12 ms is recorded as 3 and 12, not 3 and 9.
    QElapsedTimer clock;
    clock.start();
    // Read before creation and again after the frame without the item, so that cycleCpu takes in
    // the removal and the wait for the picture too.
    const double cycle0 = Bench::ownCpuMs();
    const double cpu0 = threadCpuMs();
    // Creation is split in two so that the item already has its place in the window when
    // completeCreate() finishes its bindings and runs its completion handlers.
    QObject *object = component.beginCreate(engine.rootContext());
    auto *item = qobject_cast<QQuickItem *>(object);
    // Catches a failed creation, where object is null, as well as a root object that is not a
    // visual item.
    if (!item) {
        print(QStringLiteral("%1: %2").arg(QLatin1String(piece.name), component.errorString()));
        return false;
    }
    // Sets the visual parent alone. The window does not become the item's QObject owner, which is
    // why the item is deleted by hand below.
    item->setParentItem(window->contentItem());
    component.completeCreate();
    const double created = double(clock.nsecsElapsed()) / 1e6;
    out.createCpu << threadCpuMs() - cpu0;
    out.createWall << created;
    const double shown = Bench::untilNextFrame(window, clock);
    out.firstFrame << shown;
    if (!piece.pictureProperty.isEmpty()) {
        QElapsedTimer wait;
        wait.start();
        // Looked up once, after the first frame. If no item has that name by then, the loop is
        // skipped and the piece fails at once.
        QQuickItem *image = Bench::findNamed(item, QStringLiteral("networkImage"));
        // Status 1 is Image.Ready. Events must keep running here, because an asynchronous image
        // reports its result through the event loop. Any other status, a load error included,
        // waits out the full 5 s.
        while (image && image->property("status").toInt() != 1 && wait.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!image || image->property("status").toInt() != 1) {
            print(QStringLiteral("%1: the picture did not load").arg(QLatin1String(piece.name)));
            return false;
        }
        // Started after the picture is ready, so loading and decoding stay out of pictureFrame; it
        // covers the wait for the next frame.
        QElapsedTimer frame;
        frame.start();
        Bench::untilNextFrame(window, frame);
        out.pictureFrame << double(frame.nsecsElapsed()) / 1e6;
    }
    // Deleted directly, not with deleteLater(), so the item is gone before the next frame is drawn
    // and that frame's cost counts as part of the removal.
    delete item;
    QElapsedTimer after;
    after.start();
    Bench::untilNextFrame(window, after);
    out.cycleCpu << Bench::ownCpuMs() - cycle0;
    // Comes after the last reading, so work left over from the removal falls between runs and not
    // into a figure.
    Bench::spin(20);
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    AppSetup::configureApplication(app);
    QQmlEngine engine;
    AppSetup::configureEngine(engine);

    // Removes its folder when destroyed, so it has to live until the last piece has loaded the
    // picture.
    QTemporaryDir dir;
    // 1024 x 576 is 16:9, the ratio the bubbles are given; the 350 x 197 views have nearly the
    // same shape.
    QImage image(1024, 576, QImage::Format_RGB32);
    image.fill(QColor(120, 160, 220));
    {
        // The inner block ends the painter before the image is saved; a painter must not still be
        // active on it then.
        QPainter painter(&image);
        painter.setBrush(QColor(230, 120, 80));
        painter.drawEllipse(QRect(256, 144, 512, 288));
    }
    const QString picturePath = dir.filePath(QStringLiteral("a.png"));
    image.save(picturePath);
    const QString picture = QUrl::fromLocalFile(picturePath).toString();

    QQmlComponent windowComponent(&engine);
    // Visible from the start, since the measurements wait for drawn frames, and wider than the
    // widest piece, 760 against 800.
    windowComponent.setData("import QtQuick\nWindow { width: 800; height: 900; visible: true; color: 'white' }", QUrl());
    auto *window = qobject_cast<QQuickWindow *>(windowComponent.create());
    if (!window) {
        print(windowComponent.errorString());
        return 1;
    }
    // The window's own first frame and the 300 ms after it keep start-up work out of the first
    // piece's figures.
    QElapsedTimer clock;
    clock.start();
    Bench::untilNextFrame(window, clock);
    Bench::spin(300);

    // Split at semicolons because the names themselves contain commas. Unset or empty picks every
    // piece. Names must match in full: "Image" does not pick "Image, rounded by RoundedPicture".
    const QStringList only = qEnvironmentVariable("BENCH_PIECES").split(QLatin1Char(';'), Qt::SkipEmptyParts);
    print(QStringLiteral("%1 runs each; medians in ms: create (main thread cpu / wall), create + first frame,"
                         " frame that shows the picture; processor time of the whole cycle (all threads: made,"
                         " shown, picture shown, removed, shown without it)").arg(kRuns));
    for (const Piece &piece : pieces(picture)) {
        if (!only.isEmpty() && !only.contains(QLatin1String(piece.name)))
            continue;
        // One component serves all runs of a piece, so its QML is compiled once, before any
        // timing. The address only names the snippet in messages and gives it a base for relative
        // addresses.
        QQmlComponent component(&engine);
        component.setData(piece.qml.toUtf8(), QUrl(QStringLiteral("qrc:/bench/piece.qml")));
        // Syntax errors and unknown types show up here, before a run begins.
        if (component.isError()) {
            print(QStringLiteral("%1: %2").arg(QLatin1String(piece.name), component.errorString()));
            return 1;
        }
        Figures figures;
        // One untimed run: first use of a type loads and compiles it.
        Figures warmup;
        if (!measureOnce(engine, component, window, piece, warmup))
            return 1;
        for (int run = 0; run < kRuns; ++run) {
            if (!measureOnce(engine, component, window, piece, figures))
                return 1;
        }
        using Bench::median;
        // The name is padded to 36 characters but never cut, so the longest one, at 44, pushes its
        // row to the right. The first-frame column already includes the creation and is not to be
        // added to it.
        print(QStringLiteral("  %1  create %2 / %3   + first frame %4   picture frame %5   cycle cpu %6")
                  .arg(QLatin1String(piece.name), -36)
                  .arg(median(figures.createCpu), 6, 'f', 2).arg(median(figures.createWall), 6, 'f', 2)
                  .arg(median(figures.firstFrame), 6, 'f', 2)
                  .arg(figures.pictureFrame.isEmpty() ? QStringLiteral("     -")
                                                      : QString::number(median(figures.pictureFrame), 'f', 2))
                  .arg(median(figures.cycleCpu), 6, 'f', 2));
    }
    // create() hands the window to the caller. It goes while the engine it was made in still
    // exists.
    delete window;
    return 0;
}
