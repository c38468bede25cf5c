// The icon provider: draws the icon set's pictures at the asked size, and
// names that are not plain icon names reach no resource.
#include "icon_provider.h"

#include <QImage>
#include <QTest>

class TestIconProvider : public QObject
{
    Q_OBJECT

private slots:
    void drawsTheIconAtTheAskedSize_data()
    {
        QTest::addColumn<QSize>("requested");
        QTest::addColumn<QSize>("expected");
        QTest::addRow("both sides") << QSize(48, 48) << QSize(48, 48);
        // The picture is square, so an unset side takes the other one's value: 20 by 0 becomes 20
        // by 20.
        QTest::addRow("width only") << QSize(20, 0) << QSize(20, 20);
        QTest::addRow("height only") << QSize(0, 36) << QSize(36, 36);
        // QSize() is -1 by -1, so neither side is set and the size comes from the icon itself.
        QTest::addRow("nothing asked: the icon's own") << QSize() << QSize(24, 24);
        // The bound keeps a request from making the provider allocate an image of ten thousand
        // million pixels.
        QTest::addRow("huge: bounded") << QSize(100000, 100000) << QSize(1024, 1024);
    }

    void drawsTheIconAtTheAskedSize()
    {
        QFETCH(QSize, requested);
        QFETCH(QSize, expected);
        IconProvider provider;
        // Starts as the invalid -1 by -1, so the comparison below holds only if the provider wrote
        // the size.
        QSize reported;
        const QImage image = provider.requestImage(QStringLiteral("history"), &reported, requested);
        QCOMPARE(image.size(), expected);
        QCOMPARE(reported, expected);
        // Drawn: some pixels are covered, the corners are clear.
        int covered = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                covered += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
        }
        // At 48 by 48 the limit is 2304 / 10 = 230, so at least 231 pixels must be more than half
        // opaque.
        QVERIFY(covered > image.width() * image.height() / 10);
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    }

    void otherNamesYieldNothing_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addRow("empty") << QString();
        QTest::addRow("unknown icon") << QStringLiteral("no_such_icon");
        QTest::addRow("parent folder") << QStringLiteral("../icons/history");
        QTest::addRow("sub folder") << QStringLiteral("a/history");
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
