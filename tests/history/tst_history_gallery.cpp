// The gallery of the history: every kept picture newest first, searched by
// the description that made it (Chinese inside a text, short queries too),
// favourites, deletion (the message keeps the place of the picture) and
// export to a folder or one ZIP file.

#include "await_task.h"
#include "history_store.h"
#include "picture_export.h"
#include "picture_previews.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <zip.h>

namespace {

QByteArray pictureBytes(int seed, const QByteArray &signature = QByteArray("\x89PNG\r\n\x1a\n", 8))
{
    QByteArray bytes = signature;
    for (int i = 0; bytes.size() < 3000; ++i)
        bytes.append(char((i * 17 + seed * 13) % 251));
    return bytes;
}

QString digestOf(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList descriptions(const QList<GalleryPicture> &pictures)
{
    QStringList list;
    for (const GalleryPicture &picture : pictures)
        list << picture.description;
    return list;
}

// A path as libzip takes it.
QByteArray zipName(const QString &path)
{
#ifdef Q_OS_WIN
    return path.toUtf8(); // libzip's names are UTF-8 on Windows
#else
    return QFile::encodeName(path);
#endif
}

// The names and bytes inside a ZIP file, read back with libzip.
QList<QPair<QString, QByteArray>> zipEntries(const QString &path)
{
    QList<QPair<QString, QByteArray>> entries;
    int code = 0;
    zip_t *archive = zip_open(zipName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!archive)
        return {{QStringLiteral("(not a ZIP file: %1)").arg(code), {}}};
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, zip_uint64_t(i), 0, &stat);
        QByteArray bytes(qsizetype(stat.size), Qt::Uninitialized);
        zip_file_t *file = zip_fopen_index(archive, zip_uint64_t(i), 0);
        // libzip checks each entry's CRC-32 as the entry is read to its end.
        const zip_int64_t read = file ? zip_fread(file, bytes.data(), stat.size) : -1;
        const bool end = file && zip_fread(file, bytes.data(), 0) == 0;
        if (file)
            zip_fclose(file);
        if (read != zip_int64_t(stat.size) || !end)
            entries.append({QStringLiteral("(damaged)"), {}});
        entries.append({QString::fromUtf8(stat.name), bytes});
        if (stat.comp_method != ZIP_CM_STORE)
            entries.append({QStringLiteral("(compressed)"), {}});
    }
    zip_discard(archive);
    return entries;
}

} // namespace

