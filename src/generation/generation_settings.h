#pragma once

#include <QCoroTask>
#include <QString>

#include <utility>

// What one generation call goes out with.
struct GenerationSettings
{
    QString apiKey;
    // The chat-completions address, complete.
    QString endpoint;
    QString model;
    // Whether the reply is asked for as a stream of events.
    bool stream = false;
};

// Where the generation client takes its settings from; it asks afresh for
// every call, so a change between two calls is in force for the second.
class GenerationSettingsSource
{
public:
    virtual ~GenerationSettingsSource() = default;
    // The settings of the call about to be made. Fails with Exception when
    // the call may not go (no usable API key; an address that waits for the
    // user's yes); nothing is sent then.
    virtual QCoro::Task<GenerationSettings> read() = 0;
};

// The program's settings (EnvConfig: the environment, the chosen relay
// profile, the .env files): OPENAI_API_KEY, OPENAI_BASE_URL completed to the
// endpoint, OPENAI_IMAGE_MODEL and OPENAI_STREAM. A profile chosen a moment
// ago is waited for while it reads its key from the credential store; the
// key goes to an address another .env file chose only after a yes
// (EndpointTrust).
class EnvGenerationSettings final : public GenerationSettingsSource
{
public:
    QCoro::Task<GenerationSettings> read() override;

    // The request address from OPENAI_BASE_URL, completed to the endpoint
    // path; the default endpoint when it is not set.
    static QString endpoint();
    // OPENAI_IMAGE_MODEL trimmed, or the default model.
    static QString model();
    // Whether OPENAI_STREAM is on: "true", "1" or "yes" in any letter case.
    static bool streamEnabled();
};

// Settings given once and kept as they are, for callers that take them from
// elsewhere than the program's settings.
class FixedGenerationSettings final : public GenerationSettingsSource
{
public:
    explicit FixedGenerationSettings(GenerationSettings settings)
        : m_settings(std::move(settings))
    {
    }

    QCoro::Task<GenerationSettings> read() override;
    const GenerationSettings &settings() const { return m_settings; }
    void set(GenerationSettings settings) { m_settings = std::move(settings); }

private:
    GenerationSettings m_settings;
};
