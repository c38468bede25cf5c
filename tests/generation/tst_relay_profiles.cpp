// Relay profiles against a real Secret Service (the test runs in a D-Bus
// session of its own with gnome-keyring; see with_secret_service.sh) and
// the loopback server: the chosen profile's key and model reach the request,
// the environment still wins, keys stay out of every file, the .env key is
// moved only when asked.

#include "await_task.h"
#include "chat_service.h"
#include "credential_store.h"
#include "env_config.h"
#include "errors.h"
#include "file_scan.h"
#include "loopback_server.h"
#include "relay_profiles.h"
#include "settings_home.h"

#include <QDir>
#include <QFile>
#include <QTest>

using TestSupport::LoopbackServer;
using TestSupport::RecordedRequest;
using TestSupport::Reply;
using TestSupport::fileBytes;

namespace {

// The environment variables that win over profile and file; init() clears them so that no row
// inherits another's values.
const char *const kSettings[] = {"OPENAI_API_KEY", "OPENAI_BASE_URL", "OPENAI_IMAGE_MODEL"};

// A chat completion whose content is one Markdown picture link. The tests look at the request
// alone, so the reply just has to be one that the client can read.
QByteArray chatReply()
{
    return R"j({"choices":[{"message":{"role":"assistant","content":"![a](https://img.test/a.png)"}}]})j";
}

// Needs XDG_CONFIG_HOME to be set: with an empty value the path would be relative to the current
// directory.
QString configFolder()
{
    return QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath(QStringLiteral("Qyv_Tamblor"));
}

QString appEnvFile()
{
    return QDir(configFolder()).filePath(QStringLiteral(".env"));
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    // init() removes the whole folder, so it has to be made again before a file in it can be
    // opened.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // QVERIFY leaves a function with a plain return, which is why this helper returns void. A
    // failure here ends the helper and not the test that called it, though the test is still
    // marked as failed.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

} // namespace

// All tests work on the one RelayProfiles instance and on EnvConfig, both global to the process,
// so each depends on init() to bring them back to an empty settings folder. CredentialStore is
// read directly where a test must know what is really stored and not what the instance remembers.
class TestRelayProfiles : public QObject
{
    Q_OBJECT

    RelayProfiles &profiles() { return RelayProfiles::instance(); }

    // One request through the generation client as the chat screen sends it.
    RecordedRequest sendOnce(LoopbackServer &server)
    {
        // Stays empty when the request goes to a different server, so the caller's header check
        // then fails instead of passing on old data.
        RecordedRequest seen;
        server.setHandler([&seen](const RecordedRequest &request) {
            seen = request;
            return Reply::json(200, chatReply());
        });
        // A new service for each call, with settings that come from the environment, so the
        // request shows what is in force at this moment.
        OpenAIChatService service(std::make_shared<EnvGenerationSettings>());
        awaitTask(service.sendMessage(QStringLiteral("一只猫"), {}, ImageGenerationOptions()));
        return seen;
    }

private Q_SLOTS:
    // Qt Test runs this before every test function and every data row. The order matters: the
    // environment and the folder are emptied first, then EnvConfig and the profiles are read
    // again, and apply() comes last so that it works on the fresh state.
    void init()
    {
        for (const char *name : kSettings)
            qunsetenv(name);
        TestSupport::setSettingsHome(qEnvironmentVariable("XDG_CONFIG_HOME"));
        QDir(configFolder()).removeRecursively();
        EnvConfig::load();
        profiles().reload();
        awaitTask(profiles().apply());
    }

    void chosenProfileReachesTheRequest_data()
    {
        QTest::addColumn<QByteArray>("environmentKey");
        QTest::addColumn<QByteArray>("environmentModel");
        QTest::addColumn<QByteArray>("expectedKey");
        QTest::addColumn<QByteArray>("expectedModel");
        // An empty array in the first two columns means that the variable is left unset.
        QTest::addRow("the profile's own") << QByteArray() << QByteArray() << QByteArray("sk-profile-a-0123456789")
                                           << QByteArray("flux-dev");
        QTest::addRow("an environment key wins") << QByteArray("sk-from-environment-99") << QByteArray()
                                                 << QByteArray("sk-from-environment-99") << QByteArray("flux-dev");
        // With the row above, this shows that each setting is decided by itself: an environment
        // model leaves the profile's key in use, and an environment key leaves its model in use.
        QTest::addRow("an environment model wins") << QByteArray() << QByteArray("dall-e-3")
                                                   << QByteArray("sk-profile-a-0123456789") << QByteArray("dall-e-3");
    }

    void chosenProfileReachesTheRequest()
    {
        QFETCH(QByteArray, environmentKey);
        QFETCH(QByteArray, environmentModel);
        QFETCH(QByteArray, expectedKey);
        QFETCH(QByteArray, expectedModel);
        LoopbackServer server;
        // Two servers make the base address visible: a request that lands here used the default
        // profile's address.
        LoopbackServer other;
        // The default profile points elsewhere, with a key of its own.
        writeFile(appEnvFile(), "OPENAI_API_KEY=sk-default-file-key-1\nOPENAI_BASE_URL=" + other.url().toString().toUtf8()
                                    + "\nOPENAI_IMAGE_MODEL=gpt-image-2\n");
        // init() loaded an empty folder, so the file just written has no effect until it is read
        // again.
        EnvConfig::load();
        const QString id = profiles().add(QStringLiteral("中转 A"), server.url().toString(), QStringLiteral("flux-dev"));
        // The key goes in before use(id), so the choice finds it in the store.
        QCOMPARE(awaitTask(profiles().setKey(id, QStringLiteral("sk-profile-a-0123456789"), false)).outcome,
                 RelayProfiles::KeyOutcome::Stored);
        awaitTask(profiles().use(id));
        // Set after the profile is chosen and with no reload, so the environment has to be looked
        // at when the request is made.
        if (!environmentKey.isEmpty())
            qputenv("OPENAI_API_KEY", environmentKey);
        if (!environmentModel.isEmpty())
            qputenv("OPENAI_IMAGE_MODEL", environmentModel);

        const RecordedRequest request = sendOnce(server);
        QCOMPARE(request.header("Authorization"), "Bearer " + expectedKey);
        // Matches the body as bytes, so it counts on compact JSON with no space after the colon.
        QVERIFY2(request.body.contains("\"model\":\"" + expectedModel + '"'), request.body.constData());
        // No row sets an address in the environment, so in all three the profile's own address
        // must be the one used.
        QCOMPARE(other.requestCount(), 0);

        // Back to the default profile: the files' settings again.
        qunsetenv("OPENAI_API_KEY");
        qunsetenv("OPENAI_IMAGE_MODEL");
        // Done after the variables are cleared; while set, they would win over the default profile
        // as well.
        awaitTask(profiles().use(RelayProfiles::defaultId));
        const RecordedRequest again = sendOnce(other);
        QCOMPARE(again.header("Authorization"), QByteArray("Bearer sk-default-file-key-1"));
        QVERIFY(again.body.contains("\"model\":\"gpt-image-2\""));

        // The choice is kept for the next start.
        awaitTask(profiles().use(id));
        // A second object reads the file afresh, which proves that the choice is on disk and not
        // just in the shared instance's memory.
        RelayProfiles reread(RelayProfileFile::defaultPath());
        QCOMPARE(reread.currentId(), id);
    }

    // A key typed in for a profile or for the default one is in the
    // credential store only: no file of the settings, the history or the
    // home folder holds it (the keyring's own file is encrypted).
    void keysStayOutOfFiles()
    {
        // This test sends no generation request, so nothing has to listen at this address.
        const QString id = profiles().add(QStringLiteral("B"), QStringLiteral("http://127.0.0.1:9"), QString());
        awaitTask(profiles().setKey(id, QStringLiteral("sk-typed-for-b-5a5a5a5a"), false));
        awaitTask(profiles().setKey(RelayProfiles::defaultId, QStringLiteral("sk-typed-default-6b6b6b6b"), false));
        awaitTask(profiles().use(id));
        // The key is in force for the process, so the search below runs while the program really
        // is using it.
        QCOMPARE(EnvConfig::get(QStringLiteral("OPENAI_API_KEY")), QStringLiteral("sk-typed-for-b-5a5a5a5a"));
        const QStringList folders = {qEnvironmentVariable("XDG_CONFIG_HOME"), qEnvironmentVariable("QYV_DATA_DIR"),
                                     qEnvironmentVariable("HOME")};
        // Each key is searched for by itself, and a failure lists the files that hold it.
        for (const QByteArray &key : {QByteArray("sk-typed-for-b-5a5a5a5a"), QByteArray("sk-typed-default-6b6b6b6b")}) {
            const QStringList found = TestSupport::filesContaining(folders, key);
            QVERIFY2(found.isEmpty(), qPrintable(found.join(u' ')));
        }
        // Without this check the search could pass merely because nothing had been written.
        QVERIFY(QFile::exists(RelayProfileFile::defaultPath().value()));
        // The store gives them back.
        const CredentialStore::Result stored = awaitTask(CredentialStore::read(RelayProfiles::accountFor(id)));
        QCOMPARE(stored.secret, QStringLiteral("sk-typed-for-b-5a5a5a5a"));

        // An empty key takes it out of the store.
        awaitTask(profiles().setKey(id, QString(), false));
        // NotFound and not an empty secret: the entry itself is gone.
        QCOMPARE(awaitTask(CredentialStore::read(RelayProfiles::accountFor(id))).status,
                 CredentialStore::Status::NotFound);
        // B is still in use and the default profile still has a typed key, yet the result is
        // empty: a profile without a key does not borrow the default's.
        QCOMPARE(EnvConfig::get(QStringLiteral("OPENAI_API_KEY")), QString());
    }

    void envKeyIsMovedOnlyWhenAsked_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::addRow("moved") << true;
        QTest::addRow("kept") << false;
    }

    void envKeyIsMovedOnlyWhenAsked()
    {
        QFETCH(bool, accept);
        // A comment, CRLF line ends and blanks around "=" show whether an edit keeps the rest of
        // the file byte for byte.
        const QByteArray before = "# mine\r\nOPENAI_API_KEY = sk-old-env-key-0123456\r\nOPENAI_BASE_URL=http://x\r\n";
        writeFile(appEnvFile(), before);
        EnvConfig::load();
        profiles().reload();
        // Both reads above are needed: init() saw no .env file, so there was no key to offer until
        // now.
        QVERIFY(profiles().envKeyOfferPending());
        if (accept) {
            QCOMPARE(awaitTask(profiles().migrateEnvKey()).outcome, RelayProfiles::KeyOutcome::Stored);
            // Just the key's line goes, together with its line end; the other lines keep their
            // CRLF.
            QCOMPARE(fileBytes(appEnvFile()), QByteArray("# mine\r\nOPENAI_BASE_URL=http://x\r\n"));
            // The stored value has no leading blank although the file had one after "=".
            QCOMPARE(awaitTask(CredentialStore::read(RelayProfiles::accountFor(RelayProfiles::defaultId))).secret,
                     QStringLiteral("sk-old-env-key-0123456"));
        } else {
            profiles().declineEnvKeyOffer();
            // Declining may be recorded, but not in the .env file.
            QCOMPARE(fileBytes(appEnvFile()), before);
        }
        // Either way the default profile still has its key, and the offer
        // is not made again.
        QCOMPARE(EnvConfig::get(QStringLiteral("OPENAI_API_KEY")), QStringLiteral("sk-old-env-key-0123456"));
        // Stands in for the next start. In the declined case the key is still in the file, so the
        // answer must have been saved somewhere to keep the offer from coming back.
        profiles().reload();
        QVERIFY(!profiles().envKeyOfferPending());
    }

    void namesAreChecked_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        QTest::addRow("empty") << QString() << QStringLiteral("配置名称不能为空。");
        // U+3000 is the ideographic space; it must count as blank too.
        QTest::addRow("blank") << QStringLiteral(" \u3000") << QStringLiteral("配置名称不能为空。");
        // The default profile was not added by anyone and still reserves its name.
        QTest::addRow("the default's") << RelayProfiles::defaultName << QStringLiteral("已有名为“默认（.env）”的配置。");
        QTest::addRow("taken") << QStringLiteral("A") << QStringLiteral("已有名为“A”的配置。");
        QTest::addRow("taken once trimmed") << QStringLiteral(" A ") << QStringLiteral("已有名为“A”的配置。");
        QTest::addRow("two lines") << QStringLiteral("a\nb") << QStringLiteral("配置名称不能包含换行。");
        // 41 characters, one over the limit. The limit counts characters and not bytes: each of
        // these takes three bytes in UTF-8.
        QTest::addRow("too long") << QString(41, u'名') << QStringLiteral("配置名称最长 40 个字。");
    }

