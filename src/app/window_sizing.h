#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QRect>
#include <QSize>

// The first size and place of the main window, from the screen's available
// area (logical pixels: the desktop's scale and the toolkit's scale factor
// already applied), so that the whole window, its frame and the composer
// included, fits every screen at any scale.
//
// Rules it keeps: the window is the preferred size where that fits, and
// shrinks to the available area less the frame otherwise; the minimum size
// never exceeds the first size (a window manager would otherwise make the
// window larger than the screen); the window is centred in the area.
class WindowSizing : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static constexpr QSize kPreferred{960, 820};
    static constexpr QSize kMinimum{400, 480};
    // Room left for the frame the window manager draws (title bar, borders).
    static constexpr QSize kFrame{16, 48};

    explicit WindowSizing(QObject *parent = nullptr);

    // The window's first geometry (content area) in an available area.
    static QRect firstGeometry(const QRect &available);
    // The smallest size the window may be made, for that first size.
    static QSize minimumFor(const QSize &first);

    // The same for the screen the window opens on (the primary one).
    Q_INVOKABLE QRect firstGeometry() const;
    Q_INVOKABLE QSize minimumSize() const;
};
