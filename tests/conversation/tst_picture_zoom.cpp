/*
 * Checks how PictureZoom turns picture size, viewport size and screen ratio into a scale, an
 * offset and a fitted flag. One data-driven test feeds each row's step string to a small
 * interpreter, which calls the viewer, and then compares all three results. Offsets are the
 * viewport position of the picture's top left corner, so they go negative once the picture is
 * larger than the viewport. A separate test replaces the picture while zoomed and counts the
 * change signal.
 */
#include "picture_zoom.h"

#include <QSignalSpy>
#include <QTest>

// Each row sets up a viewer and runs a few steps on it, then compares the
// transform. Steps: "fit", "zoom F X Y", "pan DX DY", "toggle X Y",
// "viewport W H" (one per ";").
class TestPictureZoom : public QObject
{
    Q_OBJECT

private:
    // Works on the caller's viewer, so the steps add up: each one starts from the transform the
    // previous one left. QFAIL marks the running test as failed, so a misspelt step cannot pass
    // unnoticed.
    static void run(PictureZoom &zoom, const QString &steps)
    {
        // An empty step string gives an empty list, so rows with "" check the transform straight
        // after set-up.
        const QStringList list = steps.split(u';', Qt::SkipEmptyParts);
        for (const QString &step : list) {
            // simplified() drops the blank that follows a ";", so w[0] is always the step's word.
            const QStringList w = step.simplified().split(u' ');
            // A missing number reads as 0, because value() gives an empty string past the end. The
            // word "nan" parses to a real NaN, which the broken factor row depends on.
            const auto n = [&w](int i) { return w.value(i).toDouble(); };
            if (w[0] == u"fit")
                zoom.fit();
            else if (w[0] == u"zoom")
                zoom.zoomAt(n(1), {n(2), n(3)});
            else if (w[0] == u"pan")
                zoom.panBy(n(1), n(2));
            else if (w[0] == u"toggle")
                zoom.toggleAt({n(1), n(2)});
            else if (w[0] == u"viewport")
                zoom.setViewportSize({n(1), n(2)});
            else
                QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
        }
    }

private Q_SLOTS:
    void transform_data()
    {
        // The rows below must supply their values in this order and with these exact types, which
        // is why the ratio and scale are written 1.0 and not 1.
        QTest::addColumn<QSizeF>("image");
        QTest::addColumn<QSizeF>("viewport");
        QTest::addColumn<qreal>("dpr");
        QTest::addColumn<QString>("steps");
        QTest::addColumn<qreal>("scale");
        QTest::addColumn<QPointF>("offset");
        QTest::addColumn<bool>("fitted");

        const QSizeF view(800, 600);
        // Fitting: the tighter side decides, never above 100 %, centred.
        QTest::addRow("wide picture fits its width") << QSizeF(1600, 800) << view << 1.0 << "" << 0.5
                                                     << QPointF(0, 100) << true;
        // The height decides: 600 / 2000 = 0.3 is less than 800 / 1000 = 0.8. The picture is then
        // 300 wide, leaving (800 - 300) / 2 = 250 on each side.
        QTest::addRow("tall picture fits its height") << QSizeF(1000, 2000) << view << 1.0 << "" << 0.3
                                                      << QPointF(250, 0) << true;
        // The viewport would allow a scale of 4, but 1.0 is the cap. The row name is a printf
        // format, hence the doubled percent sign.
        QTest::addRow("small picture stays at 100 %%") << QSizeF(200, 100) << view << 1.0 << "" << 1.0
                                                      << QPointF(300, 250) << true;
        // At ratio 2, 100 % is a scale of 1 / 2, so the picture takes up 200x150 and is centred at
        // (300, 225).
        QTest::addRow("100 %% on a 2x screen is half a logical pixel") << QSizeF(400, 300) << view << 2.0 << ""
                                                                       << 0.5 << QPointF(300, 225) << true;

        // Zooming about a point keeps that picture point under it.
        // 1600x800 at 0.5 sits at (0,100); the point (200,300) shows picture
        // pixel (400,400), which at 1.0 stays there with the offset
        // (200 - 400, 300 - 400).
        QTest::addRow("zoom in about the pointer") << QSizeF(1600, 800) << view << 1.0 << "zoom 2 200 300" << 1.0
                                                   << QPointF(-200, -100) << false;
        // 0.5 * 1000 = 500 is cut to 8. Holding the point (0,0) alone would put y at 1600, since
        // it lies 200 picture pixels above the top edge; the clamp brings it back to 0.
        QTest::addRow("zoom in is held at 8 x 100 %%") << QSizeF(1600, 800) << view << 1.0 << "zoom 1000 0 0"
                                                      << 8.0 << QPointF(0, 0) << false;
        // 1.0 * 0.1 falls below the fitted 0.5, so the scale stops there, and the picture is
        // centred and counts as fitted again.
        QTest::addRow("zoom out stops at fitted") << QSizeF(1600, 800) << view << 1.0 << "zoom 2 200 300; zoom 0.1 0 0"
                                                  << 0.5 << QPointF(0, 100) << true;
        QTest::addRow("small picture cannot shrink below 100 %%") << QSizeF(200, 100) << view << 1.0
                                                                 << "zoom 0.5 10 10" << 1.0 << QPointF(300, 250)
                                                                 << true;
        QTest::addRow("a zero or broken factor does nothing") << QSizeF(1600, 800) << view << 1.0
                                                              << "zoom 0 1 1; zoom -2 1 1; zoom nan 1 1" << 0.5
                                                              << QPointF(0, 100) << true;

        // Panning: a larger picture always covers the viewport, a smaller
        // axis stays centred.
        QTest::addRow("pan within the picture") << QSizeF(1600, 1200) << view << 1.0 << "zoom 2 0 0; pan -100 -50"
                                                << 1.0 << QPointF(-100, -50) << false;
        // At 1.0 the lowest offsets are 800 - 1600 = -800 and 600 - 1200 = -600; going further
        // would uncover the right and bottom edges.
        QTest::addRow("pan is clamped at the far edges") << QSizeF(1600, 1200) << view << 1.0
                                                         << "zoom 2 0 0; pan -5000 -5000" << 1.0
                                                         << QPointF(-800, -600) << false;
        QTest::addRow("pan is clamped at the near edges") << QSizeF(1600, 1200) << view << 1.0
                                                          << "zoom 2 0 0; pan 300 300" << 1.0 << QPointF(0, 0)
                                                          << false;
        // At 1.0 the height of 400 is less than 600, so y stays at (600 - 400) / 2 = 100 and only
        // x takes the pan.
        QTest::addRow("the short axis stays centred") << QSizeF(1600, 400) << view << 1.0 << "zoom 2 0 0; pan -100 -100"
                                                      << 1.0 << QPointF(-100, 100) << false;
        QTest::addRow("a fitted picture does not move") << QSizeF(1600, 800) << view << 1.0 << "pan 50 50" << 0.5
                                                        << QPointF(0, 100) << true;

        // Double-click: fitted -> 100 % about the point -> fitted.
        QTest::addRow("toggle to 100 %%") << QSizeF(1600, 800) << view << 1.0 << "toggle 400 300" << 1.0
                                         << QPointF(-400, -100) << false;
        QTest::addRow("toggle back to fitted") << QSizeF(1600, 800) << view << 1.0 << "toggle 400 300; toggle 1 1"
                                               << 0.5 << QPointF(0, 100) << true;
        // 0.5 * 3 = 1.5 is neither fitted nor 100 %, and the toggle still goes to fitted.
        QTest::addRow("toggle from any zoom goes to fitted") << QSizeF(1600, 800) << view << 1.0
                                                             << "zoom 3 100 100; toggle 400 300" << 0.5
                                                             << QPointF(0, 100) << true;
        // Fitted and 100 % are the same scale here, so the toggle has nowhere else to go.
        QTest::addRow("toggle a picture smaller than the viewport") << QSizeF(200, 100) << view << 1.0
                                                                    << "toggle 400 300" << 1.0 << QPointF(300, 250)
                                                                    << true;

        // Resizing: fitted stays fitted; a zoomed picture keeps its scale
        // and is clamped again.
        QTest::addRow("fitted follows a resize") << QSizeF(1600, 800) << view << 1.0 << "viewport 400 400" << 0.25
                                                 << QPointF(0, 100) << true;
        // The pan ends at (-800, -600). The larger viewport raises the lowest offsets to 1000 -
        // 1600 = -600 and 1000 - 1200 = -200, which pulls the picture along.
        QTest::addRow("zoomed keeps its scale on a resize") << QSizeF(1600, 1200) << view << 1.0
                                                            << "zoom 2 0 0; pan -5000 -5000; viewport 1000 1000"
                                                            << 1.0 << QPointF(-600, -200) << false;
        // The fitted scale grows to its cap of 1.0 and meets the current scale, so the flag turns
        // true without another zoom. The offset is (4000 - 1600) / 2 and (4000 - 800) / 2.
        QTest::addRow("zoomed is clamped to the new fitted scale") << QSizeF(1600, 800) << view << 1.0
                                                                   << "zoom 2 0 0; viewport 4000 4000" << 1.0
                                                                   << QPointF(1200, 1600) << true;

        // No picture size yet: nothing moves and nothing divides by zero.
        QTest::addRow("unknown picture size") << QSizeF() << view << 1.0 << "zoom 2 5 5; pan 3 3; toggle 1 1" << 1.0
                                              << QPointF(0, 0) << true;
    }

