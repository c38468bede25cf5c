#include "chat_request.h"
#include "chat_service.h"
#include "cli.h"
#include "endpoint_trust.h"
#include "relay_profiles.h"
#include "save_to_downloads.h"
#include "errors.h"
#include "history_recorder.h"
#include "interrupt_signal.h"
#include "json_writer.h"
#include "known_folders.h"
#include "mime_type.h"
#include "picture_fetch.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace Cli {

namespace {

// The saved file of each image, in order; absent where the save failed.
using SavedPaths = QList<std::optional<QString>>;

// Without a value in saved, the savedPath fields are left out. With one, it must hold an entry for
// each image, because it is read by image index. One image whose save failed gives
// {"text":"hi","images":[{"url":"u","fileName":"f","mimeType":"m","savedPath":null}]}.
QByteArray responseJson(const ChatResponse &response, const std::optional<SavedPaths> &saved)
{
    QByteArray json = "{\"text\":";
    JsonWriter::appendString(json, response.text);
    json += ",\"images\":[";
    for (qsizetype i = 0; i < response.images.size(); ++i) {
        const GeneratedImageAsset &image = *response.images.at(i);
        if (i > 0)
            json += ',';
        json += "{\"url\":";
        JsonWriter::appendString(json, image.fullUrl());
        json += ",\"fileName\":";
        JsonWriter::appendString(json, image.fileName);
        json += ",\"mimeType\":";
        JsonWriter::appendString(json, image.mimeType);
        if (saved) {
            json += ",\"savedPath\":";
            if (const std::optional<QString> &path = saved->at(i))
                JsonWriter::appendString(json, *path);
            else
                json += "null";
        }
        json += '}';
    }
    json += "]}";
    return json;
}

// The request and its reply as one conversation of the history, recorded
// as the chat screen records them. A history that cannot be written never
// stops the generation: it is told on the error stream, and nothing more is
// recorded.
class Recording
{
public:
    Recording()
        : m_recorder({}, [](const QString &text) { err(text); })
    {
    }

    void begin(const ChatMessage &request, const QString &title)
    {
        m_conversation = m_recorder.beginConversation(title);
        if (m_conversation != 0 && !m_recorder.record(m_conversation, request))
            m_conversation = 0;
    }

    // Records the reply; false when nothing more is to be recorded.
    bool record(const ChatMessage &reply)
    {
        if (m_conversation == 0)
            return false;
        if (!m_recorder.record(m_conversation, reply)) {
            m_conversation = 0;
            return false;
        }
        return true;
    }

    // Keeps the pictures of the recorded reply and says where it went.
    QCoro::Task<> keepPictures(const ChatMessage &reply, std::shared_ptr<GenerationStop> stop = nullptr)
    {
        if (m_conversation == 0)
            co_return;
        // Pictures that came inline were kept with the message; the others
        // are fetched a few at a time.
        QList<GeneratedImagePtr> linked;
        for (const GeneratedImagePtr &image : reply.generatedImages) {
            if (!image->isInline() && !m_recorder.store()->keptPicturePath(image->url))
                linked.append(image);
        }
        QNetworkAccessManager manager;
        // Ctrl+C ends the keeping at once: the fetches running are aborted
        // and no more begin (the message itself is recorded already).
        if (stop) {
            QObject::connect(stop.get(), &GenerationStop::requested, &manager, [&manager] {
                const QList<QNetworkReply *> replies = manager.findChildren<QNetworkReply *>();
                for (QNetworkReply *running : replies)
                    running->abort();
            });
        }
        for (qsizetype first = 0; first < linked.size() && !(stop && stop->isRequested()); first += kKeepsAtOnce) {
            std::vector<QCoro::Task<>> keeps;
            for (qsizetype i = first; i < std::min(first + kKeepsAtOnce, linked.size()); ++i)
                keeps.push_back(keep(&manager, linked.at(i)));
            for (QCoro::Task<> &running : keeps)
                co_await std::move(running);
        }
        err(QStringLiteral("qyv-cli: recorded as conversation %1").arg(m_conversation));
    }

private:
    static constexpr qsizetype kKeepsAtOnce = 4;

