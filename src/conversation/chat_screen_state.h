#pragma once

#include "chat_history.h"
#include "message_list_model.h"
#include "models.h"
#include "snack_bar_host.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QTimer>
#include <QObject>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

class OpenAIChatService;
class GenerationStop;
class QMimeData;

// The state of the chat screen: the conversation, what the user is composing
// (text, reference image, options) and the busy flag, and every action of the
// screen. The views only draw it and call its verbs.
//
// Rules it keeps: one request at a time; the user's message, the busy flag,
// the emptied composer and the dropped selection change together; every send
// ends with exactly one reply or failure message and the busy flag cleared;
// a request that outlives the screen touches nothing when it ends.
class ChatScreenState : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)

    Q_PROPERTY(MessageListModel *messages READ messages CONSTANT FINAL)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged FINAL)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged FINAL)
    // "AI 正在生成图片... <seconds> 秒" while a request runs, counting up
    // each second; empty otherwise.
    Q_PROPERTY(QString busyText READ busyText NOTIFY busyTextChanged FINAL)
    Q_PROPERTY(bool hasSelectedImage READ hasSelectedImage NOTIFY selectedImageChanged FINAL)
    Q_PROPERTY(QString selectedImageName READ selectedImageName NOTIFY selectedImageChanged FINAL)
    Q_PROPERTY(QUrl selectedImageSource READ selectedImageSource NOTIFY selectedImageChanged FINAL)
    Q_PROPERTY(QString aspectRatio READ aspectRatio NOTIFY aspectRatioChanged FINAL)
    Q_PROPERTY(QStringList supportedAspectRatios READ supportedAspectRatios CONSTANT FINAL)
    Q_PROPERTY(QString priceLabel READ priceLabel CONSTANT FINAL)
    Q_PROPERTY(QString versionBadge READ versionBadge CONSTANT FINAL)
    // The screen's snack-bar routine, for the downloads started from it.
    Q_PROPERTY(SnackBarHost *snackBarHost READ snackBarHost CONSTANT FINAL)
    // The kept conversations and pictures.
    Q_PROPERTY(ChatHistory *history READ history CONSTANT FINAL)
    // The kept conversation the screen shows and adds to; 0 before the
    // first send of a new conversation.
    Q_PROPERTY(qint64 conversationId READ conversationId NOTIFY conversationIdChanged FINAL)

public:
    explicit ChatScreenState(QObject *parent = nullptr);
    // historyFolder: where the history lives; empty for the app's data folder.
    ChatScreenState(QObject *parent, const QString &historyFolder);
    ~ChatScreenState() override;

    static QString priceLabel();
    static QString versionBadge();
    static QStringList supportedAspectRatios();

    MessageListModel *messages() const { return m_messages; }
    const QString &text() const { return m_text; }
    void setText(const QString &text);
    bool isLoading() const { return m_isLoading; }
    QString busyText() const;
    bool hasSelectedImage() const { return bool(m_selectedImage); }
    QString selectedImageName() const;
    QUrl selectedImageSource() const;
    AttachmentPtr selectedImage() const { return m_selectedImage; }
    QString aspectRatio() const { return m_generationOptions.aspectRatio(); }
    const ImageGenerationOptions &generationOptions() const { return m_generationOptions; }
    SnackBarHost *snackBarHost() const { return m_snackBarHost; }
    ChatHistory *history() const { return m_history; }
    qint64 conversationId() const { return m_conversationId; }

    // The screen is gone: nothing is shown from here on.
    Q_INVOKABLE void dispose();
    bool isShown() const { return m_isShown; }

    // Sends the composer's text with the selected image and the current
    // options. Returns at once; the request runs on the event loop.
    Q_INVOKABLE void handleSend();
    // The same as a task that ends when the send is over.
    QCoro::Task<> send();
    // Sends again the request that the failed or stopped reply at this row
    // answered: the same description, reference image and options, as a new
    // pair of messages; the composer is left as it is. Not while a request
    // is in flight; one call, one request. Returns at once.
    Q_INVOKABLE void retry(int row);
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
    // through pickImageFile().
    Q_INVOKABLE void pickImage();
    // The file the dialog returned: read whole and made the selection. An
    // empty address (the dialog was cancelled) changes nothing. The file is
    // read in pieces, one per turn of the event loop, so a large file or a
    // slow drive never stops the window from drawing; a newer pick replaces
    // one still being read. Returns at once.
    Q_INVOKABLE void pickImageFile(const QUrl &file);
    // The same as a task that ends when the file is read (or replaced).
    QCoro::Task<> pickFile(QUrl file);
    // How much of a picked file is read in one turn (tests make it small).
    static constexpr qint64 kPickReadChunkSize = 256 * 1024;
    void setPickReadChunkSize(qint64 bytes) { m_pickReadChunkSize = bytes; }
    // The dialog could not be shown.
    Q_INVOKABLE void reportPickFailure(const QString &reason);
    Q_INVOKABLE void removeSelectedImage();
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
    // The picture becomes the reference image, named and typed by its bytes
    // as a download would name it. A newer pick replaces one still loading.
    Q_INVOKABLE void useAsReference(qint64 timestamp, bool generated, int index);
    // Puts a message's text on the clipboard.
    Q_INVOKABLE void copyText(const QString &text);

    // Ctrl+V in the composer: a copied image file (read as a pick reads it)
    // or image data (kept as PNG) on the clipboard becomes the reference
    // image, and the answer is true. False when the clipboard holds no
    // picture, or holds text as well as image data (as office programs put
    // both for copied text): the composer then pastes the text.
    Q_INVOKABLE bool pasteFromClipboard();
    // A drag over the window: whether it carries a file or image data.
    static bool canTakeDrop(const QMimeData *data);
    // A drop on the window: a dropped file is read as a pick reads it and
    // must be a picture ("仅支持图片文件" otherwise); image data is kept as
    // PNG. Answers whether the drop was taken.
    bool takeDrop(const QMimeData *data);

    void classBegin() override;
    void componentComplete() override;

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
    // The view opens the file-open dialog.
    void imagePickRequested();
    void conversationIdChanged();

