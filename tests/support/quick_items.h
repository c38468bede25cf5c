#pragma once

#include <QByteArray>
#include <QDebug>
#include <QList>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlIncubationController>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <memory>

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
    if (!item)
        return false; // not made (yet): views make some parts only when needed
    for (QQuickItem *it = item; it; it = it->parentItem()) {
        if (!it->isVisible())
            return false;
    }
    return true;
}

// An ApplicationWindow of the given size around `body`, from the Qt Quick,
// Controls and conversation modules.
inline QByteArray screenHarness(const QByteArray &body, int width, int height)
{
    return "import QtQuick\nimport QtQuick.Controls\nimport Qyv.Conversation\n"
           "ApplicationWindow { visible: true; width: " + QByteArray::number(width)
        + "; height: " + QByteArray::number(height) + "\n" + body + "\n}";
}

// An ApplicationWindow of the given size around the chat screen (object
// name "chatScreen"), whose state is handed in as the window's initial
// property "chat", as the app's root window hands it on.
inline QByteArray chatScreenHarness(int width, int height)
{
    return screenHarness("id: harness\nrequired property ChatScreenState chat\n"
                         "ChatScreen { objectName: \"chatScreen\"; anchors.fill: parent; chat: harness.chat }",
                         width, height);
}

// Creates the window that `qml` describes, with its initial properties
// set (null, with the errors printed, when it does not load). As in the program (QQmlApplicationEngine does
// this), the window then builds the views marked for it across frames, such
// as the bubbles a list makes ahead of its edge, so faults of that path show
// in tests too.
inline std::unique_ptr<QQuickWindow> createWindow(QQmlEngine &engine, const QByteArray &qml, const QUrl &name,
                                                  const QVariantMap &initialProperties = {})
{
    QQmlComponent component(&engine);
    component.setData(qml, name);
    QObject *created = component.createWithInitialProperties(initialProperties);
    if (!created)
        qWarning() << component.errors();
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(created));
    if (window && !engine.incubationController())
        engine.setIncubationController(window->incubationController());
    return window;
}

} // namespace TestSupport