class TestHistoryGallery : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<HistoryStore> m_store;
    QByteArray m_cat, m_sunset, m_reference, m_shared;
    qint64 m_first = 0, m_second = 0;

    // Two conversations: a cat (one reply picture), then a sunset with a
    // reference picture and a reply picture; the cat's picture comes again
    // in the second conversation's reply.
    void fill()
    {
        m_cat = pictureBytes(1);
        m_sunset = pictureBytes(2, QByteArray("\xFF\xD8\xFF", 3));
        m_reference = pictureBytes(3);
        m_first = m_store->createConversation(QStringLiteral("猫"));
        m_store->appendMessage(m_first, ChatMessage(QStringLiteral("一只橘色的猫在窗台上"), Role::User, {}));
        m_store->appendMessage(m_first, ChatMessage(QStringLiteral("好的"), Role::Bot, {},
                                                    {std::make_shared<GeneratedImageAsset>(
                                                        QStringLiteral("http://x/cat.png"), QStringLiteral("cat.png"),
                                                        QStringLiteral("image/png"))}));
        m_store->keepPicture(QStringLiteral("http://x/cat.png"), m_cat, QStringLiteral("image/png"));
        m_second = m_store->createConversation(QStringLiteral("日落"));
        m_store->appendMessage(
            m_second, ChatMessage(QStringLiteral("电影感海边日落、暖色调"), Role::User, {}, {},
                                  {std::make_shared<ChatImageAttachment>(m_reference, QStringLiteral("ref.png"),
                                                                         QStringLiteral("image/png"))}));
        m_store->appendMessage(
            m_second, ChatMessage(QStringLiteral("完成"), Role::Bot, {},
                                  {std::make_shared<GeneratedImageAsset>(QStringLiteral("http://x/sun.jpg"),
                                                                         QStringLiteral("sun.jpg"),
                                                                         QStringLiteral("image/jpeg")),
                                   std::make_shared<GeneratedImageAsset>(QStringLiteral("http://x/cat-again.png"),
                                                                         QStringLiteral("again.png"),
                                                                         QStringLiteral("image/png"))}));
        m_store->keepPicture(QStringLiteral("http://x/sun.jpg"), m_sunset, QStringLiteral("image/jpeg"));
        m_store->keepPicture(QStringLiteral("http://x/cat-again.png"), m_cat, QStringLiteral("image/png"));
    }

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_store = std::make_unique<HistoryStore>(m_dir->path());
        QCOMPARE(m_store->open(), HistoryStore::OpenStatus::Opened);
        fill();
    }

    void cleanup()
    {
        m_store.reset();
        m_dir.reset();
    }

    void newestFirstOncePerPicture()
    {
        const QList<GalleryPicture> all = m_store->galleryPictures({}, 0, 100);
        // The cat's picture once, as first kept; the reference and the
        // sunset of the second conversation before it.
        QCOMPARE(all.size(), 3);
        QCOMPARE(all.at(2).digest, digestOf(m_cat));
        QCOMPARE(all.at(2).description, QStringLiteral("一只橘色的猫在窗台上"));
        QCOMPARE(readAll(all.at(2).filePath), m_cat);
        QCOMPARE(all.at(2).conversationId, m_first); // where it was made
        QCOMPARE(all.at(0).description, QStringLiteral("电影感海边日落、暖色调"));
        QCOMPARE(all.at(1).description, QStringLiteral("电影感海边日落、暖色调"));
        QVERIFY(all.at(0).created >= all.at(2).created);
        QCOMPARE(m_store->galleryCount({}), 3);
        // Pages.
        QCOMPARE(m_store->galleryPictures({}, 1, 1).first().digest, all.at(1).digest);
        QVERIFY(m_store->galleryPictures({}, 3, 10).isEmpty());
    }

    // Pages read on from the last picture of the page before give the same
    // order as pages by offset, through pictures kept at the same time (one
    // message's, ordered by digest) and with a search.
    void pagesReadOnFromThePictureBefore()
    {
        QList<std::shared_ptr<GeneratedImageAsset>> three;
        for (int i = 0; i < 3; ++i)
            three.append(std::make_shared<GeneratedImageAsset>(QStringLiteral("http://x/more%1.png").arg(i),
                                                               QStringLiteral("more.png"), QStringLiteral("image/png")));
        m_store->appendMessage(m_second, ChatMessage(QStringLiteral("再来三张"), Role::User, {}));
        m_store->appendMessage(m_second, ChatMessage(QStringLiteral("好"), Role::Bot, {}, {three.begin(), three.end()}));
        for (int i = 0; i < 3; ++i)
            m_store->keepPicture(QStringLiteral("http://x/more%1.png").arg(i), pictureBytes(10 + i),
                                 QStringLiteral("image/png"));
        for (const QString &search : {QString(), QStringLiteral("再来三张"), QStringLiteral("日落")}) {
            const QList<GalleryPicture> all = m_store->galleryPictures({search, false}, 0, 100);
            QVERIFY(all.size() >= 2);
            for (const int size : {1, 2, 4}) {
                QStringList walked;
                QList<GalleryPicture> page = m_store->galleryPictures({search, false}, 0, size);
                while (!page.isEmpty()) {
                    for (const GalleryPicture &picture : std::as_const(page))
                        walked << picture.digest;
                    page = m_store->galleryPicturesAfter({search, false}, page.last(), size);
                }
                QStringList expected;
                for (const GalleryPicture &picture : all)
                    expected << picture.digest;
                QCOMPARE(walked, expected);
            }
        }
    }

    void search_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<int>("count");
        // The reference and the sunset; not the cat's picture, which came
        // again in the reply to this text but is described (and shown) by
        // the message that made it first.
        QTest::addRow("a Chinese word inside a text") << "海边日落" << 2;
        QTest::addRow("three characters") << "橘色的" << 1;
        QTest::addRow("two characters") << "日落" << 2;
        QTest::addRow("one character") << "猫" << 1;
        QTest::addRow("a reply's text is no description") << "完成" << 0;
        QTest::addRow("quotes and operators are text") << "\"猫\" OR *" << 0;
        QTest::addRow("nothing") << "斑马" << 0;
    }

    void search()
    {
        QFETCH(QString, search);
        QFETCH(int, count);
        QCOMPARE(m_store->galleryPictures({search, false}, 0, 100).size(), count);
        QCOMPARE(m_store->galleryCount({search, false}), count);
    }

    // A picture whose first conversation is deleted is described by the next
    // message that shows it, and found by that text.
    void descriptionMovesWhenItsConversationGoes()
    {
        m_store->deleteConversation(m_first);
        const QList<GalleryPicture> found = m_store->galleryPictures({QStringLiteral("海边日落"), false}, 0, 100);
        QCOMPARE(found.size(), 3);
        QCOMPARE(m_store->galleryCount({QStringLiteral("日落"), false}), 3);
        QVERIFY(m_store->galleryPictures({QStringLiteral("橘色的"), false}, 0, 100).isEmpty());
        QCOMPARE(found.last().digest, digestOf(m_cat));
        QCOMPARE(found.last().description, QStringLiteral("电影感海边日落、暖色调"));
    }

    void drawerSearchesWholeConversations_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QList<qint64>>("found"); // by index: 1 first, 2 second
        QTest::addRow("title") << "日落" << QList<qint64>{2};
        QTest::addRow("inside a description") << "窗台" << QList<qint64>{1};
        QTest::addRow("long, inside a description") << "橘色的猫在" << QList<qint64>{1};
        QTest::addRow("a reply's text") << "完成" << QList<qint64>{2};
        QTest::addRow("in both") << "的" << QList<qint64>{1};
        QTest::addRow("nowhere") << "斑马线" << QList<qint64>{};
    }

    void drawerSearchesWholeConversations()
    {
        QFETCH(QString, filter);
        QFETCH(QList<qint64>, found);
        QList<qint64> ids;
        for (const ConversationSummary &summary : m_store->conversations(filter))
            ids << (summary.id == m_first ? 1 : 2);
        QCOMPARE(ids, found);
    }

    // The drawer's list a page at a time: pages read on from the last
    // conversation the page before looked at give the list as one read
    // gives it, through conversations changed in the same millisecond
    // (ordered by id) and with searches short and long; a search's page
    // may find nothing and still not be the last.
    void drawerPagesReadOnFromTheConversationBefore()
    {
        for (int i = 0; i < 6; ++i) {
            const qint64 id = m_store->createConversation(QStringLiteral("第 %1 个").arg(i));
            m_store->appendMessage(id, ChatMessage(i < 2 ? QStringLiteral("雨中的猫") : QStringLiteral("雪山"),
                                                   Role::User, {}));
        }
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("ties"));
            db.setDatabaseName(m_store->databasePath());
            QVERIFY(db.open());
            QSqlQuery tie(db);
            QVERIFY(tie.exec(QStringLiteral("UPDATE conversations SET updated_at = (SELECT max(updated_at)"
                                            " FROM conversations) + 1000 WHERE id % 3 <> 0")));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("ties"));
        const auto idsOf = [](const QList<ConversationSummary> &rows) {
            QList<qint64> ids;
            for (const ConversationSummary &row : rows)
                ids << row.id;
            return ids;
        };
        for (const QString &filter : {QString(), QStringLiteral("猫"), QStringLiteral("中的猫"), QStringLiteral("第")}) {
            const ConversationPage whole = m_store->conversationPage(filter, std::nullopt, 100);
            QVERIFY(!whole.next);
            QVERIFY(!whole.rows.isEmpty());
            for (const int looked : {1, 2, 3}) {
                QList<ConversationSummary> walked;
                bool emptyButNotLast = false;
                std::optional<ConversationKey> after;
                do {
                    const ConversationPage page = m_store->conversationPage(filter, after, looked);
                    QVERIFY(page.rows.size() <= looked);
                    emptyButNotLast |= page.rows.isEmpty() && page.next;
                    walked += page.rows;
                    after = page.next;
                } while (after);
                QCOMPARE(idsOf(walked), idsOf(whole.rows));
                QCOMPARE(walked.last().thumbnailPath, whole.rows.last().thumbnailPath);
                // The two oldest of the six are the only ones with the cat.
                if (filter == QStringLiteral("中的猫") && looked == 1)
                    QVERIFY(emptyButNotLast);
            }
        }
        QCOMPARE(idsOf(m_store->conversations(QStringLiteral("中的猫"))).size(), 2);
    }

    void favourites()
    {
        QVERIFY(m_store->setFavourite(digestOf(m_sunset), true));
        QVERIFY(!m_store->setFavourite(QString(64, u'0'), true));
        const QList<GalleryPicture> only = m_store->galleryPictures({QString(), true}, 0, 100);
        QCOMPARE(only.size(), 1);
        QVERIFY(only.first().favourite);
        QCOMPARE(only.first().digest, digestOf(m_sunset));
        QCOMPARE(m_store->galleryPictures({QStringLiteral("日落"), true}, 0, 100).size(), 1);
        QCOMPARE(m_store->galleryPictures({QStringLiteral("猫"), true}, 0, 100).size(), 0);
        QVERIFY(m_store->setFavourite(digestOf(m_sunset).toUpper(), false));
        QVERIFY(m_store->galleryPictures({QString(), true}, 0, 100).isEmpty());
    }

    // A deleted picture leaves the store, files and previews, and every
    // message that showed it keeps its place, marked deleted; it is never
    // fetched again.
    void deletePicture()
    {
        const QDir pictures(m_store->picturesFolder());
        const GalleryPicture cat = m_store->galleryPictures({QStringLiteral("橘色"), false}, 0, 1).first();
        const QString preview = pictures.filePath(QLatin1String(PicturePreviews::kFolder) + u'/'
                                                  + PicturePreviews::prefixOf(QFileInfo(cat.filePath).fileName())
                                                  + QStringLiteral("350x300.png"));
        QVERIFY(QDir().mkpath(QFileInfo(preview).path()));
        QFile(preview).open(QIODevice::WriteOnly);
        QVERIFY(QFileInfo::exists(preview));

        QVERIFY(m_store->deletePicture(cat.digest));
        QVERIFY(!m_store->deletePicture(cat.digest));
        QVERIFY(!QFileInfo::exists(cat.filePath));
        QVERIFY(!QFileInfo::exists(preview));
        QCOMPARE(m_store->galleryCount({}), 2);
        const QList<ChatMessagePtr> first = m_store->messages(m_first);
        QCOMPARE(first.at(1)->generatedImages.size(), 1);
        QVERIFY(first.at(1)->generatedImages.first()->isDeleted());
        const QList<ChatMessagePtr> second = m_store->messages(m_second);
        QCOMPARE(second.at(1)->generatedImages.size(), 2);
        QVERIFY(!second.at(1)->generatedImages.at(0)->isDeleted());
        QVERIFY(second.at(1)->generatedImages.at(1)->isDeleted());
        QVERIFY(m_store->unkeptUrls().isEmpty());
        // The address fetched once more (a bubble still shows it) is not
        // taken up again.
        m_store->keepPicture(QStringLiteral("http://x/cat.png"), m_cat, QStringLiteral("image/png"));
        QVERIFY(m_store->messages(m_first).at(1)->generatedImages.first()->isDeleted());

        // A reference picture the same way.
        QVERIFY(m_store->deletePicture(digestOf(m_reference)));
        const ChatMessagePtr asked = m_store->messages(m_second).at(0);
        QCOMPARE(asked->localImages.size(), 1);
        QVERIFY(asked->localImages.first()->isDeleted());
        QCOMPARE(asked->localImages.first()->name, QStringLiteral("ref.png"));
    }

    // Into a folder: named as downloads are, an existing file never
    // replaced. Into a ZIP: one file, every picture stored under a name of
    // its own, renamed into place, nothing temporary left, an existing
    // file never replaced.
    void exportToFolderAndZip()
    {
        QTemporaryDir target;
        const QList<GalleryPicture> all = m_store->galleryPictures({}, 0, 100);
        QFile existing(QDir(target.path()).filePath(QStringLiteral("sun.jpg")));
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("mine");
        existing.close();
        QStringList written;
        for (const GalleryPicture &picture : all)
            written << QFileInfo(awaitTask(PictureExport::toFolder(picture, target.path()))).fileName();
        QCOMPARE(written, QStringList({QStringLiteral("sun_1.jpg"), QStringLiteral("ref.png"),
                                       QStringLiteral("cat.png")}));
        QCOMPARE(readAll(existing.fileName()), QByteArray("mine"));
        QCOMPARE(readAll(QDir(target.path()).filePath(QStringLiteral("sun_1.jpg"))), m_sunset);

        // Two pictures of one name inside the archive.
        QList<GalleryPicture> twice = all;
        twice.append(all.first());
        const QString zipPath = QDir(target.path()).filePath(QStringLiteral("图库.zip"));
        QCOMPARE(awaitTask(PictureExport::toZip(twice, zipPath)), zipPath);
        const QList<QPair<QString, QByteArray>> entries = zipEntries(zipPath);
        QCOMPARE(entries.size(), 4);
        QCOMPARE(entries.at(0).first, QStringLiteral("sun.jpg"));
        QCOMPARE(entries.at(0).second, m_sunset);
        QCOMPARE(entries.at(2).first, QStringLiteral("cat.png"));
        QCOMPARE(entries.at(3).first, QStringLiteral("sun_1.jpg"));
        QCOMPARE(awaitTask(PictureExport::toZip(all, zipPath)), QDir(target.path()).filePath(QStringLiteral("图库_1.zip")));
        QCOMPARE(zipEntries(zipPath).size(), 4);
        const QStringList left = QDir(target.path()).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(left.filter(QStringLiteral(".part")), QStringList());
    }

    // The archive is written a piece at a time: progress hears of every
    // piece up to the whole, and a stop leaves nothing behind.
    void zipProgressAndStop()
    {
        QTemporaryDir target;
        QList<GalleryPicture> many;
        const QList<GalleryPicture> all = m_store->galleryPictures({}, 0, 100);
        while (many.size() < PictureExport::kZipEntriesPerTurn * 2 + 5)
            many += all;
        qint64 total = 0;
        for (const GalleryPicture &picture : std::as_const(many))
            total += QFileInfo(picture.filePath).size();
        QList<qint64> heard;
        QSet<qint64> totals;
        const QString zipPath = QDir(target.path()).filePath(QStringLiteral("a.zip"));
        QCOMPARE(awaitTask(PictureExport::toZip(many, zipPath,
                                                [&](qint64 written, qint64 all) {
                                                    totals << all;
                                                    heard << written;
                                                    return true;
                                                })),
                 zipPath);
        QCOMPARE(totals, QSet<qint64>{total});
        QCOMPARE(heard.size(), 3);
        QVERIFY(heard.at(0) < heard.at(1));
        QCOMPARE(heard.last(), total);
        const QList<QPair<QString, QByteArray>> entries = zipEntries(zipPath);
        QCOMPARE(entries.size(), many.size());
        QCOMPARE(entries.last().second, readAll(many.last().filePath));

        const QString stoppedPath = QDir(target.path()).filePath(QStringLiteral("b.zip"));
        int asked = 0;
        QCOMPARE(awaitTask(PictureExport::toZip(many, stoppedPath, [&](qint64, qint64) { return ++asked < 2; })),
                 QString());
        QCOMPARE(asked, 2);
        QCOMPARE(QDir(target.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("a.zip")});
    }

    // More entries than the classic end record counts (65,535): the ZIP64
    // records carry the number, and every entry is found.
    void zipOfManyEntries()
    {
        QTemporaryDir target;
        const GalleryPicture one = m_store->galleryPictures({}, 0, 1).first();
        const QList<GalleryPicture> many(65600, one);
        const QString zipPath = QDir(target.path()).filePath(QStringLiteral("many.zip"));
        QCOMPARE(awaitTask(PictureExport::toZip(many, zipPath)), zipPath);
        int code = 0;
        zip_t *archive = zip_open(zipName(zipPath).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
        QVERIFY2(archive, qPrintable(QString::number(code)));
        QCOMPARE(zip_get_num_entries(archive, 0), zip_int64_t(65600));
        zip_stat_t stat;
        QCOMPARE(zip_stat_index(archive, 65599, 0, &stat), 0);
        QCOMPARE(QString::fromUtf8(stat.name), QStringLiteral("sun_65599.jpg"));
        QCOMPARE(zip_int64_t(stat.size), zip_int64_t(m_sunset.size()));
        zip_discard(archive);
    }

    void exportOfAMissingPictureLeavesNothing()
    {
        QTemporaryDir target;
        GalleryPicture gone = m_store->galleryPictures({}, 0, 1).first();
        QVERIFY(QFile::remove(gone.filePath));
        const QString zipPath = QDir(target.path()).filePath(QStringLiteral("a.zip"));
        bool failed = false;
        try {
            awaitTask(PictureExport::toZip({gone}, zipPath));
        } catch (const std::exception &) {
            failed = true;
        }
        QVERIFY(failed);
        QCOMPARE(QDir(target.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestHistoryGallery)
#include "tst_history_gallery.moc"