    void namesAreChecked()
    {
        QFETCH(QString, name);
        QFETCH(QString, message);
        const QString a = profiles().add(QStringLiteral("A"), QString(), QString());
        const QString b = profiles().add(QStringLiteral("B"), QString(), QString());
        // Taken after A and B are saved, to be compared once both attempts have been refused.
        const QByteArray file = fileBytes(RelayProfileFile::defaultPath().value());
        // add() and rename() must apply the same checks. std::function gives the two lambdas one
        // type, which the braced list needs.
        for (const auto &attempt : {std::function<void()>([&] { profiles().add(name, QString(), QString()); }),
                                    std::function<void()>([&] { profiles().rename(b, name); })}) {
            try {
                attempt();
                QFAIL("accepted");
            } catch (const Exception &e) {
                // message() is the bare text for the user; text() would put "Exception: " in
                // front.
                QCOMPARE(e.message(), message);
            }
        }
        // Refused means nothing written: the name has to be checked before the file is touched.
        QCOMPARE(fileBytes(RelayProfileFile::defaultPath().value()), file);
        // A profile may keep its own name, written differently around it.
        profiles().rename(a, QStringLiteral(" A "));
        // Once trimmed, the new name equals the old one, so the search for a taken name has to
        // leave out the profile being renamed.
        QCOMPARE(profiles().entry(a)->name, QStringLiteral("A"));
    }

