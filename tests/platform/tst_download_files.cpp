/*
 * Checks how a finished download gets its name and its place on disk. Name tests are tables of
 * inputs and expected outputs; the file tests work in temporary folders, put files in the way, run
 * a move and then read back both the new file and the ones that had to survive. Moves are
 * coroutines, so a test blocks on them either with QCoro::waitFor, where success is expected, or
 * through a local helper that also turns a thrown error into text. Tests that change environment
 * variables hold guards, since those variables belong to the whole process and would leak into
 * later tests.
 */
#include "download_files.h"
#include "exclusive_files.h"
#include "errors.h"
#include "known_folders.h"

#include <QCoroTask>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Takes the task by value so that it lives in this coroutine's frame across the suspension. The
// other three are references into the caller's stack, so the caller has to stay in its frame until
// done is set.
QCoro::Task<void> settleMove(QCoro::Task<QString> task, QString &result, QEventLoop &loop, bool &done)
{
    try {
        result = co_await std::move(task);
    } catch (const Error &e) {
        // The failure's text goes into the same string as a saved path; callers tell the two apart
        // by comparing with the exact value they expect.
        result = e.text();
    }
    // Set before quitting, because a quit sent to a loop that is not running yet has no effect;
    // the flag is what tells the caller that the task has already ended.
    done = true;
    loop.quit();
}

// The saved path, or the failure's text. (QCoro::waitFor never returns when
// the task throws.)
QString moveOutcome(QCoro::Task<QString> task)
{
    QEventLoop loop;
    QString result;
    bool done = false;
    settleMove(std::move(task), result, loop, done);
    // A task that finishes without suspending has already called quit by now, and entering the
    // loop after that would wait forever.
    if (!done)
        loop.exec();
    return result;
}

