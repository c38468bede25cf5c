#pragma once

#include "chat_history.h"
#include "chat_request.h"
#include "description_recall.h"
#include "endpoint_trust.h"
#include "message_list_model.h"
#include "records.h"
#include "reference_images_model.h"
#include "saved_pictures.h"
#include "reference_picture_reader.h"
#include "snack_bar_host.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QTimer>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class OpenAIChatService;
class GenerationStop;
class PictureTools;
class QMimeData;

// The state of the chat screen: the conversation, what the user is composing
// (text, reference images, options) and the busy flag, and every action of
// the screen. The views only draw it and call its verbs.
//
// Rules it keeps: one request at a time; the user's message, the busy flag,
// the emptied composer and the emptied reference strip change together; the
// strip never holds more reference images than one request may carry
// (ChatRequest::ReferenceLimits); every send
// ends with exactly one reply or failure message and the busy flag cleared;
// a request that outlives the screen touches nothing when it ends.
//
// The app hands it the generation client and the history it works with;
// reading pictures into the strip (ReferencePictureReader), the picture
// tools (PictureTools) and the walk through sent descriptions
// (DescriptionRecall) are parts of their own that it drives.
class ChatScreenState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the app and handed to the chat screen")

    Q_PROPERTY(MessageListModel *messages READ messages CONSTANT FINAL)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged FINAL)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged FINAL)
    // "AI 正在生成图片... <seconds> 秒" while a request runs, counting up
    // each second, and a streamed reply's latest progress line after " · ";
    // empty otherwise.
    Q_PROPERTY(QString busyText READ busyText NOTIFY busyTextChanged FINAL)
    // The reference images of the next send, in their order.
    Q_PROPERTY(ReferenceImagesModel *references READ references CONSTANT FINAL)
    Q_PROPERTY(bool hasSelectedImage READ hasSelectedImage NOTIFY selectedImageChanged FINAL)
    Q_PROPERTY(QString aspectRatio READ aspectRatio NOTIFY aspectRatioChanged FINAL)
    Q_PROPERTY(QStringList supportedAspectRatios READ supportedAspectRatios CONSTANT FINAL)
    Q_PROPERTY(QString priceLabel READ priceLabel CONSTANT FINAL)
    Q_PROPERTY(QString versionBadge READ versionBadge CONSTANT FINAL)
    // The screen's snack-bar routine, for the downloads started from it.
    Q_PROPERTY(SnackBarHost *snackBarHost READ snackBarHost CONSTANT FINAL)
    // The pictures saved in this run, for "在文件夹中显示".
    Q_PROPERTY(SavedPictures *savedPictures READ savedPictures CONSTANT FINAL)
    // The kept conversations and pictures.
    Q_PROPERTY(ChatHistory *history READ history CONSTANT FINAL)
    // The kept conversation the screen shows and adds to; 0 before the
    // first send of a new conversation.
    Q_PROPERTY(qint64 conversationId READ conversationId NOTIFY conversationIdChanged FINAL)

