#pragma once

#include <QList>
#include <QQuickItem>
#include <QString>

namespace TestSupport {

// Every item under `item` (itself included) whose objectName is `name`, in
// tree order.
inline void collectNamed(QQuickItem *item, const QString &name, QList<QQuickItem *> &found)
{
    if (item->objectName() == name)
        found.append(item);
    const QList<QQuickItem *> children = item->childItems();
    for (QQuickItem *child : children)
        collectNamed(child, name, found);
}

// True when the item and all its parents are visible.
inline bool isShown(QQuickItem *item)
{
    for (QQuickItem *it = item; it; it = it->parentItem()) {
        if (!it->isVisible())
            return false;
    }
    return true;
}

} // namespace TestSupport
