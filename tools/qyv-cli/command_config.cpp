#include "chat_service.h"
#include "cli.h"
#include "env_config.h"
#include "errors.h"

namespace Cli {

QCoro::Task<int> runConfig(const QStringList &args)
{
    Options options;
    if (!options.parse(args, {}, {}))
        co_return kUsage;
    if (!options.positional().isEmpty())
        co_return usageError(QStringLiteral("config takes no arguments"));

    QString apiKey;
    try {
        apiKey = EnvConfig::maskSecret(EnvConfig::getRequired());
    } catch (const Error &) {
        apiKey = QStringLiteral("missing");
    }
    out(QStringLiteral("endpoint: ") + OpenAIChatService::apiUrl());
    out(QStringLiteral("model: ") + OpenAIChatService::model());
    out(QStringLiteral("api-key: ") + apiKey);
    out(QStringLiteral("env-files: ") + EnvConfig::loadedFiles().join(u';'));
    co_return kOk;
}

} // namespace Cli