public:
    // Sends through client and keeps the conversations in history, which
    // outlives the state.
    ChatScreenState(std::shared_ptr<OpenAIChatService> client, ChatHistory *history, QObject *parent = nullptr);
    ~ChatScreenState() override;

    static QString priceLabel();
    static QString versionBadge();
    static QStringList supportedAspectRatios();

    MessageListModel *messages() const { return m_messages; }
    const QString &text() const { return m_text; }
    void setText(const QString &text);
    bool isLoading() const { return m_isLoading; }
    QString busyText() const;
    ReferenceImagesModel *references() const { return m_references; }
    bool hasSelectedImage() const { return m_references->count() > 0; }
    const QList<AttachmentPtr> &selectedImages() const { return m_references->images(); }
    // Tests make the limits small.
    void setReferenceLimits(const ChatRequest::ReferenceLimits &limits) { m_pictureReader->setLimits(limits); }
    QString aspectRatio() const { return m_generationOptions.aspectRatio(); }
    const ImageGenerationOptions &generationOptions() const { return m_generationOptions; }
    SnackBarHost *snackBarHost() const { return m_snackBarHost; }
    SavedPictures *savedPictures() const { return m_savedPictures; }
    ChatHistory *history() const { return m_history; }
    qint64 conversationId() const { return m_conversationId; }

    // The screen is gone: nothing is shown from here on.
    Q_INVOKABLE void dispose();
    bool isShown() const { return m_isShown; }

    // Sends the composer's text with the reference images and the current
    // options. Returns at once; the request runs on the event loop. Reference
    // images over the limits are refused with a snack bar, nothing sent.
    Q_INVOKABLE void handleSend();
    // The same as a task that ends when the send is over.
    QCoro::Task<> send();
    // Sends again the request that the failed or stopped reply at this row
    // answered: the same description, reference images and options, as a new
    // pair of messages; the composer is left as it is. Not while a request
    // is in flight; one call, one request. Returns at once.
    Q_INVOKABLE void retry(int row);
    // "稍后重试" of a reply the service refused for too many requests: the
    // same request goes again after a while (the snack bar says when),
    // unless a request runs then or the conversation was changed meanwhile.
    Q_INVOKABLE void retryLater(int row);
    static constexpr int kRetryLaterSeconds = 30;
    void setRetryLaterDelay(std::chrono::milliseconds delay) { m_retryLaterDelay = delay; }
    // The user said yes to endpointTrustRequested: the address is
    // remembered and the send (or retry) that asked goes ahead.
    Q_INVOKABLE void trustEndpoint();
    // The same as a task that ends when the request is over.
    QCoro::Task<> resend(int row);

    // Walks back (previous) or forth (next) through the descriptions sent in
    // the conversation shown, putting each into the composer. The walk
    // starts from an empty composer and goes on while the composer holds
    // what it put there; walking forth past the newest empties the composer.
    // Returns whether the key was used (false: the composer has text of the
    // user's own, or there is nothing to walk through).
    Q_INVOKABLE bool recallPrevious();
    Q_INVOKABLE bool recallNext();

    // Stops the request in flight: its connection is closed at once, the bot
    // says "已停止生成。" and the screen is free again; whatever the request
    // still brings is dropped. Does nothing when no request runs.
    Q_INVOKABLE void stopGeneration();

    // Asks the view to open the file-open dialog; its answer comes back
    // through pickImageFiles().
    Q_INVOKABLE void pickImage();
    // The folder the dialog opens in: the one a picture was last picked
    // from (also in an earlier run), while it exists; else the user's
    // Pictures folder; else the home folder.
    Q_INVOKABLE QUrl pickerFolder() const;
    // The files the dialog returned: each read whole and added to the
    // reference images, in order; their folder is the one the dialog opens
    // in next. No address (the dialog was cancelled) changes nothing. A file is read in pieces, one per turn of the event
    // loop, so a large file or a slow drive never stops the window from
    // drawing. A file that would take the strip over its limits is refused
    // with a snack bar, and so are the ones after it. Returns at once.
    Q_INVOKABLE void pickImageFiles(const QList<QUrl> &files);
    Q_INVOKABLE void pickImageFile(const QUrl &file) { pickImageFiles({file}); }
    // The same as a task that ends when the files are read.
    QCoro::Task<> pickFiles(QList<QUrl> files);
    QCoro::Task<> pickFile(QUrl file);
    // How much of a picked file is read in one turn (tests make it small).
    static constexpr qint64 kPickReadChunkSize = ReferencePictureReader::kReadChunkSize;
    void setPickReadChunkSize(qint64 bytes) { m_pictureReader->setReadChunkSize(bytes); }
    // The dialog could not be shown.
    Q_INVOKABLE void reportPickFailure(const QString &reason);
    // Removes one reference image, or all of them.
    Q_INVOKABLE void removeReference(int row);
    Q_INVOKABLE void removeSelectedImage();
    // Drags a reference image to another place of the strip.
    Q_INVOKABLE void moveReference(int from, int to);
    Q_INVOKABLE void updateAspectRatio(const QString &ratio);
    // Empties the screen and starts a new conversation; the one cleared
    // stays in the history.
    Q_INVOKABLE void clearMessages();
    // Shows a kept conversation; the next send goes on with it. Not while a
    // request is in flight.
    Q_INVOKABLE void openConversation(qint64 id);

    // Picture tools. A picture of the conversation is named by its
    // message's timestamp, whether it is a generated one (else a reference
    // picture) and its index among the message's pictures of that kind.
    // Both return at once and tell the outcome in the snack bar (copying) or
    // by the new selection.
    // The picture's bytes go on the clipboard: its kept file, the bytes that
    // came in the reply, or the views' cached copy.
    Q_INVOKABLE void copyPicture(qint64 timestamp, bool generated, int index);
    // The picture joins the reference images, named and typed by its bytes
    // as a download would name it (a reference picture already there is not
    // added twice).
    Q_INVOKABLE void useAsReference(qint64 timestamp, bool generated, int index);
    // Puts a message's text on the clipboard.
    Q_INVOKABLE void copyText(const QString &text);

    // Ctrl+V in the composer: copied image files (read as a pick reads them)
    // or image data (kept as PNG) on the clipboard join the reference
    // images, and the answer is true. False when the clipboard holds no
    // picture, or holds text as well as image data (as office programs put
    // both for copied text): the composer then pastes the text.
    Q_INVOKABLE bool pasteFromClipboard();
    // A drag over the window: whether it carries a file or image data.
    static bool canTakeDrop(const QMimeData *data) { return ReferencePictureReader::canTake(data); }
    // A drop on the window: dropped files are read as a pick reads them and
    // must be pictures ("仅支持图片文件" otherwise); image data is kept as
    // PNG. Answers whether the drop was taken.
    bool takeDrop(const QMimeData *data);