    void duplicateAndRemoveCarryTheKey()
    {
        const QString a = profiles().add(QStringLiteral("A"), QStringLiteral("http://a.test"), QStringLiteral("m"));
        awaitTask(profiles().setKey(a, QStringLiteral("sk-key-of-a-77777777"), false));
        const QString copy = awaitTask(profiles().duplicate(a));
        // The first copy has taken "A 副本", so the second must look for a free name and gets a 2
        // after it.
        const QString second = awaitTask(profiles().duplicate(a));
        QCOMPARE(profiles().entry(copy)->name, QStringLiteral("A 副本"));
        QCOMPARE(profiles().entry(second)->name, QStringLiteral("A 副本 2"));
        QCOMPARE(profiles().entry(copy)->baseUrl, QStringLiteral("http://a.test"));
        // The copy has an entry of its own in the store, which is why removing it below leaves A's
        // key alone.
        QCOMPARE(awaitTask(profiles().readKey(copy)), QStringLiteral("sk-key-of-a-77777777"));

        // The copy is in use when it is removed, so currentId() must fall back to the default
        // profile and not keep an id that no longer exists.
        awaitTask(profiles().use(copy));
        awaitTask(profiles().remove(copy));
        QCOMPARE(awaitTask(CredentialStore::read(RelayProfiles::accountFor(copy))).status,
                 CredentialStore::Status::NotFound);
        QCOMPARE(profiles().currentId(), RelayProfiles::defaultId);
        // The original keeps its key.
        QCOMPARE(awaitTask(profiles().readKey(a)), QStringLiteral("sk-key-of-a-77777777"));
        // The default profile stands for the files' settings and cannot be removed.
        QVERIFY_THROWS_EXCEPTION(Exception, awaitTask(profiles().remove(RelayProfiles::defaultId)));
    }

