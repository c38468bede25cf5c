/*
 * Works out the window's first geometry and minimum size from the primary screen's available area.
 */
#include "window_sizing.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

WindowSizing::WindowSizing(QObject *parent)
    : QObject(parent)
{
}

QRect WindowSizing::firstGeometry(const QRect &available)
{
    // An area of 1366 by 728 gives 960 by 680; the floor of 1 keeps an area smaller than the frame
    // from giving a negative size.
    const int width = std::max(1, std::min(kPreferred.width(), available.width() - kFrame.width()));
    const int height = std::max(1, std::min(kPreferred.height(), available.height() - kFrame.height()));
    // Centred with its frame: the title bar above (the frame's height less
    // the border below), the borders beside and below.
    const int border = kFrame.width() / 2;
    const int titleBar = kFrame.height() - border;
    const int x = available.x() + (available.width() - width) / 2;
    // With that area y is 40, and 680 of content plus a border of 8 end exactly at 728.
    const int y = available.y() + titleBar + std::max(0, (available.height() - height - kFrame.height()) / 2);
    return {x, y, width, height};
}

QSize WindowSizing::minimumFor(const QSize &first)
{
    return kMinimum.boundedTo(first);
}

namespace {

QRect availableArea()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    // Without a screen, this area yields exactly the preferred size.
    return screen ? screen->availableGeometry() : QRect(QPoint(0, 0), WindowSizing::kPreferred + WindowSizing::kFrame);
}

} // namespace

QRect WindowSizing::firstGeometry() const
{
    return firstGeometry(availableArea());
}

QSize WindowSizing::minimumSize() const
{
    return minimumFor(firstGeometry().size());
}
