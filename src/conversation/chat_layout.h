#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QSizeF>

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
    // The largest picture a bubble shows.
    Q_PROPERTY(qreal imageMaxWidth READ imageMaxWidth CONSTANT FINAL)
    Q_PROPERTY(qreal imageMaxHeight READ imageMaxHeight CONSTANT FINAL)

public:
    explicit ChatLayout(QObject *parent = nullptr);

    static qreal dropdownBreakpoint() { return 560; }
    static qreal narrowDropdownWidth() { return 160; }
    static qreal imageMaxWidth() { return 350; }
    static qreal imageMaxHeight() { return 300; }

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

    // Gives every line of a text view's document the height factor times
    // its natural one, as a Label's lineHeight does (a TextEdit has none).
    Q_INVOKABLE static void applyLineHeight(QQuickTextDocument *document, qreal factor);
    // Whether text carets blink (the platform's flash time) or stand still.
    // A blinking caret redraws the window twice a second; the composer lets
    // it rest after a while without typing, as desktops do.
    Q_INVOKABLE static void setCaretBlinks(bool blinks);
};