// Creates the file or truncates an existing one, so the same path can be refilled. QVERIFY returns
// from this helper only: a failed open is recorded and the caller carries on with its next line.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// The marker for a file that cannot be opened keeps a missing file distinct from an empty one when
// contents are compared.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QStringList allEntries(const QString &folder)
{
    // Hidden entries have to be listed because partial downloads have names starting with a dot.
    // Leaving out "." and ".." makes an empty folder give an empty list, and sorting by name
    // allows comparison with a fixed list.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::Dirs | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// Restores an environment variable when the test ends.
class EnvGuard
{
public:
    // Reads the old state at construction, so a guard must be declared before the test's first
    // change to that variable.
    explicit EnvGuard(const char *name)
        : m_name(name)
        , m_wasSet(qEnvironmentVariableIsSet(name))
        , m_value(qgetenv(name))
    {
    }
    ~EnvGuard()
    {
        // A variable that was unset is removed again rather than set to an empty value, since code
        // may treat the two differently.
        if (m_wasSet)
            qputenv(m_name, m_value);
        else
            qunsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the guard; string literals and constants
    // do.
    const char *m_name;
    // Needed beside the value because qgetenv returns an empty array both for an unset variable
    // and for an empty one.
    bool m_wasSet;
    QByteArray m_value;
};

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data fills the table for
// the slot of the same name without that ending, which then runs once per row. Renaming one of a
// pair means renaming the other.
class TestDownloadFiles : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void safeFileName_data();
    void safeFileName();
    void extensionRule_data();
    void extensionRule();
    void candidateNames();
    void availableFileSkipsTakenNames();
    void moveNeverReplaces();
    void numberedSavesKeepTheNames_data();
    void numberedSavesKeepTheNames();
    void moveTakesNextNameWhenRaced();
    void moveRetriesWhileRefused_data();
    void moveRetriesWhileRefused();
    void partialFileRemovedUnlessCommitted();
    void downloadsFolderOverrideIsCreated();
    void downloadsFolderFromHome();
    void noDownloadsFolder();
    void downloadsFolderCannotBeCreated();
};

void TestDownloadFiles::safeFileName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("safe");

    QTest::addRow("untouched") << "photo.png" << "photo.png";
    // Each forbidden character becomes one underscore, so the length stays the same and
    // neighbouring replacements are not merged.
    QTest::addRow("nine characters") << "a<b>c:d\"e/f\\g|h?i*.png" << "a_b_c_d_e_f_g_h_i_.png";
    QTest::addRow("colon and question mark") << "a:b?.png" << "a_b_.png";
    QTest::addRow("control characters") << QStringLiteral("tab\there\nnul") + QChar(0) + QChar(0x1F) + ".png"
                                        << "tab_here_nul__.png";
    QTest::addRow("DEL and non-ASCII stay") << QStringLiteral("\x7f猫 .png") << QStringLiteral("\x7f猫 .png");
    QTest::addRow("trailing dots and spaces stay") << "name. " << "name. ";
    QTest::addRow("CON") << "CON.png" << "_CON.png";
    QTest::addRow("con lower case") << "con.png" << "_con.png";
    QTest::addRow("nul without extension") << "nul" << "_nul";
    // A device name is recognised by the part before the first dot, not the last: "Aux.tar.png" is
    // caught through "Aux", while "my.CON.png" further down passes because its first part is "my".
    QTest::addRow("aux with two extensions") << "Aux.tar.png" << "_Aux.tar.png";
    // Spaces between the device name and the dot do not hide it, and they are kept in the result.
    QTest::addRow("prn with spaces before the dot") << "PRN  .png" << "_PRN  .png";
    QTest::addRow("COM1") << "COM1.jpg" << "_COM1.jpg";
    QTest::addRow("com9") << "com9.jpg" << "_com9.jpg";
    QTest::addRow("LPT5") << "LPT5.gif" << "_LPT5.gif";
    QTest::addRow("superscript COM") << QStringLiteral("COM¹.png") << QStringLiteral("_COM¹.png");
    QTest::addRow("CONIN$") << "conin$.png" << "_conin$.png";
    QTest::addRow("CONOUT$") << "CONOUT$" << "_CONOUT$";
    // The reserved names are matched whole and with digits 1 to 9, so COM0, LPT10 and CONSOLE stay
    // as they are.
    QTest::addRow("COM0 is allowed") << "COM0.png" << "COM0.png";
    QTest::addRow("LPT10 is allowed") << "LPT10.png" << "LPT10.png";
    QTest::addRow("CONSOLE is allowed") << "CONSOLE.png" << "CONSOLE.png";
    QTest::addRow("device name later in the name") << "my.CON.png" << "my.CON.png";
    QTest::addRow("leading dot name") << ".png.png" << ".png.png";
    // Empty, "." and ".." cannot name a file, so all three become a single underscore.
    QTest::addRow("empty") << "" << "_";
    QTest::addRow("dot") << "." << "_";
    QTest::addRow("dot dot") << ".." << "_";
    // Replacing the separators is what keeps the result inside the folder: the dots remain, but
    // the name is now one path component.
    QTest::addRow("path climbing out") << "../../etc/passwd" << ".._.._etc_passwd";
}

void TestDownloadFiles::safeFileName()
{
    QFETCH(QString, name);
    QFETCH(QString, safe);
    QCOMPARE(DownloadFiles::safeFileName(name), safe);
}

void TestDownloadFiles::extensionRule_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("extension");

    QTest::addRow("plain") << "a.png" << ".png";
    QTest::addRow("two dots") << "a.tar.gz" << ".gz";
    // A dot that starts the file name does not start an extension, so ".bashrc" has none; a dot
    // that ends a name does count, and "name." gives ".".
    QTest::addRow("leading dot") << ".bashrc" << "";
    QTest::addRow("trailing dot") << "name." << ".";
    QTest::addRow("none") << "README" << "";
    QTest::addRow("dot-dot") << ".." << "";
    // Separators at the end are skipped before the last component is taken, so "dir/a.png//" is
    // read as "a.png". Both slash and backslash separate, whatever the platform.
    QTest::addRow("trailing separators") << "dir/a.png//" << ".png";
    QTest::addRow("dot in a folder only") << "v1.2/readme" << "";
    QTest::addRow("backslash") << "C:\\x\\y.JPEG" << ".JPEG";
    QTest::addRow("separators only") << "/\\/" << "";
    QTest::addRow("empty") << "" << "";
}

