// The picture tools on the real chat screen, loaded offscreen and driven
// through its controls: the viewer, the pictures' and the texts' menus,
// pasting into the composer and dropping on the window.

#include "app_setup.h"
#include "chat_screen_state.h"
#include "known_folders.h"
#include "loopback_server.h"
#include "network_image_cache.h"
#include "picture_viewer_state.h"
#include "picture_zoom.h"
#include "quick_items.h"
#include "screen_fixture.h"
#include "test_fixtures.h"
#include "warning_recorder.h"

#include <QAccessible>
#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

// Names the QML plugin in code so that a static build links and registers it; otherwise the linker
// could drop it and the QML import would fail when the screen loads.
Q_IMPORT_QML_PLUGIN(Qyv_ConversationPlugin)
Q_IMPORT_QML_PLUGIN(Qyv_UiPlugin)

using TestSupport::LoopbackServer;
using TestSupport::collectNamed;
using TestSupport::isShown;
using TestSupport::WarningRecorder;
using TestSupport::RecordedRequest;
using TestSupport::Reply;
using TestSupport::chatCompletion;
using TestSupport::pngBytes;

namespace {

// A one-colour JPEG. JPEG is lossy, so a test compares these bytes with themselves or checks the
// decoded size, not the pixels.
QByteArray jpegBytes(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkRed);
    // The buffer writes through a pointer into this array, so the array is declared first and
    // holds the encoded picture once save() has returned.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

// For bytes that may have been encoded anew on the way, where only the picture's size can be
// compared. Bytes that are no picture give 0 × 0, which matches none of the sizes expected here.
QSize decodedSize(const QByteArray &bytes)
{
    return QImage::fromData(bytes).size();
}

} // namespace

// Each test function, and each row of a data-driven one, runs between init() and cleanup() with a
// server, an address prefix and a screen of its own. A test first sets up its routes and limits,
// then loads the screen, then acts through the items found by object name; the state objects are
// read mostly to check the outcome.
class TestPictureTools : public TestSupport::ScreenFixture
{
    Q_OBJECT

private:
    // Made in init() and deleted in cleanup(), so a route set by one test does not reach the next.
    LoopbackServer *m_server = nullptr;
    // Lives as long as the test object: files written by one test stay until the whole run ends,
    // and the folder is then removed with them.
    QTemporaryDir m_files;
    // How often each picture address was asked for.
    QHash<QByteArray, int> m_served;
    // Picture addresses are new in every test: the history and the cache
    // keep pictures by address across tests and runs.
    QByteArray m_run;

    // Serves both as the route and as the key in m_served. With m_run "ab12", at("/img/a.png")
    // gives "/ab12/img/a.png".
    QByteArray at(const char *path) const { return "/" + m_run + path; }

    // Tall enough for a conversation of three pictures, and narrow enough
    // that they are shown at 350 x 300 at most: all of them on screen.
    QQuickWindow *loadScreen()
    {
        return loadChatScreen(QUrl("qrc:/tst_picture_tools/Harness.qml"), 640, 1400);
    }

    // Null when no chat screen is found. Most callers use the result unchecked, so loadScreen()
    // has to have succeeded first.
    ChatScreenState *chat()
    {
        QQuickItem *screen = item("chatScreen");
        return screen ? screen->property("chat").value<ChatScreenState *>() : nullptr;
    }

    // The viewer is made the first time a picture is opened: null before.
    QObject *viewerPopup()
    {
        return item("chatScreen")->findChild<QObject *>("pictureViewerPopup");
    }

    // Can be polled before any picture was opened, as a missing popup counts as closed. viewer()
    // and zoom() have no such check.
    bool viewerOpened()
    {
        QObject *popup = viewerPopup();
        return popup && popup->property("opened").toBool();
    }

    // Needs a viewer that was opened at least once, since the popup is used unchecked. Once made
    // it can also be asked while closed, as the tests do with isOpen().
    PictureViewerState *viewer()
    {
        return viewerPopup()->property("viewer").value<PictureViewerState *>();
    }

    // Scale and offset of the picture in the viewer. As with viewer(), the popup must exist
    // already.
    PictureZoom *zoom()
    {
        return viewerPopup()->property("zoom").value<PictureZoom *>();
    }

    // In scene coordinates, which are the window's own, as the mouse functions of QTest and the
    // drag events expect. Worked out at each call, because items move as the layout changes.
    QPoint centreOf(QQuickItem *target)
    {
        return target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
    }

