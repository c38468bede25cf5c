#pragma once

#include "gallery_model.h"
#include "history_list_model.h"
#include "history_recorder.h"
#include "history_store.h"
#include "history_write_queue.h"
#include "kept_image_source.h"
#include "records.h"
#include "picture_fetch.h"
#include "fresh_pictures.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSet>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

class QNetworkAccessManager;

// The chat screen's side of the history: records each message as it is
// made, keeps every generated picture as soon as its reply arrives, lists
// the kept conversations for the drawer and deletes them.
//
// Rules it keeps: a history that cannot be written never stops generating
// (the failure is told once, until a write succeeds again); a picture is
// fetched at most once at a time, through the views' own network manager
// (so the bubble reads it from the fetched bytes, the shared cache or the
// kept file, never from the network a second time); a fetched picture is
// shown from its bytes first and kept once its view has drawn it (or after
// freshKeepDelay at the latest, and before any read, delete or the end of
// this object); a picture that could not be kept is tried again when its
// bubble is next shown.
class ChatHistory : public KeptImageSource
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Handed out by the chat screen")

    Q_PROPERTY(HistoryListModel *conversations READ conversations CONSTANT FINAL)
    // Every kept picture of every conversation.
    Q_PROPERTY(GalleryModel *gallery READ gallery CONSTANT FINAL)
    Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY filterChanged FINAL)
    Q_PROPERTY(bool isOpen READ isOpen NOTIFY isOpenChanged FINAL)
    // Changes whenever the source of any picture may have changed (a
    // deletion); pictureChanged tells of one picture.
    Q_PROPERTY(int pictureRevision READ pictureRevision NOTIFY pictureRevisionChanged FINAL)

public:
    // folder: where history.sqlite3 lives; empty for the app's data folder.
    explicit ChatHistory(QObject *parent = nullptr, QString folder = {});
    ~ChatHistory() override;

    HistoryListModel *conversations() const { return m_conversations; }
    GalleryModel *gallery() const { return m_gallery; }
    const QString &filter() const { return m_filter; }
    void setFilter(const QString &filter);
    bool isOpen() const { return m_recorder.isOpen(); }
    int pictureRevision() const { return m_pictureRevision; }
    HistoryStore *store() const { return m_recorder.store(); }

    // Makes the manager that fetches pictures (the views' kind when there is
    // an engine, so that its cache is shared), on the first fetch: nothing
    // of the network is set up before a picture is wanted. Without a maker,
    // or when it makes none, the history makes a plain manager of its own.
    using ManagerMaker = std::function<QNetworkAccessManager *(QObject *parent)>;
    void setNetworkAccessManagerMaker(ManagerMaker maker);
    void setFetchSettings(const PictureFetchSettings &settings) { m_fetchSettings = settings; }
    // The longest a fetched picture waits for its view to draw it before it
    // is kept all the same (tests shorten it).
    static constexpr std::chrono::milliseconds kFreshKeepDelay{500};
    void setFreshKeepDelay(std::chrono::milliseconds delay) { m_freshKeepDelay = delay; }

    // For tests: how long the store waits for another process's write.
    void setStoreSettings(const HistoryStoreSettings &settings) { m_recorder.setStoreSettings(settings); }

    // Opens the database, unless it is open already; tells of a damaged one
    // through notice().
    Q_INVOKABLE void open();

    // Recording; a failure is told through notice() and otherwise ignored.
    // A new conversation titled after its first description; 0 on failure.
    qint64 beginConversation(const QString &title);
    // False only when the history knows the conversation is gone (deleted
    // by another window or by qyv-cli); true when it cannot tell.
    bool hasConversation(qint64 conversationId);
    // Appends the message to the conversation. A message with a picture
    // larger than one piece (see setRecordPieceSize) is written over later
    // turns of the event loop, its picture a piece per turn, so that the
    // window keeps drawing; messages are still kept in the order recorded,
    // and whatever is pending is written at once before a read, a delete
    // or the end of this object (finishRecords).
    void record(qint64 conversationId, const ChatMessage &message);
    // Writes every pending record now, fetched pictures waiting to be kept
    // included.
    void finishRecords();
    bool hasPendingRecords() const { return m_writes.hasPending() || !m_fresh.isEmpty(); }
    // How much of a picture is hashed or written in one turn (tests make it
    // small).
    static constexpr qint64 kRecordPieceSize = HistoryWriteQueue::kPieceSize;
    void setRecordPieceSize(qint64 bytes) { m_writes.setPieceSize(bytes); }
    // Fetches and keeps the message's generated pictures, without waiting.
    void keepPictures(const ChatMessage &message);
    // The messages of a kept conversation (empty on failure).
    QList<ChatMessagePtr> messages(qint64 conversationId);

    // The source a picture view binds to: nothing while the picture is being
    // fetched for the history, its fetched bytes until it is kept, the kept
    // file, else the address itself.
    Q_INVOKABLE QUrl pictureSource(const QString &url) const;
    // The same for a bubble, which shows the picture at most at its frame's
    // size: a kept picture comes as its scaled preview.
    Q_INVOKABLE QUrl previewSource(const QString &url) const;
    // The preview of a picture that came inline (a GeneratedImagePtr), when
    // its kept file is known; empty otherwise, and the view shows its bytes.
    Q_INVOKABLE QUrl inlinePreviewSource(const QVariant &record) const;
    Q_INVOKABLE bool isPicturePending(const QString &url) const;
    // A bubble shows the picture: one that is not kept yet is fetched again.
    Q_INVOKABLE void pictureShown(const QString &url);
    // A view's picture is ready in `window`: a picture shown from its
    // fetched bytes is kept once the window has drawn its next frame.
    Q_INVOKABLE void pictureReady(const QString &url, QQuickWindow *window);

    // The drawer opens: the list's first page is read afresh (the rest as
    // it scrolls).
    Q_INVOKABLE void refresh();
    // For tests: how many conversations one read of the list looks at, and
    // how many rows the list reads on for when it reaches its end.
    void setListPageSizes(int looked, int wanted) { m_conversations->setPageSizes(looked, wanted); }
    Q_INVOKABLE void deleteConversation(qint64 id);
    Q_INVOKABLE void deleteAll();

    std::optional<QString> keptImagePath(const QString &url) const override;

    // The bytes of a generated picture: its kept file, read in pieces, or
    // else the views' cached copy (fetched again only when there is none).
    // Throws on failure. Touches nothing of this object after its first
    // wait, so the history may go meanwhile.
    QCoro::Task<QByteArray> pictureBytes(QString url);
    // How much of a kept file is read in one turn (tests make it small).
    void setReadPieceSize(qint64 bytes) { m_readPieceSize = bytes; }