void TestDownloadFiles::extensionRule()
{
    QFETCH(QString, name);
    QFETCH(QString, extension);
    QCOMPARE(DownloadFiles::extensionOf(name), extension);
}

// Number 0 is the name itself; higher numbers go in front of the extension, as in "a.tar_12.png".
// As ".png" has no extension by the rule above, its number goes at the end: ".png_2".
void TestDownloadFiles::candidateNames()
{
    QCOMPARE(DownloadFiles::candidateName(QStringLiteral("photo.png"), 0), QStringLiteral("photo.png"));
    QCOMPARE(DownloadFiles::candidateName(QStringLiteral("photo.png"), 1), QStringLiteral("photo_1.png"));
    QCOMPARE(DownloadFiles::candidateName(QStringLiteral("a.tar.png"), 12), QStringLiteral("a.tar_12.png"));
    QCOMPARE(DownloadFiles::candidateName(QStringLiteral(".png"), 2), QStringLiteral(".png_2"));
    QCOMPARE(DownloadFiles::candidateName(QStringLiteral("README"), 3), QStringLiteral("README_3"));
}

void TestDownloadFiles::availableFileSkipsTakenNames()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QCOMPARE(DownloadFiles::resolveAvailableFile(dir.path(), QStringLiteral("photo.png")), dir.filePath("photo.png"));
    writeFile(dir.filePath("photo.png"), "a");
    writeFile(dir.filePath("photo_1.png"), "b");
    QCOMPARE(DownloadFiles::resolveAvailableFile(dir.path(), QStringLiteral("photo.png")),
             dir.filePath("photo_2.png"));
    // A folder or a dangling link takes a name too.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("photo_2.png")));
    // The link's target does not exist, so a check that follows links would call photo_3.png free.
    // The search has to look at the entry itself to arrive at photo_4.png.
    QVERIFY(QFile::link(dir.filePath("nowhere"), dir.filePath("photo_3.png")));
    QCOMPARE(DownloadFiles::resolveAvailableFile(dir.path(), QStringLiteral("photo.png")),
             dir.filePath("photo_4.png"));
    // The name is made safe before the search, so the free name found is already the one that can
    // be written.
    QCOMPARE(DownloadFiles::resolveAvailableFile(dir.path(), QStringLiteral("a:b?.png")), dir.filePath("a_b_.png"));
}

void TestDownloadFiles::moveNeverReplaces()
{
    QTemporaryDir dir;
    writeFile(dir.filePath("photo.png"), "old");
    writeFile(dir.filePath("photo_1.png"), "old 1");
    writeFile(dir.filePath("source.tmp"), "new");
    const QString saved = QCoro::waitFor(
        DownloadFiles::moveToAvailableFile(dir.filePath("source.tmp"), dir.path(), QStringLiteral("photo.png")));
    QCOMPARE(saved, dir.filePath("photo_2.png"));
    QCOMPARE(readFile(dir.filePath("photo.png")), QByteArray("old"));
    QCOMPARE(readFile(dir.filePath("photo_1.png")), QByteArray("old 1"));
    QCOMPARE(readFile(saved), QByteArray("new"));
    // It is a move and not a copy: the source is gone once the file is saved.
    QVERIFY(!QFile::exists(dir.filePath("source.tmp")));
}

