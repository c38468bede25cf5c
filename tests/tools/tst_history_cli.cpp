// qyv-cli's history against the built qyv-relay: generate records, list,
// show, export (after the relay is gone) and delete.

#include "process_run.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using Run = TestSupport::ProcessRun;

namespace {

// Milliseconds that initTestCase gives startRelay to bring up the relay; the command runs in this
// file are not given this limit.
constexpr int kWaitMs = 30000;

} // namespace

// Both tests run qyv-cli as a new process for each command, so whatever one command shows of an
// earlier one was read back from the data folder. They share one relay and one temporary folder.
// Qt Test runs the slots in the order declared here, and the second test kills the relay halfway
// through, so a test that generates pictures has to be declared before it.
class TestHistoryCli : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void picturesListSearchFavouriteAndExport();
    void generateRecordsAndExportsAfterTheRelayIsGone();

private:
    // Runs qyv-cli on the "data" folder and waits for its result. The gallery test has a lambda of
    // its own instead, because its data folder differs.
    Run cli(const QStringList &args);

    // Holds both data folders and the export targets, and is the working directory of the
    // commands. It is deleted with the test object.
    QTemporaryDir m_dir;
    QProcess m_relay;
    // The relay's address, handed to the commands as OPENAI_BASE_URL. It keeps its value after the
    // relay is killed, so later commands are pointed at an address where nothing answers.
    QString m_base;
};

void TestHistoryCli::initTestCase()
{
    // Port 0 lets the system pick a free port, so parallel runs do not collide; the address is
    // therefore known only from what startRelay returns.
    m_base = TestSupport::startRelay(m_relay, QStringLiteral(QYV_RELAY_PATH),
                                     {QStringLiteral("--port"), QStringLiteral("0")}, kWaitMs);
    // An empty address means that the relay did not come up. A failure here makes Qt Test leave
    // out the test functions, which could not generate anything.
    QVERIFY(!m_base.isEmpty());
}

void TestHistoryCli::cleanupTestCase()
{
    // After a full run the last test has already killed the relay, and both calls then do nothing.
    // They matter when that test failed before reaching its own kill.
    m_relay.kill();
    m_relay.waitForFinished();
}

Run TestHistoryCli::cli(const QStringList &args)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // These values replace any the developer's own environment holds, so the commands use the
    // test's history and the test's relay.
    environment.insert(QStringLiteral("QYV_DATA_DIR"), QDir(m_dir.path()).filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("OPENAI_BASE_URL"), m_base);
    environment.insert(QStringLiteral("OPENAI_API_KEY"), QStringLiteral("sk-cli-history-test-0123"));
    return TestSupport::runProgram(QStringLiteral(QYV_CLI_PATH), args, environment, m_dir.path());
}

