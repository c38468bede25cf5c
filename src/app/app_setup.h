#pragma once

#include "network_image_cache.h"
#include "update_service.h"

#include <QStringList>

class ChatScreenParts;
class QGuiApplication;
class QQmlApplicationEngine;
class QQmlEngine;
class QUrl;

namespace AppSetup {

// Fonts and style that every window of the program uses; call before any
// QML is loaded.
void configureApplication(QGuiApplication &app);

// Qt's own texts (dialog buttons, the file dialog, the text field's menu)
// in Simplified Chinese like the rest of the program: Qt's translation files
// from the "translations" folder beside the program (where the deployment
// tool puts them on Windows), else from Qt's installed translations (Debian:
// qt6-translations-l10n), with the few texts of Qt Quick's file dialog that
// those leave out; and Chinese dates and numbers in Qt's views (the default
// locale). Gives the catalogues that were installed. Needs the application
// object.
QStringList installQtTranslations();

// Import path of the modules compiled into the program, its image providers
// (icons, previews, attachments) and the shared network picture cache; the
// app and the view tests call it on their engine.
// The view tests shorten the network pictures' limits.
void configureEngine(QQmlEngine &engine, const NetworkImageLimits &imageLimits = {});

// Loads the root window from url into engine, as engine.load(url) does
// (the same root object, signals and errors), and meanwhile sets up what the
// window's renderer needs. The modules the window uses are imported first,
// from the file at modulesUrl (a file of imports only); then the window's
// views compile on the QML loader thread while this thread asks the
// windowing system what the renderer can do, instead of one after the other.
void loadWindow(QQmlApplicationEngine &engine, const QUrl &url, const QUrl &modulesUrl);

// Loads the program's root window (Main.qml) as loadWindow does, handing
// it the chat screen's state and the update controller (an
// UpdateController), and lets the history fetch pictures through the
// engine. The engine is configured (configureEngine) first; chat and
// updates outlive it.
void loadMainWindow(QQmlApplicationEngine &engine, ChatScreenParts &chat, QObject *updates);

// The update settings the program's arguments ask for, for demos and tests:
// "--manifest-url URL" (or "--manifest-url=URL") replaces the built-in
// manifest address, and "--update-public-key BASE64" (repeatable) the
// built-in list of keys trusted to sign packages. An address that is not
// http(s), or a key that is not 32 bytes of Base64, is refused with a line
// on standard error; arguments the program does not know are left alone.
UpdateSettings updateSettingsFrom(const QStringList &arguments);

} // namespace AppSetup