Q_SIGNALS:
    void filterChanged();
    void isOpenChanged();
    void pictureRevisionChanged();
    // The picture at `url` is being fetched, or was kept or not: its source
    // and whether it is pending may have changed. Only its own views need
    // to look again, which keeps a fetch cheap while many pictures are
    // shown.
    void pictureChanged(const QString &url);
    // A short notice for the screen's snack bar.
    void notice(const QString &text);
    void conversationDeleted(qint64 id);
    void allDeleted();

private:
    // Pictures to keep wait in a queue (they count as pending meanwhile);
    // kKeepsAtOnce of them are fetched at a time.
    void queueKeep(const QString &url, const QString &mimeType);
    void startKeeps();
    QCoro::Task<> fetchAndKeep(QString url, QString mimeType);
    // Keeps the fetched picture of url, if it is waiting.
    void keepFresh(const QString &url);
    // Reads the drawer's list again, once something has asked for it.
    void relist();
    void bumpPictures();

    // False from the start of the destructor: fetches that end then (they
    // are aborted there) touch nothing.
    const std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    HistoryRecorder m_recorder;
    HistoryListModel *const m_conversations;
    GalleryModel *const m_gallery;
    QNetworkAccessManager *networkAccessManager();
    // What a view shows for url: nothing while it is fetched, the kept file
    // (its scaled copy with preview), else the address.
    QUrl sourceOf(const QString &url, bool preview) const;

    ManagerMaker m_makeManager;
    QPointer<QNetworkAccessManager> m_manager;
    PictureFetchSettings m_fetchSettings;
    QString m_filter;
    // Addresses being fetched or waiting for their turn.
    QSet<QString> m_fetching;
    static constexpr int kKeepsAtOnce = 4;
    QList<QPair<QString, QString>> m_keepQueue; // address and type hint
    int m_keepsRunning = 0;
    // Pictures fetched and shown from their bytes, not kept yet, by address.
    struct Fresh
    {
        std::shared_ptr<FreshPicture> picture;
        QString contentType;
        QString mimeType;
    };
    QHash<QString, Fresh> m_fresh;
    std::chrono::milliseconds m_freshKeepDelay = kFreshKeepDelay;
    // Whether the drawer's list has been asked for: until then a change in
    // the history leaves it unread.
    bool m_listed = false;
    // Addresses whose fetch failed; fetched again when shown.
    QHash<QString, QString> m_failed;
    // Pictures kept in this run whose message is not (yet) in the history,
    // by address: without it such a picture would be fetched and kept again
    // every time it is shown.
    QHash<QString, QString> m_keptUnlinked;
    // The kept files of the inline pictures of restored conversations, by
    // record, for as long as the record lives: found this way, a preview
    // needs no hash of the picture's bytes.
    struct KeptInline
    {
        std::weak_ptr<const GeneratedImageAsset> record;
        QString path;
    };
    QHash<const GeneratedImageAsset *, KeptInline> m_keptInline;
    int m_pictureRevision = 0;
    qint64 m_readPieceSize = 256 * 1024;

    // Messages on their way into the history; goes before the recorder.
    HistoryWriteQueue m_writes;
};
