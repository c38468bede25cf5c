#include "app_setup.h"
#include "env_config.h"
#include "first_frame_report.h"
#include "update_service.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Qyv_AppPlugin)
Q_IMPORT_QML_PLUGIN(Qyv_ConversationPlugin)
Q_IMPORT_QML_PLUGIN(Qyv_UiPlugin)
Q_IMPORT_QML_PLUGIN(Qyv_UpdatePlugin)

int main(int argc, char *argv[])
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    QGuiApplication app(argc, argv);
    UpdateService::useCommandLine(QCoreApplication::arguments());
    EnvConfig::load();
    AppSetup::configureApplication(app);

    QQmlApplicationEngine engine;
    AppSetup::configureEngine(engine);
    FirstFrameReport::installIfRequested(engine, sinceStart);
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app,
                     [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/Qyv/App/qml/Main.qml")));
    return app.exec();
}
