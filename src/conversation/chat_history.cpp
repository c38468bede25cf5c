#include "chat_history.h"

#include "read_file_in_pieces.h"
#include "known_folders.h"
#include "network_image_cache.h"
#include "picture_preview_provider.h"
#include "picture_previews.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QQuickWindow>
#include <QTimer>

#include <utility>

Q_DECLARE_LOGGING_CATEGORY(lcHistory)

ChatHistory::ChatHistory(QObject *parent, QString folder)
    : KeptImageSource(parent)
    , m_recorder(std::move(folder), [this](const QString &text) { Q_EMIT notice(text); })
    , m_conversations(new HistoryListModel(this))
    , m_gallery(new GalleryModel(this))
    , m_writes(m_recorder)
{
    m_conversations->setReader([this](const QString &filter, const std::optional<ConversationKey> &after,
                                      int looked) -> std::optional<ConversationPage> {
        open();
        if (!isOpen())
            return std::nullopt;
        try {
            return store()->conversationPage(filter, after, looked);
        } catch (const HistoryError &failure) {
            m_recorder.reportReadFailure(failure.text());
            return std::nullopt;
        }
    });
}

// The order matters: records are written while the store still exists, and the alive flag falls
// before the aborts, so a fetch that resumes during abort() returns without touching members.
ChatHistory::~ChatHistory()
{
    // Nothing recorded is lost when the screen goes.
    finishRecords();
    *m_alive = false;
    // A running fetch waits on its reply; aborting it ends the fetch now,
    // while the manager still exists, instead of leaving it waiting forever.
    if (m_manager) {
        const QList<QNetworkReply *> replies = m_manager->findChildren<QNetworkReply *>();
        for (QNetworkReply *reply : replies)
            reply->abort();
    }
}

void ChatHistory::setFilter(const QString &filter)
{
    if (m_filter == filter)
        return;
    m_filter = filter;
    Q_EMIT filterChanged();
    refresh();
}

// Takes effect while there is no manager yet; one that already exists stays in use.
void ChatHistory::setNetworkAccessManagerMaker(ManagerMaker maker)
{
    m_makeManager = std::move(maker);
}

// m_manager is a QPointer, so a manager destroyed elsewhere reads as null here and the next fetch
// makes a new one.
QNetworkAccessManager *ChatHistory::networkAccessManager()
{
    if (!m_manager && m_makeManager)
        m_manager = m_makeManager(this);
    if (!m_manager)
        m_manager = new QNetworkAccessManager(this);
    return m_manager.data();
}

void ChatHistory::open()
{
    const bool wasOpen = isOpen();
    if (m_recorder.open() && !wasOpen)
        Q_EMIT isOpenChanged();
}

qint64 ChatHistory::beginConversation(const QString &title)
{
    const bool wasOpen = isOpen();
    const qint64 id = m_recorder.beginConversation(title);
    if (isOpen() && !wasOpen)
        Q_EMIT isOpenChanged();
    return id;
}

bool ChatHistory::hasConversation(qint64 conversationId)
{
    if (!isOpen())
        return true;
    try {
        return store()->hasConversation(conversationId);
    } catch (const HistoryError &) {
        return true;
    }
}

void ChatHistory::record(qint64 conversationId, const ChatMessage &message)
{
    if (conversationId == 0 || !isOpen())
        return;
    m_writes.record(conversationId, message);
}

void ChatHistory::finishRecords()
{
    m_writes.finish();
    const QStringList fresh = m_fresh.keys();
    for (const QString &url : fresh)
        keepFresh(url);
}

void ChatHistory::keepPictures(const ChatMessage &message)
{
    if (!isOpen())
        return;
    for (const GeneratedImagePtr &image : message.generatedImages) {
        if (m_fetching.contains(image->url) || m_fresh.contains(image->url)
            || !NetworkImageCache::isLoadable(QUrl(image->url.trimmed())))
            continue;
        if (keptImagePath(image->url))
            continue;
        queueKeep(image->url, image->mimeType);
    }
}

void ChatHistory::queueKeep(const QString &url, const QString &mimeType)
{
    m_fetching.insert(url);
    m_failed.remove(url);
    m_keepQueue.append({url, mimeType});
    Q_EMIT pictureChanged(url);
    startKeeps();
}

void ChatHistory::startKeeps()
{
    // A few at a time: a reply's every picture fetched at once would open
    // as many connections and hold as many bodies in memory.
    while (m_keepsRunning < kKeepsAtOnce && !m_keepQueue.isEmpty()) {
        const QPair<QString, QString> next = m_keepQueue.takeFirst();
        ++m_keepsRunning;
        fetchAndKeep(next.first, next.second);
    }
}

