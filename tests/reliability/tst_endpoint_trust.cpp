// A .env file in the working folder that sets only OPENAI_BASE_URL, while
// the API key comes from the app's own settings file: the key goes to that
// address only after the user's yes (remembered for that file and address in
// the app, --trust-env-file for qyv-cli). Against the loopback server, with
// the real qyv-cli and the chat screen's state object.

#include "chat_screen_parts.h"
#include "chat_screen_state.h"
#include "env_config.h"
#include "loopback_server.h"
#include "message_list_model.h"
#include "process_run.h"
#include "settings_dialog_state.h"
#include "settings_home.h"
#include "test_fixtures.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace TestSupport;

namespace {

constexpr int kWaitMs = 60000;
const QByteArray kKey = "sk-own-settings-0123456789";

void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

} // namespace

class TestEndpointTrust : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cliRefusesUnlessTrusted_data();
    void cliRefusesUnlessTrusted();
    void screenAsksOnceAndRemembers();
    void settingsDialogAsksBeforeListingModels();

private:
    QString ownSettingsFile() const { return m_dir.filePath(QStringLiteral("config/Qyv_Tamblor/.env")); }
    QString folderEnvFile() const { return m_dir.filePath(QStringLiteral("work/.env")); }
    int requestsTo(const QByteArray &path) const;
    // The settings read as by a program started in the folder of that .env
    // file, and the question asked before the key goes to its address.
    void loadInTheFolder() const;
    QString trustQuestion() const;

    QTemporaryDir m_dir;
    std::unique_ptr<LoopbackServer> m_server;
};

void TestEndpointTrust::init()
{
    m_server = std::make_unique<LoopbackServer>();
    m_server->route("/v1/chat/completions", [](const RecordedRequest &) {
        return Reply::json(200, chatCompletion(QStringLiteral("好的")));
    });
    m_server->route("/v1/models", [](const RecordedRequest &) {
        return Reply::json(200, "{\"data\":[{\"id\":\"gpt-image-2\"}]}");
    });
    for (const char *name : {"OPENAI_API_KEY", "OPENAI_BASE_URL", "OPENAI_IMAGE_MODEL"})
        qunsetenv(name);
    TestSupport::setSettingsHome(m_dir.filePath(QStringLiteral("config")));
    qputenv("QYV_DATA_DIR", m_dir.filePath(QStringLiteral("data")).toLocal8Bit());
    QDir(m_dir.filePath(QStringLiteral("data"))).removeRecursively();
    writeFile(ownSettingsFile(), "OPENAI_API_KEY=" + kKey + "\n");
    writeFile(folderEnvFile(), "OPENAI_BASE_URL=" + m_server->url("/v1").toString().toUtf8() + "\n");
}

int TestEndpointTrust::requestsTo(const QByteArray &path) const
{
    int count = 0;
    for (const RecordedRequest &request : m_server->requests())
        count += request.path() == path ? 1 : 0;
    return count;
}

void TestEndpointTrust::loadInTheFolder() const
{
    const QString before = QDir::currentPath();
    QDir::setCurrent(QFileInfo(folderEnvFile()).absolutePath());
    EnvConfig::load();
    QDir::setCurrent(before);
}

QString TestEndpointTrust::trustQuestion() const
{
    return QStringLiteral("接口地址来自 %1，是否向它发送 API 密钥？").arg(QFileInfo(folderEnvFile()).absoluteFilePath());
}

void TestEndpointTrust::cliRefusesUnlessTrusted_data()
{
    QTest::addColumn<QString>("command");       // generate, or models
    QTest::addColumn<QByteArray>("folderEnv");   // empty: the address alone
    QTest::addColumn<bool>("ownKey");      // the app's own settings file holds the key
    QTest::addColumn<bool>("trustFlag");
    QTest::addColumn<bool>("sent");
    for (const QString &command : {QStringLiteral("generate"), QStringLiteral("models")}) {
        const QByteArray name = command.toUtf8();
        QTest::addRow("%s: address alone", name.constData()) << command << QByteArray() << true << false << false;
        QTest::addRow("%s: address alone, --trust-env-file", name.constData())
            << command << QByteArray() << true << true << true;
        // The app's own file wins, so its key would still go to the
        // folder's address; only a folder that names both key and address
        // (and the own file no key) needs no question.
        QTest::addRow("%s: key beside the address, own key wins", name.constData())
            << command << QByteArray("OPENAI_API_KEY=sk-folder-0123456789\n") << true << false << false;
        QTest::addRow("%s: key beside the address alone", name.constData())
            << command << QByteArray("OPENAI_API_KEY=sk-folder-0123456789\n") << false << false << true;
    }
}

