#include "chat_service.h"
#include "cli.h"
#include "errors.h"
#include "json_writer.h"
#include "mime_type.h"

#include <QFile>
#include <QFileInfo>

namespace Cli {

namespace {

QByteArray responseJson(const ChatResponse &response)
{
    QByteArray json = "{\"text\":";
    JsonWriter::appendString(json, response.text);
    json += ",\"images\":[";
    for (qsizetype i = 0; i < response.images.size(); ++i) {
        const GeneratedImageAsset &image = *response.images.at(i);
        if (i > 0)
            json += ',';
        json += "{\"url\":";
        JsonWriter::appendString(json, image.url);
        json += ",\"fileName\":";
        JsonWriter::appendString(json, image.fileName);
        json += ",\"mimeType\":";
        JsonWriter::appendString(json, image.mimeType);
        json += '}';
    }
    json += "]}";
    return json;
}

} // namespace

// One generation request exactly as the chat screen sends it; the reply's
// text, then one line per image: address, file name and type, tab-separated.
QCoro::Task<int> runGenerate(const QStringList &args)
{
    Options options;
    if (!options.parse(args, {QStringLiteral("ratio"), QStringLiteral("image")}, {QStringLiteral("json")}))
        co_return kUsage;
    const QString text = options.positional().join(u' ');
    const std::optional<QString> imagePath = options.value(QStringLiteral("image"));
    if (text.trimmed().isEmpty() && !imagePath)
        co_return usageError(QStringLiteral("generate needs a description or --image FILE"));

    const QString ratio = options.value(QStringLiteral("ratio")).value_or(QStringLiteral("1:1"));
    if (!ImageGenerationOptions::supportedAspectRatios().contains(ratio)) {
        co_return usageError(QStringLiteral("unsupported ratio '%1' (one of %2)")
                                 .arg(ratio, ImageGenerationOptions::supportedAspectRatios().join(QStringLiteral(", "))));
    }

    AttachmentPtr image;
    if (imagePath) {
        QFile file(*imagePath);
        if (!file.open(QIODevice::ReadOnly)) {
            err(QStringLiteral("qyv-cli: cannot read image '%1': %2").arg(*imagePath, file.errorString()));
            co_return kFailed;
        }
        QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError) {
            err(QStringLiteral("qyv-cli: cannot read image '%1': %2").arg(*imagePath, file.errorString()));
            co_return kFailed;
        }
        if (bytes.isEmpty()) {
            err(QStringLiteral("qyv-cli: the image '%1' is empty").arg(*imagePath));
            co_return kFailed;
        }
        const QString name = QFileInfo(*imagePath).fileName();
        image = std::make_shared<const ChatImageAttachment>(std::move(bytes), name, resolveMimeType(name));
    }

    // Everything the call takes is named first: g++ 12 can destroy
    // temporaries built inside a co_await expression twice.
    OpenAIChatService service;
    const QString description = text.trimmed();
    const ImageGenerationOptions generationOptions(ratio);
    QCoro::Task<ChatResponse> call = service.sendMessage(description, image, generationOptions);
    ChatResponse response;
    try {
        response = co_await call;
    } catch (...) {
        err(QStringLiteral("生成失败：") + errorText(std::current_exception()));
        co_return kFailed;
    }

    if (options.isSet(QStringLiteral("json"))) {
        out(QString::fromUtf8(responseJson(response)));
        co_return kOk;
    }
    out(response.text);
    for (const GeneratedImagePtr &asset : response.images)
        out(asset->url + u'\t' + asset->fileName + u'\t' + asset->mimeType);
    co_return kOk;
}

} // namespace Cli
