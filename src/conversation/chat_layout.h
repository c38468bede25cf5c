#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <QQuickItem>
#include <QQuickTextDocument>

// The arithmetic of the chat screen's layout, kept out of the views so it can
// be tested on its own.
class ChatLayout : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(qreal dropdownBreakpoint READ dropdownBreakpoint CONSTANT FINAL)
    Q_PROPERTY(qreal narrowDropdownWidth READ narrowDropdownWidth CONSTANT FINAL)
    // The largest picture a bubble shows in a narrow or low window.
    Q_PROPERTY(qreal imageMaxWidth READ imageMaxWidth CONSTANT FINAL)
    Q_PROPERTY(qreal imageMaxHeight READ imageMaxHeight CONSTANT FINAL)
    // The conversation and the composer stand in a centred column at most
    // this wide; wider windows leave the room beside it empty.
    Q_PROPERTY(qreal readableColumnWidth READ readableColumnWidth CONSTANT FINAL)
    // Below this window height the options panel folds to its summary row.
    Q_PROPERTY(qreal optionsFoldHeight READ optionsFoldHeight CONSTANT FINAL)

public:
    explicit ChatLayout(QObject *parent = nullptr);

    static qreal dropdownBreakpoint() { return 560; }
    static qreal narrowDropdownWidth() { return 160; }
    static qreal imageMaxWidth() { return 350; }
    static qreal imageMaxHeight() { return 300; }
    static qreal readableColumnWidth() { return 900; }
    static qreal optionsFoldHeight() { return 700; }

    // The ratio drop-down spans all of the options area while that is narrower
    // than the breakpoint, and is 160 wide from there on.
    Q_INVOKABLE static qreal dropdownWidth(qreal available);

    // The composer's hint while a reference picture is attached and nothing
    // is typed: Enter then sends the service's own description for a
    // picture alone, and the hint shows it.
    Q_INVOKABLE static QString referenceOnlyPlaceholder();

    // Only the last message, and only while no request is in flight, plays
    // its entry animation when its view is built.
    Q_INVOKABLE static bool animatesAt(int index, int count, bool isLoading);

    // A picture's size in its frame: its own size, scaled down proportionally
    // to fit within the limits, never up. An empty size stays empty.
    Q_INVOKABLE static QSizeF fitWithin(const QSizeF &size, const QSizeF &limits);

    // The limits of a bubble's pictures for a content column this wide in a
    // list this high: 350 by 300 (narrower in a narrower column), and in a
    // wide column 1.5 or 2 times that, as far as the column is wide enough
    // and the list shows the picture whole with room to spare. The limits
    // grow in steps, so that a window being resized does not decode and
    // store every picture again at each new width.
    Q_INVOKABLE static QSizeF pictureLimits(qreal columnWidth, qreal listHeight);

    // A file's size as the app writes sizes everywhere ("1.5 KB").
    Q_INVOKABLE static QString byteSizeText(qint64 bytes);

    // Where a tooltip of size tip stands for a control at control (both in
    // the window's coordinates), in a window of size window: never over the
    // control, and at least margin inside the window. Centred above it,
    // else below it, else beside it (right, then left), each at a gap of 8;
    // a control more than twice as high as the tooltip (a picture, with
    // its message's text above it) has it beside first. Where none of
    // these fits, in the wider band the control leaves above or below.
    // Gives the tooltip's top left corner in the window's coordinates.
    Q_INVOKABLE static QPointF toolTipPosition(const QRectF &control, const QSizeF &tip, const QSizeF &window,
                                               qreal margin);

    // The popup (a Popup, Dialog, ...) that shows item, or null: Qt's own
    // popups hand out their items, not themselves.
    Q_INVOKABLE static QObject *popupOf(QQuickItem *item);

    // Gives every line of a text view's document the height factor times
    // its natural one, as a Label's lineHeight does (a TextEdit has none).
    Q_INVOKABLE static void applyLineHeight(QQuickTextDocument *document, qreal factor);
    // Whether text carets blink (the platform's flash time) or stand still.
    // A blinking caret redraws the window twice a second; the composer lets
    // it rest after a while without typing, as desktops do.
    Q_INVOKABLE static void setCaretBlinks(bool blinks);
};
