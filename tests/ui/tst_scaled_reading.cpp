// Scaled reading: whichever way a picture is decoded (whole and scaled after,
// or scaled by the format's reader), the result has the size asked for and
// the picture's own colours in their places.
#include "scaled_reading.h"
#include "test_fixtures.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QTest>

namespace {

// The two colours are far apart in red and in blue, so swapped halves or swapped channels fail the
// comparison.
const QColor kLeft(200, 40, 40);
const QColor kRight(40, 60, 210);

// Left half one colour, right half another.
QByteArray twoColourPicture(QSize size, const char *format)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(QRect(0, 0, size.width() / 2, size.height()), kLeft);
    // The right half takes what the left one leaves, so an odd width has no unpainted column.
    painter.fillRect(QRect(size.width() / 2, 0, size.width() - size.width() / 2, size.height()), kRight);
    // The painter has to let go of the image before it is encoded.
    painter.end();
    return TestSupport::encodedImage(image, format, 95);
}

// Allows a difference of 6 in each channel, for what JPEG encoding and scaling change.
bool near(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) <= 6 && std::abs(a.green() - b.green()) <= 6
        && std::abs(a.blue() - b.blue()) <= 6;
}

} // namespace

class TestScaledReading : public QObject
{
    Q_OBJECT

private slots:
    void sizeAndColoursKept_data()
    {
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<QSize>("original");
        QTest::addColumn<QSize>("target");
        QTest::addColumn<qint64>("wholeDecodePixels");
        QTest::addRow("png, decoded whole") << QByteArray("png") << QSize(1024, 768) << QSize(350, 262)
                                            << ScaledReading::kWholeDecodePixels;
        // The limit is one row short of the picture: 1024 * 767 = 785408 pixels against 786432, so
        // the same picture as above takes the other way.
        QTest::addRow("png, too large to decode whole")
            << QByteArray("png") << QSize(1024, 768) << QSize(350, 262) << qint64(1024 * 767);
        // The target is taken as it stands: a 1:2 picture is squeezed into a square, not fitted
        // inside it.
        QTest::addRow("png, other proportions") << QByteArray("png") << QSize(600, 1200) << QSize(300, 300)
                                                << ScaledReading::kWholeDecodePixels;
        QTest::addRow("jpeg") << QByteArray("jpeg") << QSize(1024, 768) << QSize(350, 262)
                              << ScaledReading::kWholeDecodePixels;
        // Without a target the picture comes at its own size, even with a limit of 0 pixels.
        QTest::addRow("png, no target") << QByteArray("png") << QSize(200, 100) << QSize() << qint64(0);
        QTest::addRow("png, its own size") << QByteArray("png") << QSize(200, 100) << QSize(200, 100)
                                           << ScaledReading::kWholeDecodePixels;
    }

    void sizeAndColoursKept()
    {
        QFETCH(QByteArray, format);
        QFETCH(QSize, original);
        QFETCH(QSize, target);
        QFETCH(qint64, wholeDecodePixels);
        QByteArray bytes = twoColourPicture(original, format.constData());
        // The buffer reads from `bytes` itself, and the reader from the buffer, so both have to
        // outlive the read.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        const QImage image = ScaledReading::read(reader, target, wholeDecodePixels);
        QCOMPARE(image.size(), target.isValid() ? target : original);
        const int middle = image.height() / 2;
        // Sampled near the outer edges, away from the seam where scaling blends the colours: at
        // 350 wide, columns 2 and 347, with the seam at 175.
        QVERIFY2(near(image.pixelColor(2, middle), kLeft), qPrintable(image.pixelColor(2, middle).name()));
        QVERIFY2(near(image.pixelColor(image.width() - 3, middle), kRight),
                 qPrintable(image.pixelColor(image.width() - 3, middle).name()));
    }

    void truncatedBytesNeverGiveAWrongSize()
    {
        QByteArray bytes = twoColourPicture(QSize(400, 300), "png");
        // The header survives, so the size can still be read while the pixel data ends early.
        bytes.truncate(bytes.size() / 2);
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        const QImage image = ScaledReading::read(reader, QSize(200, 150));
        // Either outcome will do, no image or one of the full target size; a partly decoded
        // picture of another size will not.
        QVERIFY(image.isNull() || image.size() == QSize(200, 150));
    }
};

QTEST_GUILESS_MAIN(TestScaledReading)
#include "tst_scaled_reading.moc"
