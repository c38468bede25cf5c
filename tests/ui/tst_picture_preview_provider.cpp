// The preview provider: kept pictures scaled to fit what a bubble asks for,
// a scaled copy written once and read from then on, nothing half written
// left behind, and no picture for paths that are not kept pictures.
#include "picture_preview_provider.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QSize kBound(350, 300);

QImage drawnPicture(QSize size, bool transparent)
{
    QImage image(size, transparent ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    image.fill(transparent ? QColor(20, 120, 200, 90) : QColor(20, 120, 200));
    return image;
}

// Writes `image` into `folder` under its kept name (digest and extension)
// and gives the path.
QString keepPicture(const QDir &folder, const QImage &image)
{
    // Encoded in memory first, because the file's name is the digest of exactly these bytes.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    const QString name = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())
        + QStringLiteral(".png");
    QFile file(folder.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write the picture");
    // The file is closed as the function returns, so the caller gets the path of a fully written
    // picture.
    return file.fileName();
}

// Gives the provider's id for a path by cutting the fixed prefix off the address that sourceFor()
// makes, so the tests that use it cover that address as well.
QString idFor(const QString &path)
{
    const QString source = PicturePreviewProvider::sourceFor(path).toString();
    const QString prefix = QStringLiteral("image://previews/");
    if (!source.startsWith(prefix))
        qFatal("unexpected source %s", qPrintable(source));
    return source.mid(prefix.size());
}

// Lists the copies beside the kept pictures. Hidden files are included so that half-written
// leftovers are seen, and a folder that does not exist gives an empty list.
QStringList previewFiles(const QDir &pictures)
{
    return QDir(pictures.filePath(QStringLiteral("previews"))).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

} // namespace

// Each test keeps pictures in m_pictures, asks a provider for them by id, and then looks at both
// the image returned and the files in the "previews" folder beside them. The provider is created
// in the test, so what one test leaves behind cannot answer for another.
class TestPicturePreviewProvider : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before each test and each data row, so copies written for one row are gone
    // for the next. Assigning the new folder destroys the old one, which deletes it from disk.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        // The history's folder names may hold any character.
        m_pictures = QDir(m_dir->filePath(QStringLiteral("数据 #1/pictures")));
        QVERIFY(QDir().mkpath(m_pictures.path()));
    }

    void scaledToFitWithACopyKept_data()
    {
        QTest::addColumn<QSize>("original");
        QTest::addColumn<bool>("transparent");
        QTest::addColumn<QSize>("expected");
        QTest::addColumn<QString>("preview"); // empty: none written
        // The file name carries the box asked for, not the size of the result: this copy is
        // 350x262 but is named 350x300.
        QTest::addRow("opaque landscape") << QSize(1024, 768) << false << QSize(350, 262)
                                          << QStringLiteral("-350x300.jpg");
        // The height decides: 300 / 1200 is a quarter, so 600 becomes 150. JPEG has no alpha
        // channel, so a transparent picture's copy is a PNG.
        QTest::addRow("transparent portrait") << QSize(600, 1200) << true << QSize(150, 300)
                                              << QStringLiteral("-350x300.png");
        // One row over the box is enough to scale: 350 * 300 / 301 = 348.8, cut to 348.
        QTest::addRow("just too tall") << QSize(350, 301) << false << QSize(348, 300)
                                       << QStringLiteral("-350x300.jpg");
        QTest::addRow("small: as it is") << QSize(200, 100) << false << QSize(200, 100) << QString();
        // The bound is inclusive: a picture that just fills the box is neither scaled nor copied.
        QTest::addRow("exactly the size") << QSize(350, 300) << false << QSize(350, 300) << QString();
    }

    void scaledToFitWithACopyKept()
    {
        QFETCH(QSize, original);
        QFETCH(bool, transparent);
        QFETCH(QSize, expected);
        QFETCH(QString, preview);
        const QString path = keepPicture(m_pictures, drawnPicture(original, transparent));
        PicturePreviewProvider provider;
        QSize reported;
        const QImage image = provider.requestImage(idFor(path), &reported, kBound);
        QCOMPARE(image.size(), expected);
        QCOMPARE(reported, expected);
        QCOMPARE(image.hasAlphaChannel(), transparent);
        const QStringList files = previewFiles(m_pictures);
        // A picture that fits is served as it is, so not even a hidden file may appear.
        if (preview.isEmpty()) {
            QVERIFY2(files.isEmpty(), qPrintable(files.join(u' ')));
            return;
        }
        // One finished copy, named after the picture and the size asked.
        QCOMPARE(files, QStringList{QFileInfo(path).completeBaseName() + preview});
        // Loading the copy back shows that it is a complete picture and not just a file with the
        // right name.
        const QImage copy(QDir(m_pictures.filePath(QStringLiteral("previews"))).filePath(files.first()));
        QCOMPARE(copy.size(), expected);
    }

    // Later views read the copy, not the picture; a damaged copy is made
    // again from the picture.
    void laterViewsReadTheCopy()
    {
        // A square picture, so the smaller side of the box sets both sides: 300x300.
        const QString path = keepPicture(m_pictures, drawnPicture(QSize(1024, 1024), false));
        PicturePreviewProvider provider;
        QSize reported;
        QCOMPARE(provider.requestImage(idFor(path), &reported, kBound).size(), QSize(300, 300));
        const QString copy = QDir(m_pictures.filePath(QStringLiteral("previews")))
                                 .filePath(QFileInfo(path).completeBaseName() + QStringLiteral("-350x300.jpg"));
        QVERIFY(QFileInfo::exists(copy));

        // A copy that differs shows that it is what is read.
        QImage marked(QSize(300, 300), QImage::Format_RGB32);
        // Red in place of the picture's blue, at the size the real copy has, so only the colour
        // tells which file was read.
        marked.fill(Qt::red);
        QVERIFY(QFile::remove(copy));
        QVERIFY(marked.save(copy, "JPEG"));
        const QImage fromCopy = provider.requestImage(idFor(path), &reported, kBound);
        // Limits instead of exact values, because JPEG changes colours slightly. The picture
        // itself has red 20 and blue 200 and would fail both.
        QVERIFY(qRed(fromCopy.pixel(150, 150)) > 200 && qBlue(fromCopy.pixel(150, 150)) < 60);

        // Another size asked: a copy of its own.
        QCOMPARE(provider.requestImage(idFor(path), &reported, QSize(700, 600)).size(), QSize(600, 600));
        // The copy for 350x300 stays beside the new one for 700x600.
        QCOMPARE(previewFiles(m_pictures).size(), 2);

        // Damaged on disk: the picture is read again and the copy rewritten.
        QFile damaged(copy);
        QVERIFY(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
        damaged.write("not a picture");
        damaged.close();
        const QImage again = provider.requestImage(idFor(path), &reported, kBound);
        QCOMPARE(again.size(), QSize(300, 300));
        // Blue again, so the image came from the picture and not from the red copy.
        QVERIFY(qBlue(again.pixel(150, 150)) > 150);
        QVERIFY(!QImage(copy).isNull());
    }

    // Where no copy can be written the picture still shows, and nothing
    // half written stays.
    void unwritableCopiesStillShowThePicture()
    {
        const QString path = keepPicture(m_pictures, drawnPicture(QSize(1024, 768), false));
        // A file where the copies' folder should be.
        QFile blocker(m_pictures.filePath(QStringLiteral("previews")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        PicturePreviewProvider provider;
        QSize reported;
        QCOMPARE(provider.requestImage(idFor(path), &reported, kBound).size(), QSize(350, 262));
        // Just the picture and the blocking file: a temporary file left behind would make three.
        QCOMPARE(m_pictures.entryList(QDir::Files | QDir::Hidden).size(), 2);
    }

    void otherPathsYieldNothing_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        // A valid picture larger than the box. Under an accepted name it would be scaled and
        // copied, so in the rows that use it the name alone is the reason for refusal.
        const QByteArray png = [] {
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            drawnPicture(QSize(800, 800), false).save(&buffer, "PNG");
            return bytes;
        }();
        // As long as a SHA-256 digest in hex, 64 characters, though not the digest of these bytes.
        const QString digest(64, u'a');
        QTest::addRow("not a digest name") << QStringLiteral("photo.png") << png;
        // Kept names come from toHex(), which writes lower case.
        QTest::addRow("digest in capitals") << QString(64, u'A') + QStringLiteral(".png") << png;
        QTest::addRow("no extension") << digest << png;
        QTest::addRow("extension with a dot") << digest + QStringLiteral(".png.x") << png;
        // Empty bytes tell the test to write no file at all.
        QTest::addRow("missing file") << digest + QStringLiteral(".png") << QByteArray();
        // Starts with the PNG signature, so the file looks like a picture until its contents are
        // decoded.
        QTest::addRow("bytes that do not decode") << digest + QStringLiteral(".png") << QByteArray("\x89PNG\r\n\x1a\n broken");
    }

    void otherPathsYieldNothing()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        if (!bytes.isEmpty()) {
            QFile file(m_pictures.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        PicturePreviewProvider provider;
        // A size no picture can have: finding it unchanged afterwards shows that a failed request
        // leaves the caller's size alone.
        QSize reported(-7, -7);
        QVERIFY(provider.requestImage(idFor(m_pictures.filePath(name)), &reported, kBound).isNull());
        QCOMPARE(reported, QSize(-7, -7));
        QVERIFY(previewFiles(m_pictures).isEmpty());
    }

    // Through Qt Quick's own picture loading, which takes the id out of the
    // address itself: folder names with spaces, "#", "%" and Chinese come
    // through whole.
    void shownByAnImageItem()
    {
        const QDir odd(m_dir->filePath(QStringLiteral("图片 #2 100%/pictures")));
        QVERIFY(QDir().mkpath(odd.path()));
        const QString path = keepPicture(odd, drawnPicture(QSize(1024, 512), false));
        QQmlEngine engine;
        // The engine takes ownership of the provider and deletes it.
        engine.addImageProvider(QLatin1String(PicturePreviewProvider::kProviderId), new PicturePreviewProvider);
        QQmlComponent component(&engine);
        // An asynchronous Image calls the provider off the main thread, and its sourceSize arrives
        // there as the requested size.
        component.setData("import QtQuick\nImage { asynchronous: true; sourceSize: Qt.size(350, 300) }", QUrl());
        std::unique_ptr<QObject> image(component.create());
        QVERIFY2(image, qPrintable(component.errorString()));
        image->setProperty("source", PicturePreviewProvider::sourceFor(path));
        // Loading finishes in the background, so the status is polled while events are processed.
        QTRY_COMPARE(image->property("status").toInt(), 1); // Image.Ready
        QCOMPARE(image->property("implicitWidth").toReal(), 350.0);
        // 512 * 350 / 1024 = 175.
        QCOMPARE(image->property("implicitHeight").toReal(), 175.0);
        QCOMPARE(QDir(odd.filePath(QStringLiteral("previews"))).entryList(QDir::Files),
                 QStringList{QFileInfo(path).completeBaseName() + QStringLiteral("-350x300.jpg")});
    }

    void relativePathsYieldNothing()
    {
        PicturePreviewProvider provider;
        QSize reported;
        // The name has a kept picture's form but no folder. It goes in directly, without
        // sourceFor().
        QVERIFY(provider.requestImage(QString(64, u'a') + QStringLiteral(".png"), &reported, kBound).isNull());
    }

private:
    // Held by pointer so that init() can replace it; m_pictures points inside it and is usable
    // only after init() has run.
    std::unique_ptr<QTemporaryDir> m_dir;
    QDir m_pictures;
};

QTEST_MAIN(TestPicturePreviewProvider)
#include "tst_picture_preview_provider.moc"
