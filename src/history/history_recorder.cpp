/*
 * Stands between code that keeps conversations and a HistoryStore made on first need, turning the
 * store's exceptions into return values and notices. A caller begins a conversation, which opens
 * the history, then records messages under the id it got back. The write paths meet in one flag,
 * m_failureTold, that decides whether a failure is told or only logged. Keeping a picture is the
 * exception: it throws to its caller.
 */
#include "history_recorder.h"

#include "history_sql.h"
#include "known_folders.h"

#include <utility>

namespace {

const QString kNoDataFolder = QStringLiteral("no data folder");

} // namespace

HistoryRecorder::HistoryRecorder(QString folder, Notice notice)
    : m_folder(std::move(folder))
    , m_notice(std::move(notice))
{
}

HistoryRecorder::~HistoryRecorder() = default;

void HistoryRecorder::tell(const QString &text)
{
    // An empty std::function throws when called, so a recorder made without a notice stays silent.
    if (m_notice)
        m_notice(text);
}

bool HistoryRecorder::open()
{
    // A history that could not be opened (another process held it past the
    // busy timeout, a folder that could not be made) is tried again at its
    // next use, so one bad moment at start does not lose every record of
    // the run.
    if (isOpen())
        return true;
    if (!m_store) {
        QString folder = m_folder;
        if (folder.isEmpty()) {
            const std::optional<QString> dataFolder = Platform::historyFolder();
            if (!dataFolder) {
                reportWriteFailure(kNoDataFolder);
                return false;
            }
            folder = *dataFolder;
        }
        // The store is kept even when opening it fails: the next call retries on the same object,
        // and openError() can read its reason. Settings changed after this point do not reach it.
        m_store = std::make_unique<HistoryStore>(folder, m_storeSettings);
    }
    switch (m_store->open()) {
    case HistoryStore::OpenStatus::Opened:
        return true;
    case HistoryStore::OpenStatus::Recovered:
        tell(HistoryNotices::kDamaged);
        return true;
    case HistoryStore::OpenStatus::OpenedReadOnly:
        // Told once here; the writes that then fail are not told again.
        tell(HistoryNotices::kReadOnly);
        // Setting the flag by hand makes later write failures log only, until reportWriteSuccess()
        // clears it.
        m_failureTold = true;
        return true;
    case HistoryStore::OpenStatus::Unavailable:
        // Told when the first message cannot be kept, not at start.
        qCWarning(lcHistory) << "history not available:" << m_store->openError();
        return false;
    }
    return false;
}

QString HistoryRecorder::openError() const
{
    // After a failed open(), a null store can only mean that no folder was found.
    return m_store ? m_store->openError() : kNoDataFolder;
}

void HistoryRecorder::reportWriteFailure(const QString &text)
{
    qCWarning(lcHistory) << "history not saved:" << text;
    if (m_failureTold)
        return;
    m_failureTold = true;
    tell(HistoryNotices::kSaveFailedPrefix + text);
}

void HistoryRecorder::reportWriteFailure(const HistoryError &failure)
{
    // Both overloads share the flag: a disk that fills up after another untold-since failure is
    // logged, but its own notice is not shown.
    if (!failure.diskFull()) {
        reportWriteFailure(failure.text());
        return;
    }
    qCWarning(lcHistory) << "history not saved, the disk is full:" << failure.text();
    if (m_failureTold)
        return;
    m_failureTold = true;
    tell(HistoryNotices::kDiskFull);
}

void HistoryRecorder::reportReadFailure(const QString &text)
{
    tell(HistoryNotices::kReadFailedPrefix + text);
}

void HistoryRecorder::reportDeleteFailure(const QString &text)
{
    tell(HistoryNotices::kDeleteFailedPrefix + text);
}

qint64 HistoryRecorder::beginConversation(const QString &title)
{
    if (!open()) {
        reportWriteFailure(openError());
        return 0;
    }
    try {
        const qint64 id = m_store->createConversation(title);
        reportWriteSuccess();
        return id;
    } catch (const HistoryError &failure) {
        reportWriteFailure(failure);
        return 0;
    }
}

bool HistoryRecorder::record(qint64 conversationId, const ChatMessage &message,
                             const QList<PreparedPicture> &written)
{
    // Unlike beginConversation(), this does not try to open the history.
    if (!isOpen()) {
        reportWriteFailure(QStringLiteral("The history is not open"));
        return false;
    }
    try {
        m_store->appendMessage(conversationId, message, written);
        reportWriteSuccess();
        return true;
    } catch (const HistoryError &failure) {
        reportWriteFailure(failure);
        return false;
    }
}

bool HistoryRecorder::record(qint64 conversationId, const ChatMessage &message)
{
    if (!isOpen()) {
        reportWriteFailure(QStringLiteral("The history is not open"));
        return false;
    }
    QList<PreparedPicture> written;
    try {
        // The prepared entries point into picture bytes instead of copying them, so the same
        // message must stay alive and unchanged until it is appended.
        written = m_store->writePictureFiles(message);
    } catch (const HistoryError &failure) {
        reportWriteFailure(failure);
        return false;
    }
    return record(conversationId, message, written);
}

QString HistoryRecorder::keepPicture(const QString &url, const FetchedPicture &picture, const QString &mimeTypeHint)
{
    if (!isOpen())
        throw HistoryError(QStringLiteral("The history is not open"));
    // With a response type of image/png and a hint of image/jpeg, image/png is passed on; the hint
    // counts only when the response type is empty.
    return m_store->keepPicture(url, picture.bytes, picture.contentType.isEmpty() ? mimeTypeHint : picture.contentType);
}