    QCoro::Task<> keep(QNetworkAccessManager *manager, GeneratedImagePtr image)
    {
        try {
            QCoro::Task<FetchedPicture> fetch = fetchPicture(manager, image->url);
            const FetchedPicture picture = co_await fetch;
            m_recorder.keepPicture(image->url, picture, image->mimeType);
        } catch (const HistoryError &failure) {
            err(QStringLiteral("qyv-cli: picture not kept (%1): %2").arg(image->url.left(200), failure.text()));
        }
    }

    HistoryRecorder m_recorder;
    // Meaningful only while m_store is set.
    qint64 m_conversation = 0;
};

} // namespace

// One generation request exactly as the chat screen sends it; the reply's
// text, then one line per image: address, file name and type, tab-separated
// (a picture sent inline shows only the head of its data address). With
// --save every image is saved as the download control saves it. Ctrl+C
// stops the request at once and the program with exit status 130; during
// the saves, the file being written is finished or removed first.
QCoro::Task<int> runGenerate(const QStringList &args)
{
    Options options;
    if (!options.parse(args, {QStringLiteral("ratio"), QStringLiteral("image"), QStringLiteral("profile")},
                       {QStringLiteral("json"), QStringLiteral("save"), QStringLiteral("no-history"),
                        QStringLiteral("trust-env-file")}))
        co_return kUsage;
    const QString text = options.positional().join(u' ');
    const QStringList imagePaths = options.values(QStringLiteral("image"));
    if (text.trimmed().isEmpty() && imagePaths.isEmpty())
        co_return usageError(QStringLiteral("generate needs a description or --image FILE"));

    const QString ratio = options.value(QStringLiteral("ratio")).value_or(QStringLiteral("1:1"));
    if (!ImageGenerationOptions::supportedAspectRatios().contains(ratio)) {
        co_return usageError(QStringLiteral("unsupported ratio '%1' (one of %2)")
                                 .arg(ratio, ImageGenerationOptions::supportedAspectRatios().join(QStringLiteral(", "))));
    }

    // The reference images in the order given; the limits are checked
    // before anything is read whole or sent.
    if (imagePaths.size() > ChatRequest::kMaxReferenceImages) {
        err(QStringLiteral("qyv-cli: ") + ChatRequest::tooManyReferencesMessage());
        co_return kFailed;
    }
    QList<AttachmentPtr> images;
    qint64 referenceBytes = 0;
    for (const QString &imagePath : imagePaths) {
        QFile file(imagePath);
        if (!file.open(QIODevice::ReadOnly)) {
            err(QStringLiteral("qyv-cli: cannot read image '%1': %2").arg(imagePath, file.errorString()));
            co_return kFailed;
        }
        referenceBytes += file.size();
        if (referenceBytes > ChatRequest::kMaxReferenceBytes) {
            err(QStringLiteral("qyv-cli: ") + ChatRequest::referencesTooLargeMessage());
            co_return kFailed;
        }
        // Read with the limit: a device (/dev/zero) or a file that grows
        // tells no size beforehand.
        const qint64 room = ChatRequest::kMaxReferenceBytes - (referenceBytes - file.size());
        QByteArray bytes = file.read(room + 1);
        if (bytes.size() > room) {
            err(QStringLiteral("qyv-cli: ") + ChatRequest::referencesTooLargeMessage());
            co_return kFailed;
        }
        referenceBytes += bytes.size() - file.size();
        if (file.error() != QFileDevice::NoError) {
            err(QStringLiteral("qyv-cli: cannot read image '%1': %2").arg(imagePath, file.errorString()));
            co_return kFailed;
        }
        if (bytes.isEmpty()) {
            err(QStringLiteral("qyv-cli: the image '%1' is empty").arg(imagePath));
            co_return kFailed;
        }
        const QString name = QFileInfo(imagePath).fileName();
        images.append(std::make_shared<const ChatImageAttachment>(std::move(bytes), name, resolveMimeType(name)));
    }

    QCoro::Task<bool> choosing = applyProfileOption(options.value(QStringLiteral("profile")));
    if (!co_await choosing)
        co_return kFailed;
    // An address that another .env file than the key's chose (a folder's
    // .env, say) gets the key only when the user says so.
    if (const std::optional<EndpointTrust::Question> question = EndpointTrust::pending()) {
        if (!options.isSet(QStringLiteral("trust-env-file"))) {
            err(EndpointTrust::questionText(*question));
            err(QStringLiteral("qyv-cli: not sent; add --trust-env-file to send it"));
            co_return kFailed;
        }
        EndpointTrust::trustForThisRun(*question);
    }

    // Everything the call takes is named first: g++ 12 can destroy
    // temporaries built inside a co_await expression twice.
    OpenAIChatService service(std::make_shared<EnvGenerationSettings>());
    const QString description = text.trimmed();
    const ImageGenerationOptions generationOptions(ratio);
    const MessageOrigin origin = RelayProfiles::originOfNextRequest();
    Recording recording;
    if (!options.isSet(QStringLiteral("no-history"))) {
        const ChatMessage request(description, Role::User, generationOptions.normalized(), {}, images, origin);
        recording.begin(request, description.isEmpty() && !images.isEmpty() ? images.first()->name : description);
    }
    const auto stop = std::make_shared<GenerationStop>();
    InterruptSignal interrupt;
    bool interrupted = false;
    QObject::connect(&interrupt, &InterruptSignal::interrupted, stop.get(), [&interrupted, stop] {
        interrupted = true;
        stop->request();
    });
    // A streamed reply's progress lines go to standard error as they come.
    const OpenAIChatService::ProgressCallback progress = [](const QString &line) {
        if (!line.isEmpty())
            err(line);
    };
    QCoro::Task<ChatResponse> call = service.sendMessage(description, images, generationOptions, stop, progress);
    ChatResponse response;
    QString failure;
    bool stopped = false;
    try {
        response = co_await call;
    } catch (const GenerationStopped &) {
        stopped = true;
        failure = QStringLiteral("已停止生成。");
    } catch (const GatewayCutOff &e) {
        failure = QStringLiteral("生成失败：") + e.text() + u'\n' + GatewayCutOff::hint();
    } catch (...) {
        failure = QStringLiteral("生成失败：") + errorText(std::current_exception());
    }
    if (!failure.isEmpty()) {
        err(failure);
        const ChatMessage reply(failure, Role::Bot, generationOptions.normalized(), {}, {}, origin);
        if (recording.record(reply)) {
            QCoro::Task<> keeping = recording.keepPictures(reply);
            co_await keeping;
        }
        co_return stopped ? InterruptSignal::exitCode : kFailed;
    }
    // The history keeps the reply as it came, progress lines included. Its
    // pictures are kept after the reply is printed: fetching them may take
    // long, and the user has the reply meanwhile.
    const ChatMessage reply(response.receivedText.isEmpty() ? response.text : response.receivedText, Role::Bot,
                            generationOptions.normalized(), response.images, {}, origin);
    const bool recorded = recording.record(reply);

    std::optional<SavedPaths> saved;
    bool allSaved = true;
    if (options.isSet(QStringLiteral("save"))) {
        saved.emplace();
        for (const GeneratedImagePtr &asset : response.images) {
            if (interrupted) {
                saved->append(std::nullopt);
                continue;
            }
            QCoro::Task<ImageSaveOutcome> save = saveImageToDownloads(*asset, {});
            const ImageSaveOutcome outcome = co_await save;
            saved->append(outcome.savedPath);
            if (!outcome.savedPath) {
                allSaved = false;
                err(outcome.message);
            }
        }
    }
    if (interrupted) {
        err(QStringLiteral("已停止生成。"));
        co_return InterruptSignal::exitCode;
    }

    if (options.isSet(QStringLiteral("json"))) {
        out(QString::fromUtf8(responseJson(response, saved)));
    } else {
        out(response.text);
        for (qsizetype i = 0; i < response.images.size(); ++i) {
            const GeneratedImageAsset &asset = *response.images.at(i);
            out(asset.url + (asset.isInline() ? QStringLiteral("…") : QString()) + u'\t' + asset.fileName + u'\t'
                + asset.mimeType);
            if (saved && saved->at(i))
                out(QStringLiteral("saved: ") + *saved->at(i));
        }
    }
    if (recorded) {
        QCoro::Task<> keeping = recording.keepPictures(reply, stop);
        co_await keeping;
        if (interrupted) {
            err(QStringLiteral("已停止生成。"));
            co_return InterruptSignal::exitCode;
        }
    }
    co_return allSaved ? kOk : kFailed;
}

} // namespace Cli
