#include "chat_screen_state.h"

#include "endpoint_trust.h"
#include "text_trim.h"

#include "attachment_images.h"
#include "chat_service.h"
#include "env_config.h"
#include "errors.h"
#include "read_file_in_pieces.h"
#include "image_download_metadata.h"
#include "image_type.h"
#include "mime_type.h"
#include "relay_profiles.h"
#include "snack_bar_host.h"
#include "update_service.h"

#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlNetworkAccessManagerFactory>

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

namespace {

const QString &kFailurePrefix = MessageListModel::failurePrefix();
const QString kEmptyFileMessage = QStringLiteral("暂时无法读取所选图片，请更换一张后重试。");
const QString kPickFailurePrefix = QStringLiteral("选择图片失败：");
const QString kDeletedElsewhere = QStringLiteral("此对话已在别处删除，已从这条消息起另存为新对话。");
const QString &kStoppedMessage = MessageListModel::stoppedText();
const QString kOnlyPicturesMessage = QStringLiteral("仅支持图片文件");
const QString kCopiedMessage = QStringLiteral("图片已复制");
const QString kCopyFailurePrefix = QStringLiteral("复制图片失败：");
const QString kTextCopiedMessage = QStringLiteral("文字已复制");
const QString kReferenceFailurePrefix = QStringLiteral("无法用作参考图：");
const QString kPastedName = QStringLiteral("粘贴的图片.png");
const QString kDroppedName = QStringLiteral("拖入的图片.png");
constexpr int kBusyTickMs = 1000;


bool isPng(const QByteArray &bytes)
{
    const std::optional<ImageType> type = ImageTypes::detectFromBytes(bytes);
    return type && type->extension == ImageTypes::png.extension;
}

} // namespace

// The snack-bar host the downloads hold: it shows through the screen's own
// routine, so a notice that arrives after the screen is gone is dropped.
class ScreenSnackBarHost final : public SnackBarHost
{
public:
    explicit ScreenSnackBarHost(ChatScreenState *state)
        : SnackBarHost(state)
        , m_state(state)
    {
    }

    void showSnackBar(const QString &text) override { m_state->showSnackBar(text); }

private:
    ChatScreenState *const m_state;
};

ChatScreenState::ChatScreenState(QObject *parent)
    : ChatScreenState(parent, QString())
{
}

ChatScreenState::ChatScreenState(QObject *parent, const QString &historyFolder)
    : QObject(parent)
    , m_messages(new MessageListModel(this))
    , m_snackBarHost(new ScreenSnackBarHost(this))
    , m_history(new ChatHistory(this, historyFolder))
    , m_chatService(std::make_shared<OpenAIChatService>())
    , m_references(new ReferenceImagesModel(this))
    , m_busyTicker(new QTimer(this))
{
    m_busyTicker->setInterval(kBusyTickMs);
    connect(m_references, &ReferenceImagesModel::countChanged, this, &ChatScreenState::selectedImageChanged);
    connect(m_busyTicker, &QTimer::timeout, this, &ChatScreenState::busyTextChanged);
    connect(m_history, &ChatHistory::notice, this, &ChatScreenState::showSnackBar);
    connect(m_history->gallery(), &GalleryModel::notice, this, &ChatScreenState::showSnackBar);
    // Pictures deleted from the gallery: the conversation shown is read
    // again, so that their places say so.
    connect(m_history->gallery(), &GalleryModel::picturesDeleted, this, [this] {
        if (m_conversationId != 0 && !m_isLoading)
            openConversation(m_conversationId);
    });
    connect(m_history, &ChatHistory::conversationDeleted, this, [this](qint64 id) {
        if (id == m_conversationId)
            clearMessages();
    });
    connect(m_history, &ChatHistory::allDeleted, this, [this] {
        if (m_conversationId != 0)
            clearMessages();
    });
}

