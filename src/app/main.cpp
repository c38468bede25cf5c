#include "app_setup.h"
#include "chat_screen_parts.h"
#include "env_config.h"
#include "first_frame_report.h"
#include "process_end.h"
#include "proxy_settings.h"
#include "relay_profiles.h"
#include "update_controller.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Qyv_AppPlugin)
Q_IMPORT_QML_PLUGIN(Qyv_ConversationPlugin)
Q_IMPORT_QML_PLUGIN(Qyv_UiPlugin)
Q_IMPORT_QML_PLUGIN(Qyv_UpdatePlugin)

namespace {

int run(int argc, char *argv[])
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    QGuiApplication app(argc, argv);
    const UpdateSettings updateSettings = AppSetup::updateSettingsFrom(QCoreApplication::arguments());
    EnvConfig::load();
    // Pictures, saves, generation and update alike go through the user's proxy.
    ProxySettings::install();
    AppSetup::configureApplication(app);
    // The chosen relay profile's key comes from the credential store while
    // the window loads; a send waits for it.
    QCoro::Task<> profileApplied = RelayProfiles::instance().apply();

    // The self-update belongs to the application, not to a screen: the root
    // window starts its check after the first frame and shows its dialogs.
    UpdateController updates{UpdateService(updateSettings)};
    // The history, the generation client and the chat screen's state over
    // them; the window draws the state and goes before it.
    ChatScreenParts chat;

    QQmlApplicationEngine engine;
    AppSetup::configureEngine(engine);
    FirstFrameReport::installIfRequested(engine, sinceStart);
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app,
                     [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    AppSetup::loadMainWindow(engine, chat, &updates);
    return app.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    // Everything of the app's own (the window, the history, the update) is
    // gone when run returns; the process then ends with its code, also when
    // an installer waits for it.
    const int exitCode = run(argc, argv);
    return Platform::endProcess(exitCode);
}
