#pragma once

#include "models.h"

#include <QCoroTask>
#include <QString>

#include <memory>

// The client of the image-generation service: one call, one POST. Holds no
// state; every call reads its settings afresh.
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

    QCoro::Task<ChatResponse> sendMessage(const QString &text,
                                          std::shared_ptr<const ChatImageAttachment> image,
                                          const ImageGenerationOptions &options);
};
