#include "updater.h"
#include "zip_writer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace fs = std::filesystem;

namespace {

void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

fs::path toPath(const QString &path)
{
    return fs::path(path.toStdString());
}

} // namespace

class TestUpdater : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void entryNames_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("safe");
        QTest::addRow("plain") << QByteArray("app/Qyv_Tamblor.exe") << true;
        QTest::addRow("folder") << QByteArray("app/lib/") << true;
        QTest::addRow("dots in a name") << QByteArray("app/..config") << true;
        QTest::addRow("dot component") << QByteArray("./app/a.txt") << true;
        QTest::addRow("parent") << QByteArray("../evil.txt") << false;
        QTest::addRow("parent inside") << QByteArray("app/../../evil.txt") << false;
        QTest::addRow("parent, backslashes") << QByteArray("app\\..\\..\\evil.txt") << false;
        QTest::addRow("absolute") << QByteArray("/etc/passwd") << false;
        QTest::addRow("absolute, backslash") << QByteArray("\\Windows\\evil.dll") << false;
        QTest::addRow("drive letter") << QByteArray("C:/Windows/evil.dll") << false;
        QTest::addRow("drive-relative") << QByteArray("C:evil.dll") << false;
        QTest::addRow("stream") << QByteArray("app/a.txt:hidden") << false;
        QTest::addRow("empty") << QByteArray("") << false;
        QTest::addRow("the folder itself") << QByteArray("./") << true;
    }
    void entryNames()
    {
        QFETCH(QByteArray, name);
        QFETCH(bool, safe);
        bool accepted = true;
        try {
            Updater::checkEntryName(name.toStdString());
        } catch (const Updater::Failure &) {
            accepted = false;
        }
        QCOMPARE(accepted, safe);
    }

    void arguments()
    {
        const Updater::Options options = Updater::parseArguments(
            {"--app-dir=/opt/Qyv App", "--zip-path=/home/u/Downloads/App's.zip", "--target-exe=Qyv_Tamblor",
             "--source-pid=4242", "--preserve=.env;;settings.json"});
        QCOMPARE(QString::fromStdString(options.appDir.string()), QStringLiteral("/opt/Qyv App"));
        QCOMPARE(QString::fromStdString(options.zipPath.string()), QStringLiteral("/home/u/Downloads/App's.zip"));
        QCOMPARE(options.sourcePid, 4242);
        QCOMPARE(options.preserve.size(), size_t(2));
        QVERIFY_THROWS_EXCEPTION(Updater::Failure, Updater::parseArguments({"--app-dir=/a", "--zip-path=/b"}));
        QVERIFY_THROWS_EXCEPTION(Updater::Failure, Updater::parseArguments({"--app-dir=/a", "--zip-path=/b", "--target-exe=../x"}));
        QVERIFY_THROWS_EXCEPTION(Updater::Failure, Updater::parseArguments({"--app-dir=/a", "--zip-path=/b", "--target-exe=x",
                                                                            "--source-pid=12x"}));
    }

    void hostileArchiveWritesNothing()
    {
        QTemporaryDir dir;
        const QString zip = dir.filePath(QStringLiteral("p.zip"));
        QVERIFY(writeZip(zip, {{"app/a.txt", "a"}, {"app/../../escape.txt", "x"}}));
        const QString extract = dir.filePath(QStringLiteral("work/extract"));
        QDir().mkpath(extract);
        QVERIFY_THROWS_EXCEPTION(Updater::Failure, Updater::extractArchive(toPath(zip), toPath(extract)));
        QVERIFY(QDir(extract).isEmpty());
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("escape.txt"))));
    }

    void sourceRoot()
    {
        QTemporaryDir dir;
        const QString zip = dir.filePath(QStringLiteral("p.zip"));
        QVERIFY(writeZip(zip, {{"Qyv_v1.3/", {}}, {"Qyv_v1.3/app", "new", 0755}}));
        const QString extract = dir.filePath(QStringLiteral("x"));
        QDir().mkpath(extract);
        Updater::extractArchive(toPath(zip), toPath(extract));
        QCOMPARE(Updater::sourceRoot(toPath(extract)), toPath(extract) / "Qyv_v1.3");
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("x/Qyv_v1.3/app"))).isExecutable());
        // A second top entry (even a hidden one) makes the folder itself the root.
        writeFile(dir.filePath(QStringLiteral("x/.hidden")), "h");
        QCOMPARE(Updater::sourceRoot(toPath(extract)), toPath(extract));
    }

    void mirrorKeepsPreservedNames()
    {
        QTemporaryDir dir;
        const QString src = dir.filePath(QStringLiteral("src"));
        const QString dst = dir.filePath(QStringLiteral("dst"));
        writeFile(src + QStringLiteral("/app"), "new app");
        writeFile(src + QStringLiteral("/same.txt"), "same");
        writeFile(src + QStringLiteral("/.env"), "OPENAI_API_KEY=from-package");
        writeFile(src + QStringLiteral("/lib/new.txt"), "new lib");
        writeFile(src + QStringLiteral("/conf/.env"), "package");
        writeFile(dst + QStringLiteral("/app"), "old app");
        writeFile(dst + QStringLiteral("/same.txt"), "same");
        writeFile(dst + QStringLiteral("/.env"), "OPENAI_API_KEY=mine");
        writeFile(dst + QStringLiteral("/old.txt"), "gone soon");
        writeFile(dst + QStringLiteral("/plugins/old.dll"), "gone soon");
        writeFile(dst + QStringLiteral("/cache/.env"), "kept, folder stays");
        writeFile(dst + QStringLiteral("/cache/junk"), "gone soon");
        writeFile(dst + QStringLiteral("/conf/.env"), "mine too");

        Updater::mirror(toPath(src), toPath(dst), {fs::path(".env")});

        QCOMPARE(readFile(dst + QStringLiteral("/app")), QByteArray("new app"));
        QCOMPARE(readFile(dst + QStringLiteral("/lib/new.txt")), QByteArray("new lib"));
        QCOMPARE(readFile(dst + QStringLiteral("/.env")), QByteArray("OPENAI_API_KEY=mine"));
        QCOMPARE(readFile(dst + QStringLiteral("/conf/.env")), QByteArray("mine too"));
        QCOMPARE(readFile(dst + QStringLiteral("/cache/.env")), QByteArray("kept, folder stays"));
        QVERIFY(!QFile::exists(dst + QStringLiteral("/old.txt")));
        QVERIFY(!QFile::exists(dst + QStringLiteral("/plugins")));
        QVERIFY(!QFile::exists(dst + QStringLiteral("/cache/junk")));
    }
};

QTEST_GUILESS_MAIN(TestUpdater)
#include "tst_updater.moc"