QCoro::Task<> ChatHistory::fetchAndKeep(QString url, QString mimeType)
{
    const std::shared_ptr<bool> alive = m_alive;
    QString failure;
    FetchedPicture picture;
    try {
        QCoro::Task<FetchedPicture> fetch = fetchPicture(networkAccessManager(), url, m_fetchSettings);
        picture = co_await fetch;
    } catch (const HistoryError &error) {
        failure = error.text();
    }
    if (!*alive)
        co_return;
    --m_keepsRunning;
    m_fetching.remove(url);
    if (failure.isEmpty()) {
        // Shown from its bytes at once: the file, its record and its scaled
        // copy are written once a view has drawn it.
        m_fresh.insert(url, Fresh{FreshPicture::make(std::move(picture.bytes)), picture.contentType, mimeType});
        QTimer::singleShot(m_freshKeepDelay, this, [this, url] { keepFresh(url); });
    } else {
        qCInfo(lcHistory) << "picture not fetched:" << url.left(200) << failure;
        m_failed.insert(url, mimeType);
    }
    Q_EMIT pictureChanged(url);
    startKeeps();
}

void ChatHistory::pictureReady(const QString &url, QQuickWindow *window)
{
    if (!m_fresh.contains(url))
        return;
    if (!window || !window->isExposed()) {
        keepFresh(url);
        return;
    }
    // The frame being drawn when the view became ready may not show the
    // picture yet; the one after it does. frameSwapped comes from the
    // drawing thread.
    const auto swaps = std::make_shared<int>(0);
    const auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(window, &QQuickWindow::frameSwapped, this, [this, url, swaps, connection] {
        if (++*swaps < 2)
            return;
        disconnect(*connection);
        keepFresh(url);
    }, Qt::QueuedConnection);
}

void ChatHistory::keepFresh(const QString &url)
{
    const auto waiting = m_fresh.constFind(url);
    if (waiting == m_fresh.cend())
        return;
    const Fresh fresh = *waiting;
    m_fresh.erase(waiting);
    try {
        if (!isOpen())
            throw HistoryError(QStringLiteral("The history is not open"));
        const QString path = m_recorder.keepPicture(url, FetchedPicture{fresh.picture->bytes(), fresh.contentType},
                                                    fresh.mimeType);
        m_keptUnlinked.insert(url, path);
        // Views that show its bytes reload it from the file, should they
        // reload it at all; new views read the file.
        fresh.picture->markKept(path);
        // The drawer's rows show a conversation's first picture.
        relist();
        // The copy the view decoded at its size is the preview later views
        // read, written in a turn of its own.
        if (std::optional<FreshPicture::Scaled> scaled = fresh.picture->scaledCopy()) {
            QTimer::singleShot(0, this, [path, scaled = std::move(*scaled)] {
                PicturePreviewProvider::writePreviewOf(path, scaled.requestedSize, scaled.image);
            });
        }
    } catch (const HistoryError &error) {
        // A picture that cannot be kept is fetched again when it is next
        // shown; one the disk has no room for is told.
        if (error.diskFull())
            m_recorder.reportWriteFailure(error);
        qCInfo(lcHistory) << "picture not kept:" << url.left(200) << error.text();
        m_failed.insert(url, fresh.mimeType);
        // Its views show the address from now on.
        Q_EMIT pictureChanged(url);
    }
}

// pictureSource() and isPicturePending() are plain calls without a change signal; a binding that
// also reads the revision is evaluated again.
void ChatHistory::bumpPictures()
{
    ++m_pictureRevision;
    Q_EMIT pictureRevisionChanged();
}

QList<ChatMessagePtr> ChatHistory::messages(qint64 conversationId)
{
    finishRecords();
    open();
    if (!isOpen())
        return {};
    try {
        QHash<const GeneratedImageAsset *, QString> keptInline;
        QList<ChatMessagePtr> restored = store()->messages(conversationId, &keptInline);
        for (auto it = m_keptInline.begin(); it != m_keptInline.end();)
            it = it->record.expired() ? m_keptInline.erase(it) : std::next(it);
        for (const ChatMessagePtr &message : std::as_const(restored)) {
            for (const GeneratedImagePtr &image : message->generatedImages) {
                if (const auto kept = keptInline.constFind(image.get()); kept != keptInline.cend())
                    m_keptInline.insert(image.get(), KeptInline{image, *kept});
            }
        }
        return restored;
    } catch (const HistoryError &failure) {
        m_recorder.reportReadFailure(failure.text());
        return {};
    }
}