ChatScreenState::~ChatScreenState()
{
    // Nobody is left to see the answer: the connection goes now.
    if (m_stop)
        m_stop->request();
    dispose();
}

QString ChatScreenState::priceLabel()
{
    return QStringLiteral("$%1/张").arg(0.08, 0, 'f', 2);
}

QString ChatScreenState::versionBadge()
{
    return QStringLiteral("试用版 v") + UpdateService::currentVersion();
}

QStringList ChatScreenState::supportedAspectRatios()
{
    return ImageGenerationOptions::supportedAspectRatios();
}

QString ChatScreenState::busyText() const
{
    if (!m_isLoading)
        return {};
    const qint64 seconds = m_busySince.isValid() ? m_busySince.elapsed() / 1000 : 0;
    const QString waited = QStringLiteral("AI 正在生成图片... %1 秒").arg(seconds);
    // A streamed reply's latest progress line follows the seconds.
    return m_progressLine.isEmpty() ? waited : waited + QStringLiteral(" · ") + m_progressLine;
}

void ChatScreenState::setProgressLine(const QString &line)
{
    // One line of the row: a relay's line may be long, or span lines.
    QString shown = line.simplified();
    if (shown.size() > kMaxProgressLength)
        shown = shown.left(kMaxProgressLength - 1) + u'…';
    if (shown == m_progressLine)
        return;
    m_progressLine = shown;
    emit busyTextChanged();
}

void ChatScreenState::setLoading(bool loading)
{
    m_isLoading = loading;
    m_progressLine.clear();
    if (loading) {
        m_busySince.start();
        m_busyTicker->start();
    } else {
        m_busySince.invalidate();
        m_busyTicker->stop();
    }
}

void ChatScreenState::stopGeneration()
{
    if (!m_isLoading)
        return;
    ++m_sendNumber; // the running send's result is dropped
    const std::shared_ptr<GenerationStop> stop = std::exchange(m_stop, nullptr);
    if (stop)
        stop->request();
    setLoading(false);
    const ChatMessagePtr stopped =
        std::make_shared<ChatMessage>(kStoppedMessage, Role::Bot, m_generationOptions.normalized(),
                                      QList<GeneratedImagePtr>{}, QList<AttachmentPtr>{},
                                      RelayProfiles::originOfNextRequest());
    m_messages->append(stopped);
    scrollToBottom();
    emit isLoadingChanged();
    emit busyTextChanged();
    // The kept conversation ends the same way as the one on screen (unless
    // it was deleted elsewhere: the next send begins a new one and says so).
    if (m_history->hasConversation(m_conversationId))
        m_history->record(m_conversationId, *stopped);
}

void ChatScreenState::setText(const QString &text)
{
    if (m_text == text)
        return;
    m_text = text;
    emit textChanged();
}

QStringList ChatScreenState::sentDescriptions() const
{
    QStringList descriptions;
    for (const ChatMessagePtr &message : m_messages->messages()) {
        if (message->role != Role::User || message->text.isEmpty())
            continue;
        if (descriptions.isEmpty() || descriptions.last() != message->text)
            descriptions.append(message->text);
    }
    return descriptions;
}

void ChatScreenState::recallAt(qsizetype index, const QStringList &descriptions)
{
    m_recallIndex = index;
    m_recallText = descriptions.value(index);
    setText(m_recallText);
}

bool ChatScreenState::recallPrevious()
{
    if (m_isLoading)
        return false;
    const QStringList descriptions = sentDescriptions();
    if (descriptions.isEmpty())
        return false;
    if (m_text.isEmpty()) {
        recallAt(descriptions.size() - 1, descriptions);
        return true;
    }
    // The conversation may have changed under the walk (cleared, another
    // one opened): a walk that no longer fits ends.
    if (!isRecalling() || m_recallIndex >= descriptions.size() || descriptions.at(m_recallIndex) != m_recallText)
        return false;
    // At the oldest the key is still taken, so the cursor does not jump.
    recallAt(std::max<qsizetype>(m_recallIndex - 1, 0), descriptions);
    return true;
}

