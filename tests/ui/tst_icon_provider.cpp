// The icon provider: serves the icons' masks drawn at build time at the size
// asked, scales from the next larger mask for other sizes, and names that are
// not plain icon names reach no resource.
#include "icon_provider.h"

#include <QDir>
#include <QImage>
#include <QResource>
#include <QTest>

namespace {

int coveredPixels(const QImage &image)
{
    int covered = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            covered += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
    }
    return covered;
}

QByteArray alphaOf(const QImage &image)
{
    QByteArray alpha;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            alpha.append(static_cast<char>(qAlpha(image.pixel(x, y))));
    }
    return alpha;
}

} // namespace

class TestIconProvider : public QObject
{
    Q_OBJECT

private slots:
    void drawsTheIconAtTheAskedSize_data()
    {
        QTest::addColumn<QSize>("requested");
        QTest::addColumn<QSize>("expected");
        QTest::addRow("both sides") << QSize(48, 48) << QSize(48, 48);
        QTest::addRow("width only") << QSize(20, 0) << QSize(20, 20);
        QTest::addRow("height only") << QSize(0, 36) << QSize(36, 36);
        QTest::addRow("nothing asked: the icon's own") << QSize() << QSize(24, 24);
        QTest::addRow("a size not drawn: scaled down") << QSize(26, 26) << QSize(26, 26);
        QTest::addRow("larger than any drawn: scaled up") << QSize(200, 200) << QSize(200, 200);
        QTest::addRow("smaller than any drawn") << QSize(8, 8) << QSize(8, 8);
        QTest::addRow("a wide box: centred") << QSize(40, 20) << QSize(40, 20);
        QTest::addRow("huge: bounded") << QSize(100000, 100000) << QSize(1024, 1024);
    }

    void drawsTheIconAtTheAskedSize()
    {
        QFETCH(QSize, requested);
        QFETCH(QSize, expected);
        IconProvider provider;
        QSize reported;
        const QImage image = provider.requestImage(QStringLiteral("history"), &reported, requested);
        QCOMPARE(image.size(), expected);
        QCOMPARE(reported, expected);
        // Drawn in black, to be tinted: some pixels are covered, the corners
        // are clear.
        const int side = std::min(expected.width(), expected.height());
        QVERIFY(coveredPixels(image) > side * side / 10);
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(image.pixel(image.width() - 1, image.height() - 1)), 0);
        QCOMPARE(qRed(image.pixel(image.width() / 2, image.height() / 2)), 0);
    }

    // A size of the usual display scales is served as drawn, not scaled; the
    // icon in a wide box is the square one, centred.
    void drawnSizesAreServedAsDrawn_data()
    {
        QTest::addColumn<int>("pixels");
        for (const int pixels : {14, 18, 20, 24, 30, 36, 48, 60, 96})
            QTest::addRow("%d px", pixels) << pixels;
    }

    void drawnSizesAreServedAsDrawn()
    {
        QFETCH(int, pixels);
        QResource mask(QStringLiteral(":/icons/history/%1").arg(pixels));
        QVERIFY(mask.isValid());
        IconProvider provider;
        QCOMPARE(alphaOf(provider.requestImage(QStringLiteral("history"), nullptr, QSize(pixels, pixels))),
                 mask.uncompressedData());
        const QImage wide = provider.requestImage(QStringLiteral("history"), nullptr, QSize(pixels * 2, pixels));
        QCOMPARE(alphaOf(wide.copy(pixels / 2, 0, pixels, pixels)), mask.uncompressedData());
    }

    // Every icon is drawn at the same sizes, and each drawing covers some of
    // its square: a name the views use with a broken or missing mask shows up
    // here rather than as an empty button.
    void everyIconIsDrawnAtEverySize()
    {
        const QStringList icons = QDir(QStringLiteral(":/icons")).entryList(QDir::Dirs);
        QVERIFY(icons.size() > 20);
        const QStringList sizes = QDir(QStringLiteral(":/icons/history")).entryList(QDir::Files);
        QVERIFY(sizes.contains(QStringLiteral("24")));
        for (const QString &icon : icons) {
            QCOMPARE(QDir(QStringLiteral(":/icons/") + icon).entryList(QDir::Files), sizes);
            for (const QString &size : sizes) {
                const int pixels = size.toInt();
                const QByteArray mask = QResource(QStringLiteral(":/icons/%1/%2").arg(icon, size)).uncompressedData();
                QCOMPARE(mask.size(), pixels * pixels);
                const auto covered = std::count_if(mask.begin(), mask.end(), [](char a) { return uchar(a) > 128; });
                QVERIFY2(covered > pixels * pixels / 50, qPrintable(icon + QLatin1Char('/') + size));
            }
        }
    }

    void otherNamesYieldNothing_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addRow("empty") << QString();
        QTest::addRow("unknown icon") << QStringLiteral("no_such_icon");
        QTest::addRow("parent folder") << QStringLiteral("../icons/history");
        QTest::addRow("sub folder") << QStringLiteral("history/24");
        QTest::addRow("with suffix") << QStringLiteral("history.svg");
        QTest::addRow("query") << QStringLiteral("history?x=1");
        QTest::addRow("not ascii") << QStringLiteral("历史");
        QTest::addRow("too long") << QString(65, QLatin1Char('a'));
    }

    void otherNamesYieldNothing()
    {
        QFETCH(QString, id);
        IconProvider provider;
        // No drawing has a negative size, so finding this value unchanged shows that a refused
        // name leaves the out parameter alone.
        QSize reported(-7, -7);
        QVERIFY(provider.requestImage(id, &reported, QSize(24, 24)).isNull());
        QCOMPARE(reported, QSize(-7, -7));
    }
};

QTEST_GUILESS_MAIN(TestIconProvider)
#include "tst_icon_provider.moc"
