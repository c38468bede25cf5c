#include "generation_settings.h"

#include "chat_request.h"
#include "chat_service.h"
#include "endpoint_trust.h"
#include "env_config.h"
#include "errors.h"
#include "relay_profiles.h"
#include "text_trim.h"

namespace {

const QString kBaseUrlKey = QStringLiteral("OPENAI_BASE_URL");
const QString kModelKey = QStringLiteral("OPENAI_IMAGE_MODEL");

} // namespace

QString EnvGenerationSettings::endpoint()
{
    return ChatRequest::endpointFor(EnvConfig::get(kBaseUrlKey), OpenAIChatService::defaultEndpoint);
}

QString EnvGenerationSettings::model()
{
    const QString model = Text::trimmed(EnvConfig::get(kModelKey).value_or(QString()));
    return model.isEmpty() ? OpenAIChatService::defaultModel : model;
}

bool EnvGenerationSettings::streamEnabled()
{
    const QString value = Text::trimmed(EnvConfig::get(OpenAIChatService::streamKey).value_or(QString())).toLower();
    return value == QLatin1StringView("true") || value == QLatin1StringView("1") || value == QLatin1StringView("yes");
}

QCoro::Task<GenerationSettings> EnvGenerationSettings::read()
{
    // A profile chosen a moment ago may still be reading its key from the
    // credential store.
    QCoro::Task<> settling = RelayProfiles::instance().settled();
    co_await settling;
    GenerationSettings settings;
    settings.apiKey = EnvConfig::getRequired();
    if (!OpenAIChatService::isUsableKey(settings.apiKey))
        throw Exception(OpenAIChatService::unusableKeyMessage());
    // The key goes to an address another .env file chose only after a yes
    // (the screen and qyv-cli ask before they call).
    if (const std::optional<EndpointTrust::Question> question = EndpointTrust::pending())
        throw Exception(EndpointTrust::questionText(*question));
    settings.endpoint = endpoint();
    settings.model = model();
    settings.stream = streamEnabled();
    co_return settings;
}

QCoro::Task<GenerationSettings> FixedGenerationSettings::read()
{
    // A copy: QCoro's co_return of a member lvalue moves from it.
    GenerationSettings settings = m_settings;
    co_return settings;
}