bool ChatScreenState::recallNext()
{
    if (m_isLoading || !isRecalling())
        return false;
    const QStringList descriptions = sentDescriptions();
    if (m_recallIndex >= descriptions.size() || descriptions.at(m_recallIndex) != m_recallText)
        return false;
    if (m_recallIndex + 1 < descriptions.size()) {
        recallAt(m_recallIndex + 1, descriptions);
    } else {
        m_recallIndex = -1;
        m_recallText.clear();
        setText(QString());
    }
    return true;
}

void ChatScreenState::classBegin()
{
}

void ChatScreenState::componentComplete()
{
    if (QQmlEngine *engine = qmlEngine(this)) {
        if (!engine->imageProvider(QLatin1String(AttachmentImages::kProviderId)))
            engine->addImageProvider(QLatin1String(AttachmentImages::kProviderId), new AttachmentImageProvider);
        // Pictures are kept through the views' own kind of manager, so each
        // is fetched once and the bubble finds it in the shared cache. It is
        // made on the first fetch, not at start.
        m_history->setNetworkAccessManagerMaker([engine = QPointer<QQmlEngine>(engine)](QObject *parent) {
            QQmlNetworkAccessManagerFactory *factory = engine ? engine->networkAccessManagerFactory() : nullptr;
            return factory ? factory->create(parent) : nullptr;
        });
    }
}

void ChatScreenState::dispose()
{
    m_isShown = false;
}

void ChatScreenState::handleSend()
{
    // The task runs on by itself; it ends when the reply or failure is in.
    send();
}

QCoro::Task<> ChatScreenState::send()
{
    // Every control that sends is disabled meanwhile; this keeps the rule
    // for any other caller too.
    if (m_isLoading)
        co_return;

    const QString text = Text::trimmed(m_text);
    const QList<AttachmentPtr> images = m_references->images();
    const ImageGenerationOptions options = m_generationOptions.normalized();
    if (text.isEmpty() && images.isEmpty())
        co_return;
    if (const QString refused = ChatRequest::referenceLimitMessage(images, m_referenceLimits); !refused.isEmpty()) {
        showSnackBar(refused);
        co_return;
    }
    if (askTrust([this] { handleSend(); }))
        co_return;
    QCoro::Task<> task = request(text, images, options, true);
    co_await std::move(task);
}

bool ChatScreenState::askTrust(std::function<void()> afterYes)
{
    const std::optional<EndpointTrust::Question> question = EndpointTrust::pending();
    if (!question)
        return false;
    m_trustQuestion = *question;
    m_afterTrust = std::move(afterYes);
    emit endpointTrustRequested(EndpointTrust::questionText(*question));
    return true;
}

void ChatScreenState::trustEndpoint()
{
    if (!m_trustQuestion)
        return;
    EndpointTrust::trust(*std::exchange(m_trustQuestion, std::nullopt));
    if (const std::function<void()> then = std::exchange(m_afterTrust, nullptr))
        then();
}

void ChatScreenState::retry(int row)
{
    resend(row);
}

void ChatScreenState::retryLater(int row)
{
    const ChatMessagePtr original = m_messages->retryRequestAt(row);
    if (!original)
        return;
    showSnackBar(QStringLiteral("将在 %1 秒后重试").arg((m_retryLaterDelay.count() + 999) / 1000));
    const qint64 conversation = m_conversationId;
    QTimer::singleShot(m_retryLaterDelay, this, [this, original, conversation] {
        if (m_isLoading || !m_isShown || m_conversationId != conversation)
            return;
        request(original->text, original->localImages, original->options.normalized(), false);
    });
}

