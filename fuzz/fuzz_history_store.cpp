// The history database opened from arbitrary bytes: the input is written as
// history.sqlite3 in an empty folder and opened through HistoryStore, which
// then lists and reads every conversation. Each step ends in an answer: an
// open status, rows, or a HistoryError; a damaged file is moved aside (never
// deleted) and a fresh database takes its place.

#include "fuzz_support.h"

#include "history_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>

namespace {

QTemporaryDir &folder()
{
    // In memory where the system offers it: SQLite's syncs then cost
    // nothing and the runs go many times faster.
    static QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
                                 ? QStringLiteral("/dev/shm/qyv-fuzz-history-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/qyv-fuzz-history-XXXXXX"));
    return dir;
}

void clearFolder()
{
    QDir dir(folder().path());
    dir.removeRecursively();
    QDir().mkpath(folder().path());
}

void readEverything(const HistoryStore &store)
{
    try {
        const QList<ConversationSummary> list = store.conversations();
        (void)store.conversations(QStringLiteral("猫"));
        for (const ConversationSummary &summary : list) {
            (void)store.conversation(summary.id);
            for (const ChatMessagePtr &message : store.messages(summary.id))
                FUZZ_CHECK(message != nullptr);
            for (const KeptPicture &picture : store.keptPictures(summary.id)) {
                // A kept file is always inside the pictures folder.
                if (!picture.filePath.isEmpty())
                    FUZZ_CHECK(QDir::cleanPath(picture.filePath).startsWith(QDir::cleanPath(store.picturesFolder()) + u'/'));
                if (!picture.url.isEmpty())
                    (void)store.keptPicturePath(picture.url);
            }
            (void)store.unkeptUrls(summary.id);
        }
        (void)store.unkeptUrls();
    } catch (const HistoryError &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // The SQL driver is a plug-in found through the application object.
    static QCoreApplication app(*argc, *argv);
    // Each damaged file would print its warning; the answers are checked.
    QLoggingCategory::setFilterRules(QStringLiteral("qyv.*=false"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    clearFolder();
    const QString path = QDir(folder().path()).filePath(QLatin1String(HistoryStore::kFileName));
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly));
        FUZZ_CHECK(file.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size));
    }
    HistoryStore store(folder().path());
    const HistoryStore::OpenStatus status = store.open();
    switch (status) {
    case HistoryStore::OpenStatus::Opened:
        FUZZ_CHECK(store.isOpen());
        break;
    case HistoryStore::OpenStatus::Recovered: {
        FUZZ_CHECK(store.isOpen());
        // The damaged file is kept aside, never deleted.
        FUZZ_CHECK(!store.brokenPath().isEmpty() && QFile::exists(store.brokenPath()));
        break;
    }
    case HistoryStore::OpenStatus::Unavailable:
        FUZZ_CHECK(!store.isOpen());
        FUZZ_CHECK(!store.openError().isEmpty());
        break;
    }
    if (store.isOpen())
        readEverything(store);
    return 0;
}
