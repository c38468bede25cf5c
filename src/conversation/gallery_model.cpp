/*
 * Keeps a paged list of pictures read from the history store, with the selection, favourite,
 * export and delete actions that work on it. Rows arrive through fetchMore, which goes on from the
 * last picture held; refresh empties the list, counts the matches and reads from the start, and a
 * changed search or favourites filter goes through it. The selection is a set of digests kept
 * beside the rows, and the actions turn it back into pictures by walking those rows. The two
 * exports are coroutines that share one busy flag, one stop flag and one progress value, so a
 * second export does not start while one runs.
 */
#include "gallery_model.h"

#include "chat_history.h"
#include "download_files.h"
#include "errors.h"
#include "history_store.h"
#include "picture_export.h"
#include "picture_preview_provider.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QCoroTimer>

#include <algorithm>
#include <chrono>

namespace {

const QString kExportFailurePrefix = QStringLiteral("导出失败：");

// Even a sleep of zero length suspends the coroutine until a timer fires, so pending events are
// handled before it goes on.
QCoro::Task<> nextTurn()
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
}

} // namespace

GalleryModel::GalleryModel(ChatHistory *history)
    : QAbstractListModel(history)
    , m_history(history)
{
}

int GalleryModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_pictures.size());
}

QVariant GalleryModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_pictures.size())
        return {};
    const GalleryPicture &picture = m_pictures.at(index.row());
    switch (role) {
    case DigestRole:
        return picture.digest;
    case SourceRole:
        return PicturePreviewProvider::sourceFor(picture.filePath);
    case FileRole:
        return QUrl::fromLocalFile(picture.filePath);
    case FavouriteRole:
        return picture.favourite;
    case SelectedRole:
        return m_selected.contains(picture.digest);
    case DescriptionRole:
        return picture.description;
    case ConversationRole:
        return picture.conversationId;
    case CreatedRole:
        return picture.created.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    case MimeTypeRole:
        return picture.mimeType;
    case ByteSizeRole:
        return picture.byteSize;
    default:
        return {};
    }
}

QHash<int, QByteArray> GalleryModel::roleNames() const
{
    return {{DigestRole, "digest"},           {SourceRole, "source"},
            {FileRole, "file"},               {FavouriteRole, "favourite"},
            {SelectedRole, "selected"},       {DescriptionRole, "description"},
            {ConversationRole, "conversationId"}, {CreatedRole, "created"},
            {MimeTypeRole, "mimeType"},       {ByteSizeRole, "byteSize"}};
}

GalleryQuery GalleryModel::query() const
{
    return GalleryQuery{m_search, m_favouritesOnly};
}

bool GalleryModel::canFetchMore(const QModelIndex &parent) const
{
    // m_atEnd starts out true, so a new model offers no rows to fetch until refresh has run.
    return !parent.isValid() && !m_atEnd;
}

void GalleryModel::fetchMore(const QModelIndex &parent)
{
    HistoryStore *store = m_history->store();
    if (parent.isValid() || m_atEnd || !store || !store->isOpen())
        return;
    QList<GalleryPicture> page;
    try {
        // From the last picture read on, through the index: a page far
        // down comes as fast as the first.
        page = m_pictures.isEmpty() ? store->galleryPictures(query(), 0, kPageSize)
                                    : store->galleryPicturesAfter(query(), m_pictures.last(), kPageSize);
    } catch (const Error &failure) {
        // Without this the view would go on asking for the page that just failed; the next refresh
        // allows reading again.
        m_atEnd = true;
        emit notice(QStringLiteral("图库读取失败：") + failure.text());
        return;
    }
    // A page that is not full is the last: 300 pictures come as 120, 120 and 60. Exactly 240 take
    // a third read, which comes back empty. The flag is set before the rows are announced, since
    // the view may ask canFetchMore while it handles them.
    m_atEnd = page.size() < kPageSize;
    if (page.isEmpty())
        return;
    const int first = int(m_pictures.size());
    // The last row is inclusive: with 120 held and 60 read, rows 120 to 179 are announced.
    beginInsertRows({}, first, first + int(page.size()) - 1);
    m_pictures += page;
    endInsertRows();
    emit countChanged();
}