    // Goes through the window like a real click, so whatever lies on top at that point receives
    // it. That is why callers first wait for menus and the viewer to open or fade.
    void click(QQuickItem *target, Qt::MouseButton button = Qt::LeftButton)
    {
        // A failed check returns from this helper only: the failure is recorded, but the calling
        // test runs on. A null item, as menuEntry() may give, is stopped here before it is used.
        QVERIFY(target);
        QVERIFY2(isShown(target) && target->isEnabled(), qPrintable(target->objectName()));
        QTest::mouseClick(m_window.get(), button, Qt::NoModifier, centreOf(target));
    }

    // Empty while the bar is hidden, so a message that has already gone does not count. Messages
    // come after asynchronous work, so callers poll this with QTRY_COMPARE.
    QString snackText()
    {
        QQuickItem *text = item("snackBarText");
        return text && isShown(item("snackBar")) ? text->property("text").toString() : QString();
    }

    // Returns the path of the written file. The same name gives the same path, so two files needed
    // at once must have different names, as in the "two image files" row.
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        return TestSupport::writeFixture(m_files.filePath(name), bytes);
    }

    // Answers each request for the path with these bytes and counts it. The type is sent as given
    // and is not checked against the bytes: a JPEG can be served as image/png.
    void servePicture(const QByteArray &path, const QByteArray &bytes, const QByteArray &type = "image/png")
    {
        // The bytes and the type are captured by value, because the route is asked long after this
        // call has returned.
        m_server->route(path, [this, path, bytes, type](const RecordedRequest &) {
            ++m_served[path];
            Reply reply;
            reply.headers = {{"Content-Type", type}};
            reply.body = bytes;
            return reply;
        });
    }

    // A conversation of one user message with a reference picture and one
    // reply with the two given generated pictures, all shown and loaded.
    void converse(const QByteArray &reference, const QList<QByteArray> &generatedPaths)
    {
        // One Markdown image for each path, joined by spaces, so two paths give a reply of the
        // form "好的 ![p](…) ![p](…)".
        QStringList links;
        for (const QByteArray &path : generatedPaths)
            links.append(QStringLiteral("![p](%1)").arg(m_server->url(QString::fromLatin1(path)).toString()));
        m_server->route("/v1/chat/completions", [links](const RecordedRequest &) {
            return Reply::json(200, chatCompletion(QStringLiteral("好的 ") + links.join(u' ')));
        });
        // A failed check in here ends converse() but not the test that called it.
        QVERIFY(loadScreen());
        ChatScreenState *state = chat();
        // The pick is a coroutine that reads the file. waitFor() runs the event loop until it is
        // done, so the next line can check the result without polling.
        QCoro::waitFor(state->pickFile(QUrl::fromLocalFile(writeFile("reference.png", reference))));
        QVERIFY(state->hasSelectedImage());
        state->setText(QStringLiteral("一只猫"));
        state->handleSend();
        QTRY_VERIFY(!state->isLoading());
        // The end of loading does not mean that the reply's pictures have their items yet, so the
        // count is waited for before the loop below goes over the images.
        QTRY_COMPARE(itemsNamed("generatedPictureTapArea").size(), generatedPaths.size());
        // Every picture is kept by the history and shown from its file.
        for (QQuickItem *image : itemsNamed("networkImage"))
            QTRY_COMPARE(image->property("status").toInt(), 1);
        // The kept copy may come later than the picture on screen. Tests that count requests or
        // make the server forget the address rely on it being in place when converse() returns.
        for (const QByteArray &path : generatedPaths)
            QTRY_VERIFY(state->history()->keptImagePath(m_server->url(QString::fromLatin1(path)).toString()));
    }

    // Status 1 is Image.Ready. Needed after opening the viewer or walking to another picture,
    // before its size, position or details are read.
    void waitForViewerImage()
    {
        QTRY_COMPARE(item("viewerImage")->property("status").toInt(), 1);
    }

    // Opens the menu of a picture's tap area by one of the three ways.
    void openMenu(QQuickItem *area, const QString &how)
    {
        // The last menu has faded out: it no longer covers the picture.
        QObject *last = area->findChild<QObject *>(QStringLiteral("pictureMenu"));
        // With no menu found under the area there is nothing to wait for.
        QTRY_VERIFY(!last || !last->property("visible").toBool());
        if (how == u"right click") {
            click(area, Qt::RightButton);
        } else if (how == u"long press") {
            // Only the press: the button stays down while the wait below lets the real hold time
            // pass until the area reports `held`.
            QTest::mousePress(m_window.get(), Qt::LeftButton, Qt::NoModifier, centreOf(area));
            QTRY_VERIFY(area->property("held").toBool());
            // Held, and no menu yet: none can be under the finger as it lifts.
            QObject *menu = area->findChild<QObject *>(QStringLiteral("pictureMenu"));
            QVERIFY(!menu || !menu->property("visible").toBool());
            // The release is what opens the menu after a long press; menuEntry() then waits for
            // it.
            QTest::mouseRelease(m_window.get(), Qt::LeftButton, Qt::NoModifier, centreOf(area));
        } else {
            // Key events go to the item with the active focus, so the area needs it before the
            // menu key is sent.
            area->forceActiveFocus();
            QTest::keyClick(m_window.get(), Qt::Key_Menu);
        }
    }

    // Finds the open menu of a picture or a text and returns one of its entries. The menu is
    // looked up just once, so it must exist when this is called; only its opening is waited for.
    // Null means no menu, a menu that did not open in time, or no such entry, so callers check it.
    QQuickItem *menuEntry(QObject *owner, const char *name)
    {
        QObject *menu = owner->findChild<QObject *>(QStringLiteral("pictureMenu"));
        if (!menu)
            menu = owner->findChild<QObject *>(QStringLiteral("textMenu"));
        if (!menu)
            return nullptr;
        // An entry clicked before the menu is fully open could still be moving or not yet take the
        // click.
        if (!QTest::qWaitFor([menu] { return menu->property("opened").toBool(); }))
            return nullptr;
        return menu->findChild<QQuickItem *>(QLatin1String(name));
    }

    // The mime data of a drag or a clipboard, by the row's kind.
    QMimeData *mimeFor(const QString &kind, const QByteArray &png)
    {
        // The caller becomes the owner: the clipboard takes the object over in the paste test, and
        // a unique_ptr holds it in the drop test. A kind that matches no branch gives empty data.
        auto *data = new QMimeData;
        if (kind == u"image data") {
            data->setImageData(QImage::fromData(png));
        } else if (kind == u"image file") {
            data->setUrls({QUrl::fromLocalFile(writeFile("dropped photo.png", png))});
        } else if (kind == u"two image files") {
            // The given picture comes last and differs from the 12 × 12 one in name and size, so a
            // look at the last selected image shows that both were taken, and in order.
            data->setUrls({QUrl::fromLocalFile(writeFile("one.png", pngBytes(12, 12))),
                           QUrl::fromLocalFile(writeFile("dropped photo.png", png))});
        } else if (kind == u"text file") {
            data->setUrls({QUrl::fromLocalFile(writeFile("notes.txt", "just some words, not a picture"))});
        } else if (kind == u"empty file") {
            // Named like a picture but without a byte: pasted, it leads to the message about an
            // unreadable picture, not the one about unsupported files.
            data->setUrls({QUrl::fromLocalFile(writeFile("empty.png", {}))});
        } else if (kind == u"text") {
            data->setText(QStringLiteral("晚霞"));
        } else if (kind == u"text and image") {
            // Both forms at once, as some programs put on the clipboard. The paste test expects
            // the text to win.
            data->setText(QStringLiteral("晚霞"));
            data->setImageData(QImage::fromData(png));
        }
        return data;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Done first, so that the standard paths already lead to the test locations when the
        // application is configured and the user's own data stays untouched.
        QStandardPaths::setTestModeEnabled(true);
        // The test cache folder is shared with the other test programs, which
        // may be running: it is left alone (this test's addresses are new).
        AppSetup::configureApplication(*qGuiApp);
    }

    void init()
    {
        // Started before anything else, so that warnings from the whole test are recorded, loading
        // the screen included.
        WarningRecorder::start();
        m_server = new LoopbackServer(this);
        m_served.clear();
        // Id128 is 32 hex digits without braces or dashes, so the id can stand in an address
        // without escaping.
        m_run = QUuid::createUuid().toByteArray(QUuid::Id128);
        // Set again for each test, because each server has an address of its own. With "/v1" as
        // the base, the chat requests arrive at the "/v1/chat/completions" routes.
        qputenv("OPENAI_BASE_URL", m_server->url("/v1").toString().toUtf8());
        qputenv("OPENAI_API_KEY", "picture-test-key");
    }

    // Also runs after a failed test. The screen goes first, while the server it may still be
    // talking to exists. Recording stops only after both are gone, so a warning raised while they
    // are torn down fails the test too.
    void cleanup()
    {
        unloadChatScreen();
        // Back to the defaults, so that limits shortened by one test do not carry over into the
        // next.
        m_imageLimits = {};
        delete m_server;
        m_server = nullptr;
        const QStringList warnings = WarningRecorder::stop();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
    }

    // One conversation taken through the viewer's whole life. Its pictures are in the order of the
    // conversation: 0 is the reference, 1 the wide picture, 2 the tall one. The later steps build
    // on the zoom, index and open state that the earlier ones leave behind.
    void viewerOpensWalksAndCloses()
    {
        servePicture(at("/img/wide.png"), pngBytes(1600, 800));
        servePicture(at("/img/tall.png"), pngBytes(300, 900));
        const QByteArray reference = pngBytes(120, 90);
        converse(reference, {at("/img/wide.png"), at("/img/tall.png")});
        QVERIFY(!viewerPopup());

        // A click on the reference picture opens it, fitted, with its bar.
        click(item("localPictureTapArea"));
        QTRY_VERIFY(viewerOpened());
        QObject *popup = viewerPopup();
        waitForViewerImage();
        QCOMPARE(item("viewerName")->property("text").toString(), QStringLiteral("reference.png"));
        // Pixels, file size, then the place among the conversation's pictures: the reference is 1
        // of 3, followed by the two in the reply.
        QCOMPARE(item("viewerDetails")->property("text").toString(),
                 QStringLiteral("120 × 90 · %1 B · 1 / 3").arg(reference.size()));
        QVERIFY(!isShown(item("viewerDownload")));
        QVERIFY(zoom()->isFitted());

        // → walks on through the reply's pictures and stops at the last.
        QTest::keyClick(m_window.get(), Qt::Key_Right);
        // Compared without waiting: the index has to change with the key press itself, and only
        // the picture may load later.
        QCOMPARE(viewer()->index(), 1);
        waitForViewerImage();
        QCOMPARE(item("viewerName")->property("text").toString(), QStringLiteral("wide.png"));
        QVERIFY2(item("viewerDetails")->property("text").toString().startsWith(QStringLiteral("1600 × 800 · ")),
                 qPrintable(item("viewerDetails")->property("text").toString()));
        QVERIFY(isShown(item("viewerDownload")));
        // Fitted: the whole picture in the viewport, centred.
        QQuickItem *viewport = item("viewerViewport");
        QQuickItem *image = item("viewerImage");
        // The picture is twice as wide as high, so its width is what limits the fit. In a viewport
        // 640 wide it would be 640 × 320, with the height left over split evenly above and below.
        QTRY_COMPARE(image->width(), viewport->width());
        QCOMPARE(image->y(), (viewport->height() - image->height()) / 2);
        // Two presses from index 1: the first goes to 2, the second finds no further picture and
        // must not wrap round to 0.
        QTest::keyClick(m_window.get(), Qt::Key_Right);
        QTest::keyClick(m_window.get(), Qt::Key_Right);
        QCOMPARE(viewer()->index(), 2);
        QVERIFY(!item("viewerNext")->isEnabled());
        QTest::keyClick(m_window.get(), Qt::Key_Left);
        QCOMPARE(viewer()->index(), 1);
        waitForViewerImage();

        // The wheel zooms about the pointer: the picture point under it stays.
        const QPointF pointer(viewport->width() / 4, viewport->height() / 2);
        // Turns the pointer into picture coordinates: offset removed, then divided by the scale.
        // For example, pointer 160, offset 0 and scale 0.4 give 400; at scale 0.8 the offset must
        // become 160 - 400 × 0.8 = -160 for the same point to stay there.
        const QPointF before = (pointer - QPointF(zoom()->x(), zoom()->y())) / zoom()->scale();
        const QPointF scenePointer = viewport->mapToScene(pointer);
        // An angle delta of 240 is two notches of a common mouse wheel, 120 each. The pixel delta
        // is left empty, as with a plain wheel.
        QWheelEvent wheel(scenePointer, m_window->mapToGlobal(scenePointer), QPoint(), QPoint(0, 240), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QGuiApplication::sendEvent(m_window.get(), &wheel);
        QVERIFY(!zoom()->isFitted());
        const QPointF after = (pointer - QPointF(zoom()->x(), zoom()->y())) / zoom()->scale();
        // The offset and scale are floating point, so a hundredth of a picture pixel is allowed.
        QVERIFY2(qAbs(after.x() - before.x()) < 0.01 && qAbs(after.y() - before.y()) < 0.01,
                 qPrintable(QStringLiteral("%1,%2 -> %3,%4").arg(before.x()).arg(before.y()).arg(after.x()).arg(after.y())));
        // Dragging pans it.
        const qreal x = zoom()->x();
        const QPoint from = viewport->mapToScene(pointer).toPoint();
        QTest::mousePress(m_window.get(), Qt::LeftButton, Qt::NoModifier, from);
        // Five moves of 20 to the left, 100 in all, as a drag arrives in steps and not as one
        // jump.
        for (int step = 1; step <= 5; ++step)
            QTest::mouseMove(m_window.get(), from + QPoint(-20 * step, 0));
        QTest::mouseRelease(m_window.get(), Qt::LeftButton, Qt::NoModifier, from + QPoint(-100, 0));
        // The full 100 must count, including the part moved before the drag was recognised as one.
        QCOMPARE(zoom()->x(), x - 100);
        QVERIFY(popup->property("opened").toBool()); // a drag is no click beside the picture

        // A double click toggles fitted and 100 %.
        QTest::mouseDClick(m_window.get(), Qt::LeftButton, Qt::NoModifier, centreOf(image));
        // The wheel left the picture zoomed, so the first double click fits it, the second goes to
        // 100 % and the third fits it again.
        QVERIFY(zoom()->isFitted());
        QTest::mouseDClick(m_window.get(), Qt::LeftButton, Qt::NoModifier, centreOf(image));
        QCOMPARE(zoom()->percent(), 100);
        QTest::mouseDClick(m_window.get(), Qt::LeftButton, Qt::NoModifier, centreOf(image));
        QVERIFY(zoom()->isFitted());

        // The viewer names itself to assistive technology.
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(item("pictureViewer"));
        QVERIFY(accessible);
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("图片查看器"));

        // Esc closes.
        QTest::keyClick(m_window.get(), Qt::Key_Escape);
        // The popup and the state behind it are checked separately: either could close without the
        // other.
        QTRY_VERIFY(!popup->property("opened").toBool());
        QTRY_VERIFY(!viewer()->isOpen());

        // Enter on a picture that has the keyboard focus opens it; a click
        // beside the picture closes the viewer.
        QQuickItem *tall = itemsNamed("generatedPictureTapArea").at(1);
        tall->forceActiveFocus();
        QTest::keyClick(m_window.get(), Qt::Key_Return);
        QTRY_VERIFY(popup->property("opened").toBool());
        // The reference picture counts too, so the reply's second picture is number 2 in the
        // viewer.
        QCOMPARE(viewer()->index(), 2);
        waitForViewerImage();
        // The tall picture is centred and leaves the viewport's corner free, so this point lies
        // beside it.
        QTest::mouseClick(m_window.get(), Qt::LeftButton, Qt::NoModifier, viewport->mapToScene({10, 10}).toPoint());
        // Waits for `visible`, not just `opened`: the next click is meant for a picture that the
        // fading viewer would still cover.
        QTRY_VERIFY(!popup->property("visible").toBool());

        // Clearing the conversation closes a viewer that shows one of its
        // pictures.
        click(itemsNamed("generatedPictureTapArea").at(0));
        QTRY_VERIFY(popup->property("opened").toBool());
        chat()->clearMessages();
        QTRY_VERIFY(!popup->property("opened").toBool());
    }

    void pictureMenuActions_data()
    {
        // The values must match the strings that openMenu() compares. Anything other than the
        // first two is taken as the menu key.
        QTest::addColumn<QString>("how");
        QTest::addRow("right click") << "right click";
        QTest::addRow("long press") << "long press";
        QTest::addRow("menu key") << "menu key";
    }

    // Each entry of a generated picture's menu in turn, with the menu opened anew by the same
    // gesture every time. The picture is a JPEG under a PNG name, so a type or name taken from the
    // address or the header would show.
    void pictureMenuActions()
    {
        QFETCH(QString, how);
        // A JPEG that the address and the reply call PNG: the reference
        // image is typed and named by its bytes.
        const QByteArray jpeg = jpegBytes(64, 48);
        servePicture(at("/img/photo.png"), jpeg, "image/png");
        converse(pngBytes(20, 20), {at("/img/photo.png")});
        ChatScreenState *state = chat();
        // The starting count: showing and keeping the picture took one request. The same check
        // further down shows that copying and reusing added none.
        QCOMPARE(m_served.value(at("/img/photo.png")), 1);
        QQuickItem *area = item("generatedPictureTapArea");

        // 复制图片: the kept bytes on the clipboard.
        QGuiApplication::clipboard()->clear();
        openMenu(area, how);
        QQuickItem *copy = menuEntry(area, "menuCopyPicture");
        QVERIFY(copy);
        click(copy);
        // The message marks the end of the copying, so the clipboard is read only after it.
        QTRY_COMPARE(snackText(), QStringLiteral("图片已复制"));
        const QImage copied = qvariant_cast<QImage>(QGuiApplication::clipboard()->mimeData()->imageData());
        QCOMPARE(copied.size(), QSize(64, 48));

        // 用作参考图: the composer's reference image, typed by the bytes.
        openMenu(area, how);
        QQuickItem *reuse = menuEntry(area, "menuUseAsReference");
        QVERIFY(reuse);
        click(reuse);
        QTRY_VERIFY(state->hasSelectedImage());
        // Equal bytes, not just an equal size: the kept file is passed on as it is and not encoded
        // again.
        QCOMPARE(state->selectedImages().last()->bytes, jpeg);
        QCOMPARE(state->selectedImages().last()->mimeType, QStringLiteral("image/jpeg"));
        QVERIFY2(state->selectedImages().last()->name.endsWith(QLatin1String(".jpg")), qPrintable(state->selectedImages().last()->name));
        QVERIFY(isShown(item("referenceStrip")));
        // No viewer was opened on the way, and copying and reusing took the
        // kept file, not the server.
        QVERIFY(!viewerPopup() || !viewer()->isOpen());
        QCOMPARE(m_served.value(at("/img/photo.png")), 1);

        // 下载: the download control's flow, to the Downloads folder.
        QTemporaryDir downloads;
        // Sends the download to a temporary folder instead of the user's own. encodeName() gives
        // the path in the encoding used for file names.
        qputenv(Platform::kDownloadsOverrideVariable, QFile::encodeName(downloads.path()));
        openMenu(area, how);
        QQuickItem *save = menuEntry(area, "menuDownload");
        QVERIFY(save);
        click(save);
        QTRY_VERIFY(snackText().startsWith(QStringLiteral("图片已保存：")));
        qunsetenv(Platform::kDownloadsOverrideVariable);
        // The file has been written by the time the message shows. Exactly one is expected, named
        // for what its bytes are and not for the address.
        const QStringList saved = QDir(downloads.path()).entryList(QDir::Files);
        QCOMPARE(saved.size(), 1);
        QVERIFY2(saved.first().endsWith(QLatin1String(".jpg")), qPrintable(saved.first()));
    }

    void referencePictureMenuHasNoDownload()
    {
        servePicture(at("/img/a.png"), pngBytes(30, 30));
        const QByteArray reference = pngBytes(40, 20);
        converse(reference, {at("/img/a.png")});
        QQuickItem *area = item("localPictureTapArea");
        openMenu(area, QStringLiteral("right click"));
        QVERIFY(menuEntry(area, "menuCopyPicture"));
        // Two entries in all, and both are used in this test: copy and use as reference. That
        // leaves no room for a download entry.
        QCOMPARE(area->findChild<QObject *>(QStringLiteral("pictureMenu"))->property("count").toInt(), 2);
        click(menuEntry(area, "menuUseAsReference"));
        QTRY_VERIFY(chat()->hasSelectedImage());
        QCOMPARE(chat()->selectedImages().last()->bytes, reference);
        QCOMPARE(chat()->selectedImages().last()->name, QStringLiteral("reference.png"));
    }

    // A picture the viewer cannot load shows the error view, not a spinner
    // that never stops: a server that answers 404, and one that never
    // answers (the pictures' limits shortened for the test).
    void viewerShowsTheErrorOfAPictureItCannotLoad_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::addRow("not found") << false;
        QTest::addRow("server never answers") << true;
    }

    void viewerShowsTheErrorOfAPictureItCannotLoad()
    {
        // converse() cannot be used here, as it waits for every picture to load and be kept, which
        // this one never is.
        QFETCH(bool, silent);
        const QByteArray path = at("/img/unloadable.png");
        m_server->route(path, [silent](const RecordedRequest &) {
            Reply reply;
            // The server takes the request but sends not even the response head, so only the
            // limits on the client's side can end the wait.
            if (silent)
                reply.stallBeforeHead = true;
            else
                reply = Reply::json(404, "{\"error\":\"gone\"}");
            return reply;
        });
        const QString link = QStringLiteral("![p](%1)").arg(m_server->url(QString::fromLatin1(path)).toString());
        m_server->route("/v1/chat/completions", [link](const RecordedRequest &) {
            return Reply::json(200, chatCompletion(QStringLiteral("好的 ") + link));
        });
        // Set before the screen is loaded; cleanup() restores the defaults.
        m_imageLimits = NetworkImageLimits{std::chrono::milliseconds(300), std::chrono::milliseconds(3000)};
        QVERIFY(loadScreen());
        ChatScreenState *state = chat();
        state->setText(QStringLiteral("一只猫"));
        state->handleSend();
        QTRY_VERIFY(!state->isLoading());
        QTRY_COMPARE(itemsNamed("generatedPictureTapArea").size(), 1);
        click(item("generatedPictureTapArea"));
        QTRY_VERIFY(viewerOpened());
        // Longer than the usual five seconds of QTRY_VERIFY, so that a silent server has time to
        // run into the limits above.
        QTRY_VERIFY_WITH_TIMEOUT(isShown(item("viewerError")), 20000);
        QCOMPARE(item("viewerError")->property("text").toString(), QStringLiteral("无法加载图片"));
        QVERIFY(!isShown(item("viewerBusy")));
        // The rest of the viewer stays usable: Esc closes it.
        QTest::keyClick(m_window.get(), Qt::Key_Escape);
        QTRY_VERIFY(!viewerOpened());
    }

    // The viewer's own buttons, and not a menu, with an address that now answers 404. This works
    // only because converse() has waited for the kept copy before the route is replaced.
    void copyFromTheViewerWhenTheAddressIsGone()
    {
        servePicture(at("/img/once.png"), pngBytes(50, 40));
        converse(pngBytes(10, 10), {at("/img/once.png")});
        // The server forgets the picture: what is kept still serves.
        m_server->route(at("/img/once.png"), [](const RecordedRequest &) { return Reply::text(404, "gone"); });
        click(item("generatedPictureTapArea"));
        QTRY_VERIFY(viewerOpened());
        waitForViewerImage();
        QGuiApplication::clipboard()->clear();
        click(item("viewerCopy"));
        QTRY_COMPARE(snackText(), QStringLiteral("图片已复制"));
        // The clipboard carries a decoded picture without its file bytes, so only the size is
        // compared.
        QCOMPARE(qvariant_cast<QImage>(QGuiApplication::clipboard()->mimeData()->imageData()).size(), QSize(50, 40));
        click(item("viewerUseAsReference"));
        QTRY_VERIFY(chat()->hasSelectedImage());
        QCOMPARE(decodedSize(chat()->selectedImages().last()->bytes), QSize(50, 40));
        // The name is the last part of the address, without the run's prefix.
        QCOMPARE(chat()->selectedImages().last()->name, QStringLiteral("once.png"));
    }

    void pasteIntoTheComposer_data()
    {
        // Each row pairs what is on the clipboard with the three things a paste may change: the
        // reference image, the field's text and the message. An empty value means that the part
        // must stay empty; for the message it is not checked.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expectedName"); // empty: no reference image
        QTest::addColumn<QString>("expectedText"); // what the field holds afterwards
        QTest::addColumn<QString>("expectedSnack");
        QTest::addRow("image data") << "image data" << "粘贴的图片.png" << "" << "";
        QTest::addRow("copied image file") << "image file" << "dropped photo.png" << "" << "";
        QTest::addRow("copied text file") << "text file" << "" << "" << "仅支持图片文件";
        QTest::addRow("copied empty file") << "empty file" << "" << ""
                                           << "暂时无法读取所选图片，请更换一张后重试。";
        QTest::addRow("text") << "text" << "" << "晚霞" << "";
        QTest::addRow("text beside image data") << "text and image" << "" << "晚霞" << "";
    }

    void pasteIntoTheComposer()
    {
        QFETCH(QString, kind);
        QFETCH(QString, expectedName);
        QFETCH(QString, expectedText);
        QFETCH(QString, expectedSnack);
        QVERIFY(loadScreen());
        ChatScreenState *state = chat();
        // Small pieces: the file comes in over several turns.
        state->setPickReadChunkSize(64);
        const QByteArray png = pngBytes(70, 30);
        // The clipboard becomes the owner of the data, so it is not deleted here.
        QGuiApplication::clipboard()->setMimeData(mimeFor(kind, png));

        click(item("composerField"));
        QTRY_VERIFY(item("composerField")->hasActiveFocus());
        // A real Ctrl+V in the focused field, so the field's own text paste and the picture paste
        // are both in play and only one may act.
        QTest::keyClick(m_window.get(), Qt::Key_V, Qt::ControlModifier);

        if (!expectedName.isEmpty()) {
            QTRY_VERIFY(state->hasSelectedImage());
            QCOMPARE(state->selectedImages().last()->name, expectedName);
            QCOMPARE(state->selectedImages().last()->mimeType, QStringLiteral("image/png"));
            QCOMPARE(decodedSize(state->selectedImages().last()->bytes), QSize(70, 30));
            // A copied file keeps its bytes. Image data has none of its own and is encoded as PNG,
            // so for that only the decoded size above can be compared.
            if (kind == u"image file")
                QCOMPARE(state->selectedImages().last()->bytes, png);
            QTRY_VERIFY(isShown(item("referenceStrip")));
        }
        if (!expectedSnack.isEmpty())
            QTRY_COMPARE(snackText(), expectedSnack);
        QCOMPARE(item("composerField")->property("text").toString(), expectedText);
        // The field and the state are bound to the same text; a paste that reached only one of
        // them would show here.
        QCOMPARE(state->text(), expectedText);
        if (expectedName.isEmpty()) {
            QTest::qWait(0); // a file read would have had its turn
            QVERIFY(!state->hasSelectedImage());
        }
    }

    void dropOnTheWindow_data()
    {
        QTest::addColumn<QString>("kind");
        // Whether the drag is taken when it enters the window. The text file is accepted, as a
        // file is judged only once dropped, and then gives a message; plain text is refused at
        // once.
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("expectedName");
        QTest::addColumn<QString>("expectedSnack");
        QTest::addRow("image file") << "image file" << true << "dropped photo.png" << "";
        QTest::addRow("image data") << "image data" << true << "拖入的图片.png" << "";
        QTest::addRow("two image files, both taken") << "two image files" << true << "dropped photo.png" << "";
        QTest::addRow("text file") << "text file" << true << "" << "仅支持图片文件";
        QTest::addRow("plain text") << "text" << false << "" << "";
    }

    void dropOnTheWindow()
    {
        QFETCH(QString, kind);
        QFETCH(bool, accepted);
        QFETCH(QString, expectedName);
        QFETCH(QString, expectedSnack);
        QVERIFY(loadScreen());
        ChatScreenState *state = chat();
        state->setPickReadChunkSize(64);
        // Drag events only point to the data and do not own it, so it has to live through the
        // enter and the drop.
        const std::unique_ptr<QMimeData> data(mimeFor(kind, pngBytes(33, 44)));
        // Over the messages' place, far from the composer.
        const QPoint at = centreOf(item("messageArea"));

        // Built by hand and sent straight to the window, as no real drag takes place. The enter
        // must come before the drop: it is what makes the drop area take part.
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QGuiApplication::sendEvent(m_window.get(), &enter);
        QCOMPARE(enter.isAccepted(), accepted);
        QCOMPARE(item("pictureDropArea")->property("containsDrag").toBool(), accepted);
        // A refused drag ends with a leave, as it would on the desktop, and must have changed
        // nothing.
        if (!accepted) {
            QDragLeaveEvent leave;
            QGuiApplication::sendEvent(m_window.get(), &leave);
            QVERIFY(!state->hasSelectedImage());
            return;
        }
        QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QGuiApplication::sendEvent(m_window.get(), &drop);
        QVERIFY(!item("pictureDropArea")->property("containsDrag").toBool());
        if (!expectedName.isEmpty()) {
            // The files are read one after the other in small pieces, so the full number is waited
            // for. Only then is the last image surely the 33 × 44 one.
            QTRY_COMPARE(state->selectedImages().size(), kind == u"two image files" ? 2 : 1);
            QCOMPARE(state->selectedImages().last()->name, expectedName);
            QCOMPARE(decodedSize(state->selectedImages().last()->bytes), QSize(33, 44));
        }
        if (!expectedSnack.isEmpty()) {
            QTRY_COMPARE(snackText(), expectedSnack);
            QVERIFY(!state->hasSelectedImage());
        }
    }

    // The two ways to copy a reply's text, by keyboard and by menu. The line break in the reply
    // must survive both.
    void messageTextCopies()
    {
        m_server->route("/v1/chat/completions", [](const RecordedRequest &) {
            return Reply::json(200, chatCompletion(QStringLiteral("第一行\n第二行")));
        });
        QVERIFY(loadScreen());
        chat()->setText(QStringLiteral("你好"));
        chat()->handleSend();
        // The user's message and the reply each have one.
        QTRY_COMPARE(itemsNamed("messageText").size(), 2);
        QQuickItem *reply = itemsNamed("messageText").at(0);
        // Picks the reply by its text, so the test does not depend on the order in which the items
        // are found.
        for (QQuickItem *candidate : itemsNamed("messageText")) {
            if (candidate->property("text").toString().startsWith(QStringLiteral("第一行")))
                reply = candidate;
        }
        QTRY_VERIFY(isShown(reply));

        // Selected with the keyboard and copied with Ctrl+C.
        QGuiApplication::clipboard()->clear();
        click(reply);
        // The click gives the text the focus. Without it Ctrl+A and Ctrl+C would go to another
        // item.
        QTRY_VERIFY(reply->hasActiveFocus());
        QTest::keyClick(m_window.get(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(m_window.get(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("第一行\n第二行"));

        // "复制文字" from the menu: the whole text when nothing is selected.
        QMetaObject::invokeMethod(reply, "deselect");
        // Cleared again, or the text left by Ctrl+C would let the menu's check pass without any
        // copying.
        QGuiApplication::clipboard()->clear();
        click(reply, Qt::RightButton);
        QQuickItem *copy = menuEntry(reply, "menuCopyText");
        QVERIFY(copy);
        click(copy);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("第一行\n第二行"));
        QTRY_COMPARE(snackText(), QStringLiteral("文字已复制"));
    }
};

// Makes the application object, runs the slots above and returns the number of failures. The moc
// file is included below because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_MAIN(TestPictureTools)
#include "tst_picture_tools.moc"