void TestDownloadFiles::numberedSavesKeepTheNames_data()
{
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QStringList>("saved");
    QTest::addColumn<QString>("appearsAfterFirst");
    QTest::addColumn<QStringList>("names");
    QTest::addRow("one name into an empty folder")
        << QStringList{} << QStringList(4, QStringLiteral("photo.png")) << QString()
        << QStringList{"photo.png", "photo_1.png", "photo_2.png", "photo_3.png"};
    // Save by save: photo.png is taken, so 1 is used; 2 is taken, so the next is 3, then 4. The
    // gap is filled once and numbering goes on past the existing file.
    QTest::addRow("a gap among the files there")
        << QStringList{"photo.png", "photo_2.png"} << QStringList(3, QStringLiteral("photo.png")) << QString()
        << QStringList{"photo_1.png", "photo_3.png", "photo_4.png"};
    QTest::addRow("two names taking turns")
        << QStringList{"b.png"} << QStringList{"a.png", "b.png", "a.png", "b.png"} << QString()
        << QStringList{"a.png", "b_1.png", "a_1.png", "b_2.png"};
    // Numbers are counted per requested name. The third save asks for photo_1.png, which the
    // second has taken, and gets photo_1_1.png; the fourth asks for photo.png again and continues
    // with photo_2.png.
    QTest::addRow("a name that is another's numbered form")
        << QStringList{} << QStringList{"photo.png", "photo.png", "photo_1.png", "photo.png"} << QString()
        << QStringList{"photo.png", "photo_1.png", "photo_1_1.png", "photo_2.png"};
    QTest::addRow("the numbered form saved first")
        << QStringList{} << QStringList{"photo_1.png", "photo.png", "photo.png"} << QString()
        << QStringList{"photo_1.png", "photo.png", "photo_2.png"};
    // photo_1.png appears after the first save, so a remembered number is only a place to start
    // from: the second save must still find 1 taken and go on to 2.
    QTest::addRow("a file made by another program meanwhile")
        << QStringList{} << QStringList(3, QStringLiteral("photo.png")) << QStringLiteral("photo_1.png")
        << QStringList{"photo.png", "photo_2.png", "photo_3.png"};
    // Both requests turn into a_b.png, so they share one sequence: a_b_1.png, then a_b_2.png.
    QTest::addRow("names made safe first")
        << QStringList{"a_b.png"} << QStringList{"a:b.png", "a?b.png"} << QString()
        << QStringList{"a_b_1.png", "a_b_2.png"};
}

void TestDownloadFiles::numberedSavesKeepTheNames()
{
    QFETCH(QStringList, existing);
    QFETCH(QStringList, saved);
    QFETCH(QString, appearsAfterFirst);
    QFETCH(QStringList, names);
    // The same saves with and without a numbering: an export that skips the
    // names it has passed gives the names each save alone would give, and
    // never replaces a file.
    for (const bool numbered : {true, false}) {
        QTemporaryDir dir;
        for (const QString &name : existing)
            writeFile(dir.filePath(name), "old");
        // Made anew with each temporary folder, because the numbers it holds describe the names
        // passed in that folder.
        DownloadFiles::NameNumbering numbering;
        QStringList written;
        for (const QString &name : saved) {
            // The content is the requested name, so reading the saved file back shows that it
            // holds this save and not an earlier one. The previous move took the source away, so
            // it is written again each time.
            writeFile(dir.filePath("source.tmp"), name.toUtf8());
            const QString path = moveOutcome(DownloadFiles::moveToAvailableFile(
                dir.filePath("source.tmp"), dir.path(), name, {}, numbered ? &numbering : nullptr));
            written << QFileInfo(path).fileName();
            QCOMPARE(readFile(path), name.toUtf8());
            if (written.size() == 1 && !appearsAfterFirst.isEmpty())
                writeFile(dir.filePath(appearsAfterFirst), "old");
        }
        // The same expected list serves both passes, which is how the numbering is shown to change
        // no name.
        QCOMPARE(written, names);
        for (const QString &name : existing)
            QCOMPARE(readFile(dir.filePath(name)), QByteArray("old"));
        if (!appearsAfterFirst.isEmpty())
            QCOMPARE(readFile(dir.filePath(appearsAfterFirst)), QByteArray("old"));
    }
}

