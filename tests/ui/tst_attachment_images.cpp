// Pictures held in memory, shown through "image://attachments/<id>": a view
// that asked for one just before its record went (a reference removed from
// the strip while the image loader was busy) gets an empty picture, not an
// error (which Qt prints as "Failed to get image from provider").
#include "attachment_images.h"
#include "test_fixtures.h"
#include "warning_recorder.h"

#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QQuickItem>
#include <QSemaphore>
#include <QTest>

namespace {

// Holds the image loader's thread until released.
class HeldProvider final : public QQuickImageProvider
{
public:
    HeldProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
    QImage requestImage(const QString &, QSize *size, const QSize &) override
    {
        entered.release();
        released.acquire();
        QImage image(1, 1, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        if (size)
            *size = image.size();
        return image;
    }
    QSemaphore entered;
    QSemaphore released;
};

} // namespace

class TestAttachmentImages : public QObject
{
    Q_OBJECT

private slots:
    void init() { TestSupport::WarningRecorder::start(); }

    void recordGoneWhileTheLoaderWasBusy_data()
    {
        QTest::addColumn<bool>("recordKept");
        QTest::addRow("record kept: the picture") << true;
        QTest::addRow("record gone: an empty picture") << false;
    }

    void recordGoneWhileTheLoaderWasBusy()
    {
        QFETCH(bool, recordKept);
        QQmlEngine engine;
        auto *held = new HeldProvider;
        engine.addImageProvider(QStringLiteral("held"), held);
        engine.addImageProvider(QLatin1String(AttachmentImages::kProviderId), new AttachmentImageProvider);
        auto record = std::make_shared<ChatImageAttachment>(TestSupport::pngBytes(16, 12), QStringLiteral("a.png"), QStringLiteral("image/png"));
        const QUrl source = AttachmentImages::instance().sourceFor(AttachmentPtr(record));

        // The loader's one thread is busy with another picture while the
        // view asks for the attachment.
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nItem { property alias first: first; property alias second: second\n"
                          "  Image { id: first; asynchronous: true; cache: false; source: \"image://held/1\" }\n"
                          "  Image { id: second; asynchronous: true; cache: false } }",
                          QUrl());
        std::unique_ptr<QObject> root(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));
        QVERIFY(held->entered.tryAcquire(1, 10'000));
        auto *picture = root->property("second").value<QQuickItem *>();
        picture->setProperty("source", source);
        if (!recordKept)
            record.reset();
        held->released.release();

        QTRY_VERIFY(picture->property("status").toInt() != 2 /* Loading */);
        QCOMPARE(picture->property("status").toInt(), 1 /* Ready */);
        const QSize size = picture->property("sourceSize").toSize();
        QCOMPARE(size, recordKept ? QSize(16, 12) : QSize(1, 1));
        const QStringList warnings = TestSupport::WarningRecorder::stop();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
    }
};

QTEST_MAIN(TestAttachmentImages)
#include "tst_attachment_images.moc"
