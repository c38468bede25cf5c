#pragma once

#include "models.h"

#include "errors.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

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

// The client of the image-generation service: one call, one POST to the
// chat-completions endpoint, its reply turned into a ChatResponse. Holds no
// state; every call reads its settings afresh and opens its own connection.
//
// Rules it keeps: the request carrying the API key follows no redirect, so
// the key only ever reaches the host the settings name; nothing is retried
// and no time limit is set; every failure reaches the caller as an Error
// whose text never contains a key of 8 or more characters (it is masked as
// EnvConfig::maskSecret shows it).
class OpenAIChatService
{
public:
    // The chat-completions address used when OPENAI_BASE_URL is not set.
    static const QString defaultEndpoint;
    static const QString defaultModel;

    // The request address from OPENAI_BASE_URL, completed to the endpoint path.
    static QString apiUrl();
    // OPENAI_IMAGE_MODEL trimmed, or the default model.
    static QString model();

    // Sends the description, the reference images (none, or up to
    // ChatRequest::kMaxReferenceImages, in the order they go into the
    // request) and the options as one request. Fails with Exception (the key
    // is missing, the reference images are over the limits and nothing was
    // sent, the service refused, the reply had no usable content) or
    // PlatformError (the address, the transfer or the reply's JSON failed).
    // With a stop, request() on it ends the call with GenerationStopped.
    QCoro::Task<ChatResponse> sendMessage(const QString &text, QList<AttachmentPtr> images,
                                          const ImageGenerationOptions &options,
                                          std::shared_ptr<GenerationStop> stop = nullptr);

private:
    static QCoro::Task<ChatResponse> exchange(QString apiKey, QString text, QList<AttachmentPtr> images,
                                              ImageGenerationOptions options, std::shared_ptr<GenerationStop> stop);
};
