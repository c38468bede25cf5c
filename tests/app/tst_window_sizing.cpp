// The main window's first size and place on common screens and scales: the
// whole window with its frame inside the available area, never larger than
// the preferred size, and a minimum size that never exceeds the first one.

#include "window_sizing.h"

#include <QTest>

class TestWindowSizing : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fitsTheAvailableArea_data()
    {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QSize>("expected");
        // Logical pixels, as Qt reports them at the desktop's scale (a
        // 40-pixel task bar shrinks with the scale too).
        QTest::addRow("1920x1080 at 100 %") << QRect(0, 0, 1920, 1040) << QSize(960, 820);
        QTest::addRow("1366x768 at 100 %") << QRect(0, 0, 1366, 728) << QSize(960, 680);
        QTest::addRow("1366x768 at 150 %") << QRect(0, 0, 911, 485) << QSize(895, 437);
        QTest::addRow("1920x1200 at 200 %") << QRect(0, 0, 960, 580) << QSize(944, 532);
        QTest::addRow("1280x720 at 125 %, task bar on top") << QRect(0, 32, 1024, 544) << QSize(960, 496);
        QTest::addRow("second screen to the left") << QRect(-1366, 0, 1366, 728) << QSize(960, 680);
    }

    void fitsTheAvailableArea()
    {
        QFETCH(QRect, available);
        QFETCH(QSize, expected);
        const QRect first = WindowSizing::firstGeometry(available);
        QCOMPARE(first.size(), expected);
        // The frame (title bar above, borders around) stays on the screen.
        const QRect framed = first.adjusted(-WindowSizing::kFrame.width() / 2,
                                            -(WindowSizing::kFrame.height() - WindowSizing::kFrame.width() / 2),
                                            WindowSizing::kFrame.width() / 2, WindowSizing::kFrame.width() / 2);
        QVERIFY2(available.contains(framed), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                            .arg(framed.x()).arg(framed.y())
                                                            .arg(framed.width()).arg(framed.height())));
        // Centred across.
        QVERIFY(std::abs((first.left() - available.left()) - (available.right() - first.right())) <= 1);
        const QSize minimum = WindowSizing::minimumFor(first.size());
        QVERIFY(minimum.width() <= first.width() && minimum.height() <= first.height());
        QCOMPARE(minimum, WindowSizing::kMinimum.boundedTo(expected));
    }
};

QTEST_GUILESS_MAIN(TestWindowSizing)
#include "tst_window_sizing.moc"
