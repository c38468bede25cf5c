#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

struct ModelListSettings
{
    // Until the reply's head, and for the whole exchange: a list is small,
    // and the user waits for it in the settings dialog.
    std::chrono::milliseconds headLimit{20000};
    std::chrono::milliseconds overallLimit{45000};
};

// The models a relay offers: one GET of <base>/v1/models (the base completed
// as the generation endpoint is, with "/chat/completions" taken off) with
// the profile's key, its ids ordered for picking an image model.
//
// Rules it keeps: the key goes only to the host named (no redirect is
// followed) and never appears in an error text; a failed reply is read as a
// failed generation is (the "error" object's message, a top-level message,
// or the status line), after "获取模型列表失败：".
class ModelList
{
public:
    ModelList() = delete;

    // The models address for an OPENAI_BASE_URL setting (the default
    // endpoint's when it is absent or blank).
    static QString modelsUrlFor(const std::optional<QString> &baseUrl);
    // Whether the id names an image model (image, dall-e, flux, imagen,
    // seedream, midjourney; any case).
    static bool isImageModel(const QString &id);
    // The ids without repeats: image models first, then the rest, each part
    // in alphabetical order (case-insensitive).
    static QStringList ordered(const QStringList &ids);
    // The ids of a decoded reply ("data": [{"id": …}, …], or plain names);
    // throws Exception when the reply holds no such list.
    static QStringList idsOf(const QJsonObject &decoded);

    // Fetches and orders the list. Fails with Exception (the relay refused,
    // the reply is not a list) or PlatformError (the address, the transfer).
    static QCoro::Task<QStringList> fetch(QString baseUrl, QString apiKey, ModelListSettings settings = {});
};