void TestDownloadFiles::moveTakesNextNameWhenRaced()
{
    // The step under the name search: whatever appeared at the target after
    // it was found free stays as it is, and the move says so.
    QTemporaryDir dir;
    writeFile(dir.filePath("src"), "new");
    writeFile(dir.filePath("x.png"), "other");
    const Platform::MoveOutcome taken = Platform::moveWithoutReplacing(dir.filePath("src"), dir.filePath("x.png"));
    QCOMPARE(taken.result, Platform::MoveResult::TargetExists);
    QCOMPARE(readFile(dir.filePath("x.png")), QByteArray("other"));
    QCOMPARE(readFile(dir.filePath("src")), QByteArray("new"));
    // A dangling link is not followed and not replaced either.
    QVERIFY(QFile::link(dir.filePath("nowhere"), dir.filePath("y.png")));
    QCOMPARE(Platform::moveWithoutReplacing(dir.filePath("src"), dir.filePath("y.png")).result,
             Platform::MoveResult::TargetExists);
    // Had the move followed the link, the new content would have ended up under this name.
    QVERIFY(!QFile::exists(dir.filePath("nowhere")));

    const Platform::MoveOutcome moved = Platform::moveWithoutReplacing(dir.filePath("src"), dir.filePath("z.png"));
    QCOMPARE(moved.result, Platform::MoveResult::Moved);
    QCOMPARE(readFile(dir.filePath("z.png")), QByteArray("new"));
    QVERIFY(!QFile::exists(dir.filePath("src")));

    // The target w.png is free, so what fails here is the missing source; that must be reported as
    // Failed with a text, not as a taken name.
    const Platform::MoveOutcome failed = Platform::moveWithoutReplacing(dir.filePath("gone"), dir.filePath("w.png"));
    QCOMPARE(failed.result, Platform::MoveResult::Failed);
    QVERIFY(!failed.errorText.isEmpty());
}

void TestDownloadFiles::moveRetriesWhileRefused_data()
{
    QTest::addColumn<int>("refusals");
    QTest::addColumn<bool>("saved");
    QTest::addRow("refused twice, then moved") << 2 << true;
    // With six attempts, five refusals leave exactly the last one to succeed; 1000 is simply more
    // than the attempts allow.
    QTest::addRow("refused up to the last try") << 5 << true;
    QTest::addRow("refused every time") << 1000 << false;
}

void TestDownloadFiles::moveRetriesWhileRefused()
{
    QFETCH(int, refusals);
    QFETCH(bool, saved);
    QTemporaryDir dir;
    writeFile(dir.filePath("src"), "new");
    int calls = 0;
    DownloadFiles::MoveRetry retry;
    retry.attempts = 6;
    retry.delay = std::chrono::milliseconds(1);
    // Stands in for the real move and refuses the first calls. With 2 refusals, calls 0 and 1
    // report Busy and the third really moves the file, leaving the counter at 3. It captures
    // locals by reference, which holds because the test waits for the outcome before returning.
    retry.move = [&](const QString &from, const QString &to) -> Platform::MoveOutcome {
        if (calls++ < refusals)
            return {Platform::MoveResult::Busy, QStringLiteral("The process cannot access the file")};
        return Platform::moveWithoutReplacing(from, to);
    };
    const QString result =
        moveOutcome(DownloadFiles::moveToAvailableFile(dir.filePath("src"), dir.path(), QStringLiteral("p.png"), retry));
    if (saved) {
        // Busy means trying the same name again, unlike TargetExists, so the file is p.png and not
        // p_1.png.
        QCOMPARE(result, dir.filePath("p.png"));
        QCOMPARE(calls, refusals + 1);
        QCOMPARE(readFile(result), QByteArray("new"));
    } else {
        QCOMPARE(result, QStringLiteral("无法保存文件 p.png（The process cannot access the file）"));
        QCOMPARE(calls, retry.attempts);
        // Giving up leaves the source where it was and nothing half-made beside it.
        QCOMPARE(allEntries(dir.path()), QStringList{QStringLiteral("src")});
    }
}

