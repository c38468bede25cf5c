// The chat screen's real QML, loaded offscreen: the network and inline pictures: shown, framed from their own pixels and served from the cache on the next start.

#include "chat_screen_view_fixture.h"

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Qyv_ConversationPlugin)
Q_IMPORT_QML_PLUGIN(Qyv_UiPlugin)

class TestPictureView : public ChatScreenViewFixture
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { setUpCase(); }
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    void generatedPictures()
    {
        const QByteArray wide = pngBytes(700, 400);
        const QByteArray small = pngBytes(120, 80);
        int fileReads = 0;
        // Addresses of their own: the test cache folder is shared with every
        // other test program, whose servers get the same ports in turn.
        const QByteArray run = "/" + QUuid::createUuid().toByteArray(QUuid::Id128);
        m_server->route(run + "/img/wide.png", [&](const RecordedRequest &) {
            Reply reply;
            reply.headers = {{"Content-Type", "image/png"}};
            reply.body = wide;
            reply.headDelayMs = 100;
            return reply;
        });
        m_server->route(run + "/img/small.png", [&](const RecordedRequest &) {
            Reply reply;
            reply.headers = {{"Content-Type", "image/png"}};
            reply.body = small;
            return reply;
        });
        m_server->route(run + "/img/notimage.png", [&](const RecordedRequest &) {
            return Reply::text(200, "<html>not a picture</html>", "text/html");
        });
        m_server->route(run + "/img/missing.png", [&](const RecordedRequest &) { return Reply::text(404, "gone"); });
        m_server->setHandler([&](const RecordedRequest &) {
            ++fileReads;
            return Reply::text(404, "unexpected");
        });

        const QString base = m_server->url(QString::fromLatin1(run + "/img/")).toString();
        const QByteArray images = QStringLiteral(
            "[{url:'%1wide.png',fileName:'wide.png',mimeType:'image/png'},"
            " {url:'%1small.png',fileName:'small.png',mimeType:'image/png'},"
            " {url:'%1notimage.png',fileName:'n.png',mimeType:'image/png'},"
            " {url:'%1missing.png',fileName:'m.png',mimeType:'image/png'},"
            " {url:'file:///etc/hostname',fileName:'h.png',mimeType:'image/png'}]").arg(base).toUtf8();
        QVERIFY(load("Flickable { anchors.fill: parent; contentHeight: bubble.height\n"
                     "ChatBubble { id: bubble; objectName: 'bubble'; width: 700; text: 'two lines'; isUser: false;"
                     " aspectRatio: '1:1'; hasImages: true; localImages: []; generatedImages: " + images + " } }",
                     900, 3000));

        const QList<QQuickItem *> frames = itemsNamed(m_window->contentItem(), "generatedImageFrame");
        QCOMPARE(frames.size(), 5);
        QCOMPARE(itemsNamed(m_window->contentItem(), "downloadAction").size(), 5);
        auto part = [&](int i, const char *name) { return itemsNamed(frames.at(i), name).value(0); };

        // While loading: the placeholder box, as wide as allowed and 240 high.
        QVERIFY(isShown(part(0, "picturePlaceholder")));
        QCOMPARE(frames.at(0)->size(), QSizeF(350, 240));

        QTRY_COMPARE(part(0, "networkImage")->property("status").toInt(), 1);
        QCOMPARE(frames.at(0)->size(), QSizeF(350, 200));
        QTRY_VERIFY(!part(0, "picturePlaceholder")->isVisible());
        QVERIFY(!part(0, "pictureError")->isVisible());
        QTRY_COMPARE(part(1, "networkImage")->property("status").toInt(), 1);
        QCOMPARE(frames.at(1)->size(), QSizeF(120, 80));

        // Bytes that are not a picture, and a missing picture: the error box.
        QTRY_VERIFY(part(2, "pictureError")->isVisible());
        QTRY_VERIFY(part(3, "pictureError")->isVisible());
        QCOMPARE(frames.at(2)->size(), QSizeF(350, 240));
        // ...and the bad bytes are not kept in the cache.
        QNetworkDiskCache probe;
        probe.setCacheDirectory(NetworkImageCache::defaultDirectory());
        QTRY_VERIFY(!probe.metaData(QUrl(base + "notimage.png")).isValid());
        QVERIFY(probe.metaData(QUrl(base + "wide.png")).isValid());

        // Not http(s): the error box at once, nothing is read.
        QVERIFY(part(4, "pictureError")->isVisible());
        QCOMPARE(part(4, "networkImage")->property("source").toUrl(), QUrl());
        QCOMPARE(fileReads, 0);
    }

    void inlinePictureShownFromMemory()
    {
        const QByteArray picture = pngBytes(90, 60);
        answerChat("Here ![x](data:image/jpeg;base64," + picture.toBase64() + ")", 0);
        QVERIFY(loadScreen());
        sendAndWait(QStringLiteral("a"));
        QTRY_COMPARE(itemsNamed(m_window->contentItem(), "networkImage").size(), 1);
        QQuickItem *image = itemsNamed(m_window->contentItem(), "networkImage").first();
        QVERIFY(image->property("source").toUrl().toString().startsWith(QLatin1String("image://attachments/")));
        QTRY_COMPARE(image->property("status").toInt(), 1);
        QCOMPARE(item("generatedImageFrame")->size(), QSizeF(90, 60));

        // Saved from memory: the bytes as they came, named by their own type
        // (the reply called them JPEG).
        QTemporaryDir downloads;
        qputenv(Platform::kDownloadsOverrideVariable, QFile::encodeName(downloads.path()));
        const int requestsBefore = m_server->requestCount();
        // The reply has slid into its place and the list has come to rest:
        // the button is where the click goes.
        QTRY_COMPARE(bubbles().last()->property("entryProgress").toReal(), 1.0);
        QVERIFY(restsAtItsEnd(item("messageList")));
        QQuickItem *button = item("downloadButton");
        const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
        QTest::mouseClick(m_window.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        QTRY_VERIFY(item("snackBarText")->property("text").toString().startsWith(QStringLiteral("图片已保存：packy_1x1_")));
        const QStringList saved = QDir(downloads.path()).entryList(QDir::Files);
        QCOMPARE(saved.size(), 1);
        QVERIFY2(saved.first().endsWith(QLatin1String(".png")), qPrintable(saved.first()));
        QFile file(downloads.filePath(saved.first()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), picture);
        QCOMPARE(m_server->requestCount(), requestsBefore);
        qunsetenv(Platform::kDownloadsOverrideVariable);
    }

    // A picture is framed from its own pixels, whatever the screen's pixel
    // ratio: ctest runs this once more at a ratio of 2, where Qt halves the
    // size it reports for pictures from image providers.
    void picturesFramedFromTheirOwnPixels()
    {
        const qreal ratio = qEnvironmentVariableIsSet("QT_SCALE_FACTOR") ? qgetenv("QT_SCALE_FACTOR").toDouble() : 1.0;
        const QByteArray inlinePicture = pngBytes(90, 60);
        const QByteArray served = pngBytes(120, 80);
        m_server->route("/img/served.png", [&](const RecordedRequest &) {
            Reply reply;
            reply.headers = {{"Content-Type", "image/png"}};
            reply.body = served;
            return reply;
        });
        answerChat("![x](data:image/png;base64," + inlinePicture.toBase64() + ") ![y]("
                       + m_server->url("/img/served.png").toEncoded() + ")", 0);
        QVERIFY(loadScreen());
        QCOMPARE(m_window->devicePixelRatio(), ratio);
        ChatScreenState *state = chat();
        QCoro::waitFor(state->pickFile(QUrl::fromLocalFile(writeFile("ref.png", pngBytes(640, 420)))));
        state->handleSend();
        QTRY_VERIFY(!state->isLoading());

        QTRY_COMPARE(itemsNamed(item("messageList"), "localImageFrame").size(), 1);
        QQuickItem *reference = itemsNamed(item("messageList"), "localImageFrame").first();
        QTRY_COMPARE(reference->size(), QSizeF(350, 420 * 350.0 / 640));
        // The generated pictures: one from memory, one from the network.
        QTRY_COMPARE(itemsNamed(item("messageList"), "generatedImageFrame").size(), 2);
        QList<QSizeF> sizes;
        for (QQuickItem *frame : itemsNamed(item("messageList"), "generatedImageFrame")) {
            QTRY_COMPARE(itemsNamed(frame, "networkImage").first()->property("status").toInt(), 1);
            sizes.append(frame->size());
        }
        std::sort(sizes.begin(), sizes.end(), [](QSizeF a, QSizeF b) { return a.width() < b.width(); });
        QCOMPARE(sizes, QList<QSizeF>({QSizeF(90, 60), QSizeF(120, 80)}));
    }

    // A reply's picture is shown from the bytes the history fetched, before
    // its file is written; once drawn it is kept, and the copy the view
    // decoded at its size becomes the preview later views read. Fetched once.
    void replysPictureShownFromItsFetchedBytesThenKept()
    {
        int served = 0;
        const QByteArray png = pngBytes(1024, 768);
        m_server->route("/img/fresh.png", [&](const RecordedRequest &) {
            ++served;
            Reply reply;
            reply.headers = {{"Content-Type", "image/png"}};
            reply.body = png;
            return reply;
        });
        const QString url = m_server->url("/img/fresh.png").toString();
        answerChat("![x](" + url.toUtf8() + ")", 0);
        QVERIFY(loadScreen());
        ChatHistory *history = chat()->history();
        sendAndWait(QStringLiteral("a"));
        QTRY_COMPARE(itemsNamed(item("messageList"), "networkImage").size(), 1);
        QQuickItem *image = itemsNamed(item("messageList"), "networkImage").first();
        QTRY_COMPARE(image->property("status").toInt(), 1);
        const QUrl shown = image->property("source").toUrl();
        QCOMPARE(shown.host(), QStringLiteral("fresh"));

        QTRY_VERIFY(history->keptImagePath(url).has_value());
        const QFileInfo kept(*history->keptImagePath(url));
        const QDir previews(kept.dir().filePath(QStringLiteral("previews")));
        QTRY_COMPARE(previews.entryList(QDir::Files).size(), 1);
        QVERIFY(previews.entryList(QDir::Files).first().startsWith(kept.completeBaseName() + u'-'));
        // Its view was not reloaded; a new one reads the preview.
        QCOMPARE(image->property("source").toUrl(), shown);
        QCOMPARE(image->property("status").toInt(), 1);
        QCOMPARE(history->previewSource(url).host(), QStringLiteral("previews"));
        QCOMPARE(served, 1);
    }

    void picturesComeFromTheCacheOnTheNextStart()
    {
        int served = 0;
        const QByteArray png = pngBytes(64, 48);
        m_server->route("/img/again.png", [&](const RecordedRequest &) {
            ++served;
            Reply reply;
            reply.headers = {{"Content-Type", "image/png"}};
            reply.body = png;
            return reply;
        });
        const QByteArray bubble = "ChatBubble { width: 700; text: ''; isUser: true; aspectRatio: '1:1';"
                                  " hasImages: true; localImages: []; generatedImages: [{url:'"
                                  + m_server->url("/img/again.png").toEncoded()
                                  + "',fileName:'a.png',mimeType:'image/png'}] }";
        for (int start = 0; start < 2; ++start) {
            QVERIFY(load(bubble));
            QQuickItem *image = itemsNamed(m_window->contentItem(), "networkImage").value(0);
            QTRY_COMPARE(image->property("status").toInt(), 1);
            unload();
        }
        QCOMPARE(served, 1);
    }
};

QTEST_MAIN(TestPictureView)
#include "tst_picture_view.moc"
