#include "chat_service.h"

#include "env_config.h"
#include "errors.h"

const QString OpenAIChatService::defaultEndpoint = QStringLiteral("https://www.packyapi.com/v1/chat/completions");
const QString OpenAIChatService::defaultModel = QStringLiteral("gpt-image-2");

QString OpenAIChatService::apiUrl()
{
    return defaultEndpoint;
}

QString OpenAIChatService::model()
{
    return defaultModel;
}

QCoro::Task<ChatResponse> OpenAIChatService::sendMessage(const QString &text,
                                                         std::shared_ptr<const ChatImageAttachment> image,
                                                         const ImageGenerationOptions &options)
{
    Q_UNUSED(text);
    Q_UNUSED(image);
    Q_UNUSED(options);
    throw Exception(QStringLiteral("not built yet"));
    co_return ChatResponse{};
}
