// bench_history --gallery: the gallery over a history of 100,000 kept
// pictures in 20,000 conversations and 1,000,000 messages (filled straight
// into the database in one transaction). Every picture is a real one, as
// relays send them: 1024 to 1536 pixels a side, PNG or JPEG, 0.4 to 3 MiB;
// a pool of distinct pictures is drawn once and each kept file is a hard
// link to one of them, so that 100,000 of them fit on a disk. Figures against their goals: the gallery's first screen (count and
// first page), searches (long through the full-text index, short through the
// texts, in the gallery and in the drawer), and an export of the 1,000
// newest pictures to one ZIP file against `zip -0` on the same files.
//
// bench_history --export-names: 1,000 pictures of one name exported to a
// folder (photo.png, photo_1.png, ... photo_999.png) against 1,000 of as
// many names, each export into an empty folder.

#include "bench_support.h"
#include "chat_history.h"
#include "download_files.h"
#include "history_store.h"
#include "picture_export.h"

#include <QCoroTask>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <functional>

namespace {

// Measures the picture gallery, the drawer's search and the exports on a large history, printing
// PASS or FAIL for figures that have a goal. runGallery() lets HistoryStore create the database,
// draws the pool with picturePool(), writes rows and links with fill() and then times the queries,
// drawerSearches() and the ZIP export. The order matters: the tables have to exist before the
// fill, and the fill has to be done before the measuring starts. A folder given by the caller
// keeps its history for later runs, told by a mark file. runExportNames() needs no database and
// exports one small source file under many names.
constexpr int kConversations = 20000;
constexpr int kMessagesPerConversation = 50;
// Has to agree with the rule in fill() that picks which messages carry a picture: the product with
// kConversations is the total that runGallery() insists on.
constexpr int kPicturesPerConversation = 5;
constexpr int kExported = 1000;
constexpr int kPoolPictures = 48;
constexpr double kScreenGoalMs = 100;
constexpr double kSearchGoalMs = 100;
// The least ratio of zip's time to ours: at 0.8 an export may take 1.25 times as long as zip, for
// instance 1,000 ms against 800.
constexpr double kZipGoal = 0.8;
constexpr double kStretchGoalMs = 33;
constexpr int kSameNamed = 1000;
// The most that one shared name may cost: if 1,000 distinct names take 400 ms, the same name 1,000
// times may take 500.
constexpr double kSameNameGoal = 1.25;

const QStringList &words()
{
    // The searches below rest on these terms: 橘猫 and 猫 occur in a single entry and 鲸 in none, so a
    // change here can change what they find.
    static const QStringList list{
        QStringLiteral("海边日落"), QStringLiteral("一只橘猫"), QStringLiteral("雪山湖泊"), QStringLiteral("赛博朋克城市"),
        QStringLiteral("水墨山水"), QStringLiteral("森林小屋"), QStringLiteral("星空银河"), QStringLiteral("复古海报"),
        QStringLiteral("樱花街道"), QStringLiteral("未来机甲"), QStringLiteral("沙漠驼队"), QStringLiteral("雨夜霓虹"),
        QStringLiteral("暖色调"), QStringLiteral("电影感"), QStringLiteral("超细节"), QStringLiteral("广角镜头"),
        QStringLiteral("柔和光线"), QStringLiteral("油画风格"), QStringLiteral("低饱和"), QStringLiteral("儿童插画"),
    };
    return list;
}

// Times work() the given number of times and returns the fastest in ms, with the middle one in
// *median if asked for. Needs at least one run; with five sorted times the median is index 2, with
// an even count the upper of the two middle ones.
double bestOf(int runs, const std::function<void()> &work, double *median = nullptr)
{
    QList<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.append(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    if (median)
        *median = times.at(times.size() / 2);
    return times.first();
}

// Runs the event loop until done() holds and returns the longest stretch,
// in ms, in which a timer due at every turn could not run: how long the
// window's thread was held at a time.
double longestStretch(const std::function<bool()> &done)
{
    QElapsedTimer sinceTick;
    qint64 longest = 0;
    QTimer tick;
    tick.setInterval(0);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest = std::max(longest, sinceTick.nsecsElapsed());
        sinceTick.restart();
    });
    sinceTick.start();
    tick.start();
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    tick.stop();
    // The stretch still open when done() turns true has had no tick to close it, so it is compared
    // as well: gaps of 2 and 5 ms followed by 40 ms of work that ends the wait give 40, not 5.
    return double(std::max(longest, sinceTick.nsecsElapsed())) / 1e6;
}