QCoro::Task<> ChatScreenState::resend(int row)
{
    if (m_isLoading)
        co_return;
    const ChatMessagePtr original = m_messages->retryRequestAt(row);
    if (!original)
        co_return;
    if (askTrust([this, row] { retry(row); }))
        co_return;
    // A reference picture deleted from the gallery since is not sent again.
    QList<AttachmentPtr> images;
    for (const AttachmentPtr &image : original->localImages) {
        if (!image->isDeleted())
            images.append(image);
    }
    QCoro::Task<> task = request(original->text, images, original->options.normalized(), false);
    co_await std::move(task);
}

QCoro::Task<> ChatScreenState::request(QString text, QList<AttachmentPtr> images, ImageGenerationOptions options,
                                       bool fromComposer)
{
    // One state change: the busy flag is up before the row arrives, so the
    // user's own message never plays the entry animation.
    setLoading(true);
    const quint64 number = ++m_sendNumber;
    const auto stop = std::make_shared<GenerationStop>();
    m_stop = stop;
    // Every message of this exchange records the profile and the model it
    // went out with.
    const MessageOrigin origin = RelayProfiles::originOfNextRequest();
    const ChatMessagePtr asked =
        std::make_shared<ChatMessage>(text, Role::User, options, QList<GeneratedImagePtr>{}, images, origin);
    m_messages->append(asked);
    if (fromComposer)
        m_text.clear();
    emit isLoadingChanged();
    emit busyTextChanged();
    if (fromComposer) {
        emit textChanged();
        m_references->clear();
    }
    scrollToBottom();

    // The request and its reply go into the conversation shown at the time
    // of sending, even when the screen is cleared meanwhile. One that was
    // deleted elsewhere (another window, qyv-cli) while it was shown is
    // begun anew with this message.
    const QString title = text.isEmpty() && !images.isEmpty() ? images.first()->name : text;
    qint64 conversation = m_conversationId;
    if (conversation != 0 && !m_history->hasConversation(conversation)) {
        showSnackBar(kDeletedElsewhere);
        conversation = 0;
    }
    if (conversation == 0)
        conversation = m_history->beginConversation(title);
    setConversationId(conversation);
    m_history->record(conversation, *asked);

    // The screen may be taken down while the request runs: the service is
    // kept alive by this frame, and `this` is only touched if still there.
    const QPointer<ChatScreenState> self(this);
    const std::shared_ptr<OpenAIChatService> service = m_chatService;
    ChatMessagePtr reply;
    // The history keeps the reply as it came (a stream's progress lines
    // included); the screen shows it without them.
    ChatMessagePtr kept;
    const auto progress = [self, number](const QString &line) {
        if (self && self->m_isLoading && number == self->m_sendNumber)
            self->setProgressLine(line);
    };
    QCoro::Task<ChatResponse> call = service->sendMessage(text, std::move(images), options, stop, progress);
    try {
        const ChatResponse response = co_await call;
        reply = std::make_shared<ChatMessage>(response.text, Role::Bot, options, response.images,
                                              QList<AttachmentPtr>{}, origin);
        if (!response.receivedText.isEmpty())
            kept = std::make_shared<ChatMessage>(response.receivedText, Role::Bot, options, reply->timestamp,
                                                 response.images, QList<AttachmentPtr>{}, origin);
    } catch (const GatewayCutOff &e) {
        // Said under the failure: the picture may still come, and be paid for.
        reply = std::make_shared<ChatMessage>(kFailurePrefix + e.text() + u'\n' + GatewayCutOff::hint(), Role::Bot,
                                              options, QList<GeneratedImagePtr>{}, QList<AttachmentPtr>{}, origin);
    } catch (...) {
        reply = std::make_shared<ChatMessage>(kFailurePrefix + errorText(std::current_exception()),
                                              Role::Bot, options, QList<GeneratedImagePtr>{}, QList<AttachmentPtr>{},
                                              origin);
    }
    // Gone, or stopped meanwhile (the stop said all there is to say).
    if (!self || number != m_sendNumber)
        co_return;
    m_stop.reset();

    // One state change again: the flag is down before the row arrives, so
    // the reply is the one message that slides in.
    setLoading(false);
    m_messages->append(reply);
    scrollToBottom();
    emit isLoadingChanged();
    emit busyTextChanged();
    // Recorded after the frame's state change: a slow disk never holds up
    // the reply on screen more than the write itself. Deleted elsewhere
    // while the request ran: the request and its reply begin a new one.
    if (conversation != 0 && !m_history->hasConversation(conversation)) {
        const qint64 fresh = m_history->beginConversation(title);
        m_history->record(fresh, *asked);
        if (m_conversationId == conversation)
            setConversationId(fresh);
        showSnackBar(kDeletedElsewhere);
        conversation = fresh;
    }
    m_history->record(conversation, kept ? *kept : *reply);
    m_history->keepPictures(*reply);
}

