#include "chat_layout.h"

#include <algorithm>

ChatLayout::ChatLayout(QObject *parent)
    : QObject(parent)
{
}

qreal ChatLayout::dropdownWidth(qreal available)
{
    return available < dropdownBreakpoint() ? std::max<qreal>(0, available) : narrowDropdownWidth();
}

bool ChatLayout::animatesAt(int index, int count, bool isLoading)
{
    return !isLoading && count > 0 && index == count - 1;
}

QSizeF ChatLayout::fitWithin(const QSizeF &size, const QSizeF &limits)
{
    if (size.width() <= 0 || size.height() <= 0 || limits.width() <= 0 || limits.height() <= 0)
        return {0, 0};
    const qreal scale = std::min({qreal(1), limits.width() / size.width(), limits.height() / size.height()});
    return {size.width() * scale, size.height() * scale};
}