// Hands ok back so that callers can fold it into their result and go on measuring after a missed
// goal.
bool report(bool ok, const QString &line)
{
    Bench::print((ok ? QStringLiteral("PASS ") : QStringLiteral("FAIL ")) + line);
    return ok;
}

struct PoolPicture
{
    QString path;
    QString extension;
    QString mimeType;
    qint64 byteSize = 0;
};

// The distinct pictures the kept files are links to, drawn the first time
// into folder: a scene of gradients and shapes with a fine grain over it,
// as large, and as slow to decode, as generated pictures are. Two in three
// are PNG, the others JPEG; the sizes are those image models give.
QList<PoolPicture> picturePool(const QDir &folder)
{
    folder.mkpath(QStringLiteral("."));
    // The square size stands twice, so half the pool is square. With i % 4 for the size and i % 3
    // for the format, the 48 pictures run through the 12 combinations four times.
    const QList<QSize> sizes{{1024, 1024}, {1536, 1024}, {1024, 1536}, {1024, 1024}};
    QList<PoolPicture> pool;
    for (int i = 0; i < kPoolPictures; ++i) {
        const bool png = i % 3 != 2;
        PoolPicture picture{folder.filePath(QStringLiteral("pool-%1.%2").arg(i).arg(png ? "png" : "jpg")),
                            png ? QStringLiteral("png") : QStringLiteral("jpg"),
                            png ? QStringLiteral("image/png") : QStringLiteral("image/jpeg")};
        if (!QFile::exists(picture.path)) {
            // Seeded by the picture's own number, so that a picture comes out the same whether or
            // not others before it were already on disk.
            QRandomGenerator random(quint32(1000 + i));
            QImage image(sizes.at(i % sizes.size()), QImage::Format_RGB32);
            QPainter painter(&image);
            QLinearGradient sky(0, 0, image.width(), image.height());
            sky.setColorAt(0, QColor::fromHsv(random.bounded(360), 120, 230));
            sky.setColorAt(1, QColor::fromHsv(random.bounded(360), 200, 90));
            painter.fillRect(image.rect(), sky);
            painter.setPen(Qt::NoPen);
            for (int shape = 0; shape < 24; ++shape) {
                const QPointF centre(random.bounded(image.width()), random.bounded(image.height()));
                const qreal radius = 40 + random.bounded(360);
                QRadialGradient glow(centre, radius);
                glow.setColorAt(0, QColor::fromHsv(random.bounded(360), 180, 250, 220));
                glow.setColorAt(1, QColor::fromHsv(random.bounded(360), 220, 60, 0));
                painter.setBrush(glow);
                painter.drawEllipse(centre, radius, radius * (0.5 + random.bounded(1.0)));
            }
            painter.end();
            for (int y = 0; y < image.height(); ++y) {
                auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
                for (int x = 0; x < image.width(); ++x) {
                    // bounded(13) gives 0 to 12, so the grain lies between -6 and 6. One value
                    // serves the three channels, which changes the brightness and hardly the hue;
                    // the clamp keeps 253 + 6 at 255 instead of wrapping round to 3. Noise of this
                    // kind compresses badly, which keeps the files big.
                    const int grain = int(random.bounded(13)) - 6;
                    const QRgb pixel = line[x];
                    line[x] = qRgb(std::clamp(qRed(pixel) + grain, 0, 255), std::clamp(qGreen(pixel) + grain, 0, 255),
                                   std::clamp(qBlue(pixel) + grain, 0, 255));
                }
            }
            QImageWriter writer(picture.path, png ? "png" : "jpeg");
            if (!png)
                writer.setQuality(92);
            // An empty list stands for failure; runGallery() sees it by comparing the size with
            // kPoolPictures.
            if (!writer.write(image))
                return {};
        }
        picture.byteSize = QFileInfo(picture.path).size();
        pool.append(picture);
    }
    return pool;
}

