#pragma once

#include "history_store.h"
#include "picture_fetch.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The notices of the history, shown after nothing else: the chat screen's
// snack bar and qyv-cli's error stream tell the same words.
namespace HistoryNotices {

inline const QString kDamaged = QStringLiteral("历史记录已损坏，已另存并新建。");
inline const QString kSaveFailedPrefix = QStringLiteral("历史记录无法保存：");
inline const QString kReadFailedPrefix = QStringLiteral("无法读取历史记录：");
inline const QString kDeleteFailedPrefix = QStringLiteral("删除失败：");
inline const QString kDiskFull = QStringLiteral("磁盘已满，历史记录未保存");
inline const QString kReadOnly = QStringLiteral("数据文件夹不可写：历史记录只能查看，新的消息不会保存。");

} // namespace HistoryNotices

// The one way a conversation is recorded, shared by the chat screen (through
// ChatHistory) and qyv-cli generate: opens the history, begins a
// conversation, records its messages and keeps the pictures fetched for
// them, and tells what went wrong through one notice function.
//
// Rules it keeps: a history that cannot be written never stops generating
// (every write reports and returns instead of throwing); a write failure is
// told once, until a write succeeds again; a history that could not be
// opened is tried again at its next use, and is told at the first record
// that cannot be kept, not when it is opened; a damaged one is told when it
// is set aside.
class HistoryRecorder
{
public:
    using Notice = std::function<void(const QString &text)>;

    // folder: where history.sqlite3 lives; empty for the app's data folder.
    explicit HistoryRecorder(QString folder = {}, Notice notice = {});
    ~HistoryRecorder();
    HistoryRecorder(const HistoryRecorder &) = delete;
    HistoryRecorder &operator=(const HistoryRecorder &) = delete;

    void setNotice(Notice notice) { m_notice = std::move(notice); }
    // Used by the next open that makes the store (tests shorten the waits).
    void setStoreSettings(const HistoryStoreSettings &settings) { m_storeSettings = settings; }

    // Opens the history unless it is open; true once it is.
    bool open();
    bool isOpen() const { return m_store && m_store->isOpen(); }
    HistoryStore *store() const { return m_store.get(); }

    // A new conversation titled after its first description; 0 on failure.
    qint64 beginConversation(const QString &title);
    // Appends the message to the conversation, with the files its pictures'
    // bytes were written to beforehand (PictureFileWriter); false on failure.
    bool record(qint64 conversationId, const ChatMessage &message, const QList<PreparedPicture> &written);
    // The same, the pictures' files written first, before the write lock is
    // taken, so that other processes' writes never wait while megabytes are
    // hashed and written.
    bool record(qint64 conversationId, const ChatMessage &message);
    // Keeps the fetched bytes of a generated picture, typed by the response
    // when it named a type and by the record's hint otherwise. Returns the
    // kept file; throws HistoryError.
    QString keepPicture(const QString &url, const FetchedPicture &picture, const QString &mimeTypeHint);

    // A write failed: told once until a write succeeds again; a full disk
    // in those words.
    void reportWriteFailure(const QString &text);
    void reportWriteFailure(const HistoryError &failure);
    void reportWriteSuccess() { m_failureTold = false; }
    // A read or a deletion failed: told every time.
    void reportReadFailure(const QString &text);
    void reportDeleteFailure(const QString &text);

private:
    void tell(const QString &text);
    QString openError() const;

    const QString m_folder;
    Notice m_notice;
    HistoryStoreSettings m_storeSettings;
    std::unique_ptr<HistoryStore> m_store;
    bool m_failureTold = false;
};
