#include "chat_screen_state.h"

#include "screen_preferences.h"
#include "endpoint_trust.h"
#include "text_trim.h"

#include "chat_service.h"
#include "errors.h"
#include "known_folders.h"
#include "picture_tools.h"
#include "relay_profiles.h"
#include "snack_bar_host.h"
#include "update_service.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

namespace {

const QString &kFailurePrefix = MessageListModel::failurePrefix();
const QString kDeletedElsewhere = QStringLiteral("此对话已在别处删除，已从这条消息起另存为新对话。");
const QString &kStoppedMessage = MessageListModel::stoppedText();
const QString kTextCopiedMessage = QStringLiteral("文字已复制");
const QString kPastedName = QStringLiteral("粘贴的图片.png");
const QString kDroppedName = QStringLiteral("拖入的图片.png");
constexpr int kBusyTickMs = 1000;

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
    void pictureSaved(const QString &url, const QString &path, const QString &text) override
    {
        m_state->m_savedPictures->add(url, path);
        if (m_state->isShown())
            emit m_state->pictureSavedNoticeRequested(text, path);
    }

private:
    ChatScreenState *const m_state;
};

ChatScreenState::ChatScreenState(std::shared_ptr<OpenAIChatService> client, ChatHistory *history, QObject *parent)
    : QObject(parent)
    , m_messages(new MessageListModel(this))
    , m_snackBarHost(new ScreenSnackBarHost(this))
    , m_savedPictures(new SavedPictures(m_snackBarHost, this))
    , m_history(history)
    , m_chatService(std::move(client))
    , m_references(new ReferenceImagesModel(this))
    , m_pictureReader(new ReferencePictureReader(m_references, m_snackBarHost, this))
    , m_pictureTools(new PictureTools(m_history, m_pictureReader, m_snackBarHost, this))
    , m_recall(*m_messages)
    , m_busyTicker(new QTimer(this))
{
    // The ratio chosen last, before the restart.
    m_generationOptions = m_generationOptions.copyWith(ScreenPreferences::aspectRatio());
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

bool ChatScreenState::recall(const std::optional<QString> &description)
{
    if (!description)
        return false;
    setText(*description);
    return true;
}

bool ChatScreenState::recallPrevious()
{
    return !m_isLoading && recall(m_recall.previous(m_text));
}

bool ChatScreenState::recallNext()
{
    return !m_isLoading && recall(m_recall.next(m_text));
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
    if (const QString refused = ChatRequest::referenceLimitMessage(images, m_pictureReader->limits());
        !refused.isEmpty()) {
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

    // The request goes out first: the user's row and its history record are
    // made while the relay works, not before it has been asked. The screen
    // may be taken down while the request runs: the service is kept alive
    // by this frame, and `this` is only touched if still there.
    const QPointer<ChatScreenState> self(this);
    const std::shared_ptr<OpenAIChatService> service = m_chatService;
    const auto progress = [self, number](const QString &line) {
        if (self && self->m_isLoading && number == self->m_sendNumber)
            self->setProgressLine(line);
    };
    QCoro::Task<ChatResponse> call = service->sendMessage(text, images, options, stop, progress);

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
    const QString title = MessageListModel::titleFor(text, images);
    qint64 conversation = m_conversationId;
    if (conversation != 0 && !m_history->hasConversation(conversation)) {
        showSnackBar(kDeletedElsewhere);
        conversation = 0;
    }
    if (conversation == 0)
        conversation = m_history->beginConversation(title);
    setConversationId(conversation);
    m_history->record(conversation, *asked);

    ChatMessagePtr reply;
    // The history keeps the reply as it came (a stream's progress lines
    // included); the screen shows it without them.
    ChatMessagePtr kept;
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

    // The reply's pictures are fetched for the history (and shown from that
    // one fetch) before its row is made, so the fetch runs while the row is
    // built. One state change again: the flag is down before the row
    // arrives, so the reply is the one message that slides in.
    m_history->keepPictures(*reply);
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
}

void ChatScreenState::pickImage()
{
    if (m_isLoading)
        return;
    emit imagePickRequested();
}

QUrl ChatScreenState::pickerFolder() const
{
    const QString remembered = ScreenPreferences::pickerFolder();
    if (!remembered.isEmpty() && QFileInfo(remembered).isDir())
        return QUrl::fromLocalFile(remembered);
    const std::optional<QString> pictures = Platform::picturesFolder();
    return QUrl::fromLocalFile(pictures ? *pictures : QDir::homePath());
}

void ChatScreenState::pickImageFiles(const QList<QUrl> &files)
{
    if (!files.isEmpty() && files.first().isLocalFile())
        ScreenPreferences::setPickerFolder(QFileInfo(files.first().toLocalFile()).absolutePath());
    pickFiles(files);
}

QCoro::Task<> ChatScreenState::pickFiles(QList<QUrl> files)
{
    QCoro::Task<> read = m_pictureReader->readFiles(std::move(files), false);
    co_await std::move(read);
}

QCoro::Task<> ChatScreenState::pickFile(QUrl file)
{
    QCoro::Task<> read = m_pictureReader->readFiles({std::move(file)}, false);
    co_await std::move(read);
}

bool ChatScreenState::pasteFromClipboard()
{
    const QClipboard *clipboard = QGuiApplication::clipboard();
    return clipboard && m_pictureReader->takeMimeData(clipboard->mimeData(), true, kPastedName);
}

bool ChatScreenState::takeDrop(const QMimeData *data)
{
    return m_pictureReader->takeMimeData(data, false, kDroppedName);
}

void ChatScreenState::copyPicture(qint64 timestamp, bool generated, int index)
{
    const ConversationPicture picture = m_messages->picture(timestamp, generated, index);
    if (picture.isValid())
        m_pictureTools->copy(picture);
}

void ChatScreenState::useAsReference(qint64 timestamp, bool generated, int index)
{
    const ConversationPicture picture = m_messages->picture(timestamp, generated, index);
    if (picture.isValid())
        m_pictureTools->useAsReference(picture);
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
    showSnackBar(ReferencePictureReader::pickFailurePrefix() + reason);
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
    if (!changed)
        return;
    ScreenPreferences::setAspectRatio(next.aspectRatio());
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