// Fills the database the store made, straight through SQL; each picture's
// file is a link to one of the pool's.
bool fill(HistoryStore &store, const QList<PoolPicture> &pool)
{
    const QString connection = QStringLiteral("bench-fill");
    bool ok = true;
    {
        // These objects live in a block of their own since Qt wants the connection and its queries
        // gone before removeDatabase() is called on its name.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(store.databasePath());
        db.open();
        QSqlQuery query(db);
        // Spares the waits for the disk. SQLite doesn't let this setting change inside a
        // transaction, so it comes before the transaction opens. A crash could spoil the file, but
        // the mark that runGallery() writes afterwards would then be absent.
        query.exec(QStringLiteral("PRAGMA synchronous=OFF"));
        // One transaction for some 1,220,000 rows: 20,000 conversations, 1,000,000 messages and
        // 100,000 in each of the two picture tables. A commit per row would take far longer.
        db.transaction();
        QSqlQuery conversation(db);
        conversation.prepare(QStringLiteral("INSERT INTO conversations(id, title, created_at, updated_at,"
                                            " message_count, picture_count) VALUES (?, ?, ?, ?, ?, ?)"));
        QSqlQuery message(db);
        message.prepare(QStringLiteral("INSERT INTO messages(id, conversation_id, position, role, text, aspect_ratio,"
                                       " timestamp) VALUES (?, ?, ?, ?, ?, '1:1', ?)"));
        QSqlQuery picture(db);
        picture.prepare(QStringLiteral("INSERT INTO pictures(digest, file_name, mime_type, byte_size, kept_at)"
                                       " VALUES (?, ?, ?, ?, ?)"));
        QSqlQuery image(db);
        image.prepare(QStringLiteral("INSERT INTO message_images(message_id, kind, position, url, name, mime_type,"
                                     " digest) VALUES (?, 'generated', 0, ?, ?, ?, ?)"));
        const QDir pictures(store.picturesFolder());
        // A fixed seed gives the same texts in every fill, so that search figures from separate
        // fills can be compared.
        QRandomGenerator random(2027);
        const QStringList &vocabulary = words();
        qint64 messageId = 0;
        qint64 pictureNumber = 0;
        const qint64 start = 1700000000000000LL;
        for (int c = 1; c <= kConversations; ++c) {
            conversation.addBindValue(c);
            conversation.addBindValue(QStringLiteral("对话 %1").arg(c));
            conversation.addBindValue(start / 1000 + c);
            conversation.addBindValue(start / 1000 + c);
            conversation.addBindValue(kMessagesPerConversation);
            conversation.addBindValue(kPicturesPerConversation);
            // A failed statement doesn't stop the loops; it turns the result false, and
            // runGallery() then writes no mark.
            ok &= conversation.exec();
            for (int p = 0; p < kMessagesPerConversation; ++p) {
                const bool user = p % 2 == 0;
                // Stamps lie 1,000,000 apart and don't overlap between conversations: the first
                // ends at step 1 × 50 + 49 = 99 and the second begins at 2 × 50 = 100. No two
                // messages share a stamp, so the pictures have one definite order by time.
                const qint64 stamp = start + (qint64(c) * kMessagesPerConversation + p) * 1000000;
                QString text;
                if (user) {
                    // With two draws out of 20 terms, a given term turns up in 1 - 0.95², about
                    // 10%, of the user messages, which makes for many hits.
                    text = vocabulary.at(random.bounded(int(vocabulary.size()))) + u'，'
                        + vocabulary.at(random.bounded(int(vocabulary.size()))) + QStringLiteral("，第 %1 张").arg(p);
                } else {
                    text = QStringLiteral("已生成图片。");
                }
                message.addBindValue(++messageId);
                message.addBindValue(c);
                message.addBindValue(p);
                message.addBindValue(user ? QStringLiteral("user") : QStringLiteral("bot"));
                message.addBindValue(text);
                message.addBindValue(stamp);
                ok &= message.exec();
                // Every fifth bot message brings a picture.
                if (!user && (p / 2) % 5 == 0) {
                    // p / 2 numbers the bot messages from 0 to 24, so p is 1, 11, 21, 31 or 41
                    // here: five pictures, as kPicturesPerConversation says.
                    ++pictureNumber;
                    // Hashes the running number and not the picture's bytes, so that links to one
                    // pool file still count as different pictures with file names of their own.
                    const QString digest = QString::fromLatin1(
                        QCryptographicHash::hash(QByteArray::number(pictureNumber), QCryptographicHash::Sha256).toHex());
                    // Goes round the pool: picture 1 takes entry 1, picture 48 entry 0. Each pool
                    // file ends up with some 2,083 links.
                    const PoolPicture &source = pool.at(int(pictureNumber % pool.size()));
                    const QString fileName = digest + u'.' + source.extension;
                    picture.addBindValue(digest);
                    picture.addBindValue(fileName);
                    picture.addBindValue(source.mimeType);
                    picture.addBindValue(source.byteSize);
                    picture.addBindValue(stamp);
                    ok &= picture.exec();
                    image.addBindValue(messageId);
                    image.addBindValue(QStringLiteral("https://relay.test/p/%1.%2").arg(pictureNumber).arg(source.extension));
                    image.addBindValue(QStringLiteral("%1.%2").arg(pictureNumber).arg(source.extension));
                    image.addBindValue(source.mimeType);
                    image.addBindValue(digest);
                    ok &= image.exec();
                    // A hard link can't cross file systems, so the pool and the pictures folder
                    // have to share one. A name that already exists makes link() fail, and with it
                    // the fill.
                    ok &= ::link(QFile::encodeName(source.path).constData(),
                                 QFile::encodeName(pictures.filePath(fileName)).constData())
                        == 0;
                }
            }
        }
        ok &= db.commit();
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return ok;
}

// The drawer's search as the drawer runs it: the filter set on the app's own
// list, which reads its first page at once and reads on over later turns.
bool drawerSearches(const QString &folder)
{
    ChatHistory history(nullptr, folder);
    history.refresh();
    HistoryListModel *list = history.conversations();
    struct Search
    {
        QString text;
        const char *what;
    };
    bool ok = true;
    // The title belongs to conversation 12,345 alone. 鲸 is in no text or title of the fill, so
    // that search ends by the list being complete and not by its rows.
    for (const Search &search : {Search{QStringLiteral("海边日落"), "four characters, full-text index, many found"},
                                 Search{QStringLiteral("橘猫"), "two characters, many found"},
                                 Search{QStringLiteral("猫"), "one character, many found"},
                                 Search{QStringLiteral("对话 12345"), "a title far down, one found"},
                                 Search{QStringLiteral("鲸"), "one character, none found"}}) {
        QList<double> times;
        int rows = 0;
        for (int run = 0; run < 5; ++run) {
            // Cleared before the clock starts, so each run sets out from the unfiltered list;
            // bestOf() would have timed this step too.
            history.setFilter({});
            QElapsedTimer timer;
            timer.start();
            history.setFilter(search.text);
            times.append(double(timer.nsecsElapsed()) / 1e6);
            // Counted before the event loop turns again, so these are the rows setFilter() itself
            // brought in.
            rows = list->count();
        }
        const double first = *std::min_element(times.cbegin(), times.cend());
        const double median = Bench::median(times);
        // Then, read on over later turns: the first row (a search that finds
        // little), and the whole list read in, as the list does for a
        // search until it holds a page of rows.
        QElapsedTimer timer;
        timer.start();
        // -1 stands for no row yet. If the first page had rows, the time of setFilter() itself is
        // the answer.
        double firstRow = rows > 0 ? median : -1;
        const double held = longestStretch([&] {
            // The timer began after setFilter() had returned, so the median of that call is added:
            // 12 ms for the call and 30 ms of turns give 42 ms.
            if (firstRow < 0 && list->count() > 0)
                firstRow = median + double(timer.nsecsElapsed()) / 1e6;
            // A page of rows ends the wait; isComplete() ends it for searches that find fewer,
            // which would otherwise never reach that count.
            return list->count() >= HistoryListModel::kRowsWanted || list->isComplete();
        });
        const double readOn = median + double(timer.nsecsElapsed()) / 1e6;
        ok &= report(first <= kSearchGoalMs && held <= kStretchGoalMs,
                     QStringLiteral("drawer search \"%1\" (%2): first page (%3 rows) in %4 / %5 ms (goal %6 ms);"
                                    " %7, %8 rows%9 after %10 ms, the window held at most %11 ms"
                                    " at a time (goal %12 ms)")
                         .arg(search.text, QLatin1String(search.what))
                         .arg(rows)
                         .arg(first, 0, 'f', 1)
                         .arg(median, 0, 'f', 1)
                         .arg(kSearchGoalMs)
                         .arg(firstRow < 0 ? QStringLiteral("no row found")
                                           : QStringLiteral("first row after %1 ms").arg(firstRow, 0, 'f', 1))
                         .arg(list->count())
                         .arg(list->isComplete() ? QStringLiteral(" (all)") : QString())
                         .arg(readOn, 0, 'f', 1)
                         .arg(held, 0, 'f', 1)
                         .arg(kStretchGoalMs));
    }
    return ok;
}

} // namespace