void ChatScreenState::pickImage()
{
    if (m_isLoading)
        return;
    emit imagePickRequested();
}

void ChatScreenState::pickImageFiles(const QList<QUrl> &files)
{
    pickFiles(files);
}

QCoro::Task<> ChatScreenState::pickFiles(QList<QUrl> files)
{
    QCoro::Task<> read = readPictureFiles(std::move(files), false);
    co_await std::move(read);
}

QCoro::Task<> ChatScreenState::pickFile(QUrl file)
{
    QCoro::Task<> read = readPictureFiles({std::move(file)}, false);
    co_await std::move(read);
}

bool ChatScreenState::referenceFits(qint64 size)
{
    if (m_references->count() >= m_referenceLimits.maxImages) {
        showSnackBar(ChatRequest::tooManyReferencesMessage());
        return false;
    }
    if (m_references->totalBytes() + size > m_referenceLimits.maxBytes) {
        showSnackBar(ChatRequest::referencesTooLargeMessage());
        return false;
    }
    return true;
}

bool ChatScreenState::addReference(AttachmentPtr image)
{
    if (!referenceFits(image->bytes.size()))
        return false;
    m_references->append(std::move(image));
    return true;
}

QCoro::Task<> ChatScreenState::readPictureFiles(QList<QUrl> files, bool onlyImages)
{
    const QPointer<ChatScreenState> self(this);
    for (const QUrl &file : std::as_const(files)) {
        if (file.isEmpty())
            continue;
        // A full strip takes no more; the files are not read.
        if (!referenceFits(0))
            co_return;
        bool notAPicture = false;
        // A file that is not a picture is known by its first piece: the
        // rest is not read; nor is the rest of one that cannot fit.
        bool tooLarge = false;
        const auto keepGoing = [&](const QByteArray &soFar) {
            if (!self)
                return false;
            if (onlyImages && soFar.size() >= ImageTypes::signatureBytes && !ImageTypes::detectFromBytes(soFar)) {
                notAPicture = true;
                return false;
            }
            if (self->m_references->totalBytes() + soFar.size() > self->m_referenceLimits.maxBytes) {
                tooLarge = true;
                return false;
            }
            return true;
        };
        try {
            if (!file.isLocalFile())
                throw PlatformError(QStringLiteral("Not a local file: %1").arg(file.toDisplayString()));
            const QString path = file.toLocalFile();
            QCoro::Task<std::optional<QByteArray>> read = readFileInPieces(path, m_pickReadChunkSize, keepGoing);
            const std::optional<QByteArray> bytes = co_await std::move(read);
            if (!self)
                co_return;
            if (tooLarge) {
                showSnackBar(ChatRequest::referencesTooLargeMessage());
                co_return;
            }
            if (bytes && bytes->isEmpty()) {
                showSnackBar(kEmptyFileMessage);
                continue;
            }
            if (notAPicture || (onlyImages && bytes && !ImageTypes::detectFromBytes(*bytes))) {
                showSnackBar(kOnlyPicturesMessage);
                continue;
            }
            if (!bytes)
                continue;
            const QString name = QFileInfo(path).fileName();
            if (!addReference(std::make_shared<ChatImageAttachment>(*bytes, name, resolveMimeType(name))))
                co_return;
        } catch (...) {
            if (!self)
                co_return;
            showSnackBar(kPickFailurePrefix + errorText(std::current_exception()));
        }
    }
}

