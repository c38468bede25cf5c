#pragma once

#include "chat_request.h"
#include "generation_settings.h"
#include "records.h"

#include "errors.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

// The way to stop one generation: request() closes its connection at once
// and the call ends with GenerationStopped. Requesting more than once, or
// after the call ended, does nothing.
class GenerationStop : public QObject
{
    Q_OBJECT

public:
    void request();
    bool isRequested() const { return m_requested; }

Q_SIGNALS:
    void requested();

private:
    bool m_requested = false;
};

// How a stopped generation ends.
class GenerationStopped final : public Error
{
public:
    GenerationStopped();
    QString text() const override { return QStringLiteral("已停止生成。"); }
};

// A failure that a gateway in front of the relay most likely caused: it
// answered 502, 504 or 524, sent an HTML page of its own, or the connection
// dropped after a long wait. The picture may still be made, and paid for.
// Its text form is that of the failure as it came (the status line, the
// platform's description); hint() is what to tell the user under it.
class GatewayCutOff final : public Error
{
public:
    explicit GatewayCutOff(QString text);
    QString text() const override { return m_text; }
    static const QString &hint();

private:
    QString m_text;
};

// The client of the image-generation service: one call, one POST to the
// chat-completions endpoint, its reply turned into a ChatResponse. Holds no
// state; every call reads its settings afresh from the source it was handed
// and opens its own connection.
//
// With streaming on (OPENAI_STREAM), the request asks for a stream ("stream":true) and
// a reply of server-sent events is read as it arrives: its progress lines go
// to the caller as they come, and the joined content is read as a whole
// reply's content would be. A relay that answers one JSON body anyway is
// read as without the setting.
//
// Rules it keeps: the request carrying the API key follows no redirect, so
// the key only ever reaches the host the settings name; nothing is retried;
// no time limit is set, except that a stream which falls silent for
// Limits::streamSilence is over; every failure reaches the caller as an
// Error whose text never contains a key of 8 or more characters (it is
// masked as EnvConfig::maskSecret shows it).
class OpenAIChatService
{
public:
    // The chat-completions address used when OPENAI_BASE_URL is not set.
    static const QString defaultEndpoint;
    static const QString defaultModel;
    static const QString streamKey; // OPENAI_STREAM

    struct Limits
    {
        // A stream that brings no byte for this long ends as a connection
        // failure (keep-alive comments count as bytes).
        std::chrono::milliseconds streamSilence = std::chrono::minutes(5);
        // A connection that drops after this much waiting was most likely
        // cut by a gateway.
        std::chrono::milliseconds gatewayWait = std::chrono::seconds(30);
        // A reply body (or a stream's events) longer than this is not read
        // on: the exchange fails with kReplyTooLarge's text.
        qint64 maxReplyBytes = 256LL * 1024 * 1024;
        // How many reference images one request may carry, and their bytes
        // in all; a request over them is refused and nothing is sent.
        ChatRequest::ReferenceLimits references;
    };

    // Reads the settings of each call from settings.
    explicit OpenAIChatService(std::shared_ptr<GenerationSettingsSource> settings);
    OpenAIChatService(std::shared_ptr<GenerationSettingsSource> settings, Limits limits);

    // The value OPENAI_STREAM is given to turn it on.
    static QString streamOnValue() { return QStringLiteral("true"); }
    // Whether a key may be sent: not empty, and not the sample file's
    // placeholder; unusableKeyMessage() tells the user otherwise.
    static bool isUsableKey(const QString &apiKey);
    static const QString &unusableKeyMessage();

    // Each new progress line of a stream, as it arrives.
    using ProgressCallback = std::function<void(const QString &line)>;

    // Sends the description, the reference images (none, or up to
    // ChatRequest::kMaxReferenceImages, in the order they go into the
    // request) and the options as one request. Fails with Exception (the
    // settings refused the call or the key is missing, the reference images are over the limits and nothing was
    // sent, the service refused, the reply had no usable content) or
    // PlatformError (the address, the transfer or the reply's JSON failed).
    // With a stop, request() on it ends the call with GenerationStopped.
    // A failure a gateway most likely caused is a GatewayCutOff.
    QCoro::Task<ChatResponse> sendMessage(const QString &text, QList<AttachmentPtr> images,
                                          const ImageGenerationOptions &options,
                                          std::shared_ptr<GenerationStop> stop = nullptr,
                                          ProgressCallback onProgress = {});

private:
    static QCoro::Task<ChatResponse> exchange(GenerationSettings settings, QString text, QList<AttachmentPtr> images,
                                              ImageGenerationOptions options, std::shared_ptr<GenerationStop> stop,
                                              ProgressCallback onProgress, Limits limits);

    std::shared_ptr<GenerationSettingsSource> m_settings;
    Limits m_limits;
};