void GalleryModel::refresh()
{
    // Runs before the count and the read, so that both see whatever it completes in the store.
    m_history->finishRecords();
    HistoryStore *store = m_history->store();
    const bool available = store && store->isOpen();
    // Counted first: the view may read the first page itself while the
    // rows are reset.
    int total = 0;
    if (available) {
        try {
            total = store->galleryCount(query());
        } catch (const Error &failure) {
            emit notice(QStringLiteral("图库读取失败：") + failure.text());
        }
    }
    beginResetModel();
    m_pictures.clear();
    m_total = total;
    // Set before the reset ends, because the view may call fetchMore from within endResetModel.
    m_atEnd = !available;
    endResetModel();
    // If the view has already read the first page during the reset, this call appends the one
    // after it.
    fetchMore({});
    // The selection keeps only what is still there.
    QSet<QString> kept;
    for (const GalleryPicture &picture : std::as_const(m_pictures)) {
        if (m_selected.contains(picture.digest))
            kept.insert(picture.digest);
    }
    // A selected picture may lie on a page not read yet, so a digest missing from the rows proves
    // nothing until the end is reached.
    if (kept.size() != m_selected.size() && m_atEnd) {
        m_selected = kept;
        emit selectionChanged();
    }
    // The anchor is a row number, and after a reset that row may hold another picture.
    m_anchor = -1;
    emit countChanged();
}

void GalleryModel::setSearch(const QString &search)
{
    if (m_search == search)
        return;
    m_search = search;
    emit searchChanged();
    refresh();
}

void GalleryModel::setFavouritesOnly(bool only)
{
    if (m_favouritesOnly == only)
        return;
    m_favouritesOnly = only;
    emit favouritesOnlyChanged();
    refresh();
}

void GalleryModel::readAll()
{
    while (canFetchMore({}))
        fetchMore({});
}

void GalleryModel::emitSelectionRows()
{
    // Reports every row instead of working out which ones changed. An empty list has no last row
    // to name, but the selection signal still goes out.
    if (!m_pictures.isEmpty())
        emit dataChanged(index(0), index(int(m_pictures.size()) - 1), {SelectedRole});
    emit selectionChanged();
}

void GalleryModel::select(int row, int modifiers)
{
    if (row < 0 || row >= m_pictures.size())
        return;
    const QString &digest = m_pictures.at(row).digest;
    const auto keys = Qt::KeyboardModifiers(modifiers);
    // The range runs either way and leaves the anchor in place: with the anchor at 5, Shift+click
    // on 2 selects rows 2 to 5, and a further one on 8 selects 5 to 8. Holding Ctrl as well adds
    // the range to the selection. Without a usable anchor the click is handled by the branches
    // below.
    if (keys.testFlag(Qt::ShiftModifier) && m_anchor >= 0 && m_anchor < m_pictures.size()) {
        if (!keys.testFlag(Qt::ControlModifier))
            m_selected.clear();
        for (int at = std::min(m_anchor, row); at <= std::max(m_anchor, row); ++at)
            m_selected.insert(m_pictures.at(at).digest);
    } else if (keys.testFlag(Qt::ControlModifier)) {
        // remove tells whether the digest was there, so a single lookup decides between taking
        // away and adding.
        if (!m_selected.remove(digest))
            m_selected.insert(digest);
        m_anchor = row;
    } else {
        m_selected = {digest};
        m_anchor = row;
    }
    emitSelectionRows();
}

void GalleryModel::selectAll()
{
    readAll();
    for (const GalleryPicture &picture : std::as_const(m_pictures))
        m_selected.insert(picture.digest);
    emitSelectionRows();
}

void GalleryModel::clearSelection()
{
    if (m_selected.isEmpty())
        return;
    m_selected.clear();
    m_anchor = -1;
    emitSelectionRows();
}

