/*
 * Prints the settings in effect, or with "set" stores one of them in the application's .env file.
 * runConfig parses the arguments and hands a "set" call to setSetting, which checks the argument
 * count, the key name and the ban on the API key before it touches the file. Without arguments the
 * profile is applied first, and the values are read and printed after it.
 */
#include "chat_service.h"
#include "text_trim.h"
#include "cli.h"
#include "env_config.h"
#include "env_settings_file.h"
#include "errors.h"
#include "relay_profiles.h"

#include <QDir>

#include <exception>

namespace Cli {

namespace {

// The API key must stay first: setSetting refuses kSettingsKeys.first() on the command line.
const QStringList kSettingsKeys = {QStringLiteral("OPENAI_API_KEY"), QStringLiteral("OPENAI_BASE_URL"),
                                   QStringLiteral("OPENAI_IMAGE_MODEL")};

// "config set KEY VALUE": the value goes into the application's own .env
// file as the settings dialog writes it. The value is never printed.
int setSetting(const QStringList &args)
{
    // The count includes the word "set" itself: "config set OPENAI_IMAGE_MODEL x" has size 3, with
    // the key at 1 and the value at 2. An unquoted value with a space makes it 4 and is refused.
    if (args.size() != 3)
        return usageError(QStringLiteral("usage: config set KEY VALUE"));
    const QString &key = args.at(1);
    if (!kSettingsKeys.contains(key))
        return usageError(QStringLiteral("unknown settings key: %1 (one of %2)").arg(key, kSettingsKeys.join(u' ')));
    // A key on a command line is seen by every program of the machine and
    // kept in the shell's history; it goes in through standard input.
    if (key == kSettingsKeys.first())
        return usageError(QStringLiteral("the API key is not taken from the command line: "
                                         "qyv-cli profile set-key NAME reads it from standard input"));
    const std::optional<QString> path = EnvConfig::appDataEnvFile();
    if (!path) {
        err(QStringLiteral("error: no settings folder (LOCALAPPDATA and HOME are unset)"));
        return kFailed;
    }
    try {
        const QString kept = EnvSettingsFile(QDir::fromNativeSeparators(*path))
                                 .write({{key, Text::trimmed(args.at(2))}});
        if (!kept.isEmpty())
            out(QStringLiteral("kept-damaged-file: ") + QDir::toNativeSeparators(kept));
    } catch (...) {
        err(QStringLiteral("error: ") + errorText(std::current_exception()));
        return kFailed;
    }
    out(QStringLiteral("saved: %1 in %2").arg(key, *path));
    // The save has succeeded at this point, so the note does not change the exit code.
    if (EnvConfig::isSetInEnvironment(key))
        err(QStringLiteral("note: %1 is set in the environment, which wins over the file").arg(key));
    return kOk;
}

} // namespace

QCoro::Task<int> runConfig(const QStringList &args)
{
    Options options;
    if (!options.parse(args, {}, {}))
        co_return kUsage;
    // value(0) gives a null string for an empty list, where at(0) would be out of range; a plain
    // "config" therefore passes both tests.
    if (options.positional().value(0) == QLatin1String("set"))
        co_return setSetting(options.positional());
    if (!options.positional().isEmpty())
        co_return usageError(QStringLiteral("config takes no arguments but \"set KEY VALUE\""));

    // The result is not looked at: the listing goes on even when no profile could be applied.
    QCoro::Task<bool> applying = applyProfileOption(std::nullopt);
    co_await applying;
    QString apiKey;
    try {
        // getRequired reports a missing key by throwing Error; catching it here lets the other
        // settings still be listed.
        apiKey = EnvConfig::maskSecret(EnvConfig::getRequired());
    } catch (const Error &) {
        apiKey = QStringLiteral("missing");
    }
    out(QStringLiteral("profile: ") + RelayProfiles::instance().currentName());
    out(QStringLiteral("endpoint: ") + EnvGenerationSettings::endpoint());
    out(QStringLiteral("model: ") + EnvGenerationSettings::model());
    out(QStringLiteral("api-key: ") + apiKey);
    out(QStringLiteral("env-files: ") + EnvConfig::loadedFiles().join(u';'));
    out(QStringLiteral("settings-file: ") + EnvConfig::appDataEnvFile().value_or(QStringLiteral("none")));
    out(QStringLiteral("profiles-file: ") + RelayProfileFile::defaultPath().value_or(QStringLiteral("none")));
    if (!RelayProfiles::instance().applyError().isEmpty())
        err(QStringLiteral("warning: ") + RelayProfiles::instance().applyError());
    co_return kOk;
}

} // namespace Cli
