#include "caret_rest.h"

#include <QGuiApplication>
#include <QStyleHints>
#include <QTest>

// The composer caret's rest: the steps a field takes it through, and whether
// the caret rests (and the platform's flash time is 0) afterwards.
class TestCaretRest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void restsOnlyWhenStillAndFocused_data()
    {
        // F: the caret moves in the focused field; N: the field loses focus;
        // W: the time to rest passes (or the caret rests, whichever first).
        QTest::addColumn<QString>("steps");
        QTest::addColumn<bool>("resting");
        QTest::addRow("still in the focused field") << "F W" << true;
        QTest::addRow("without focus it never rests") << "N W" << false;
        QTest::addRow("a move wakes a resting caret") << "F W F" << false;
        QTest::addRow("a move wakes it, and it rests again") << "F W F W" << true;
        QTest::addRow("leaving the field wakes it for good") << "F W N W" << false;
    }

    void restsOnlyWhenStillAndFocused()
    {
        QFETCH(QString, steps);
        QFETCH(bool, resting);
        QStyleHints *hints = QGuiApplication::styleHints();
        const int platformFlashTime = hints->cursorFlashTime();
        QVERIFY(platformFlashTime > 0);
        {
            CaretRest rest;
            rest.setInterval(30);
            for (const QString &step : steps.split(u' ')) {
                if (step == u"F")
                    rest.wake(true);
                else if (step == u"N")
                    rest.wake(false);
                else
                    QTest::qWaitFor([&] { return rest.isResting(); }, 300);
            }
            QCOMPARE(rest.isResting(), resting);
            QCOMPARE(hints->cursorFlashTime(), resting ? 0 : platformFlashTime);
            rest.wake(false);
        }
        QCOMPARE(hints->cursorFlashTime(), platformFlashTime);
    }

    // Showing the caret anew (which the view does when it rests) moves it;
    // that is no wake, or the caret would never rest.
    void theViewsOwnShowingIsNoWake()
    {
        CaretRest rest;
        rest.setInterval(30);
        int told = 0;
        connect(&rest, &CaretRest::restingChanged, this, [&] {
            ++told;
            rest.wake(true);
        });
        rest.wake(true);
        QTRY_VERIFY(rest.isResting());
        QCOMPARE(told, 1);
        QVERIFY(!QTest::qWaitFor([&] { return told > 1; }, 100));
        rest.wake(false);
        QVERIFY(!rest.isResting());
        QCOMPARE(told, 2);
    }
};

QTEST_MAIN(TestCaretRest)
#include "tst_caret_rest.moc"