Q_SIGNALS:
    void textChanged();
    void isLoadingChanged();
    void busyTextChanged();
    void selectedImageChanged();
    void aspectRatioChanged();
    // The list answers after its next frame by scrolling to its end.
    void scrollToEndRequested();
    // A short notice; the view shows it in its snack bar, replacing any other.
    void snackBarRequested(const QString &text);
    // A picture was saved as the file at path: the notice offers to show it
    // in its folder.
    void pictureSavedNoticeRequested(const QString &text, const QString &path);
    // The address came from another .env file than the API key: the send
    // waits for the user's yes (trustEndpoint) to this question.
    void endpointTrustRequested(const QString &question);
    // The view opens the file-open dialog.
    void imagePickRequested();
    void conversationIdChanged();

private:
    friend class ScreenSnackBarHost;

    // Asks endpointTrustRequested when the address needs a yes first; then
    // afterYes runs once it is given. True when it asked.
    bool askTrust(std::function<void()> afterYes);
    std::optional<EndpointTrust::Question> m_trustQuestion;
    std::function<void()> m_afterTrust;

    // Puts the user's message into the conversation and sends it; the
    // composer is emptied when it is what the request came from.
    QCoro::Task<> request(QString text, QList<AttachmentPtr> images, ImageGenerationOptions options,
                          bool fromComposer);
    // The composer takes the description the walk gives; false when the
    // walk did not take the key.
    bool recall(const std::optional<QString> &description);

    void scrollToBottom();
    // Hides the notice on screen and shows this one, unless the screen is gone.
    void showSnackBar(const QString &message);
    void setLoading(bool loading);
    void setProgressLine(const QString &line);
    // Progress lines longer than this are cut with "…".
    static constexpr qsizetype kMaxProgressLength = 60;
    void setConversationId(qint64 id);

    MessageListModel *const m_messages;
    SnackBarHost *const m_snackBarHost;
    SavedPictures *const m_savedPictures;
    ChatHistory *const m_history;
    qint64 m_conversationId = 0;
    QString m_text;
    const std::shared_ptr<OpenAIChatService> m_chatService;
    ReferenceImagesModel *const m_references;
    ReferencePictureReader *const m_pictureReader;
    PictureTools *const m_pictureTools;
    DescriptionRecall m_recall;
    ImageGenerationOptions m_generationOptions;
    bool m_isLoading = false;
    // The request in flight: its stop, and its number (a reply whose number
    // is no longer current belongs to a stopped request).
    std::shared_ptr<GenerationStop> m_stop;
    quint64 m_sendNumber = 0;
    QElapsedTimer m_busySince;
    QString m_progressLine;
    QTimer *const m_busyTicker;
    bool m_isShown = true;
    std::chrono::milliseconds m_retryLaterDelay{kRetryLaterSeconds * 1000};
};
