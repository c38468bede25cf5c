// Pictures just fetched, shown from their bytes: scaled as the preview
// provider scales, the scaled copy handed back for the preview, and the
// address still showing the picture from its kept file once the bytes are
// let go.
#include "fresh_pictures.h"

#include "picture_preview_provider.h"
#include "test_fixtures.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The box asked for. A 1024x768 picture is held back by its width: 768 * 350 / 1024 = 262.5, and
// the fraction is dropped, which gives 350x262.
const QSize kBound(350, 300);

QByteArray pngOf(QSize size)
{
    return TestSupport::pngBytes(size.width(), size.height());
}

// Takes the id out of the address: the path starts with a slash, which mid(1) drops. A wrong
// address ends the run through qFatal, since QVERIFY returns without a value and so cannot be used
// here.
QString idOf(const FreshPicture &picture)
{
    const QUrl source = picture.source();
    if (source.scheme() != QLatin1String("image") || source.host() != QLatin1String(FreshPictureProvider::kProviderId))
        qFatal("unexpected source %s", qPrintable(source.toString()));
    return source.path().mid(1);
}

} // namespace

class TestFreshPictures : public QObject
{
    Q_OBJECT

private slots:
    void scaledLikeThePreviewWithTheCopyHandedBack_data()
    {
        QTest::addColumn<QSize>("original");
        QTest::addColumn<QSize>("requested");
        QTest::addColumn<QSize>("expected");
        QTest::addColumn<bool>("copy");
        QTest::addRow("larger: fitted") << QSize(1024, 768) << kBound << QSize(350, 262) << true;
        QTest::addRow("smaller: as it is") << QSize(200, 100) << kBound << QSize(200, 100) << false;
        // QSize() is invalid and stands for no size asked: the picture comes whole, and there is
        // no scaled copy to hand back.
        QTest::addRow("no size asked: whole") << QSize(1024, 768) << QSize() << QSize(1024, 768) << false;
    }

    void scaledLikeThePreviewWithTheCopyHandedBack()
    {
        QFETCH(QSize, original);
        QFETCH(QSize, requested);
        QFETCH(QSize, expected);
        QFETCH(bool, copy);
        const std::shared_ptr<FreshPicture> picture = FreshPicture::make(pngOf(original));
        FreshPictureProvider provider;
        QSize size;
        // The provider is told nothing but the id and has to find the picture through it. The
        // scaling happens in this call, so scaledCopy() is asked only afterwards.
        const QImage shown = provider.requestImage(idOf(*picture), &size, requested);
        QCOMPARE(shown.size(), expected);
        QCOMPARE(size, expected);
        const std::optional<FreshPicture::Scaled> scaled = picture->scaledCopy();
        QCOMPARE(scaled.has_value(), copy);
        if (copy) {
            QCOMPARE(scaled->image.size(), expected);
            // The copy remembers the box asked for, 350x300, not its own 350x262; the preview's
            // file name is built from the box.
            QCOMPARE(scaled->requestedSize, requested);
        }
    }

    // Once kept, the bytes may go: the address shows the kept file, and the
    // copy handed back is the one the preview provider reads for that size.
    void keptPictureShownFromItsFileAfterTheBytesGo()
    {
        QTemporaryDir dir;
        const QDir pictures(dir.filePath(QStringLiteral("数据 #1/pictures")));
        QVERIFY(QDir().mkpath(pictures.path()));
        const QByteArray bytes = pngOf(QSize(1024, 768));
        const QString kept = pictures.filePath(
            QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())
            + QStringLiteral(".png"));
        QFile file(kept);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
        // Closed first, so that the bytes are written out before the file is read by its path.
        file.close();

        std::shared_ptr<FreshPicture> picture = FreshPicture::make(bytes);
        // Read while the picture exists; the id has to outlive it for the requests after the
        // reset.
        const QString id = idOf(*picture);
        FreshPictureProvider provider;
        QCOMPARE(provider.requestImage(id, nullptr, kBound).size(), QSize(350, 262));
        // The optional holds a value only because the request above scaled the picture.
        const FreshPicture::Scaled scaled = *picture->scaledCopy();
        // Has to come before the reset: a picture let go without a kept file shows nothing.
        picture->markKept(kept);
        PicturePreviewProvider::writePreviewOf(kept, scaled.requestedSize, scaled.image);
        // Hidden files are listed too, so a leftover temporary file would fail the comparison.
        const QStringList previews =
            QDir(pictures.filePath(QStringLiteral("previews"))).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(previews, QStringList{QFileInfo(kept).completeBaseName() + QStringLiteral("-350x300.jpg")});

        picture.reset();
        QCOMPARE(provider.requestImage(id, nullptr, kBound).size(), QSize(350, 262));
        // At another size the kept file itself is read.
        QCOMPARE(provider.requestImage(id, nullptr, QSize(100, 100)).size(), QSize(100, 75));
    }

    void unkeptPictureLetGoShowsNothing()
    {
        std::shared_ptr<FreshPicture> picture = FreshPicture::make(pngOf(QSize(64, 48)));
        const QString id = idOf(*picture);
        const std::shared_ptr<FreshPicture> other = FreshPicture::make(pngOf(QSize(64, 48)));
        // Equal bytes still give two ids, so letting one picture go leaves its twin showing.
        QVERIFY(idOf(*other) != id);
        FreshPictureProvider provider;
        QVERIFY(!provider.requestImage(id, nullptr, kBound).isNull());
        picture.reset();
        QVERIFY(provider.requestImage(id, nullptr, kBound).isNull());
        QVERIFY(!provider.requestImage(idOf(*other), nullptr, kBound).isNull());
    }
};

QTEST_MAIN(TestFreshPictures)
#include "tst_fresh_pictures.moc"
