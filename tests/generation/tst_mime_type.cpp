/*
 * Checks, one table row per file name, that resolveMimeType picks the type from the text after the
 * last dot in either letter case, and gives image/png when there is no dot, nothing after it, or
 * an extension it does not list.
 */
#include "mime_type.h"

#include <QTest>

class TestMimeType : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void typeFromTheFileName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("mimeType");
        QTest::addRow("JPG upper case") << "photo.JPG" << "image/jpeg";
        QTest::addRow("jpeg") << "photo.jpeg" << "image/jpeg";
        QTest::addRow("png") << "a.png" << "image/png";
        QTest::addRow("gif") << "a.gif" << "image/gif";
        QTest::addRow("webp") << "a.webp" << "image/webp";
        QTest::addRow("bmp") << "a.bmp" << "image/bmp";
        QTest::addRow("heic") << "a.heic" << "image/heic";
        // Shows that the type is looked up and not built from the extension: heif gives
        // image/heic.
        QTest::addRow("heif") << "a.heif" << "image/heic";
        QTest::addRow("avif") << "a.AVIF" << "image/avif";
        QTest::addRow("no dot") << "picture" << "image/png";
        QTest::addRow("trailing dot") << "picture." << "image/png";
        QTest::addRow("tiff") << "scan.tiff" << "image/png";
        // A search for ".png" anywhere in the name would give image/png here.
        QTest::addRow("last dot counts") << "a.png.jpg" << "image/jpeg";
    }

    void typeFromTheFileName()
    {
        QFETCH(QString, name);
        QFETCH(QString, mimeType);
        QCOMPARE(resolveMimeType(name), mimeType);
    }
};

QTEST_APPLESS_MAIN(TestMimeType)
#include "tst_mime_type.moc"