// The gallery from the command line: every kept picture, newest first,
// searched by its description, marked as a favourite, exported to a folder
// or one ZIP file. Its own data folder, so the other test's counts hold.
void TestHistoryCli::picturesListSearchFavouriteAndExport()
{
    const QString data = QDir(m_dir.path()).filePath(QStringLiteral("gallery-data"));
    // Differs from cli() in the data folder alone. A command run through cli() here would add its
    // records to the history that the other test expects to be empty.
    const auto run = [&](const QStringList &args) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QYV_DATA_DIR"), data);
        environment.insert(QStringLiteral("OPENAI_BASE_URL"), m_base);
        environment.insert(QStringLiteral("OPENAI_API_KEY"), QStringLiteral("sk-cli-history-test-0123"));
        return TestSupport::runProgram(QStringLiteral(QYV_CLI_PATH), args, environment, m_dir.path());
    };
    // The order counts: the cat is generated last, so it has to be the first line of the list
    // below and the sunset the last.
    QCOMPARE(run({QStringLiteral("generate"), QStringLiteral("电影感海边日落")}).exitCode, 0);
    QCOMPARE(run({QStringLiteral("generate"), QStringLiteral("一只猫")}).exitCode, 0);

    Run listed = run({QStringLiteral("pictures"), QStringLiteral("list")});
    QVERIFY2(listed.exitCode == 0, qPrintable(listed.err));
    const QStringList lines = listed.out.split(u'\n', Qt::SkipEmptyParts);
    // At least two, since a reply may bring more than one picture. The later counts are worked out
    // from lines.size() instead of being fixed.
    QVERIFY2(lines.size() >= 2, qPrintable(listed.out));
    const QStringList newest = lines.first().split(u'\t');
    QCOMPARE(newest.size(), 5);
    // The first field is 64 lower-case hex digits, the length of a SHA-256 digest. It is what
    // "favourite" takes to name a picture.
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(newest.at(0)).hasMatch());
    QVERIFY(newest.at(1).toLongLong() > 0);
    QVERIFY(QDateTime::fromString(newest.at(2), Qt::ISODate).isValid());
    QVERIFY(newest.at(3).startsWith(QStringLiteral("image/")));
    QCOMPARE(newest.at(4), QStringLiteral("一只猫"));
    QCOMPARE(lines.last().split(u'\t').at(4), QStringLiteral("电影感海边日落"));

    const QStringList sunsets = run({QStringLiteral("pictures"), QStringLiteral("list"), QStringLiteral("--search"),
                                     QStringLiteral("日落")})
                                    .out.split(u'\n', Qt::SkipEmptyParts);
    // The search must find whatever is not a cat: with one picture from each prompt, 2 - 1 = 1
    // line.
    QCOMPARE(sunsets.size(), lines.size() - lines.filter(QStringLiteral("\t一只猫")).size());
    for (const QString &line : sunsets)
        QVERIFY(line.endsWith(QStringLiteral("\t电影感海边日落")));

    const QString sha = newest.at(0);
    QCOMPARE(run({QStringLiteral("pictures"), QStringLiteral("favourite"), sha}).exitCode, 0);
    // Compared as a whole, so marking a picture must change none of its five fields and no other
    // picture may be listed.
    QCOMPARE(run({QStringLiteral("pictures"), QStringLiteral("list"), QStringLiteral("--favourites")}).out,
             lines.first() + u'\n');
    QCOMPARE(run({QStringLiteral("pictures"), QStringLiteral("favourite"), sha, QStringLiteral("--off")}).exitCode, 0);
    QCOMPARE(run({QStringLiteral("pictures"), QStringLiteral("list"), QStringLiteral("--favourites")}).out, QString());
    // Exit code 1 stands for a well-formed digest that matches no picture, 2 for arguments that
    // are wrong in themselves: a digest of the wrong form or an export without a target.
    QCOMPARE(run({QStringLiteral("pictures"), QStringLiteral("favourite"), QString(64, u'0')}).exitCode, 1);
    QCOMPARE(run({QStringLiteral("pictures"), QStringLiteral("favourite"), QStringLiteral("abc")}).exitCode, 2);
    QCOMPARE(run({QStringLiteral("pictures"), QStringLiteral("export")}).exitCode, 2);

    const QString folder = QDir(m_dir.path()).filePath(QStringLiteral("gallery-export"));
    Run exported = run({QStringLiteral("pictures"), QStringLiteral("export"), folder, QStringLiteral("--search"),
                        QStringLiteral("猫")});
    QVERIFY2(exported.exitCode == 0, qPrintable(exported.err));
    // Export prints one line per picture written; with one picture from each prompt that is 2 - 1
    // = 1.
    QCOMPARE(exported.out.split(u'\n', Qt::SkipEmptyParts).size(), lines.size() - sunsets.size());
    const QString zip = QDir(m_dir.path()).filePath(QStringLiteral("图库.zip"));
    exported = run({QStringLiteral("pictures"), QStringLiteral("export"), QStringLiteral("--zip"), zip});
    QVERIFY2(exported.exitCode == 0, qPrintable(exported.err));
    // With --zip the one line printed is the archive's path. Its name is not ASCII, so this also
    // checks that such a path comes through argument and output unchanged.
    QCOMPARE(exported.out.trimmed(), zip);
    QFile archive(zip);
    QVERIFY(archive.open(QIODevice::ReadOnly));
    const QByteArray bytes = archive.readAll();
    QVERIFY(bytes.startsWith("PK\x03\x04"));
    // One local header per picture.
    QCOMPARE(bytes.count("PK\x03\x04"), qsizetype(lines.size()));
}

