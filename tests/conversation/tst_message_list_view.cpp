// The chat screen's real QML, loaded offscreen: the message list: its end kept in view, emptied while scrolling, reused bubbles, and the history drawer.

#include "chat_screen_view_fixture.h"

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Qyv_ConversationPlugin)
Q_IMPORT_QML_PLUGIN(Qyv_UiPlugin)

class TestMessageListView : public ChatScreenViewFixture
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { setUpCase(); }
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    void listEndsScrolledToTheEnd()
    {
        answerChat("一段比较长的回复文字，用来撑高列表。一段比较长的回复文字，用来撑高列表。", 0);
        QVERIFY(loadScreen());
        for (int i = 0; i < 8; ++i)
            sendAndWait(QStringLiteral("第 %1 条").arg(i));
        QQuickItem *list = item("messageList");
        QVERIFY(list->property("contentHeight").toReal() > list->height());
        QTRY_VERIFY(list->property("atYEnd").toBool());
    }

    // The last reply's picture comes after the list has scrolled to the
    // reply, and grows its bubble: a list that showed its end keeps showing
    // it, down to the picture's download card; a list the reader scrolled up
    // stays where the reader left it.
    void latePictureKeepsTheEndInView_data()
    {
        QTest::addColumn<bool>("scrolledUp");
        QTest::addRow("at the end") << false;
        QTest::addRow("scrolled up") << true;
    }

    void latePictureKeepsTheEndInView()
    {
        QFETCH(bool, scrolledUp);
        const QByteArray tall = pngBytes(400, 700);
        const auto answerPicture = std::make_shared<bool>(false);
        const QByteArray run = "/" + QUuid::createUuid().toByteArray(QUuid::Id128);
        m_server->route(run + "/late.png", [tall, answerPicture](const RecordedRequest &) {
            Reply reply;
            reply.headers = {{"Content-Type", "image/png"}};
            reply.body = tall;
            // Held until the list has come to rest on the reply.
            reply.holdHead = [answerPicture] { return !*answerPicture; };
            return reply;
        });
        answerChat("一段比较长的回复文字，用来撑高列表。一段比较长的回复文字，用来撑高列表。", 0);
        QVERIFY(loadScreen());
        for (int i = 0; i < 6; ++i)
            sendAndWait(QStringLiteral("第 %1 条").arg(i));
        answerChat("图片 ![](" + m_server->url(QString::fromLatin1(run + "/late.png")).toEncoded() + ")", 0);
        sendAndWait(QStringLiteral("一张竖图"));

        QQuickItem *list = item("messageList");
        QSignalSpy frames(m_window.get(), &QQuickWindow::frameSwapped);
        const auto nextFrame = [&] {
            m_window->update();
            return frames.wait();
        };
        QVERIFY(restsAtItsEnd(list));
        if (scrolledUp)
            list->setProperty("contentY", list->property("contentY").toReal() - 200);
        const qreal heldY = list->property("contentY").toReal();

        *answerPicture = true;
        QQuickItem *image = nullptr;
        QTRY_VERIFY((image = lowestNamed(list, QStringLiteral("networkImage"))));
        QTRY_COMPARE(image->property("status").toInt(), 1);
        for (int frame = 0; frame < 3; ++frame)
            QVERIFY(nextFrame());
        if (scrolledUp) {
            QCOMPARE(list->property("contentY").toReal(), heldY);
            return;
        }
        // The picture's download card comes inside the list's edge (once the
        // reply's entry has played).
        const auto lastCardShown = [&] {
            QQuickItem *card = lowestNamed(list, QStringLiteral("downloadAction"));
            return card && sceneRect(list).adjusted(0, 0, 0, 1).contains(sceneRect(card));
        };
        QTRY_VERIFY(lastCardShown());
    }

    // A long conversation is scrolled up as a wheel does, and emptied or
    // replaced by a shorter one at a moment the list may be building bubbles
    // beyond its edge: the list keeps its books straight and prints nothing
    // (the cleanup fails on any warning).
    void emptiedWhileScrolling_data()
    {
        QTest::addColumn<bool>("restoreShorter");
        QTest::addRow("cleared") << false;
        QTest::addRow("shorter conversation opened") << true;
    }

    void emptiedWhileScrolling()
    {
        QFETCH(bool, restoreShorter);
        answerChat("一段比较长的回复文字，用来撑高列表。一段比较长的回复文字，用来撑高列表。", 0);
        QVERIFY(loadScreen());
        ChatScreenState *state = chat();
        qint64 shorter = 0;
        if (restoreShorter) {
            QVERIFY(QMetaObject::invokeMethod(item("chatScreen"), "afterFirstFrame"));
            state->history()->deleteAll();
            sendAndWait(QStringLiteral("短的对话"));
            shorter = state->conversationId();
            state->clearMessages();
        }
        for (int i = 0; i < 10; ++i)
            sendAndWait(QStringLiteral("第 %1 条").arg(i));
        // The list settles at its end: the last reply's scroll has run.
        QQuickItem *list = item("messageList");
        QVERIFY(restsAtItsEnd(list));
        QSignalSpy frames(m_window.get(), &QQuickWindow::frameSwapped);

        // A fast flick towards the top; it ends as soon as the list is
        // building a bubble ahead of its edge, or when the flick stops.
        QQmlIncubationController *incubation = m_engine->incubationController();
        QVERIFY(incubation);
        QVERIFY(QMetaObject::invokeMethod(list, "flick", Q_ARG(qreal, 0), Q_ARG(qreal, 3000)));
        QTRY_VERIFY(list->property("moving").toBool());
        QVERIFY(QTest::qWaitFor([&] {
            return incubation->incubatingObjectCount() > 0 || !list->property("moving").toBool();
        }));
        if (restoreShorter) {
            state->openConversation(shorter);
            QCOMPARE(state->messages()->count(), 2);
        } else {
            click(item("clearButton"));
            QCOMPARE(state->messages()->count(), 0);
        }
        // Let the list lay itself out over a few frames.
        for (int frame = 0; frame < 3; ++frame) {
            m_window->update();
            QVERIFY(frames.wait());
        }
        QTRY_COMPARE(list->property("count").toInt(), restoreShorter ? 2 : 0);
    }

    // The list reuses the views of rows that leave it for the rows that come
    // into view. A reused view shows its new row as a new view would: the
    // text, the picture (by its own size), the retry button only under a
    // failed reply, an idle download card for the new picture while the old
    // row's download goes on, its menus closed and no entry animation
    // left over or replayed.
    void reusedBubblesShowTheirNewRows()
    {
        constexpr int kRows = 40;
        const QByteArray run = "/" + QUuid::createUuid().toByteArray(QUuid::Id128);
        const auto pictureSize = [](int row) { return QSize(40 + 4 * row, 30 + row % 7); };
        int firstPictureRequests = 0;
        m_server->setHandler([&](const RecordedRequest &request) {
            const int row = QFileInfo(QString::fromLatin1(request.path())).baseName().toInt();
            Reply reply;
            reply.headers = {{"Content-Type", "image/png"}};
            if (row == 2 && ++firstPictureRequests > 1) {
                // The download of row 2's picture: slow, so it is still
                // running when the row leaves the view.
                reply.body = QByteArray("\x89PNG\r\n\x1a\n", 8) + TestSupport::generatedBodyBytes(0, 400 * 1024);
                reply.chunkSize = 8 * 1024;
                reply.chunkDelayMs = 20;
                return reply;
            }
            reply.body = pngBytes(pictureSize(row).width(), pictureSize(row).height());
            return reply;
        });
        const auto pictureUrl = [&](int row) {
            return m_server->url(QString::fromLatin1(run + "/pic/%1.png").arg(row)).toString();
        };
        QTemporaryDir downloads;
        qputenv(Platform::kDownloadsOverrideVariable, QFile::encodeName(downloads.path()));
        QVERIFY(loadScreen());
        ChatScreenState *state = chat();
        const ImageGenerationOptions options(QStringLiteral("1:1"));
        state->messages()->append(std::make_shared<ChatMessage>(QStringLiteral("请求"), Role::User, options));
        state->messages()->append(std::make_shared<ChatMessage>(QStringLiteral("生成失败：超时"), Role::Bot, options));
        for (int row = 2; row < kRows; ++row) {
            state->messages()->append(std::make_shared<ChatMessage>(
                QStringLiteral("第 %1 张").arg(row), Role::Bot, options,
                QList<GeneratedImagePtr>{std::make_shared<GeneratedImageAsset>(
                    pictureUrl(row), QStringLiteral("p%1.png").arg(row), QStringLiteral("image/png"))}));
        }
        QQuickItem *list = item("messageList");
        QMetaObject::invokeMethod(list, "positionViewAtBeginning");
        // Views in the pool stay where they were, out of the list's sight.
        const auto inSight = [list](QQuickItem *bubble) {
            const qreal top = list->property("contentY").toReal();
            return bubble->y() + bubble->height() > top && bubble->y() < top + list->height();
        };
        const auto viewOf = [&](int row) -> QQuickItem * {
            for (QQuickItem *bubble : bubbles()) {
                if (bubble->property("index").toInt() == row && inSight(bubble))
                    return bubble;
            }
            return nullptr;
        };
        QTRY_VERIFY(viewOf(1) && viewOf(2));
        QPointer<QQuickItem> failedView = viewOf(1);
        QPointer<QQuickItem> pictureView = viewOf(2);
        QVERIFY(isShown(itemsNamed(failedView, "retryArea").value(0)));
        // A picture's views are built once the list shows it.
        QQuickItem *firstImage = nullptr;
        QTRY_VERIFY((firstImage = itemsNamed(pictureView, "networkImage").value(0)));
        QTRY_COMPARE(firstImage->property("status").toInt(), 1);
        QCOMPARE(itemsNamed(pictureView, "generatedImageFrame").value(0)->size(), QSizeF(pictureSize(2)));

        // Row 2's picture is being saved and its menu is open when the list
        // jumps to its end.
        QQuickItem *button = itemsNamed(pictureView, "downloadButton").value(0);
        QVERIFY(button);
        click(button);
        auto *download = itemsNamed(pictureView, "downloadAction").value(0)->property("downloadState")
                             .value<ImageDownloadActionState *>();
        QTRY_VERIFY(download->hasProgress() && download->isDeterminate());
        QQuickItem *tapArea = itemsNamed(pictureView, "generatedPictureTapArea").value(0);
        QVERIFY(QMetaObject::invokeMethod(tapArea, "openMenu", Q_ARG(QPointF, QPointF(10, 10))));
        QObject *menu = tapArea->property("menu").value<QObject *>();
        QTRY_VERIFY(menu && menu->property("opened").toBool());

        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        QTRY_VERIFY(failedView && pictureView && failedView->property("index").toInt() > 2
                    && pictureView->property("index").toInt() > 2);
        QTRY_VERIFY(!menu->property("visible").toBool());

        // Every view on screen shows its own row, the reused ones included.
        QTRY_VERIFY(viewOf(kRows - 1));
        QList<QQuickItem *> shownViews;
        for (QQuickItem *bubble : bubbles()) {
            if (inSight(bubble))
                shownViews.append(bubble);
        }
        QVERIFY(shownViews.contains(failedView.data()));
        QVERIFY(shownViews.contains(pictureView.data()));
        QTRY_VERIFY(std::all_of(shownViews.begin(), shownViews.end(), [](QQuickItem *bubble) {
            return !itemsNamed(bubble, "networkImage").isEmpty();
        }));
        for (QQuickItem *bubble : shownViews) {
            const int row = bubble->property("index").toInt();
            QVERIFY2(row > 2, qPrintable(QString::number(row)));
            QCOMPARE(itemsNamed(bubble, "messageText").value(0)->property("text").toString(),
                     QStringLiteral("第 %1 张").arg(row));
            QVERIFY(!isShown(itemsNamed(bubble, "retryArea").value(0)));
            QCOMPARE(bubble->property("entryAnimated").toBool(), row == kRows - 1);
            if (row != kRows - 1)
                QCOMPARE(bubble->opacity(), 1.0);
            QQuickItem *image = itemsNamed(bubble, "networkImage").value(0);
            QCOMPARE(image->property("source").toUrl(), QUrl(pictureUrl(row)));
            QTRY_COMPARE(image->property("status").toInt(), 1);
            QTRY_COMPARE(itemsNamed(bubble, "generatedImageFrame").value(0)->size(), QSizeF(pictureSize(row)));
            QTRY_VERIFY(!isShown(itemsNamed(bubble, "picturePlaceholder").value(0)));
            auto *card = itemsNamed(bubble, "downloadAction").value(0)->property("downloadState")
                             .value<ImageDownloadActionState *>();
            QCOMPARE(card->url(), pictureUrl(row));
            QVERIFY(!card->isDownloading());
            QCOMPARE(itemsNamed(bubble, "downloadButton").value(0)->property("text").toString(),
                     QStringLiteral("下载图片"));
        }
        // No spinner of a pooled view keeps the window drawing.
        QTRY_COMPARE(spinnerClock()->property("users").toInt(), 0);

        // Row 2's download went on to its end.
        QTRY_VERIFY_WITH_TIMEOUT(item("snackBarText")->property("text").toString()
                                     == QStringLiteral("图片已保存：p2.png"), 15000);
        QTRY_VERIFY(QFileInfo::exists(QDir(downloads.path()).filePath(QStringLiteral("p2.png"))));

        // Back at the start, the failed reply's view offers retry again.
        QMetaObject::invokeMethod(list, "positionViewAtBeginning");
        QTRY_VERIFY(viewOf(1));
        QVERIFY(isShown(itemsNamed(viewOf(1), "retryArea").value(0)));
        QCOMPARE(itemsNamed(viewOf(1), "messageText").value(0)->property("text").toString(),
                 QStringLiteral("生成失败：超时"));
        QVERIFY(itemsNamed(viewOf(1), "generatedImageFrame").isEmpty());
        qunsetenv(Platform::kDownloadsOverrideVariable);
    }

    // The history: the reply's picture is kept at once (fetched once), the
    // drawer lists conversations newest first, picking one restores it and
    // the next send goes on with it, and both deletions ask first.
    void historyDrawerRestoresAndDeletes()
    {
        const QByteArray png = pngBytes(64, 48);
        int pictureRequests = 0;
        // An address of its own: an earlier run's cache and history may hold
        // a picture from the same port.
        const QByteArray picturePath = "/" + QUuid::createUuid().toByteArray(QUuid::Id128) + "/img/kept.png";
        m_server->route(picturePath, [&](const RecordedRequest &) {
            ++pictureRequests;
            Reply reply;
            reply.headers = {{"Content-Type", "image/png"}};
            reply.body = png;
            return reply;
        });
        answerChat("好的 ![](" + m_server->url(QString::fromLatin1(picturePath)).toEncoded() + ")", 0);
        QVERIFY(loadScreen());
        ChatScreenState *state = chat();
        // The host calls the screen's hook once its first frame is out;
        // only then is the database read. The message list, with its
        // bubbles' views, is not part of that frame either.
        QVERIFY(!state->history()->isOpen());
        QVERIFY(itemsNamed(m_window->contentItem(), "messageList").isEmpty());
        QVERIFY(QMetaObject::invokeMethod(item("chatScreen"), "afterFirstFrame"));
        QVERIFY(state->history()->isOpen());
        QTRY_COMPARE(itemsNamed(m_window->contentItem(), "messageList").size(), 1);
        state->history()->deleteAll();

        sendAndWait(QStringLiteral("第一个对话"));
        const qint64 first = state->conversationId();
        QVERIFY(first > 0);
        // The reply's bubble is made on the list's next polish.
        QTRY_COMPARE(itemsNamed(m_window->contentItem(), "networkImage").size(), 1);
        QQuickItem *image = item("networkImage");
        // Shown from the bytes the history fetched, which it keeps once the
        // picture is drawn.
        QTRY_COMPARE(image->property("status").toInt(), 1);
        QVERIFY(image->property("source").toUrl().toString().startsWith(QLatin1String("image://fresh/")));
        QTRY_VERIFY(state->history()->keptImagePath(m_server->url(QString::fromLatin1(picturePath)).toString()));
        QCOMPARE(pictureRequests, 1);

        QQuickItem *clearButton = item("clearButton");
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {},
                          clearButton->mapToScene(QPointF(clearButton->width() / 2, clearButton->height() / 2)).toPoint());
        QCOMPARE(state->messages()->count(), 0);
        QCOMPARE(state->conversationId(), 0);
        sendAndWait(QStringLiteral("第二个对话"));
        QVERIFY(state->conversationId() != first);

        // The title bar's button opens the drawer, newest first.
        QQuickItem *historyButton = item("historyButton");
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {},
                          historyButton->mapToScene(QPointF(historyButton->width() / 2, historyButton->height() / 2)).toPoint());
        QObject *drawer = nullptr;
        QTRY_VERIFY((drawer = item("chatScreen")->findChild<QObject *>(QStringLiteral("historyDrawer"))));
        QTRY_VERIFY(drawer->property("opened").toBool());
        QTRY_COMPARE(itemsNamed(item("historyList"), "historyRow").size(), 2);
        QList<QQuickItem *> titles = itemsNamed(item("historyList"), "historyTitle");
        std::sort(titles.begin(), titles.end(), [](QQuickItem *a, QQuickItem *b) {
            return a->mapToScene({}).y() < b->mapToScene({}).y();
        });
        QCOMPARE(titles.first()->property("text").toString(), QStringLiteral("第二个对话"));
        QCOMPARE(titles.last()->property("text").toString(), QStringLiteral("第一个对话"));

        // The search field filters by title.
        item("historySearchField")->setProperty("text", QStringLiteral("第一"));
        QTRY_COMPARE(itemsNamed(item("historyList"), "historyRow").size(), 1);
        QQuickItem *row = itemsNamed(item("historyList"), "historyRow").first();
        QVERIFY(itemsNamed(row, "historyDetails").first()->property("text").toString().endsWith(QStringLiteral("1 张图片")));
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint());
        QTRY_COMPARE(state->conversationId(), first);
        QCOMPARE(state->messages()->count(), 2);
        QCOMPARE(state->messages()->at(0)->text, QStringLiteral("第一个对话"));
        QTRY_VERIFY(!drawer->property("visible").toBool());
        // The restored picture comes from the kept file, not the network.
        QTRY_COMPARE(itemsNamed(m_window->contentItem(), "networkImage").size(), 1);
        QTRY_VERIFY(item("networkImage")->property("source").toUrl().toString().startsWith(QLatin1String("image://previews/")));
        QTRY_COMPARE(item("networkImage")->property("status").toInt(), 1);
        QCOMPARE(pictureRequests, 1);

        // Going on with it adds to the same conversation.
        sendAndWait(QStringLiteral("继续"));
        QCOMPARE(state->conversationId(), first);
        QCOMPARE(state->history()->store()->conversation(first)->messageCount, 4);

        // Deleting the shown conversation asks first, then empties the screen.
        QMetaObject::invokeMethod(drawer, "open");
        QTRY_VERIFY(drawer->property("opened").toBool());
        item("historySearchField")->setProperty("text", QString());
        QTRY_COMPARE(itemsNamed(item("historyList"), "historyRow").size(), 2);
        // The list read afresh shows every row's thumbnail.
        QTRY_VERIFY(std::ranges::all_of(itemsNamed(item("historyList"), "historyThumbnail"), [](QQuickItem *thumbnail) {
            return thumbnail->property("status").toInt() == 1;
        }));
        QCOMPARE(itemsNamed(item("historyList"), "historyThumbnail").size(), 2);
        QQuickItem *deleteButton = nullptr;
        for (QQuickItem *candidate : itemsNamed(item("historyList"), "historyRow")) {
            if (candidate->property("conversationId").toLongLong() == first)
                deleteButton = itemsNamed(candidate, "historyDeleteButton").first();
        }
        QVERIFY(deleteButton);
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {},
                          deleteButton->mapToScene(QPointF(deleteButton->width() / 2, deleteButton->height() / 2)).toPoint());
        QObject *deleteDialog = item("chatScreen")->findChild<QObject *>(QStringLiteral("historyDeleteDialog"));
        QTRY_VERIFY(deleteDialog->property("visible").toBool());
        QCOMPARE(state->history()->conversations()->count(), 2);
        QMetaObject::invokeMethod(deleteDialog, "accept");
        QTRY_COMPARE(state->history()->conversations()->count(), 1);
        QCOMPARE(state->messages()->count(), 0);
        QCOMPARE(state->conversationId(), 0);
        // The other conversation's picture (the same bytes) is still kept.
        QCOMPARE(QDir(state->history()->store()->picturesFolder()).entryList(QDir::Files).size(), 1);
        QTRY_VERIFY(!deleteDialog->property("visible").toBool());

        QObject *clearDialog = item("chatScreen")->findChild<QObject *>(QStringLiteral("historyClearDialog"));
        QQuickItem *clearAll = item("clearHistoryButton");
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {},
                          clearAll->mapToScene(QPointF(clearAll->width() / 2, clearAll->height() / 2)).toPoint());
        QTRY_VERIFY(clearDialog->property("visible").toBool());
        QMetaObject::invokeMethod(clearDialog, "reject");
        QCOMPARE(state->history()->conversations()->count(), 1);
        QMetaObject::invokeMethod(clearDialog, "open");
        QMetaObject::invokeMethod(clearDialog, "accept");
        QTRY_COMPARE(state->history()->conversations()->count(), 0);
        QCOMPARE(QDir(state->history()->store()->picturesFolder()).entryList(QDir::Files).size(), 0);
    }

    // The drawer reads its list a page at a time: it opens on a screen of
    // rows, scrolling to its end reads on, a search finds conversations
    // beyond the first page, the open conversation is marked wherever it
    // stands, and a row deleted far down leaves the others where they are.
    void historyDrawerReadsPagesAsItScrolls()
    {
        QVERIFY(loadScreen(960, 700));
        ChatScreenState *state = chat();
        QVERIFY(QMetaObject::invokeMethod(item("chatScreen"), "afterFirstFrame"));
        ChatHistory *history = state->history();
        history->deleteAll();
        // Four conversations a read, and four more rows each time the list
        // reaches its end.
        history->setListPageSizes(4, 4);
        constexpr int kConversations = 40;
        QList<qint64> ids; // oldest first
        for (int i = 0; i < kConversations; ++i) {
            ids << history->store()->createConversation(QStringLiteral("对话 %1").arg(i));
            history->store()->appendMessage(
                ids.last(), ChatMessage(i < 2 ? QStringLiteral("最早的一只斑马") : QStringLiteral("海边的灯塔"),
                                        Role::User, {}));
        }
        state->openConversation(ids.first());
        QCOMPARE(state->conversationId(), ids.first());

        QVERIFY(QMetaObject::invokeMethod(item("chatScreen"), "openHistory"));
        QObject *drawer = nullptr;
        QTRY_VERIFY((drawer = item("chatScreen")->findChild<QObject *>(QStringLiteral("historyDrawer"))));
        QTRY_VERIFY(drawer->property("opened").toBool());
        QQuickItem *list = item("historyList");
        HistoryListModel *rows = history->conversations();
        const auto shownRows = [list] {
            QList<QQuickItem *> found;
            // Those in view: rows the list let go of (kept for reuse) are
            // hidden, or left where they were, out of view.
            const qreal top = list->property("contentY").toReal();
            for (QQuickItem *row : itemsNamed(list, QStringLiteral("historyRow"))) {
                if (row->isVisible() && row->y() + row->height() > top && row->y() < top + list->height())
                    found << row;
            }
            std::sort(found.begin(), found.end(),
                      [](QQuickItem *a, QQuickItem *b) { return a->mapToScene({}).y() < b->mapToScene({}).y(); });
            return found;
        };
        const auto titles = [&shownRows] {
            QStringList found;
            for (QQuickItem *row : shownRows())
                found << itemsNamed(row, QStringLiteral("historyTitle")).first()->property("text").toString();
            return found;
        };
        // The list fills its height, and no more than a little past it.
        QTRY_VERIFY(list->property("contentHeight").toReal() >= list->height());
        QVERIFY2(rows->count() < kConversations, qPrintable(QString::number(rows->count())));
        QCOMPARE(titles().first(), QStringLiteral("对话 39"));

        // Scrolled to its end, it reads on until the oldest, the open one,
        // is there, and marked.
        QTRY_VERIFY_WITH_TIMEOUT((QMetaObject::invokeMethod(list, "positionViewAtEnd"), rows->isComplete()), 10000);
        QCOMPARE(rows->count(), kConversations);
        QTRY_COMPARE(titles().last(), QStringLiteral("对话 0"));
        for (QQuickItem *row : shownRows()) {
            QCOMPARE(row->property("highlighted").toBool(),
                     row->property("conversationId").toLongLong() == ids.first());
        }

        // A search whose only finds are the two oldest: the first reads
        // find nothing, and it reads on to them; short and long searches
        // alike.
        for (const QString &search : {QStringLiteral("斑马"), QStringLiteral("一只斑马")}) {
            item("historySearchField")->setProperty("text", search);
            QTRY_VERIFY(rows->isComplete());
            QTRY_COMPARE(titles(), (QStringList{QStringLiteral("对话 1"), QStringLiteral("对话 0")}));
            QVERIFY(!isShown(item("historyEmptyLabel")));
        }
        item("historySearchField")->setProperty("text", QStringLiteral("没有这段话"));
        QTRY_VERIFY(rows->isComplete());
        QCOMPARE(rows->count(), 0);
        QTRY_VERIFY(isShown(item("historyEmptyLabel")));
        QCOMPARE(item("historyEmptyLabel")->property("text").toString(), QStringLiteral("没有匹配的记录"));

        // Deleting a row far down takes that row away; the others stay
        // read in, and the list where it was.
        item("historySearchField")->setProperty("text", QString());
        QTRY_VERIFY_WITH_TIMEOUT((QMetaObject::invokeMethod(list, "positionViewAtEnd"), rows->isComplete()), 10000);
        QTRY_COMPARE(titles().last(), QStringLiteral("对话 0"));
        QQuickItem *second = nullptr;
        for (QQuickItem *row : shownRows()) {
            if (row->property("conversationId").toLongLong() == ids.at(1))
                second = row;
        }
        QVERIFY(second);
        click(itemsNamed(second, QStringLiteral("historyDeleteButton")).first());
        QObject *deleteDialog = item("chatScreen")->findChild<QObject *>(QStringLiteral("historyDeleteDialog"));
        QTRY_VERIFY(deleteDialog->property("opened").toBool());
        const qreal scrolled = list->property("contentY").toReal();
        QVERIFY(scrolled > 0);
        QMetaObject::invokeMethod(deleteDialog, "accept");
        QTRY_COMPARE(rows->count(), kConversations - 1);
        QVERIFY(!history->store()->hasConversation(ids.at(1)));
        QVERIFY(std::none_of(rows->rows().cbegin(), rows->rows().cend(),
                             [&](const ConversationSummary &row) { return row.id == ids.at(1); }));
        QTRY_COMPARE(titles().last(), QStringLiteral("对话 0"));
        QVERIFY(list->property("contentY").toReal() > scrolled - 100);
    }
};

QTEST_MAIN(TestMessageListView)
#include "tst_message_list_view.moc"
