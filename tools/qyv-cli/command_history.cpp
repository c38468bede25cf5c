/*
 * Lists, shows, exports and deletes the conversations of the history, and opens that history for
 * commands. runHistory checks the verb, the argument count and the ID before it opens the store,
 * so a usage mistake never touches the history. It owns the store and lends it by reference to the
 * function of the verb. Records go to standard output and failures to standard error; a
 * HistoryError thrown on the way ends in runHistory as kFailed.
 */
#include "cli.h"
#include "download_files.h"
#include "history_recorder.h"
#include "history_store.h"
#include "image_download_metadata.h"
#include "known_folders.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>

namespace Cli {

namespace {

// Gives an ID only for a whole positive number: "12" gives 12, while "0", "-3", "12x" and a number
// too large for 64 bits give nothing.
std::optional<qint64> conversationId(const QString &text)
{
    bool ok = false;
    const qint64 id = text.toLongLong(&ok);
    if (!ok || id <= 0)
        return std::nullopt;
    return id;
}

int list(HistoryStore &store)
{
    for (const ConversationSummary &summary : store.conversations()) {
        // Qt::ISODate writes no offset for a local time. Converting to the time's own offset keeps
        // the clock reading and adds it, as in 10:00:00+02:00.
        out(QString::number(summary.id) + u'\t' + summary.updatedAt.toOffsetFromUtc(summary.updatedAt.offsetFromUtc())
                .toString(Qt::ISODate)
            + u'\t' + QString::number(summary.messageCount) + u'\t' + QString::number(summary.pictureCount) + u'\t'
            + oneLine(summary.title));
    }
    return kOk;
}

int show(HistoryStore &store, qint64 id)
{
    const std::optional<ConversationSummary> summary = store.conversation(id);
    if (!summary) {
        err(QStringLiteral("qyv-cli: no conversation %1 in the history").arg(id));
        return kFailed;
    }
    out(QStringLiteral("# ") + oneLine(summary->title));
    for (const ChatMessagePtr &message : store.messages(id)) {
        // The timestamp is local time counted as if it were UTC.
        const QDateTime when = QDateTime::fromMSecsSinceEpoch(message->timestamp / 1000, Qt::UTC);
        // The format names no zone, since the UTC mark on this value is only nominal. Dividing by
        // 1000 above turns the stored microseconds into milliseconds.
        out(when.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + u'\t'
            + (message->role == Role::User ? QStringLiteral("user") : QStringLiteral("bot")) + u'\t'
            + message->options.aspectRatio() + u'\t' + oneLine(message->text));
        // Detail lines start with a tab, which tells them from the message line they belong to.
        // One of the two fields may be empty here.
        if (!message->origin.profileName.isEmpty() || !message->origin.model.isEmpty())
            out(QStringLiteral("\tvia\t") + oneLine(message->origin.profileName) + u'\t' + oneLine(message->origin.model));
        for (const AttachmentPtr &image : message->localImages)
            out(QStringLiteral("\treference\t") + oneLine(image->name) + u'\t' + image->mimeType);
        for (const GeneratedImagePtr &image : message->generatedImages) {
            // Only the head of an inline picture is shown, up to and including the comma:
            // "data:image/png;base64,AAAA" becomes "data:image/png;base64,...". Without a comma
            // indexOf gives -1, so just the dots remain.
            const QString address = image->url.startsWith(QLatin1String("data:"))
                ? image->url.left(image->url.indexOf(u',') + 1) + QStringLiteral("...")
                : image->url;
            // A picture that came inline is restored from its kept file.
            const bool kept = image->isInline() || store.keptPicturePath(image->url).has_value();
            out(QStringLiteral("\timage\t") + oneLine(address) + u'\t' + oneLine(image->fileName) + u'\t'
                + image->mimeType + u'\t' + (kept ? QStringLiteral("kept") : QStringLiteral("not kept")));
        }
    }
    return kOk;
}

// Goes on after a picture that fails and counts it, so the others are still exported and the exit
// code is kFailed if even one was lost. The parameters are references, so the caller must keep the
// store and the directory string alive until the task has finished.
QCoro::Task<int> exportPictures(HistoryStore &store, qint64 id, const QString &directory)
{
    if (!store.conversation(id)) {
        err(QStringLiteral("qyv-cli: no conversation %1 in the history").arg(id));
        co_return kFailed;
    }
    if (!QDir().mkpath(directory)) {
        err(QStringLiteral("qyv-cli: cannot create folder '%1'").arg(directory));
        co_return kFailed;
    }
    const QString folder = QDir(directory).absolutePath();
    int failures = 0;
    // Declared outside the loop because every commit gets a pointer to the same numbering.
    DownloadFiles::NameNumbering numbering;
    for (const KeptPicture &picture : store.keptPictures(id)) {
        QFile input(picture.filePath);
        if (!input.open(QIODevice::ReadOnly)) {
            err(QStringLiteral("qyv-cli: cannot read '%1': %2").arg(picture.filePath, input.errorString()));
            ++failures;
            continue;
        }
        // A negative byteSize or an empty digest switches off its half of the check below. With
        // byteSize 2048, a file of 2000 bytes is refused; with -1 only the digest decides. The
        // digest is compared as text, so the recorded one has to be lower-case hex.
        const QByteArray bytes = input.readAll();
        // A kept file cut short or changed on disk is not handed out as the
        // picture: its length and digest are what the history recorded.
        if ((picture.byteSize >= 0 && bytes.size() != picture.byteSize)
            || (!picture.digest.isEmpty()
                && QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())
                    != picture.digest)) {
            err(QStringLiteral("qyv-cli: the kept picture '%1' is damaged (%2 of %3 bytes, or other content)")
                    .arg(picture.filePath)
                    .arg(bytes.size())
                    .arg(picture.byteSize));
            ++failures;
            continue;
        }
        try {
            // Named as the download button names a saved picture; an
            // existing file is never replaced.
            const QString name = resolveImageDownloadMetadata(bytes, picture.mimeType, picture.fileName, picture.url)
                                     .fileName;
            // The final name is given only to commit, after the bytes are written. The object
            // belongs to one round of the loop and is destroyed before the next picture.
            DownloadFiles::PartialFile file(folder);
            file.write(bytes);
            QCoro::Task<QString> commit = file.commit(folder, name, {}, &numbering);
            out(co_await std::move(commit));
        } catch (const std::exception &e) {
            err(QStringLiteral("qyv-cli: ") + QString::fromUtf8(e.what()));
            ++failures;
        }
    }
    co_return failures == 0 ? kOk : kFailed;
}

} // namespace