QList<GalleryPicture> GalleryModel::selectedPictures() const
{
    QList<GalleryPicture> selected;
    // Walks the rows, not the set, so the result has the order of the list whatever the order of
    // the clicks.
    for (const GalleryPicture &picture : m_pictures) {
        if (m_selected.contains(picture.digest))
            selected.append(picture);
    }
    return selected;
}

qint64 GalleryModel::selectedConversation() const
{
    qint64 conversation = 0;
    for (const GalleryPicture &picture : m_pictures) {
        if (!m_selected.contains(picture.digest))
            continue;
        // Here 0 stands for "none seen yet", as a returned 0 stands for "no single one". Pictures
        // of conversations 7, 7 and 9 end the walk at the third.
        if (conversation != 0 && conversation != picture.conversationId)
            return 0;
        conversation = picture.conversationId;
    }
    return conversation;
}

int GalleryModel::rowOf(const QString &digest) const
{
    for (qsizetype row = 0; row < m_pictures.size(); ++row) {
        if (m_pictures.at(row).digest == digest)
            return int(row);
    }
    return -1;
}

QVariantMap GalleryModel::at(int row) const
{
    if (row < 0 || row >= m_pictures.size())
        return {};
    const GalleryPicture &picture = m_pictures.at(row);
    return {{QStringLiteral("file"), QUrl::fromLocalFile(picture.filePath)},
            {QStringLiteral("description"), picture.description},
            {QStringLiteral("digest"), picture.digest},
            {QStringLiteral("favourite"), picture.favourite}};
}

void GalleryModel::toggleFavourite(int row)
{
    HistoryStore *store = m_history->store();
    if (row < 0 || row >= m_pictures.size() || !store)
        return;
    GalleryPicture &picture = m_pictures[row];
    try {
        // The store is written first, so a failure leaves the row showing what is stored.
        store->setFavourite(picture.digest, !picture.favourite);
    } catch (const Error &failure) {
        emit notice(QStringLiteral("无法收藏：") + failure.text());
        return;
    }
    picture.favourite = !picture.favourite;
    emit dataChanged(index(row), index(row), {FavouriteRole});
    // Only favourites are shown: one that is no longer leaves the grid.
    if (m_favouritesOnly && !picture.favourite) {
        // picture refers into m_pictures, so its digest has to leave the selection before removeAt
        // ends that reference. The total is lowered by hand, which spares a new count.
        beginRemoveRows({}, row, row);
        m_selected.remove(picture.digest);
        m_pictures.removeAt(row);
        endRemoveRows();
        --m_total;
        emit countChanged();
        emit selectionChanged();
    }
}

void GalleryModel::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    // Cleared at the start and at the end of a run, so a stop asked of one export cannot end the
    // next.
    m_stopAsked = false;
    setExportProgress(0);
    emit isBusyChanged();
}

void GalleryModel::setExportProgress(double progress)
{
    // qFuzzyCompare does not work against zero, so both values are shifted from 0..1 to 1..2.
    if (qFuzzyCompare(m_exportProgress + 1, progress + 1))
        return;
    m_exportProgress = progress;
    emit exportProgressChanged();
}

void GalleryModel::stopExport()
{
    // Only leaves a mark: exportTo looks at it between pictures, exportToZip in its progress
    // callback.
    if (m_busy)
        m_stopAsked = true;
}

void GalleryModel::exportSelection(const QUrl &folder)
{
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle.
    if (folder.isLocalFile())
        exportTo(folder.toLocalFile());
}

void GalleryModel::exportSelectionToZip(const QUrl &file)
{
    if (file.isLocalFile())
        exportToZip(file.toLocalFile());
}

