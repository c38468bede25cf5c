/*
 * Runs the pictures command: it checks the whole command line first, then opens the history and
 * lists, exports or marks pictures in it. Listing and exporting share one query and one paged
 * read, which gathers the full result before anything is printed or written. Usage mistakes
 * therefore end before the history is opened. Results go through out() and problems through err(),
 * and history errors from any of the three verbs are caught in one place at the end.
 */
#include "cli.h"
#include "download_files.h"
#include "errors.h"
#include "history_store.h"
#include "picture_export.h"

#include <QDir>
#include <QRegularExpression>

#include <memory>

namespace Cli {

namespace {

// Every picture the query finds, newest first.
QList<GalleryPicture> allPictures(const HistoryStore &store, const GalleryQuery &query)
{
    // Reads page by page until one comes back short. With 2500 matches the pages hold 1000, 1000
    // and 500, and the third ends the loop; with exactly 2000 a third, empty page ends it.
    constexpr int kPage = 1000;
    QList<GalleryPicture> all;
    for (int offset = 0;; offset += kPage) {
        const QList<GalleryPicture> page = store.galleryPictures(query, offset, kPage);
        all += page;
        if (page.size() < kPage)
            return all;
    }
}

int list(const HistoryStore &store, const GalleryQuery &query)
{
    // One row of five tab-separated columns per picture. An empty result prints nothing and still
    // succeeds, unlike an export.
    for (const GalleryPicture &picture : allPictures(store, query)) {
        // Converting to the time's own UTC offset makes the ISO text carry that offset; a plain
        // local time would be written without one.
        out(picture.digest + u'\t' + QString::number(picture.conversationId) + u'\t'
            + picture.created.toOffsetFromUtc(picture.created.offsetFromUtc()).toString(Qt::ISODate) + u'\t'
            + picture.mimeType + u'\t' + oneLine(picture.description));
    }
    return kOk;
}

// Needs a folder whenever zip is empty, since it is dereferenced unchecked below; the caller's
// argument check guarantees that. Both references must outlive the task.
QCoro::Task<int> exportTo(const HistoryStore &store, const GalleryQuery &query, std::optional<QString> folder,
                          std::optional<QString> zip)
{
    // Read outside the try blocks below, so a HistoryError from here reaches the handler in
    // runPictures.
    const QList<GalleryPicture> pictures = allPictures(store, query);
    if (pictures.isEmpty()) {
        err(QStringLiteral("qyv-cli: no pictures to export"));
        co_return kFailed;
    }
    if (zip) {
        try {
            // A relative path is resolved against the current working directory.
            QCoro::Task<QString> write = PictureExport::toZip(pictures, QDir().absoluteFilePath(*zip));
            out(co_await std::move(write));
            co_return kOk;
        } catch (const Error &failure) {
            err(QStringLiteral("qyv-cli: ") + failure.text());
            co_return kFailed;
        }
    }
    // A folder export goes on after a failed picture: with one failure in five, four results are
    // printed, one error is reported and the exit code is still kFailed.
    int failures = 0;
    // One numbering serves the whole run, so it must stay outside the loop for each copy to see
    // the names dealt with before it.
    DownloadFiles::NameNumbering numbering;
    for (const GalleryPicture &picture : pictures) {
        try {
            QCoro::Task<QString> copy = PictureExport::toFolder(picture, QDir().absoluteFilePath(*folder), &numbering);
            out(co_await std::move(copy));
        } catch (const Error &failure) {
            err(QStringLiteral("qyv-cli: ") + failure.text());
            ++failures;
        }
    }
    co_return failures == 0 ? kOk : kFailed;
}

} // namespace

// The gallery of every kept picture, from the command line.
QCoro::Task<int> runPictures(const QStringList &args)
{
    Options options;
    if (!options.parse(args, {QStringLiteral("search"), QStringLiteral("zip")},
                       {QStringLiteral("favourites"), QStringLiteral("off")}))
        co_return kUsage;
    const QStringList positional = options.positional();
    if (positional.isEmpty())
        co_return usageError(QStringLiteral("pictures needs list, export (DIR | --zip FILE) or favourite SHA256"));
    const QString verb = positional.first();
    GalleryQuery query;
    query.search = options.value(QStringLiteral("search")).value_or(QString());
    query.favouritesOnly = options.isSet(QStringLiteral("favourites"));
    const std::optional<QString> zip = options.value(QStringLiteral("zip"));
    std::optional<QString> digest;
    std::optional<QString> folder;
    if (verb == QLatin1String("list")) {
        if (positional.size() != 1 || zip || options.isSet(QStringLiteral("off")))
            co_return usageError(QStringLiteral("pictures list takes only --search TEXT and --favourites"));
    } else if (verb == QLatin1String("export")) {
        // Takes either "export DIR" (two words) or "export --zip FILE" (one word); giving both, or
        // neither, is refused. The search and favourites filters are allowed.
        if (options.isSet(QStringLiteral("off")) || (zip ? positional.size() != 1 : positional.size() != 2))
            co_return usageError(QStringLiteral("pictures export needs DIR or --zip FILE"));
        if (!zip)
            folder = positional.at(1);
    } else if (verb == QLatin1String("favourite")) {
        // The filters are refused here because the digest already names one picture.
        if (positional.size() != 2 || zip || options.isSet(QStringLiteral("favourites"))
            || options.value(QStringLiteral("search")))
            co_return usageError(QStringLiteral("pictures favourite needs SHA256 [--off]"));
        static const QRegularExpression sha256(QStringLiteral("^[0-9a-fA-F]{64}$"));
        if (!sha256.match(positional.at(1)).hasMatch())
            co_return usageError(QStringLiteral("'%1' is not a SHA-256").arg(positional.at(1)));
        // Upper-case input is accepted but lowered, so the store is asked in a single spelling.
        digest = positional.at(1).toLower();
    } else {
        co_return usageError(QStringLiteral("unknown pictures command '%1'").arg(verb));
    }

    const std::unique_ptr<HistoryStore> opened = openHistory();
    if (!opened)
        co_return kFailed;
    HistoryStore &store = *opened;
    try {
        if (verb == QLatin1String("list"))
            co_return list(store, query);
        if (verb == QLatin1String("export")) {
            // Awaited before this function returns, which keeps the store and query it refers to
            // alive.
            QCoro::Task<int> run = exportTo(store, query, folder, zip);
            co_return co_await std::move(run);
        }
        // Without --off the mark is set, with it the mark is taken away. A false result is
        // reported as an unknown picture.
        if (!store.setFavourite(*digest, !options.isSet(QStringLiteral("off")))) {
            err(QStringLiteral("qyv-cli: no picture %1 in the history").arg(*digest));
            co_return kFailed;
        }
        co_return kOk;
    } catch (const HistoryError &failure) {
        err(QStringLiteral("qyv-cli: history: ") + failure.text());
        co_return kFailed;
    }
}

} // namespace Cli