QByteArray ChatScreenState::pngFromMimeData(const QMimeData *data)
{
    // PNG bytes as they were put there need no second encoding.
    const QByteArray offered = data->data(QStringLiteral("image/png"));
    if (isPng(offered))
        return offered;
    if (!data->hasImage())
        return {};
    const QImage image = qvariant_cast<QImage>(data->imageData());
    if (image.isNull())
        return {};
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return {};
    return png;
}

bool ChatScreenState::canTakeDrop(const QMimeData *data)
{
    if (!data)
        return false;
    const QList<QUrl> urls = data->urls();
    for (const QUrl &url : urls) {
        if (url.isLocalFile())
            return true;
    }
    return data->hasImage() || data->hasFormat(QStringLiteral("image/png"));
}

bool ChatScreenState::takeMimeData(const QMimeData *data, bool textWins, const QString &name)
{
    if (!data)
        return false;
    // Copied or dragged files: every local one, in the order given.
    QList<QUrl> files;
    for (const QUrl &url : data->urls()) {
        if (url.isLocalFile())
            files.append(url);
    }
    if (!files.isEmpty()) {
        readPictureFiles(std::move(files), true);
        return true;
    }
    if (textWins && data->hasText() && !Text::trimmed(data->text()).isEmpty())
        return false;
    const QByteArray png = pngFromMimeData(data);
    if (png.isEmpty())
        return false;
    addReference(std::make_shared<ChatImageAttachment>(png, name, QString(ImageTypes::png.mimeType)));
    return true;
}

bool ChatScreenState::pasteFromClipboard()
{
    const QClipboard *clipboard = QGuiApplication::clipboard();
    return clipboard && takeMimeData(clipboard->mimeData(), true, kPastedName);
}

bool ChatScreenState::takeDrop(const QMimeData *data)
{
    return takeMimeData(data, false, kDroppedName);
}

QCoro::Task<QByteArray> ChatScreenState::pictureBytes(ConversationPicture picture)
{
    if (picture.reference)
        co_return picture.reference->bytes;
    if (picture.image->isInline())
        co_return picture.image->data;
    QCoro::Task<QByteArray> read = m_history->pictureBytes(picture.image->url);
    co_return co_await std::move(read);
}

void ChatScreenState::copyPicture(qint64 timestamp, bool generated, int index)
{
    const ConversationPicture picture = m_messages->picture(timestamp, generated, index);
    if (picture.isValid())
        copyPictureTask(picture);
}

QCoro::Task<std::optional<QByteArray>> ChatScreenState::readPictureFor(ConversationPicture picture,
                                                                      QString failurePrefix)
{
    const QPointer<ChatScreenState> self(this);
    QString failure;
    QByteArray bytes;
    try {
        QCoro::Task<QByteArray> read = pictureBytes(picture);
        bytes = co_await std::move(read);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!self)
        co_return std::nullopt;
    if (!failure.isEmpty()) {
        showSnackBar(failurePrefix + failure);
        co_return std::nullopt;
    }
    co_return bytes;
}

