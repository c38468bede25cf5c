#include "chat_layout.h"
#include "chat_screen_state.h"
#include "picture_drop_area.h"

#include <QMimeData>
#include <QUrl>

#include <QTest>

class TestChatLayout : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void layoutRules()
    {
        // The drop-down spans all of a narrow options area and is 160 wide
        // from 560 on.
        QCOMPARE(ChatLayout::dropdownWidth(0), 0.0);
        QCOMPARE(ChatLayout::dropdownWidth(320), 320.0);
        QCOMPARE(ChatLayout::dropdownWidth(559.5), 559.5);
        QCOMPARE(ChatLayout::dropdownWidth(560), 160.0);
        QCOMPARE(ChatLayout::dropdownWidth(1200), 160.0);

        // Only the last message of an idle screen animates.
        QVERIFY(ChatLayout::animatesAt(2, 3, false));
        QVERIFY(!ChatLayout::animatesAt(2, 3, true));
        QVERIFY(!ChatLayout::animatesAt(1, 3, false));
        QVERIFY(!ChatLayout::animatesAt(0, 0, false));

        // Pictures are scaled down to 350 x 300, never up, proportions kept.
        const QSizeF limits(350, 300);
        QCOMPARE(ChatLayout::fitWithin({1024, 1024}, limits), QSizeF(300, 300));
        QCOMPARE(ChatLayout::fitWithin({1400, 600}, limits), QSizeF(350, 150));
        QCOMPARE(ChatLayout::fitWithin({200, 900}, limits), QSizeF(200.0 / 3, 300));
        QCOMPARE(ChatLayout::fitWithin({120, 80}, limits), QSizeF(120, 80));
        QCOMPARE(ChatLayout::fitWithin({0, 80}, limits), QSizeF(0, 0));
    }

    // A bubble's pictures grow with a wide column, in steps, as far as the
    // list shows them whole; a narrow or low one keeps 350 x 300 at most.
    void pictureLimits_data()
    {
        QTest::addColumn<qreal>("column");
        QTest::addColumn<qreal>("list");
        QTest::addColumn<QSizeF>("limits");
        QTest::addRow("narrow column") << 200.0 << 900.0 << QSizeF(200, 300);
        QTest::addRow("800 x 600 window") << 716.0 << 300.0 << QSizeF(350, 300);
        QTest::addRow("wide column, low list") << 816.0 << 500.0 << QSizeF(350, 300);
        QTest::addRow("1.5 times") << 816.0 << 600.0 << QSizeF(525, 450);
        QTest::addRow("just too narrow for twice") << 699.0 << 900.0 << QSizeF(525, 450);
        QTest::addRow("twice") << 816.0 << 900.0 << QSizeF(700, 600);
        QTest::addRow("no room") << 0.0 << 0.0 << QSizeF(0, 300);
    }
    void pictureLimits()
    {
        QFETCH(qreal, column);
        QFETCH(qreal, list);
        QFETCH(QSizeF, limits);
        QCOMPARE(ChatLayout::pictureLimits(column, list), limits);
    }

    // A tooltip of 100 x 30 in an 800 x 600 window with a margin of 12:
    // never over its control, always inside the window.
    void toolTipPosition_data()
    {
        QTest::addColumn<QRectF>("control");
        QTest::addColumn<QPointF>("at");
        QTest::addRow("above a button") << QRectF(400, 300, 40, 40) << QPointF(370, 262);
        QTest::addRow("below a button at the top") << QRectF(700, 8, 40, 40) << QPointF(670, 56);
        QTest::addRow("kept inside at the right edge") << QRectF(770, 8, 30, 40) << QPointF(688, 56);
        QTest::addRow("beside a picture") << QRectF(60, 100, 350, 262) << QPointF(418, 216);
        QTest::addRow("left of a picture at the right") << QRectF(430, 100, 350, 262) << QPointF(322, 216);
        QTest::addRow("as high as the window, as wide") << QRectF(0, 40, 800, 560) << QPointF(350, 12);
    }
    void toolTipPosition()
    {
        QFETCH(QRectF, control);
        QFETCH(QPointF, at);
        QCOMPARE(ChatLayout::toolTipPosition(control, QSizeF(100, 30), QSizeF(800, 600), 12), at);
    }

    // What a drag over the window holds, for the hint: a picture (image
    // data, or files that are all pictures by their type), or not.
    void dragHoldsPicture_data()
    {
        QTest::addColumn<QList<QUrl>>("urls");
        QTest::addColumn<bool>("imageData");
        QTest::addColumn<bool>("picture");
        const auto file = [](const char *name) { return QUrl::fromLocalFile(QStringLiteral("/tmp/") + QLatin1String(name)); };
        QTest::addRow("image data") << QList<QUrl>{} << true << true;
        QTest::addRow("a PNG file") << QList<QUrl>{file("a.png")} << false << true;
        QTest::addRow("JPEG and WebP, upper case") << QList<QUrl>{file("a.JPG"), file("b.webp")} << false << true;
        QTest::addRow("a text file") << QList<QUrl>{file("notes.txt")} << false << false;
        QTest::addRow("a picture and a PDF") << QList<QUrl>{file("a.png"), file("b.pdf")} << false << false;
        QTest::addRow("a web address") << QList<QUrl>{QUrl(QStringLiteral("https://example.com/a.png"))} << false << false;
    }
    void dragHoldsPicture()
    {
        QFETCH(QList<QUrl>, urls);
        QFETCH(bool, imageData);
        QFETCH(bool, picture);
        QMimeData data;
        if (!urls.isEmpty())
            data.setUrls(urls);
        if (imageData)
            data.setData(QStringLiteral("image/png"), QByteArray("\x89PNG"));
        QCOMPARE(PictureDropArea::holdsPicture(&data), picture);
    }
};

QTEST_APPLESS_MAIN(TestChatLayout)
#include "tst_chat_layout.moc"