void TestHistoryCli::generateRecordsAndExportsAfterTheRelayIsGone()
{
    // Nothing recorded with --no-history.
    Run run = cli({QStringLiteral("generate"), QStringLiteral("--no-history"), QStringLiteral("不记录")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    run = cli({QStringLiteral("history"), QStringLiteral("list")});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QString());

    // The blanks around the prompt are deliberate: the list and "show" must both give it trimmed.
    run = cli({QStringLiteral("generate"), QStringLiteral("--ratio"), QStringLiteral("16:9"),
               QStringLiteral("  海边日落 ")});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    // The relay answers with links here, so the lines holding an address count the pictures. This
    // number is what the list, "show" and both exports are measured against.
    const QStringList imageLines = run.out.split(u'\n', Qt::SkipEmptyParts).filter(QStringLiteral("http://"));
    QVERIFY(!imageLines.isEmpty());

    run = cli({QStringLiteral("history"), QStringLiteral("list")});
    QCOMPARE(run.exitCode, 0);
    const QStringList lines = run.out.split(u'\n', Qt::SkipEmptyParts);
    // One line, although two generate commands ran: the one with --no-history must have left
    // nothing behind.
    QCOMPARE(lines.size(), 1);
    const QStringList fields = lines.first().split(u'\t');
    QCOMPARE(fields.size(), 5);
    const QString id = fields.at(0);
    QVERIFY(QDateTime::fromString(fields.at(1), Qt::ISODate).isValid());
    // Ten minutes either way leave room for a slow machine, yet a time that is hours off from a
    // wrong zone still fails.
    QVERIFY(qAbs(QDateTime::fromString(fields.at(1), Qt::ISODate).secsTo(QDateTime::currentDateTime())) < 600);
    // Two messages, the prompt and its reply.
    QCOMPARE(fields.at(2), QStringLiteral("2"));
    QCOMPARE(fields.at(3), QString::number(imageLines.size()));
    QCOMPARE(fields.at(4), QStringLiteral("海边日落"));

    run = cli({QStringLiteral("history"), QStringLiteral("show"), id});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.out.contains(QStringLiteral("\tuser\t16:9\t海边日落")));
    // Each picture must be marked as kept at this point, since the export below can no longer
    // fetch it from the relay.
    QCOMPARE(run.out.count(QStringLiteral("\tkept")), imageLines.size());

    // The relay is gone: the kept pictures are exported all the same, under
    // the names a download would give them, never replacing a file.
    m_relay.kill();
    // kill() only asks for the end; without the wait the relay might still answer while the export
    // runs.
    m_relay.waitForFinished();
    const QString target = QDir(m_dir.path()).filePath(QStringLiteral("export"));
    run = cli({QStringLiteral("history"), QStringLiteral("export"), id, target});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    const QStringList written = run.out.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(written.size(), imageLines.size());
    for (const QString &path : written) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray head = file.read(8);
        // The first bytes show that real picture data was written: a PNG signature or the start of
        // a JPEG.
        QVERIFY(head.startsWith("\x89PNG") || head.startsWith("\xff\xd8\xff"));
        QVERIFY(path.endsWith(QStringLiteral(".png")) || path.endsWith(QStringLiteral(".jpg")));
    }
    // The same export into the same folder again must choose new names, so with one picture the
    // folder ends up holding two files.
    run = cli({QStringLiteral("history"), QStringLiteral("export"), id, target});
    QCOMPARE(run.exitCode, 0);
    const QStringList again = run.out.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(again.size(), written.size());
    for (const QString &path : again)
        QVERIFY(!written.contains(path));
    QCOMPARE(QDir(target).entryList(QDir::Files).size(), 2 * written.size());

    // Errors: unknown ID, not an ID.
    QCOMPARE(cli({QStringLiteral("history"), QStringLiteral("show"), QStringLiteral("999")}).exitCode, 1);
    QCOMPARE(cli({QStringLiteral("history"), QStringLiteral("delete"), QStringLiteral("x")}).exitCode, 2);

    run = cli({QStringLiteral("history"), QStringLiteral("delete"), id});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(cli({QStringLiteral("history"), QStringLiteral("list")}).out, QString());
    // With its only record deleted, the history must also have removed the picture files from its
    // own folder; the exported copies lie elsewhere.
    QCOMPARE(QDir(QDir(m_dir.path()).filePath(QStringLiteral("data/pictures"))).entryList(QDir::Files).size(), 0);
}

QTEST_GUILESS_MAIN(TestHistoryCli)

#include "tst_history_cli.moc"
