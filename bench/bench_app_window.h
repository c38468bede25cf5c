#pragma once

// The app's window for benchmarks that run it in their own process: made as
// main makes it, with the update check pointed at an address that has no
// manifest.

#include "app_setup.h"
#include "bench_screen.h"
#include "bench_support.h"
#include "chat_screen_parts.h"
#include "chat_screen_state.h"
#include "history_store.h"
#include "update_controller.h"

#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>

#include <memory>

namespace Bench {

// The app's root window as main makes it, with the update check pointed at
// an address that has no manifest. Returns the window, or null.
struct AppWindow {
    std::unique_ptr<UpdateController> updates;
    std::unique_ptr<ChatScreenParts> parts;
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow *window = nullptr;
    ChatScreenState *chat = nullptr;

    AppWindow() = default;
    AppWindow(const AppWindow &) = delete;
    AppWindow &operator=(const AppWindow &) = delete;
    ~AppWindow() { close(); }
    // The window goes before the chat screen's parts and the update
    // controller it draws, as in main.
    void close()
    {
        window = nullptr;
        chat = nullptr;
        engine.reset();
        parts.reset();
        updates.reset();
    }
};

inline bool openAppWindow(AppWindow &app, const QString &manifestBase)
{
    UpdateSettings settings;
    settings.manifestUrl = QUrl(manifestBase + QStringLiteral("/no-manifest.json"));
    app.updates = std::make_unique<UpdateController>(UpdateService(settings));
    app.parts = std::make_unique<ChatScreenParts>();
    app.engine = std::make_unique<QQmlApplicationEngine>();
    AppSetup::configureEngine(*app.engine);
    AppSetup::loadMainWindow(*app.engine, *app.parts, app.updates.get());
    if (app.engine->rootObjects().isEmpty())
        return false;
    app.window = qobject_cast<QQuickWindow *>(app.engine->rootObjects().first());
    app.chat = &app.parts->state();
    return app.window != nullptr;
}

// Opens the window, then waits for its first frame and for its history to
// open; false, saying why, when it does not.
inline bool openAppWindowWithHistory(AppWindow &app, const QString &manifestBase)
{
    if (!openAppWindow(app, manifestBase))
        return false;
    QElapsedTimer clock;
    clock.start();
    untilNextFrame(app.window, clock);
    if (!spinUntil([&] { return app.chat->history()->isOpen(); }, 10'000)) {
        print(QStringLiteral("the history did not open"));
        return false;
    }
    return true;
}

// The conversation shown has a picture kept in the history.
inline bool hasKeptPicture(const AppWindow &app)
{
    HistoryStore *store = app.chat->history()->store();
    return store && app.chat->conversationId() != 0 && !store->keptPictures(app.chat->conversationId()).isEmpty();
}

// The chat screen alone in an ApplicationWindow, over the screen's parts
// made as the app makes them; they and the engine outlive the window.
struct ScreenWindow {
    ChatScreenParts parts;
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    QQuickItem *screen = nullptr; // the ChatScreen, named "chatScreen"

    ScreenWindow() = default;
    ScreenWindow(const ScreenWindow &) = delete;
    ScreenWindow &operator=(const ScreenWindow &) = delete;
    ChatScreenState *chat() { return &parts.state(); }
};

// Loads the window at width x height; false, with the QML errors in
// *error, when it does not load.
inline bool openScreenWindow(ScreenWindow &w, int width, int height, QString *error)
{
    AppSetup::configureEngine(w.engine);
    w.parts.fetchPicturesThrough(w.engine);
    QQmlComponent component(&w.engine);
    component.setData("import QtQuick\nimport QtQuick.Controls\nimport Qyv.Conversation\n"
                      "ApplicationWindow { id: harness; visible: true; width: " + QByteArray::number(width)
                          + "; height: " + QByteArray::number(height) + "\n"
                          "  required property ChatScreenState chat\n"
                          "  ChatScreen { objectName: 'chatScreen'; anchors.fill: parent; chat: harness.chat } }",
                      QUrl(QStringLiteral("qrc:/bench/Harness.qml")));
    w.window.reset(qobject_cast<QQuickWindow *>(component.createWithInitialProperties(w.parts.chatProperty())));
    if (!w.window) {
        *error = component.errorString();
        return false;
    }
    w.screen = findNamed(w.window->contentItem(), QStringLiteral("chatScreen"));
    return w.screen != nullptr;
}

} // namespace Bench