    // Choosing again before the first choice's key is read: the last choice
    // is the one in force.
    void laterChoiceWins()
    {
        const QString a = profiles().add(QStringLiteral("A"), QString(), QStringLiteral("model-a"));
        const QString b = profiles().add(QStringLiteral("B"), QString(), QStringLiteral("model-b"));
        awaitTask(profiles().setKey(a, QStringLiteral("sk-aaaaaaaaaaaa"), false));
        awaitTask(profiles().setKey(b, QStringLiteral("sk-bbbbbbbbbbbb"), false));
        // QCoro tasks start running when called, so both choices are under way before either one
        // is awaited.
        QCoro::Task<> first = profiles().use(a);
        QCoro::Task<> second = profiles().use(b);
        awaitTask(profiles().settled());
        // Both tasks are still awaited after settled(), so that each has finished and an exception
        // from either fails the test. A task can only be moved, hence std::move.
        awaitTask(std::move(first));
        awaitTask(std::move(second));
        QCOMPARE(EnvConfig::get(QStringLiteral("OPENAI_API_KEY")), QStringLiteral("sk-bbbbbbbbbbbb"));
        // Key and model must come from the same profile; A's slower read must not leave a mix of
        // the two.
        QCOMPARE(EnvConfig::get(QStringLiteral("OPENAI_IMAGE_MODEL")), QStringLiteral("model-b"));
    }

    void damagedFileIsMovedAside()
    {
        const QString path = RelayProfileFile::defaultPath().value();
        // JSON that breaks off inside the array, as after an interrupted write.
        writeFile(path, "{\"profiles\": [");
        QString kept;
        // Reads through RelayProfileFile itself. The damage is no exception: the book comes back
        // empty and kept receives the new path.
        const RelayProfileBook book = RelayProfileFile(path).read(&kept);
        QVERIFY(book.profiles.isEmpty());
        QCOMPARE(kept, path + QStringLiteral(".damaged"));
        QCOMPARE(fileBytes(kept), QByteArray("{\"profiles\": ["));
        // The old path is free again, so the next save starts a new file and leaves the damaged
        // bytes to be looked at.
        QVERIFY(!QFile::exists(path));
    }
};

QTEST_GUILESS_MAIN(TestRelayProfiles)
#include "tst_relay_profiles.moc"
