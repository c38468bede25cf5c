/*
 * Looks up the first argument in the Cli::commands() table, runs that command as a coroutine under
 * the Qt event loop and makes its result the process exit code. Help and usage errors return from
 * main without starting the loop. The environment and proxy setup run once a name has matched,
 * before the command starts.
 */
#include "cli.h"
#include "env_config.h"
#include "proxy_settings.h"

#include <QCoreApplication>

#include <QCoroTask>

namespace {

void printHelp()
{
    Cli::out(QStringLiteral("Usage: qyv-cli <command> [options]"));
    Cli::out(QString());
    Cli::out(QStringLiteral("Commands:"));
    for (const Cli::Command &command : Cli::commands()) {
        Cli::out(QStringLiteral("  %1").arg(command.usage));
        Cli::out(QStringLiteral("      %1").arg(command.summary));
    }
    Cli::out(QString());
    Cli::out(QStringLiteral("Settings come from .env files and the environment, as in the app."));
}

// The coroutine keeps its own copy of args but only a reference to command, which must stay alive
// until the command ends. The code starts as kFailed, so a std::exception reports its text and
// exits with that value.
QCoro::Task<> runAndExit(const Cli::Command &command, QStringList args)
{
    int code = Cli::kFailed;
    try {
        code = co_await command.run(args);
    } catch (const std::exception &e) {
        Cli::err(QString::fromUtf8(e.what()));
    }
    // The command may finish before the event loop runs; exit from inside it.
    QMetaObject::invokeMethod(qApp, [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return Cli::usageError(QStringLiteral("no command given"));
    const QString name = args.takeFirst();
    if (name == QLatin1String("--help") || name == QLatin1String("-h") || name == QLatin1String("help")) {
        printHelp();
        return Cli::kOk;
    }
    for (const Cli::Command &command : Cli::commands()) {
        if (command.name != name)
            continue;
        EnvConfig::load();
        ProxySettings::install();
        runAndExit(command, args);
        return app.exec();
    }
    return Cli::usageError(QStringLiteral("unknown command '%1'").arg(name));
}