std::optional<QString> ChatHistory::keptImagePath(const QString &url) const
{
    if (!isOpen())
        return std::nullopt;
    if (std::optional<QString> linked = store()->keptPicturePath(url))
        return linked;
    // Kept while its message was not recorded; a file that a deletion took
    // away since is no picture.
    const auto unlinked = m_keptUnlinked.constFind(url);
    if (unlinked != m_keptUnlinked.cend() && QFileInfo::exists(*unlinked))
        return *unlinked;
    return std::nullopt;
}

QCoro::Task<QByteArray> ChatHistory::pictureBytes(QString url)
{
    if (const auto fresh = m_fresh.constFind(url); fresh != m_fresh.cend())
        co_return fresh->picture->bytes();
    if (const std::optional<QString> kept = keptImagePath(url)) {
        QCoro::Task<std::optional<QByteArray>> read = readFileInPieces(*kept, m_readPieceSize, {});
        const std::optional<QByteArray> bytes = co_await std::move(read);
        co_return bytes.value_or(QByteArray());
    }
    PictureFetchSettings settings = m_fetchSettings;
    settings.preferCache = true;
    QCoro::Task<FetchedPicture> fetch = fetchPicture(networkAccessManager(), url, settings);
    const FetchedPicture picture = co_await std::move(fetch);
    co_return picture.bytes;
}

namespace {

// The scaled copy of the kept file at `path`, when it is one the preview
// provider serves.
QUrl previewOf(const QString &path)
{
    return PicturePreviews::isKeptPictureName(QFileInfo(path).fileName()) ? PicturePreviewProvider::sourceFor(path)
                                                                            : QUrl();
}

} // namespace

QUrl ChatHistory::sourceOf(const QString &url, bool preview) const
{
    if (m_fetching.contains(url))
        return {};
    if (const auto fresh = m_fresh.constFind(url); fresh != m_fresh.cend())
        return fresh->picture->source();
    if (const std::optional<QString> kept = keptImagePath(url)) {
        const QUrl scaled = preview ? previewOf(*kept) : QUrl();
        return scaled.isEmpty() ? QUrl::fromLocalFile(*kept) : scaled;
    }
    const QUrl address(url.trimmed());
    return NetworkImageCache::isLoadable(address) ? address : QUrl();
}

QUrl ChatHistory::pictureSource(const QString &url) const
{
    return sourceOf(url, false);
}

QUrl ChatHistory::previewSource(const QString &url) const
{
    return sourceOf(url, true);
}

QUrl ChatHistory::inlinePreviewSource(const QVariant &record) const
{
    const GeneratedImagePtr image = record.value<GeneratedImagePtr>();
    if (!image)
        return {};
    const auto kept = m_keptInline.constFind(image.get());
    if (kept == m_keptInline.cend() || kept->record.lock() != image || !QFileInfo::exists(kept->path))
        return {};
    return previewOf(kept->path);
}

bool ChatHistory::isPicturePending(const QString &url) const
{
    return m_fetching.contains(url);
}

void ChatHistory::pictureShown(const QString &url)
{
    if (!isOpen() || m_fetching.contains(url) || m_fresh.contains(url)
        || !NetworkImageCache::isLoadable(QUrl(url.trimmed())))
        return;
    if (keptImagePath(url))
        return;
    // Kept neither now nor when the reply came (or never tried, for a
    // conversation recorded elsewhere): one more try.
    queueKeep(url, m_failed.value(url));
}

void ChatHistory::refresh()
{
    m_listed = true;
    relist();
}

void ChatHistory::relist()
{
    // Nothing of the list is read before the drawer first asks for it; then
    // its first page is read again (the rest as it scrolls).
    if (m_listed)
        m_conversations->reload(m_filter.trimmed());
}

void ChatHistory::deleteConversation(qint64 id)
{
    if (!isOpen())
        return;
    finishRecords();
    try {
        store()->deleteConversation(id);
    } catch (const HistoryError &failure) {
        m_recorder.reportDeleteFailure(failure.text());
        return;
    }
    m_conversations->remove(id);
    bumpPictures();
    Q_EMIT conversationDeleted(id);
}

void ChatHistory::deleteAll()
{
    if (!isOpen())
        return;
    finishRecords();
    try {
        store()->deleteAll();
    } catch (const HistoryError &failure) {
        m_recorder.reportDeleteFailure(failure.text());
        return;
    }
    m_conversations->clear();
    bumpPictures();
    Q_EMIT allDeleted();
}