std::unique_ptr<HistoryStore> openHistory()
{
    const std::optional<QString> folder = Platform::historyFolder();
    if (!folder) {
        err(QStringLiteral("qyv-cli: no data folder for the history"));
        return nullptr;
    }
    auto store = std::make_unique<HistoryStore>(*folder);
    const HistoryStore::OpenStatus status = store->open();
    if (status == HistoryStore::OpenStatus::Unavailable) {
        err(QStringLiteral("qyv-cli: cannot open the history: ") + store->openError());
        return nullptr;
    }
    // Neither of these two states stops the command: the notice is printed and the store is still
    // returned.
    if (status == HistoryStore::OpenStatus::Recovered)
        err(QStringLiteral("历史记录已损坏，已另存并新建。") + QStringLiteral(" (") + store->brokenPath() + u')');
    if (status == HistoryStore::OpenStatus::OpenedReadOnly)
        err(HistoryNotices::kReadOnly);
    return store;
}

// The history the app keeps, from the command line.
QCoro::Task<int> runHistory(const QStringList &args)
{
    Options options;
    if (!options.parse(args, {}, {}))
        co_return kUsage;
    const QStringList positional = options.positional();
    if (positional.isEmpty())
        co_return usageError(QStringLiteral("history needs list, show ID, export ID DIR or delete ID"));
    const QString verb = positional.first();
    // The verb itself is counted: "list" is 1, "show 5" is 2, "export 5 DIR" is 3. An unknown verb
    // also gets 2, but it is refused by name before the count is compared.
    const std::size_t expected = verb == QLatin1String("list") ? 1 : verb == QLatin1String("export") ? 3 : 2;
    if (!QStringList{QStringLiteral("list"), QStringLiteral("show"), QStringLiteral("export"), QStringLiteral("delete")}
             .contains(verb))
        co_return usageError(QStringLiteral("unknown history command '%1'").arg(verb));
    if (std::size_t(positional.size()) != expected)
        co_return usageError(QStringLiteral("wrong number of arguments for history %1").arg(verb));
    // Stays empty only for "list"; the other verbs expect more than one argument, so *id is set
    // wherever it is read below.
    std::optional<qint64> id;
    if (expected > 1) {
        id = conversationId(positional.at(1));
        if (!id)
            co_return usageError(QStringLiteral("'%1' is not a conversation ID").arg(positional.at(1)));
    }

    const std::unique_ptr<HistoryStore> opened = openHistory();
    if (!opened)
        co_return kFailed;
    HistoryStore &store = *opened;

    try {
        if (verb == QLatin1String("list"))
            co_return list(store);
        if (verb == QLatin1String("show"))
            co_return show(store, *id);
        if (verb == QLatin1String("export")) {
            // Awaited inside the try so that a HistoryError from the export is caught here, and
            // while the store and positional, which it refers to, still exist.
            QCoro::Task<int> run = exportPictures(store, *id, positional.at(2));
            co_return co_await std::move(run);
        }
        // Only "delete" gets this far, as the other verbs have returned. The lookup makes an
        // unknown ID a reported failure.
        if (!store.conversation(*id)) {
            err(QStringLiteral("qyv-cli: no conversation %1 in the history").arg(*id));
            co_return kFailed;
        }
        store.deleteConversation(*id);
        co_return kOk;
    } catch (const HistoryError &failure) {
        err(QStringLiteral("qyv-cli: history: ") + failure.text());
        co_return kFailed;
    }
}

} // namespace Cli