private:
    friend class ScreenSnackBarHost;

    // Puts the user's message into the conversation and sends it; the
    // composer is emptied when it is what the request came from.
    QCoro::Task<> request(QString text, AttachmentPtr image, ImageGenerationOptions options, bool fromComposer);
    // The descriptions sent in the conversation shown, oldest first, without
    // repeats next to each other.
    QStringList sentDescriptions() const;
    void recallAt(qsizetype index, const QStringList &descriptions);
    bool isRecalling() const { return m_recallIndex >= 0 && m_text == m_recallText; }

    void scrollToBottom();
    // A picked, pasted or dropped file: read in pieces; onlyImages refuses a
    // file whose bytes are not a picture.
    QCoro::Task<> readPictureFile(QUrl file, bool onlyImages);
    // Image data from the clipboard or a drop, as PNG bytes (empty if none).
    static QByteArray pngFromMimeData(const QMimeData *data);
    bool takeMimeData(const QMimeData *data, bool textWins, const QString &name);
    QCoro::Task<QByteArray> pictureBytes(ConversationPicture picture);
    QCoro::Task<> copyPictureTask(ConversationPicture picture);
    QCoro::Task<> useAsReferenceTask(ConversationPicture picture);
    // Hides the notice on screen and shows this one, unless the screen is gone.
    void showSnackBar(const QString &message);
    void setSelectedImage(AttachmentPtr image);
    void setLoading(bool loading);
    void setConversationId(qint64 id);

    MessageListModel *const m_messages;
    SnackBarHost *const m_snackBarHost;
    ChatHistory *const m_history;
    qint64 m_conversationId = 0;
    QString m_text;
    std::shared_ptr<OpenAIChatService> m_chatService;
    AttachmentPtr m_selectedImage;
    ImageGenerationOptions m_generationOptions;
    bool m_isLoading = false;
    quint64 m_pickTicket = 0;
    // The description walk: where it stands and what it put in the composer.
    qsizetype m_recallIndex = -1;
    QString m_recallText;
    qint64 m_pickReadChunkSize = kPickReadChunkSize;
    // The request in flight: its stop, and its number (a reply whose number
    // is no longer current belongs to a stopped request).
    std::shared_ptr<GenerationStop> m_stop;
    quint64 m_sendNumber = 0;
    QElapsedTimer m_busySince;
    QTimer *const m_busyTicker;
    bool m_isShown = true;
};