// Returns 0 if the goals it could judge were met, and 1 if one was missed or the set-up failed. An
// empty keep means a temporary folder that is removed at the end.
int runGallery(const QString &keep)
{
    QTemporaryDir temporary;
    const QDir dir(keep.isEmpty() ? temporary.path() : keep);
    bool ok = true;
    // Filled with real pictures (an older fill had bodies no decoder reads).
    const QString filledMark = dir.filePath(QStringLiteral("filled-with-pictures"));
    const bool filled = !keep.isEmpty() && QFile::exists(filledMark);
    // A database without the mark may be a real history or a fill that broke off: new rows would
    // spoil the first, and links of the same names would fail in the second. The check comes
    // before the store opens, since opening creates the database.
    if (!filled && QFile::exists(dir.filePath(QStringLiteral("history.sqlite3")))) {
        Bench::print(QStringLiteral("%1 holds another history: give an empty or new folder").arg(dir.path()));
        return 1;
    }
    {
        // Opened once to create the tables fill() writes into, and gone at the end of the block
        // before the filling starts.
        HistoryStore made(dir.path());
        if (made.open() != HistoryStore::OpenStatus::Opened)
            return 1;
    }
    QElapsedTimer clock;
    clock.start();
    if (!filled) {
        const QList<PoolPicture> pool = picturePool(QDir(dir.filePath(QStringLiteral("pool"))));
        HistoryStore filling(dir.path());
        filling.open();
        // The size is tested first: fill() takes a remainder by pool.size(), which must not be 0.
        if (pool.size() != kPoolPictures || !fill(filling, pool)) {
            Bench::print(QStringLiteral("the fill failed"));
            return 1;
        }
        QFile mark(filledMark);
        mark.open(QIODevice::WriteOnly);
    }
    Bench::print(QStringLiteral("== Gallery over %1 pictures in %2 conversations and %3 messages (filled in %4 s)")
                     .arg(kConversations * kPicturesPerConversation)
                     .arg(kConversations)
                     .arg(kConversations * kMessagesPerConversation)
                     .arg(double(clock.elapsed()) / 1000, 0, 'f', 1));
    HistoryStore store(dir.path());
    store.open();

    double median = 0;
    int shown = 0;
    const double screen = bestOf(5, [&] {
        const int total = store.galleryCount({});
        shown = int(store.galleryPictures({}, 0, 120).size());
        // A wrong total aborts the program, for times taken over a half-filled history would mean
        // nothing.
        if (total != kConversations * kPicturesPerConversation)
            qFatal("wrong count %d", total);
    }, &median);
    ok &= report(screen <= kScreenGoalMs,
                 QStringLiteral("first screen (count and the first 120 of %1): %2 / %3 ms (goal %4 ms)")
                     .arg(shown)
                     .arg(screen, 0, 'f', 1)
                     .arg(median, 0, 'f', 1)
                     .arg(kScreenGoalMs));
    // Entries 99,000 to 99,119 of 100,000, so the page is full. Its time has no goal and serves as
    // the comparison for the page read below.
    const double deep = bestOf(5, [&] { store.galleryPictures({}, 99000, 120); }, &median);
    Bench::print(QStringLiteral("     a page at the far end by offset (99,000): %1 / %2 ms").arg(deep, 0, 'f', 1).arg(median, 0, 'f', 1));
    // As the grid reads on: from the last picture of the page before.
    const GalleryPicture before = store.galleryPictures({}, 98999, 1).first();
    // The picture before is entry 98,999, so this reads the same stretch as the offset page above
    // and the two times can be compared.
    const double keyed = bestOf(5, [&] {
        if (store.galleryPicturesAfter({}, before, 120).size() != 120)
            qFatal("short page");
    }, &median);
    ok &= report(keyed <= kScreenGoalMs, QStringLiteral("a page at the far end read on from the picture before it: %1 / %2 ms"
                                                         " (goal %3 ms)")
                                             .arg(keyed, 0, 'f', 1)
                                             .arg(median, 0, 'f', 1)
                                             .arg(kScreenGoalMs));

    struct Search
    {
        QString text;
        const char *what;
    };
    for (const Search &search : {Search{QStringLiteral("海边日落"), "four characters, full-text index"},
                                 Search{QStringLiteral("橘猫"), "two characters, in the descriptions"},
                                 Search{QStringLiteral("猫"), "one character, in the descriptions"}}) {
        int found = 0;
        int total = 0;
        const double gallery = bestOf(5, [&] {
            total = store.galleryCount({search.text, false});
            found = int(store.galleryPictures({search.text, false}, 0, 120).size());
        }, &median);
        ok &= report(gallery <= kSearchGoalMs, QStringLiteral("gallery search \"%1\" (%2): %3 found, first screen %4 / %5 ms")
                                                   .arg(search.text, QLatin1String(search.what))
                                                   .arg(total)
                                                   .arg(gallery, 0, 'f', 1)
                                                   .arg(median, 0, 'f', 1));
    }
    ok &= drawerSearches(dir.path());

    // Export: the 1,000 newest pictures, ours against zip -0, taking turns.
    const QList<GalleryPicture> newest = store.galleryPictures({}, 0, kExported);
    QStringList files;
    qint64 exportedBytes = 0;
    for (const GalleryPicture &picture : newest) {
        files.append(picture.filePath);
        exportedBytes += picture.byteSize;
    }
    const QString zipPath = QDir(dir.path()).filePath(QStringLiteral("ours.zip"));
    const QString theirs = QDir(dir.path()).filePath(QStringLiteral("theirs.zip"));
    QList<double> ourTimes;
    QList<double> zipTimes;
    for (int run = 0; run < 3; ++run) {
        QFile::remove(zipPath);
        QElapsedTimer timer;
        timer.start();
        QCoro::Task<QString> write = PictureExport::toZip(newest, zipPath);
        const QString written = QCoro::waitFor(std::move(write));
        ourTimes.append(double(timer.nsecsElapsed()) / 1e6);
        if (written != zipPath)
            qFatal("written elsewhere");
        // zip adds to an archive that exists already, so the last one has to go for each run to
        // write a whole file.
        QFile::remove(theirs);
        timer.restart();
        QProcess zip;
        // -0 stores without compressing, -q keeps zip quiet and -j drops the folders from the
        // names, which is possible here as the digests make the file names unique.
        zip.start(QStringLiteral("zip"), QStringList{QStringLiteral("-0"), QStringLiteral("-q"), QStringLiteral("-j"), theirs} + files);
        if (!zip.waitForFinished(600000) || zip.exitCode() != 0) {
            Bench::print(QStringLiteral("zip -0 failed; no comparison"));
            return ok ? 0 : 1;
        }
        zipTimes.append(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(ourTimes.begin(), ourTimes.end());
    std::sort(zipTimes.begin(), zipTimes.end());
    // The fastest runs are compared, with the zip time on top: 800 ms against 1,000 ms of ours
    // gives 0.8, which just meets the goal.
    const double speed = zipTimes.first() / ourTimes.first();
    ok &= report(speed >= kZipGoal,
                 QStringLiteral("export of %1 pictures (%2 MiB) to ZIP: %3 ms, zip -0 %4 ms: %5 times its speed (goal %6)")
                     .arg(newest.size())
                     .arg(double(exportedBytes) / Bench::kMiB, 0, 'f', 0)
                     .arg(ourTimes.first(), 0, 'f', 0)
                     .arg(zipTimes.first(), 0, 'f', 0)
                     .arg(speed, 0, 'f', 2)
                     .arg(kZipGoal));
    Bench::print(QStringLiteral("     sizes: ours %1 bytes, zip -0 %2 bytes")
                     .arg(QFileInfo(zipPath).size())
                     .arg(QFileInfo(theirs).size()));
    // The window's thread during an export: the longest stretch in which
    // a timer due at every turn of the event loop could not run.
    {
        QFile::remove(zipPath);
        bool written = false;
        // Kept in a named variable, since a coroutine lambda reads its captures from the lambda
        // object, which has to live until the coroutine has finished.
        const auto run = [&]() -> QCoro::Task<> {
            co_await PictureExport::toZip(newest, zipPath);
            written = true;
        };
        QCoro::Task<> write = run();
        const double longestMs = longestStretch([&written] { return written; });
        ok &= report(longestMs <= kStretchGoalMs,
                     QStringLiteral("export to ZIP: the event loop waited at most %1 ms at a time (goal %2 ms)")
                         .arg(longestMs, 0, 'f', 1)
                         .arg(kStretchGoalMs));
    }
    // Gigabytes each: not kept with the history.
    QFile::remove(zipPath);
    QFile::remove(theirs);
    Bench::print(QStringLiteral("     not measured here: scrolling the gallery's grid (--gallery-scroll DIR under Xvfb)"));
    return ok ? 0 : 1;
}

namespace {

// Exports the pictures into a new empty folder under parent, as the
// gallery's "导出" does; the time taken in ms.
double exportToFolder(const QList<GalleryPicture> &pictures, const QString &parent, int run)
{
    const QString folder = QDir(parent).filePath(QStringLiteral("export-%1").arg(run));
    QElapsedTimer timer;
    timer.start();
    // One numbering serves the whole export, handed to each call by pointer, and the next folder
    // gets a fresh one.
    DownloadFiles::NameNumbering numbering;
    for (const GalleryPicture &picture : pictures) {
        QCoro::Task<QString> copy = PictureExport::toFolder(picture, folder, &numbering);
        QCoro::waitFor(std::move(copy));
    }
    const double elapsed = double(timer.nsecsElapsed()) / 1e6;
    // Checked after the clock has been read. Fewer files than pictures would mean that copies of
    // one name had replaced each other.
    if (QDir(folder).entryList(QDir::Files).size() != pictures.size())
        qFatal("the export left %lld files", qlonglong(QDir(folder).entryList(QDir::Files).size()));
    // runExportNames() uses each run number twice, once per list, so the folder has to be gone for
    // the second export to start empty.
    QDir(folder).removeRecursively();
    return elapsed;
}

} // namespace

int runExportNames()
{
    QTemporaryDir temporary;
    const QDir dir(temporary.path());
    // One small PNG that every picture's record points at.
    QByteArray png("\\x89PNG\\r\\n\\x1a\\n", 8);
    // A small body keeps the copying short, so that the cost of finding free names shows in the
    // times.
    png.append(4096, 'x');
    const QString source = dir.filePath(QStringLiteral("source.png"));
    QFile file(source);
    if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size())
        return 1;
    file.close();
    QList<GalleryPicture> same;
    QList<GalleryPicture> distinct;
    for (int i = 0; i < kSameNamed; ++i) {
        GalleryPicture picture;
        picture.filePath = source;
        picture.mimeType = QStringLiteral("image/png");
        picture.byteSize = png.size();
        picture.fileName = QStringLiteral("photo.png");
        same.append(picture);
        picture.fileName = QStringLiteral("photo-%1.png").arg(i);
        distinct.append(picture);
    }
    QList<double> sameTimes;
    QList<double> distinctTimes;
    for (int run = 0; run < 3; ++run) {
        sameTimes.append(exportToFolder(same, dir.path(), run));
        distinctTimes.append(exportToFolder(distinct, dir.path(), run));
    }
    std::sort(sameTimes.begin(), sameTimes.end());
    std::sort(distinctTimes.begin(), distinctTimes.end());
    // Same-name time over distinct-name time: 480 ms against 400 ms gives 1.2, within the goal of
    // 1.25.
    const double ratio = sameTimes.first() / distinctTimes.first();
    Bench::print(QStringLiteral("== Export of %1 pictures to a folder (best of 3, each into an empty folder)").arg(kSameNamed));
    Bench::print(QStringLiteral("     of as many names: %1 ms").arg(distinctTimes.first(), 0, 'f', 0));
    return report(ratio <= kSameNameGoal,
                  QStringLiteral("of one name (photo.png, photo_1.png, ...): %1 ms, %2 times as many names (goal %3)")
                      .arg(sameTimes.first(), 0, 'f', 0)
                      .arg(ratio, 0, 'f', 2)
                      .arg(kSameNameGoal))
        ? 0
        : 1;
}
