#pragma once

class QGuiApplication;
class QQmlEngine;

namespace AppSetup {

// Fonts and style that every window of the program uses; call before any
// QML is loaded.
void configureApplication(QGuiApplication &app);

// Import path of the modules compiled into the program and the shared
// network picture cache; the app and the view tests call it on their engine.
void configureEngine(QQmlEngine &engine);

} // namespace AppSetup