void TestEndpointTrust::cliRefusesUnlessTrusted()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, folderEnv);
    QFETCH(bool, ownKey);
    QFETCH(bool, trustFlag);
    QFETCH(bool, sent);
    if (!ownKey)
        writeFile(ownSettingsFile(), "OPENAI_IMAGE_MODEL=m\n");
    if (!folderEnv.isEmpty()) {
        QFile file(folderEnvFile());
        QVERIFY(file.open(QIODevice::Append));
        file.write(folderEnv);
    }
    const bool generate = command == QLatin1String("generate");
    QStringList args{command};
    if (generate)
        args << QStringLiteral("--no-history");
    if (trustFlag)
        args << QStringLiteral("--trust-env-file");
    if (generate)
        args << QStringLiteral("猫");
    // The server answers from this process's event loop.
    QProcess cli;
    cli.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    cli.setWorkingDirectory(QFileInfo(folderEnvFile()).absolutePath());
    cli.start(QStringLiteral(QYV_CLI_PATH), args);
    QSignalSpy finished(&cli, &QProcess::finished);
    QVERIFY(finished.wait(kWaitMs));
    const QString errors = TestSupport::outputText(cli.readAllStandardError());
    QCOMPARE(cli.exitCode() == 0, sent);
    QCOMPARE(requestsTo(generate ? "/v1/chat/completions" : "/v1/models"), sent ? 1 : 0);
    if (sent)
        QCOMPARE(m_server->requests().last().header("Authorization").startsWith("Bearer sk-"), true);
    QVERIFY2(errors.contains(trustQuestion()) == !sent, qPrintable(errors));
}

void TestEndpointTrust::screenAsksOnceAndRemembers()
{
    loadInTheFolder();
    {
        ChatScreenParts chatParts(m_dir.filePath(QStringLiteral("data")));
        ChatScreenState &state = chatParts.state();
        QSignalSpy asked(&state, &ChatScreenState::endpointTrustRequested);
        state.setText(QStringLiteral("猫"));
        state.handleSend();
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.first().first().toString(), trustQuestion());
        // Nothing is sent and nothing taken from the composer meanwhile.
        QCOMPARE(state.messages()->count(), 0);
        QCOMPARE(state.text(), QStringLiteral("猫"));
        QCOMPARE(requestsTo("/v1/chat/completions"), 0);

        state.trustEndpoint();
        QTRY_VERIFY_WITH_TIMEOUT(!state.isLoading() && state.messages()->count() == 2, kWaitMs);
        QCOMPARE(requestsTo("/v1/chat/completions"), 1);
        QCOMPARE(m_server->requests().last().header("Authorization"), "Bearer " + kKey);
        state.setText(QStringLiteral("狗"));
        state.handleSend();
        QTRY_VERIFY_WITH_TIMEOUT(!state.isLoading() && state.messages()->count() == 4, kWaitMs);
        QCOMPARE(asked.size(), 1);
    }
    // Remembered across runs for this file and address; another address in
    // the same file is asked about again.
    {
        ChatScreenParts chatParts(m_dir.filePath(QStringLiteral("data")));
        ChatScreenState &state = chatParts.state();
        QSignalSpy asked(&state, &ChatScreenState::endpointTrustRequested);
        state.setText(QStringLiteral("鸟"));
        state.handleSend();
        QTRY_VERIFY_WITH_TIMEOUT(!state.isLoading() && state.messages()->count() == 2, kWaitMs);
        QCOMPARE(asked.size(), 0);
    }
    writeFile(folderEnvFile(), "OPENAI_BASE_URL=" + m_server->url("/v1/").toString().toUtf8() + "\n");
    loadInTheFolder();
    ChatScreenParts chatParts(m_dir.filePath(QStringLiteral("data")));
    ChatScreenState &state = chatParts.state();
    QSignalSpy asked(&state, &ChatScreenState::endpointTrustRequested);
    state.setText(QStringLiteral("鱼"));
    state.handleSend();
    QCOMPARE(asked.size(), 1);
}

// "获取模型列表" sends the key as a generation does: to an address another
// .env file chose only after a yes.
void TestEndpointTrust::settingsDialogAsksBeforeListingModels()
{
    loadInTheFolder();
    SettingsDialogState dialog;
    QCOMPARE(dialog.apiKey(), QString::fromLatin1(kKey));
    dialog.fetchModels();
    QVERIFY(dialog.modelsNeedTrust());
    QCOMPARE(dialog.modelsNote(), trustQuestion());
    QVERIFY(!dialog.modelsLoading());
    dialog.trustEndpointAndFetchModels();
    QTRY_COMPARE_WITH_TIMEOUT(dialog.models(), QStringList{QStringLiteral("gpt-image-2")}, kWaitMs);
    QVERIFY(!dialog.modelsNeedTrust());
    QCOMPARE(requestsTo("/v1/models"), 1);
    QCOMPARE(m_server->requests().last().header("Authorization"), "Bearer " + kKey);
    // The yes is remembered: the chat screen sends without asking again.
    ChatScreenParts chatParts(m_dir.filePath(QStringLiteral("data")));
    ChatScreenState &state = chatParts.state();
    QSignalSpy asked(&state, &ChatScreenState::endpointTrustRequested);
    state.setText(QStringLiteral("猫"));
    state.handleSend();
    QTRY_VERIFY_WITH_TIMEOUT(!state.isLoading() && state.messages()->count() == 2, kWaitMs);
    QCOMPARE(asked.size(), 0);
}

QTEST_MAIN(TestEndpointTrust)

#include "tst_endpoint_trust.moc"