QCoro::Task<> GalleryModel::exportTo(QString folder)
{
    // A copy taken before the first suspension, so clicks or a refresh during the export do not
    // change what is exported.
    const QList<GalleryPicture> pictures = selectedPictures();
    if (pictures.isEmpty() || m_busy)
        co_return;
    const QPointer<GalleryModel> self(this);
    setBusy(true);
    int written = 0;
    QString failure;
    // One picture per turn of the event loop: the window keeps drawing.
    bool stopped = false;
    DownloadFiles::NameNumbering numbering;
    for (const GalleryPicture &picture : pictures) {
        // A stop asked during the last picture is not seen here, and the run is then reported as
        // finished.
        if (m_stopAsked) {
            stopped = true;
            break;
        }
        try {
            QCoro::Task<QString> copy = PictureExport::toFolder(picture, folder, &numbering);
            co_await std::move(copy);
            ++written;
        } catch (const Error &error) {
            // One failure does not end the run: the remaining pictures are still tried, and the
            // notice shows the text of the last failure.
            failure = error.text();
        } catch (const std::exception &error) {
            failure = QString::fromUtf8(error.what());
        }
        setExportProgress(double(written) / double(pictures.size()));
        QCoro::Task<> turn = nextTurn();
        co_await std::move(turn);
        // The model may be destroyed while the coroutine waits; self lives in the coroutine's own
        // frame and can still be asked.
        if (!self)
            co_return;
    }
    // This also clears m_stopAsked, which is why the loop notes the stop in a local of its own.
    setBusy(false);
    if (!failure.isEmpty())
        emit notice(kExportFailurePrefix + failure);
    else if (stopped)
        emit notice(QStringLiteral("已停止导出：%1 张图片已在 %2").arg(written).arg(QDir::toNativeSeparators(folder)));
    else
        emit notice(QStringLiteral("已导出 %1 张图片到 %2").arg(written).arg(QDir::toNativeSeparators(folder)));
}

QCoro::Task<> GalleryModel::exportToZip(QString file)
{
    const QList<GalleryPicture> pictures = selectedPictures();
    if (pictures.isEmpty() || m_busy)
        co_return;
    const QPointer<GalleryModel> self(this);
    setBusy(true);
    QString written;
    QString failure;
    // The archive is written a piece per turn of the event loop; the bar
    // follows it and 停止 ends it at the next piece.
    const PictureExport::ZipProgress progress = [self](qint64 done, qint64 total) {
        if (!self)
            return false;
        // A total of 0 counts as finished and avoids a division by zero; 3 of 12 gives 0.25.
        self->setExportProgress(total > 0 ? double(done) / double(total) : 1.0);
        return !self->m_stopAsked;
    };
    try {
        QCoro::Task<QString> write = PictureExport::toZip(pictures, file, progress);
        written = co_await std::move(write);
    } catch (const Error &error) {
        failure = error.text();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    setBusy(false);
    // An empty path without a failure means the export was stopped. Otherwise the notice names the
    // path toZip returned, not the one asked for.
    if (!failure.isEmpty())
        emit notice(kExportFailurePrefix + failure);
    else if (written.isEmpty())
        emit notice(QStringLiteral("已停止导出"));
    else
        emit notice(QStringLiteral("已导出到 %1").arg(QDir::toNativeSeparators(written)));
}

void GalleryModel::deleteSelection()
{
    HistoryStore *store = m_history->store();
    const QList<GalleryPicture> pictures = selectedPictures();
    if (!store || pictures.isEmpty())
        return;
    m_history->finishRecords();
    int deleted = 0;
    QString failure;
    for (const GalleryPicture &picture : pictures) {
        try {
            // Only pictures the store reports as deleted are counted, and a failure does not keep
            // the others from being tried.
            if (store->deletePicture(picture.digest))
                ++deleted;
        } catch (const Error &error) {
            failure = error.text();
        }
    }
    // Emptied before refresh, which then finds nothing to prune, so the change is announced once,
    // below.
    m_selected.clear();
    refresh();
    emit selectionChanged();
    emit picturesDeleted();
    emit notice(failure.isEmpty() ? QStringLiteral("已删除 %1 张图片").arg(deleted)
                                  : QStringLiteral("删除失败：") + failure);
}
