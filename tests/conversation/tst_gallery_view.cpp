// The gallery as a user drives it: the title bar's button and Ctrl+G open
// it over every kept picture, newest first; click, Ctrl+click, Shift+click
// and Ctrl+A select; a star marks a favourite and the filter shows only
// those; the search finds pictures by their description; export writes a
// folder or one ZIP file; delete asks first and the picture's message then
// shows "图片已删除"; "打开所在对话" shows its conversation; a double click
// opens the picture large and ←/→ walk the gallery.

#include "chat_screen_state.h"
#include "gallery_model.h"
#include "history_store.h"
#include "known_folders.h"
#include "screen_fixture.h"
#include "warning_recorder.h"

#include <QBuffer>
#include <QCoroTask>
#include <QImage>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using TestSupport::WarningRecorder;

namespace {

// A small PNG of one colour, so that previews decode.
QByteArray png(int seed)
{
    // Width and hue both follow the seed: 0, 1 and 2 give pictures 40, 41 and 42 pixels wide with
    // hues 0, 67 and 134, so the three differ in their bytes. The modulo keeps the hue within the
    // 0 to 359 that QColor takes.
    QImage image(40 + seed, 30, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((seed * 67) % 360, 200, 220));
    QByteArray bytes;
    // The buffer writes straight into `bytes`, which is declared first and so outlives it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

// Every test starts from the same three stored pictures, laid down by init() before the screen
// loads. Steps go in mostly as real clicks and keys on the window; results are read both from the
// named QML items and from the model behind them, reached through gallery().
class TestGalleryView : public TestSupport::ScreenFixture
{
    Q_OBJECT

private:
    // Filled in creation order, oldest first, while the gallery runs newest first. Row 0 is
    // therefore index 2 here, row 1 is index 1, and row 2 is index 0.
    QList<qint64> m_conversations;

    ChatScreenState *chat() const
    {
        QQuickItem *screen = item(QStringLiteral("chatScreen"));
        return screen ? screen->property("chat").value<ChatScreenState *>() : nullptr;
    }
    // Dereferences chat() unchecked; init() has verified it before a test gets here.
    GalleryModel *gallery() const { return chat()->history()->gallery(); }
    // A popup by name (popups are not items).
    QObject *popup(const char *name) const { return m_window->findChild<QObject *>(QLatin1String(name)); }
    // A popup that cannot be found counts as closed, so `!isOpen(...)` tells something only after
    // the same name has been seen open.
    bool isOpen(const char *name) const
    {
        QObject *found = popup(name);
        return found && found->property("visible").toBool();
    }

    void click(QQuickItem *target, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // By default a failing QVERIFY returns from this helper alone: the failure is recorded,
        // but the calling test goes on with its next line.
        QVERIFY(target);
        QVERIFY2(TestSupport::isShown(target) && target->isEnabled(), qPrintable(target->objectName()));
        // The event is sent to the window, not to the item, so the centre must be in scene
        // coordinates. Whatever lies on top at that point receives the click.
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(m_window.get(), Qt::LeftButton, modifiers, centre.toPoint());
    }

    // The tiles of the grid in their order (those kept in the grid's pool
    // for reuse, hidden or let go of their row, are none).
    QList<QQuickItem *> tiles() const
    {
        QList<QQuickItem *> found = itemsNamed(QStringLiteral("galleryTile"));
        found.erase(std::remove_if(found.begin(), found.end(),
                                   [](QQuickItem *tile) { return !tile->isVisible() || tile->property("index").toInt() < 0; }),
                    found.end());
        // The items are not found in row order, so they are sorted by index. The pointers are good
        // only until the grid remakes its tiles; ask again after each change instead of holding
        // the list.
        std::sort(found.begin(), found.end(),
                  [](QQuickItem *a, QQuickItem *b) { return a->property("index").toInt() < b->property("index").toInt(); });
        return found;
    }
    // Gives null when the row has no tile, or its tile no such area, and click() then reports the
    // failure. Searching inside the one tile keeps the areas of other rows out.
    QQuickItem *tileArea(int row) const
    {
        for (QQuickItem *tile : tiles()) {
            if (tile->property("index").toInt() == row) {
                QList<QQuickItem *> found;
                TestSupport::collectNamed(tile, QStringLiteral("galleryTileArea"), found);
                return found.value(0);
            }
        }
        return nullptr;
    }
    QQuickItem *starOf(int row) const
    {
        for (QQuickItem *tile : tiles()) {
            if (tile->property("index").toInt() == row) {
                QList<QQuickItem *> found;
                TestSupport::collectNamed(tile, QStringLiteral("galleryStar"), found);
                return found.value(0);
            }
        }
        return nullptr;
    }
    QString snackText() const
    {
        QQuickItem *text = item(QStringLiteral("snackBarText"));
        // An empty text while the snack bar is absent lets the QTRY checks keep polling until it
        // appears.
        return text ? text->property("text").toString() : QString();
    }

    void openGallery()
    {
        click(item(QStringLiteral("galleryButton")));
        QTRY_VERIFY(isOpen("galleryDialog"));
        // Three is the number of pictures init() stores. Waiting for all of them lets the tests
        // address rows 0 to 2 straight away.
        QTRY_COMPARE(tiles().size(), 3);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Set before any path is asked for, so that QStandardPaths answers with its test
        // locations; init() removes the whole history folder.
        QStandardPaths::setTestModeEnabled(true);
        // The app's style (Material), not the platform's default.
        AppSetup::configureApplication(*qGuiApp);
    }

    // Three conversations, a picture each: a cat, a sunset, a mountain
    // (newest).
    void init()
    {
        // Recording starts ahead of the store and the screen, so warnings from their setup fail
        // the test in cleanup() too.
        WarningRecorder::start();
        const std::optional<QString> folder = Platform::historyFolder();
        QVERIFY(folder);
        // Pictures and stars left by the previous test would change the counts the next one
        // expects.
        QDir(*folder).removeRecursively();
        // Filled through a store of its own before the screen loads, so the history opened at the
        // end of init() already holds everything.
        HistoryStore store(*folder);
        QCOMPARE(store.open(), HistoryStore::OpenStatus::Opened);
        m_conversations.clear();
        const QStringList descriptions{QStringLiteral("一只橘猫"), QStringLiteral("海边日落"), QStringLiteral("雪山")};
        for (int i = 0; i < descriptions.size(); ++i) {
            const qint64 id = store.createConversation(descriptions.at(i));
            // The title and the user's message carry the same text, which the tests later expect
            // as the picture's description.
            store.appendMessage(id, ChatMessage(descriptions.at(i), Role::User, {}));
            const QString url = QStringLiteral("http://127.0.0.1:1/p%1.png").arg(i);
            store.appendMessage(id, ChatMessage(QStringLiteral("好了"), Role::Bot, {},
                                                {std::make_shared<GeneratedImageAsset>(
                                                    url, QStringLiteral("p%1.png").arg(i), QStringLiteral("image/png"))}));
            // The address must be the one given to the message's asset above, as it ties the kept
            // bytes to that message. The bytes are handed over here, so nothing has to be fetched
            // from it.
            store.keepPicture(url, png(i), QStringLiteral("image/png"));
            m_conversations.append(id);
        }
        QVERIFY(loadChatScreen(QUrl(QStringLiteral("qrc:/tst_gallery_view/Harness.qml")), 960, 820, true));
        QVERIFY(chat());
        chat()->history()->open();
    }

    void cleanup()
    {
        // Unloaded before the recorder stops, so that warnings printed while the screen is torn
        // down count as well.
        unloadChatScreen();
        const QStringList warnings = WarningRecorder::stop();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
    }

    void opensNewestFirstFromTheButtonAndCtrlG()
    {
        openGallery();
        QCOMPARE(item(QStringLiteral("galleryTotal"))->property("text").toString(), QStringLiteral("3 张"));
        QCOMPARE(gallery()->at(0).value(QStringLiteral("description")).toString(), QStringLiteral("雪山"));
        QCOMPARE(gallery()->at(2).value(QStringLiteral("description")).toString(), QStringLiteral("一只橘猫"));
        // Asked afresh each time: the grid may make its tiles anew while
        // they load, and an item held from before would be gone.
        const auto allReady = [this] {
            const QList<QQuickItem *> previews = itemsNamed(QStringLiteral("galleryPreview"));
            // The size is checked first because all_of is true for an empty list, which would pass
            // before any preview exists.
            return previews.size() == 3 && std::all_of(previews.begin(), previews.end(), [](QQuickItem *preview) {
                       return preview->property("status").toInt() == 1; // Image.Ready
                   });
        };
        QTRY_VERIFY(allReady());
        QTest::keyClick(m_window.get(), Qt::Key_Escape);
        // The dialog must be seen closed first, or the check after Ctrl+G would pass on the first
        // opening.
        QTRY_VERIFY(!isOpen("galleryDialog"));
        QTest::keyClick(m_window.get(), Qt::Key_G, Qt::ControlModifier);
        QTRY_VERIFY(isOpen("galleryDialog"));
    }

    void selectingWithTheMouseAndKeyboard()
    {
        openGallery();
        click(tileArea(0));
        QCOMPARE(gallery()->selectedCount(), 1);
        click(tileArea(2), Qt::ControlModifier);
        QCOMPARE(gallery()->selectedCount(), 2);
        click(tileArea(0), Qt::ControlModifier); // taken away again
        QCOMPARE(gallery()->selectedCount(), 1);
        // A plain click brings the selection back to row 0 alone and gives Shift its starting row;
        // Shift+click on row 2 then covers rows 0 to 2, three pictures.
        click(tileArea(0));
        click(tileArea(2), Qt::ShiftModifier);
        QCOMPARE(gallery()->selectedCount(), 3);
        click(tileArea(1));
        QCOMPARE(gallery()->selectedCount(), 1);
        QCOMPARE(gallery()->selectedConversation(), m_conversations.at(1));
        QTest::keyClick(m_window.get(), Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(gallery()->selectedCount(), 3);
        // With more than one conversation in the selection there is no single id to give, and the
        // model answers 0.
        QCOMPARE(gallery()->selectedConversation(), 0); // several
        QCOMPARE(item(QStringLiteral("gallerySelection"))->property("text").toString(), QStringLiteral("已选择 3 张"));
    }

    void starsAndTheFavouritesFilter()
    {
        openGallery();
        click(starOf(1));
        QTRY_VERIFY(gallery()->at(1).value(QStringLiteral("favourite")).toBool());
        // A second store on the same folder reads what was written there, so this shows that the
        // star was saved and not merely set in the model.
        HistoryStore store(*Platform::historyFolder());
        QCOMPARE(store.open(), HistoryStore::OpenStatus::Opened);
        QCOMPARE(store.galleryPictures({QString(), true}, 0, 10).size(), 1);
        click(item(QStringLiteral("galleryFavouritesFilter")));
        // The starred picture was row 1; as the only one left it is now row 0, which is the star
        // clicked next.
        QTRY_COMPARE(tiles().size(), 1);
        // Taken off in the filter: it leaves the grid.
        click(starOf(0));
        QTRY_COMPARE(tiles().size(), 0);
        QTRY_VERIFY(TestSupport::isShown(item(QStringLiteral("galleryEmpty"))));
        QCOMPARE(item(QStringLiteral("galleryEmpty"))->property("text").toString(), QStringLiteral("没有找到图片"));
    }

    void searchFindsByDescription()
    {
        openGallery();
        QQuickItem *field = item(QStringLiteral("gallerySearch"));
        // Sets the field's text directly instead of typing it. The grid may follow later, hence
        // the waiting compare.
        field->setProperty("text", QStringLiteral("日落"));
        QTRY_COMPARE(tiles().size(), 1);
        QCOMPARE(gallery()->at(0).value(QStringLiteral("description")).toString(), QStringLiteral("海边日落"));
        field->setProperty("text", QString());
        QTRY_COMPARE(tiles().size(), 3);
    }

    void exportsToAFolderAndAZip()
    {
        openGallery();
        QTest::keyClick(m_window.get(), Qt::Key_A, Qt::ControlModifier);
        QTemporaryDir target;
        // waitFor() runs the event loop until the export has finished, so the files can be listed
        // right after. Calling the model directly means no folder has to be picked on screen.
        QCoro::waitFor(gallery()->exportTo(target.path()));
        QTRY_VERIFY(snackText().startsWith(QStringLiteral("已导出 3 张图片到")));
        // entryList() sorts by name by default, so the order is p0, p1, p2 although the gallery
        // shows the newest first.
        QCOMPARE(QDir(target.path()).entryList(QDir::Files),
                 QStringList({QStringLiteral("p0.png"), QStringLiteral("p1.png"), QStringLiteral("p2.png")}));
        // The ZIP goes into the same folder, so it must come after the listing above, where it
        // would be a fourth file.
        const QString zip = QDir(target.path()).filePath(QStringLiteral("图库.zip"));
        QCoro::waitFor(gallery()->exportToZip(zip));
        // The folder export's message has the count after 已导出, so it does not match this beginning
        // and the wait cannot end on the older text.
        QTRY_VERIFY(snackText().startsWith(QStringLiteral("已导出到")));
        QVERIFY(QFileInfo(zip).size() > 0);
        // The menu offers both.
        click(item(QStringLiteral("galleryExport")));
        QTRY_VERIFY(TestSupport::isShown(item(QStringLiteral("galleryExportZip"))));
        QVERIFY(TestSupport::isShown(item(QStringLiteral("galleryExportFolder"))));
    }

    // A running export shows its bar and 停止, which ends it at the next
    // picture: what is copied stays, the rest is not written.
    void stoppingAnExport()
    {
        openGallery();
        QTest::keyClick(m_window.get(), Qt::Key_A, Qt::ControlModifier);
        QTemporaryDir target;
        // Not waited for: the call returns at the export's first suspension, leaving it under way
        // while the progress bar is checked and 停止 is clicked.
        QCoro::Task<> running = gallery()->exportTo(target.path());
        QVERIFY(TestSupport::isShown(item(QStringLiteral("galleryExportProgress"))));
        QVERIFY(!item(QStringLiteral("galleryExport"))->isEnabled());
        click(item(QStringLiteral("galleryStopExport")));
        // Lets the suspended export go on, now with the stop already asked for. A task can only be
        // moved, not copied.
        QCoro::waitFor(std::move(running));
        QTRY_COMPARE(snackText().left(5), QStringLiteral("已停止导出"));
        // One of the three: the picture already in hand is finished, and the other two are not
        // begun.
        QCOMPARE(QDir(target.path()).entryList(QDir::Files).size(), 1);
        QVERIFY(!TestSupport::isShown(item(QStringLiteral("galleryStopExport"))));
        QVERIFY(item(QStringLiteral("galleryExport"))->isEnabled());
    }

    void deleteAsksThenTheMessageShowsItDeleted()
    {
        openGallery();
        click(tileArea(1)); // the sunset
        click(item(QStringLiteral("galleryDelete")));
        QTRY_VERIFY(isOpen("galleryConfirmDelete"));
        click(item(QStringLiteral("galleryConfirmDeleteButton")));
        QTRY_COMPARE(tiles().size(), 2);
        QTRY_COMPARE(snackText(), QStringLiteral("已删除 1 张图片"));
        QTRY_VERIFY(!isOpen("galleryConfirmDelete"));
        QCOMPARE(gallery()->selectedCount(), 0);

        // Its conversation: the picture's place says it was deleted.
        chat()->openConversation(m_conversations.at(1));
        click(item(QStringLiteral("galleryClose")));
        QTRY_VERIFY(!isOpen("galleryDialog"));
        QQuickItem *deleted = nullptr;
        // The item is looked up again on each try, since it exists only once the message list has
        // built the conversation's bubbles.
        QTRY_VERIFY((deleted = item(QStringLiteral("deletedPicture"))) && TestSupport::isShown(deleted));
        // The download card may be gone or merely hidden; either will do.
        QVERIFY(itemsNamed(QStringLiteral("downloadAction")).isEmpty()
                || !TestSupport::isShown(itemsNamed(QStringLiteral("downloadAction")).first()));
    }

    void opensTheConversationOfThePicture()
    {
        openGallery();
        click(tileArea(2)); // the cat, the oldest
        click(item(QStringLiteral("galleryOpenConversation")));
        QTRY_VERIFY(!isOpen("galleryDialog"));
        // Row 2 is the oldest picture, so its conversation is the first one created.
        QCOMPARE(chat()->conversationId(), m_conversations.at(0));
        QCOMPARE(chat()->messages()->at(0)->text, QStringLiteral("一只橘猫"));
    }

    void theViewerWalksTheGallery()
    {
        openGallery();
        // click() sends single clicks only, so the centre is worked out here for the double click.
        QQuickItem *area = tileArea(0);
        const QPointF centre = area->mapToScene(QPointF(area->width() / 2, area->height() / 2));
        QTest::mouseDClick(m_window.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        QQuickItem *viewer = item(QStringLiteral("galleryViewer"));
        QTRY_VERIFY(viewer->isVisible());
        QCOMPARE(viewer->property("row").toInt(), 0);
        QTRY_COMPARE(item(QStringLiteral("galleryViewerImage"))->property("status").toInt(), 1);
        QTest::keyClick(m_window.get(), Qt::Key_Right);
        QCOMPARE(viewer->property("row").toInt(), 1);
        QTest::keyClick(m_window.get(), Qt::Key_Right);
        // The row goes 0, 1, 2 and then stays at 2: the walk does not wrap round to the newest.
        QTest::keyClick(m_window.get(), Qt::Key_Right); // the last: stays
        QCOMPARE(viewer->property("row").toInt(), 2);
        QVERIFY(item(QStringLiteral("galleryViewerText"))->property("text").toString().contains(QStringLiteral("一只橘猫")));
        QTest::keyClick(m_window.get(), Qt::Key_Left);
        QCOMPARE(viewer->property("row").toInt(), 1);
        QTest::keyClick(m_window.get(), Qt::Key_Escape);
        QTRY_VERIFY(!viewer->isVisible());
        // Escape closes the viewer alone; the gallery beneath it stays open.
        QVERIFY(isOpen("galleryDialog"));
    }
};

// QTEST_MAIN creates the application object before initTestCase() runs, which is why qGuiApp can
// be used there.
QTEST_MAIN(TestGalleryView)
#include "tst_gallery_view.moc"