void TestDownloadFiles::partialFileRemovedUnlessCommitted()
{
    QTemporaryDir dir;
    {
        // The inner block matters: the partial file is removed by the destructor, so the folder
        // can be checked only after the block ends.
        DownloadFiles::PartialFile file(dir.path());
        file.write("half of it");
        QCOMPARE(allEntries(dir.path()).size(), 1);
        QVERIFY(allEntries(dir.path()).first().startsWith(u'.'));
    }
    QVERIFY(allEntries(dir.path()).isEmpty());

    QString saved;
    {
        DownloadFiles::PartialFile file(dir.path());
        file.write("all of it");
        // Waiting inside the block keeps the object alive until the commit has finished. Its
        // destructor then runs and must leave the saved file alone.
        saved = QCoro::waitFor(file.commit(dir.path(), QStringLiteral("done.png")));
    }
    QCOMPARE(allEntries(dir.path()), QStringList{QStringLiteral("done.png")});
    QCOMPARE(readFile(saved), QByteArray("all of it"));
}

void TestDownloadFiles::downloadsFolderOverrideIsCreated()
{
    EnvGuard guard(Platform::kDownloadsOverrideVariable);
    QTemporaryDir dir;
    // None of the three levels exists yet, so the whole chain of folders has to be created, not
    // just the last one.
    const QString folder = dir.filePath("deep/er/Downloads");
    qputenv(Platform::kDownloadsOverrideVariable, QFile::encodeName(folder));
    QCOMPARE(DownloadFiles::resolveDownloadsDirectory(), std::optional<QString>(folder));
    QVERIFY(QFileInfo(folder).isDir());
}

void TestDownloadFiles::downloadsFolderFromHome()
{
#ifdef Q_OS_WIN
    QSKIP("The profile folder comes from USERPROFILE on Windows");
#else
    EnvGuard overrideGuard(Platform::kDownloadsOverrideVariable);
    EnvGuard homeGuard("HOME");
    EnvGuard configGuard("XDG_CONFIG_HOME");
    QTemporaryDir dir;
    // The override has to be out of the way, or a value from the surrounding environment would
    // decide the folder instead of HOME.
    qunsetenv(Platform::kDownloadsOverrideVariable);
    qputenv("HOME", QFile::encodeName(dir.path()));
    // Points at a folder that does not exist, so the settings of the user running the test cannot
    // change the result.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath("config")));
    // No user-dirs file: the desktop's default under the home folder.
    const std::optional<QString> folder = DownloadFiles::resolveDownloadsDirectory();
    QVERIFY(folder.has_value());
    QCOMPARE(*folder, dir.filePath("Downloads"));
    QVERIFY(QFileInfo(*folder).isDir());
#endif
}

void TestDownloadFiles::noDownloadsFolder()
{
#ifdef Q_OS_WIN
    QSKIP("Windows always names a known Downloads folder");
#else
    EnvGuard overrideGuard(Platform::kDownloadsOverrideVariable);
    EnvGuard homeGuard("HOME");
    // An empty override counts as no override, and an empty HOME as no home. Both the empty and
    // the unset HOME must give no folder rather than a path built on an empty string.
    qputenv(Platform::kDownloadsOverrideVariable, QByteArray());
    qputenv("HOME", QByteArray());
    QCOMPARE(DownloadFiles::resolveDownloadsDirectory(), std::nullopt);
    qunsetenv("HOME");
    QCOMPARE(DownloadFiles::resolveDownloadsDirectory(), std::nullopt);
#endif
}

void TestDownloadFiles::downloadsFolderCannotBeCreated()
{
    EnvGuard guard(Platform::kDownloadsOverrideVariable);
    QTemporaryDir dir;
    writeFile(dir.filePath("plain-file"), "x");
    // A regular file stands where a parent folder would be needed, so creation fails whatever
    // rights the user has. This case throws, whereas having no folder to name returns nullopt.
    qputenv(Platform::kDownloadsOverrideVariable, QFile::encodeName(dir.filePath("plain-file/Downloads")));
    try {
        DownloadFiles::resolveDownloadsDirectory();
        QFAIL("a folder inside a file was reported as created");
    } catch (const PlatformError &error) {
        // The message has to contain the path, so that the user can see which folder was meant.
        QVERIFY2(error.text().contains(QStringLiteral("plain-file")), qPrintable(error.text()));
    }
}

// Creates a QCoreApplication without a GUI: the event loops that wait for the moves need an
// application object, but no display.
QTEST_GUILESS_MAIN(TestDownloadFiles)
#include "tst_download_files.moc"