QCoro::Task<> ChatScreenState::copyPictureTask(ConversationPicture picture)
{
    QCoro::Task<std::optional<QByteArray>> read = readPictureFor(picture, kCopyFailurePrefix);
    const std::optional<QByteArray> readBytes = co_await std::move(read);
    if (!readBytes)
        co_return; // told, or the screen is gone
    const QByteArray &bytes = *readBytes;
    QString failure;
    QImage image;
    if (!image.loadFromData(bytes))
        failure = QStringLiteral("无法识别图片内容");
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (failure.isEmpty() && !clipboard)
        failure = QStringLiteral("剪贴板不可用");
    if (!failure.isEmpty()) {
        showSnackBar(kCopyFailurePrefix + failure);
        co_return;
    }
    auto *data = new QMimeData;
    data->setImageData(image);
    // The original bytes go along when they are PNG, so a program that
    // takes PNG gets them unchanged.
    if (isPng(bytes))
        data->setData(QStringLiteral("image/png"), bytes);
    clipboard->setMimeData(data);
    showSnackBar(kCopiedMessage);
}

void ChatScreenState::useAsReference(qint64 timestamp, bool generated, int index)
{
    const ConversationPicture picture = m_messages->picture(timestamp, generated, index);
    if (picture.isValid())
        useAsReferenceTask(picture);
}

QCoro::Task<> ChatScreenState::useAsReferenceTask(ConversationPicture picture)
{
    if (picture.reference) {
        if (!m_references->contains(picture.reference))
            addReference(picture.reference);
        co_return;
    }
    QCoro::Task<std::optional<QByteArray>> read = readPictureFor(picture, kReferenceFailurePrefix);
    const std::optional<QByteArray> readBytes = co_await std::move(read);
    if (!readBytes)
        co_return; // told, or the screen is gone
    const QByteArray &bytes = *readBytes;
    if (bytes.isEmpty()) {
        showSnackBar(kEmptyFileMessage);
        co_return;
    }
    // Named and typed as a download of the same picture would be.
    const GeneratedImageAsset &image = *picture.image;
    const QString name = resolveImageDownloadMetadata(bytes.left(ImageDownloadNaming::kSignatureBytes),
                                                      image.mimeType, image.fileName,
                                                      image.isInline() ? QString() : image.url)
                             .fileName;
    addReference(std::make_shared<ChatImageAttachment>(bytes, name, resolveMimeType(name)));
}

void ChatScreenState::copyText(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return;
    // A text view's selection breaks paragraphs with U+2029.
    QString plain = text;
    plain.replace(QChar::ParagraphSeparator, u'\n').replace(QChar::LineSeparator, u'\n');
    clipboard->setText(plain);
    showSnackBar(kTextCopiedMessage);
}

void ChatScreenState::reportPickFailure(const QString &reason)
{
    showSnackBar(kPickFailurePrefix + reason);
}

void ChatScreenState::removeReference(int row)
{
    m_references->remove(row);
}

void ChatScreenState::removeSelectedImage()
{
    m_references->clear();
}

void ChatScreenState::moveReference(int from, int to)
{
    m_references->move(from, to);
}

void ChatScreenState::updateAspectRatio(const QString &ratio)
{
    const ImageGenerationOptions next = m_generationOptions.copyWith(ratio);
    const bool changed = next.aspectRatio() != m_generationOptions.aspectRatio();
    m_generationOptions = next;
    if (changed)
        emit aspectRatioChanged();
}

void ChatScreenState::clearMessages()
{
    m_messages->clear();
    setConversationId(0);
}

void ChatScreenState::openConversation(qint64 id)
{
    if (m_isLoading || id <= 0)
        return;
    QList<ChatMessagePtr> messages = m_history->messages(id);
    if (messages.isEmpty())
        return;
    m_messages->reset(std::move(messages));
    setConversationId(id);
    scrollToBottom();
}

void ChatScreenState::setConversationId(qint64 id)
{
    if (m_conversationId == id)
        return;
    m_conversationId = id;
    emit conversationIdChanged();
}

void ChatScreenState::scrollToBottom()
{
    emit scrollToEndRequested();
}

void ChatScreenState::showSnackBar(const QString &message)
{
    if (!m_isShown)
        return;
    emit snackBarRequested(message);
}