    void transform()
    {
        QFETCH(QSizeF, image);
        QFETCH(QSizeF, viewport);
        QFETCH(qreal, dpr);
        QFETCH(QString, steps);
        PictureZoom zoom;
        zoom.setDevicePixelRatio(dpr);
        zoom.setViewportSize(viewport);
        zoom.setImageSize(image);
        run(zoom, steps);
        QTEST(zoom.scale(), "scale");
        QTEST(QPointF(zoom.x(), zoom.y()), "offset");
        QTEST(zoom.isFitted(), "fitted");
    }

    // A new picture starts fitted whatever the last one was doing, and a
    // change redraws once.
    void newPictureStartsFitted()
    {
        PictureZoom zoom;
        zoom.setViewportSize({800, 600});
        zoom.setImageSize({1600, 800});
        // Leaves the scale at 0.5 * 3 = 1.5, so the new picture has a zoom to discard.
        zoom.zoomAt(3, {10, 10});
        QVERIFY(!zoom.isFitted());
        // Created after the zoom, so it counts only what setImageSize() emits.
        QSignalSpy changes(&zoom, &PictureZoom::transformChanged);
        zoom.setImageSize({400, 1200});
        QCOMPARE(changes.size(), 1);
        QVERIFY(zoom.isFitted());
        // The new picture is limited by its height: 600 / 1200 = 0.5.
        QCOMPARE(zoom.scale(), 0.5);
        QCOMPARE(zoom.percent(), 50);
    }
};

// Runs without an application object, as these tests need no event loop or window.
QTEST_APPLESS_MAIN(TestPictureZoom)
#include "tst_picture_zoom.moc"
