// The settings dialog (with its relay profiles, model list and keys in a real
// Secret Service: the test runs in a D-Bus session of its own), the title
// bar's profile chip, the welcome card's key button, "重试" and the recall
// of descriptions, driven through the real QML offscreen: controls are
// pressed and keys typed as a user does.

#include "app_setup.h"
#include "await_task.h"
#include "chat_screen_state.h"
#include "credential_store.h"
#include "env_config.h"
#include "file_scan.h"
#include "history_store.h"
#include "known_folders.h"
#include "loopback_server.h"
#include "network_image_cache.h"
#include "quick_items.h"
#include "relay_profiles.h"
#include "screen_fixture.h"
#include "test_fixtures.h"
#include "warning_recorder.h"

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

// Runs the chat screen's QML in a window, operates it with simulated keys and clicks, and checks
// the result in the items, in the requests a loopback server recorded, in the .env file and in the
// credential store. init() gives each test a new server and a clean configuration. A test then
// sets variables or writes .env before it loads the screen, acts, and polls with QTRY macros,
// since replies and popups arrive through the event loop. cleanup() unloads the screen before the
// server goes and fails the test on recorded warnings. The import macros link the statically built
// QML modules into the executable.
Q_IMPORT_QML_PLUGIN(Qyv_ConversationPlugin)
Q_IMPORT_QML_PLUGIN(Qyv_UiPlugin)

using TestSupport::LoopbackServer;
using TestSupport::collectNamed;
using TestSupport::isShown;
using TestSupport::WarningRecorder;
using TestSupport::RecordedRequest;
using TestSupport::Reply;
using TestSupport::chatCompletion;

namespace {

// The marker keeps a file that cannot be opened apart from an empty one, and shows up readably in
// a failed comparison.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Every warning printed while a view test runs; a test fails on any.
} // namespace

// The window, the lookup of items by name and the clicks come from ScreenFixture; this class adds
// the server, the configuration folder and the keyboard. Tests share the process environment and
// the credential store, so a value left there outlives the test that set it unless init() removes
// it.
class TestSettingsAndRetryView : public TestSupport::ScreenFixture
{
    Q_OBJECT

private:
    // Made in init() and deleted in cleanup(), so it is null between tests.
    LoopbackServer *m_server = nullptr;
    // Serves as LOCALAPPDATA, working directory and executable folder at once. QTemporaryDir
    // removes it on destruction, so the process must have left it by then.
    QTemporaryDir m_local;
    QString m_savedCwd;
    // How many chat requests are still to be answered with 503. The default route counts it down,
    // and init() sets it back to 0.
    int m_failuresLeft = 0;

    // Holds only while LOCALAPPDATA points at m_local, which init() arranges.
    QString envPath() const { return m_local.filePath(QStringLiteral("Qyv_Tamblor/.env")); }
    QString profilesPath() const { return m_local.filePath(QStringLiteral("Qyv_Tamblor/profiles.json")); }

    // The folders where no key may be: the settings, the history, home.
    QStringList keyFreeFolders() const
    {
        // m_local holds .env and profiles.json too, so a search here also finds a key that was
        // written into either of them.
        return {m_local.path(), qEnvironmentVariable("QYV_DATA_DIR"), qEnvironmentVariable("XDG_CONFIG_HOME"),
                qEnvironmentVariable("HOME")};
    }

    // "<profile>/<model>" of each message of the newest kept conversation.
    QStringList recordedOrigins()
    {
        // Opens a store of its own on the same folder, so it sees what was written there and not
        // what the screen holds in memory.
        HistoryStore store(Platform::historyFolder().value());
        if (store.open() == HistoryStore::OpenStatus::Unavailable)
            return {};
        // The newest conversation comes first, which is why first() below is the one the test has
        // just held.
        const QList<ConversationSummary> list = store.conversations();
        QStringList origins;
        if (!list.isEmpty()) {
            for (const ChatMessagePtr &message : store.messages(list.first().id))
                origins.append(message->origin.profileName + u'/' + message->origin.model);
        }
        return origins;
    }

    QString storedKey(const QString &profileId)
    {
        // Blocks until the read is done and passes on the secret alone. The test that must tell an
        // absent entry from other outcomes reads the status itself.
        return awaitTask(CredentialStore::read(RelayProfiles::accountFor(profileId))).secret;
    }

    void writeEnv(const QByteArray &bytes)
    {
        // Opening a QFile does not create folders, and on the first call the folder may not be
        // there yet.
        QDir().mkpath(QFileInfo(envPath()).path());
        QFile file(envPath());
        // A failure here leaves only this helper; the calling test is marked as failed but runs
        // on. The file is closed when it goes out of scope, so the bytes are on disk when the
        // caller loads them.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    QQuickWindow *loadScreen()
    {
        return loadChatScreen(QUrl("qrc:/tst_settings_and_retry_view/Harness.qml"), 960, 820, true);
    }

    // Whether the named part is on screen; parts made only while needed
    // (the welcome card's key button) may not exist at all.
    bool shown(const QString &name)
    {
        const QList<QQuickItem *> found = itemsNamed(name);
        // Names are expected to be unique here. The warning is enough to fail the test, because
        // cleanup() rejects recorded warnings.
        if (found.size() > 1)
            qWarning() << "found" << found.size() << "items named" << name;
        // value(0) gives a null pointer for an empty list, where first() would assert.
        return isShown(found.value(0));
    }

    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // The event goes to the window, which hands it to the item with the active focus; a test
        // must have the focus where it wants it first.
        QTest::keyClick(m_window.get(), key, modifiers);
    }

    // Types text one character at a time, as key presses that carry it.
    void type(const QString &text)
    {
        // Chinese characters have no Qt::Key of their own, so the event carries the text with
        // Key_unknown. Going by QChar would split a character outside the basic plane, such as an
        // emoji, into two events; the texts typed here contain none.
        for (const QChar c : text)
            QTest::sendKeyEvent(QTest::Click, m_window.get(), Qt::Key_unknown, QString(c), Qt::NoModifier);
    }

    QQuickItem *focused() { return m_window->activeFocusItem(); }

    QList<RecordedRequest> chatRequests(const LoopbackServer &server) const
    {
        // The server also records requests for the model list and for pictures, which would upset
        // the counts and indexes the tests use. The result keeps the order of arrival, so last()
        // is the newest send.
        QList<RecordedRequest> found;
        for (const RecordedRequest &request : server.requests()) {
            if (request.path() == "/v1/chat/completions")
                found.append(request);
        }
        return found;
    }

    // The settings dialog once it is open (a popup, so no item of its own).
    QObject *openDialog()
    {
        QObject *dialog = nullptr;
        // The QTRY macros leave the enclosing function with a plain return, which a function
        // returning a pointer does not allow; hence the lambda without a result.
        [&] {
            QTRY_VERIFY((dialog = m_window->findChild<QObject *>(QStringLiteral("settingsDialog"))));
            // A popup is "opened" only after its enter transition, so clicks and focus checks that
            // follow do not meet a half-opened dialog.
            QTRY_VERIFY(dialog->property("opened").toBool());
        }();
        // After a failed wait this may be null or a dialog not yet open, so callers that go on to
        // use it check it or fail on it.
        return dialog;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Must come before the first path is asked for: from here on QStandardPaths leads to test
        // folders and not to the user's own. The cache folder removed below depends on it.
        QStandardPaths::setTestModeEnabled(true);
        AppSetup::configureApplication(*qGuiApp);
        // Under the app's name, as the views' cache is kept: a picture an
        // earlier run kept from the same address and port is not served.
        QDir(NetworkImageCache::defaultDirectory()).removeRecursively();
        QVERIFY(m_local.isValid());
        m_savedCwd = QDir::currentPath();
        // Together with the executable folder set below, this keeps the run away from the folder
        // it was started in and from the build folder.
        QVERIFY(QDir::setCurrent(m_local.path()));
        EnvConfig::setExecutableDirForTesting(m_local.path());
    }

    void cleanupTestCase()
    {
        // The folder must not be the working directory when m_local removes it; some systems
        // refuse to delete a directory in use.
        QDir::setCurrent(m_savedCwd);
        EnvConfig::setExecutableDirForTesting(std::nullopt);
    }

    void init()
    {
        // First of all, so that warnings printed during the set-up count as well.
        WarningRecorder::start();
        // A new server starts with an empty request list, and the tests compare absolute counts
        // such as 1 or 4.
        m_server = new LoopbackServer(this);
        m_failuresLeft = 0;
        // The counter is read for each request, so a test may raise it between two sends. Tests
        // that need other answers set the same path again.
        m_server->route("/v1/chat/completions", [this](const RecordedRequest &) {
            if (m_failuresLeft > 0) {
                --m_failuresLeft;
                return Reply::json(503, "{\"error\":{\"message\":\"busy\"}}");
            }
            return Reply::json(200, chatCompletion(QStringLiteral("好了")));
        });
        // Accepts only the second relay's key, so the model list can be refused first and fetched
        // after that key is typed. The list begins with gpt-4o, which is no picture model, so the
        // dialog's own sorting becomes visible.
        m_server->route("/v1/models", [](const RecordedRequest &request) {
            if (request.header("Authorization") != "Bearer sk-relay-b-0123456789")
                return Reply::json(401, R"({"error":{"message":"无效的令牌"}})");
            return Reply::json(200, R"({"object":"list","data":[{"id":"gpt-4o"},{"id":"flux-kontext"},)"
                                    R"({"id":"gpt-image-1"}]})");
        });
        // Set before the load below, which would otherwise look for the settings under another
        // folder.
        qputenv("LOCALAPPDATA", m_local.path().toLocal8Bit());
        QFile::remove(envPath());
        QFile::remove(profilesPath());
        // cleanup() does not unset these, so a value that an earlier test put in with qputenv, or
        // one from the shell, goes here.
        for (const char *key : {"OPENAI_API_KEY", "OPENAI_BASE_URL", "OPENAI_IMAGE_MODEL", "OPENAI_STREAM"})
            qunsetenv(key);
        // Only now, with the files and variables gone, is the configuration read; the profiles are
        // then reloaded and applied on top of it. A different order would carry over values of the
        // test before.
        EnvConfig::load();
        RelayProfiles::instance().reload();
        awaitTask(RelayProfiles::instance().apply());
    }

    void cleanup()
    {
        // The screen goes while the server still exists, so nothing on it is left talking to a
        // deleted server.
        unloadChatScreen();
        delete m_server;
        m_server = nullptr;
        qunsetenv("LOCALAPPDATA");
        QFile::remove(envPath());
        QFile::remove(profilesPath());
        // Repeats the reset of init(), so that the state held in EnvConfig and RelayProfiles does
        // not outlive the deleted files.
        EnvConfig::load();
        RelayProfiles::instance().reload();
        awaitTask(RelayProfiles::instance().apply());
        // Stopped last: warnings from taking the screen down count too, and a failed check in
        // cleanup() still fails the test.
        const QStringList warnings = WarningRecorder::stop();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
    }

    void composerHasTheKeyboardAtStartAndTabLeavesIt()
    {
        QVERIFY(loadScreen());
        QQuickItem *field = item("composerField");
        QTRY_VERIFY(field->hasActiveFocus());
        type(QStringLiteral("ab"));
        key(Qt::Key_Tab);
        QVERIFY(!field->hasActiveFocus());
        // Still two characters: Tab moved the focus and was not typed into the text.
        QCOMPARE(chat()->text(), QStringLiteral("ab"));
        key(Qt::Key_Backtab);
        QVERIFY(field->hasActiveFocus());
    }

    // No key yet: the welcome card's button opens the dialog; what is typed
    // there and saved is what the very next request uses.
    void firstRunKeyAndAddressFromTheDialog()
    {
        // The comment and PROXY_NOTE are nothing the dialog edits. They are here so that the
        // comparison after saving shows that foreign lines survive.
        writeEnv("# 我的设置\nPROXY_NOTE=keep me\nOPENAI_BASE_URL=http://127.0.0.1:9/v1\n");
        EnvConfig::load();
        QVERIFY(loadScreen());
        QQuickItem *keyButton = item("welcomeKeyButton");
        QVERIFY(isShown(keyButton));
        QCOMPARE(keyButton->property("text").toString(), QStringLiteral("设置 API 密钥"));

        // Enter on the focused button opens it, as a click does.
        keyButton->forceActiveFocus(Qt::TabFocusReason);
        key(Qt::Key_Return);
        QObject *dialog = openDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->property("title").toString(), QStringLiteral("设置"));
        // The popup itself is no item, so the role and the name are looked up on its content item.
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(item("settingsContent"));
        QVERIFY(accessible);
        QCOMPARE(accessible->role(), QAccessible::Dialog);
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("设置"));
        QQuickItem *keyField = item("apiKeyField");
        // The focus arrives by itself, and the test relies on it: the key is typed below without a
        // click into the field.
        QTRY_VERIFY(keyField->hasActiveFocus());
        QCOMPARE(keyField->property("echoMode").toInt(), 2); // TextInput.Password
        QCOMPARE(item("baseUrlField")->property("text").toString(), QStringLiteral("http://127.0.0.1:9/v1"));
        QCOMPARE(item("settingsFilePath")->property("text").toString(),
                 QStringLiteral("保存到：") + QDir::toNativeSeparators(envPath()));

        type(QStringLiteral("sk-typed-0123456789"));
        // Masked: the typed characters are in the field's text but not in what it displays.
        QCOMPARE(keyField->property("displayText").toString().contains(QStringLiteral("sk-typed")), false);
        click(item("showKeyButton"));
        QCOMPARE(keyField->property("echoMode").toInt(), 0); // TextInput.Normal
        QCOMPARE(keyField->property("displayText").toString(), QStringLiteral("sk-typed-0123456789"));

        QQuickItem *addressField = item("baseUrlField");
        addressField->forceActiveFocus(Qt::TabFocusReason);
        // Without the selection the new address would be added to the old one and not replace it.
        QMetaObject::invokeMethod(addressField, "selectAll");
        type(m_server->url("/v1").toString());
        // Return in a field saves, as the button does; the dialog closing is the sign that the
        // saving has ended.
        key(Qt::Key_Return);
        QTRY_VERIFY(!dialog->property("visible").toBool());

        // The address goes into the .env file, the key into the credential
        // store only.
        QCOMPARE(readAll(envPath()), "# 我的设置\nPROXY_NOTE=keep me\nOPENAI_BASE_URL=" + m_server->url("/v1").toEncoded()
                                         + "\n");
        QCOMPARE(storedKey(RelayProfiles::defaultId), QStringLiteral("sk-typed-0123456789"));
        QCOMPARE(item("snackBarText")->property("text").toString(), QStringLiteral("设置已保存"));
        QTRY_VERIFY(!shown("welcomeKeyButton"));
        QTRY_VERIFY(item("composerField")->hasActiveFocus());

        type(QStringLiteral("一只猫"));
        key(Qt::Key_Return);
        QTRY_VERIFY(!chat()->isLoading());
        const QList<RecordedRequest> sent = chatRequests(*m_server);
        // Exactly one: neither opening nor saving the settings sends a chat request by itself.
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().header("Authorization"), QByteArray("Bearer sk-typed-0123456789"));
        QCOMPARE(chat()->messages()->at(1)->text, QStringLiteral("好了"));
        // Run after the send, so the history of this conversation is searched along with the
        // settings.
        const QStringList found = TestSupport::filesContaining(keyFreeFolders(), "sk-typed-0123456789");
        QVERIFY2(found.isEmpty(), qPrintable(found.join(u' ')));
    }

    void environmentValuesAreReadOnlyAndEscKeepsTheFile()
    {
        // The variables are set before the load and the screen, because the dialog decides from
        // them which fields can be edited.
        qputenv("OPENAI_API_KEY", "sk-env-0123456789");
        qputenv("OPENAI_BASE_URL", m_server->url("/v1").toString().toUtf8());
        // Written with CRLF on purpose; the comparisons below show that saving keeps the file's
        // own line ends.
        writeEnv("OPENAI_IMAGE_MODEL=m1\r\n");
        EnvConfig::load();
        QVERIFY(loadScreen());
        QVERIFY(!shown("welcomeKeyButton"));

        click(item("settingsButton"));
        QObject *dialog = openDialog();
        QVERIFY(dialog);
        QVERIFY(item("apiKeyField")->property("readOnly").toBool());
        QVERIFY(item("baseUrlField")->property("readOnly").toBool());
        QCOMPARE(item("apiKeyNote")->property("text").toString(), QStringLiteral("由环境变量 OPENAI_API_KEY 提供"));
        QCOMPARE(item("baseUrlNote")->property("text").toString(), QStringLiteral("由环境变量 OPENAI_BASE_URL 提供"));
        // The model comes from the file, so it gets no note about a variable and stays editable.
        QVERIFY(!isShown(item("modelNote")));
        // The key from the environment is masked too.
        QVERIFY(!item("apiKeyField")->property("displayText").toString().contains(QStringLiteral("sk-env")));
        // The first field that can be edited has the keyboard.
        QTRY_VERIFY(item("modelField")->hasActiveFocus());

        // Esc throws away what was typed.
        type(QStringLiteral("-changed"));
        key(Qt::Key_Escape);
        QTRY_VERIFY(!dialog->property("visible").toBool());
        // Identical to what was written, line end included, so Esc did not even rewrite the file.
        QCOMPARE(readAll(envPath()), QByteArray("OPENAI_IMAGE_MODEL=m1\r\n"));

        // Saved again: only the model is written, the environment's values
        // are not copied into the file.
        click(item("settingsButton"));
        dialog = openDialog();
        QCOMPARE(item("modelField")->property("text").toString(), QStringLiteral("m1"));
        // Wait for the focus first: the dialog sets it on opening, and that could otherwise come
        // between the selection and the typing.
        QTRY_VERIFY(item("modelField")->hasActiveFocus());
        QMetaObject::invokeMethod(item("modelField"), "selectAll");
        type(QStringLiteral("m2"));
        click(item("settingsSaveButton"));
        QTRY_VERIFY(!dialog->property("visible").toBool());
        // One line only. Had the read-only fields been saved too, the key and the address would
        // appear here.
        QCOMPARE(readAll(envPath()), QByteArray("OPENAI_IMAGE_MODEL=m2\r\n"));

        chat()->setText(QStringLiteral("x"));
        chat()->handleSend();
        QTRY_VERIFY(!chat()->isLoading());
        // m2 is used by the next send without reloading the screen.
        QVERIFY(chatRequests(*m_server).last().body.contains("\"model\":\"m2\""));
    }

    void damagedFileIsKeptAsACopy()
    {
        qputenv("OPENAI_BASE_URL", m_server->url("/v1").toString().toUtf8());
        // The bytes FF and FE never occur in UTF-8, so the file cannot be read as text.
        writeEnv("OPENAI_API_KEY=\xff\xfe\n");
        QVERIFY(loadScreen());
        click(item("settingsButton"));
        QObject *dialog = openDialog();
        QQuickItem *modelField = item("modelField");
        modelField->forceActiveFocus(Qt::TabFocusReason);
        type(QStringLiteral("m-new"));
        // The keypad's Enter, a different key code from the Return used in the other tests; it has
        // to save as well.
        key(Qt::Key_Enter);
        QTRY_VERIFY(!dialog->property("visible").toBool());
        // The copy holds the original bytes, so what could not be decoded is not lost.
        QCOMPARE(readAll(envPath() + ".damaged"), QByteArray("OPENAI_API_KEY=\xff\xfe\n"));
        // Made afresh, so with the system's line ends.
#ifdef Q_OS_WIN
        QCOMPARE(readAll(envPath()), QByteArray("OPENAI_IMAGE_MODEL=m-new\r\n"));
#else
        // Only the model is in the new file; nothing is salvaged from the unreadable one.
        QCOMPARE(readAll(envPath()), QByteArray("OPENAI_IMAGE_MODEL=m-new\n"));
#endif
        QCOMPARE(item("snackBarText")->property("text").toString(),
                 QStringLiteral("设置已保存；原设置文件无法读取，已另存为 ")
                     + QDir::toNativeSeparators(envPath() + ".damaged"));
        // init() and cleanup() remove .env but not this copy, which would otherwise stay for the
        // tests that follow.
        QFile::remove(envPath() + ".damaged");
    }

    // A second relay made in the dialog: named, its key typed, its models
    // fetched (refused without the key, with the relay's words) and one
    // picked from the list; saved, it is the chosen one: the chip shows it
    // and the next request goes out with its key and model. The chip's list
    // brings the default profile back; deleting asks first and takes the
    // key out of the store.
    void profileMadeInTheDialogAndChosenFromTheChip()
    {
        writeEnv("OPENAI_BASE_URL=" + m_server->url("/v1").toEncoded() + "\n");
        EnvConfig::load();
        // The default profile gets a key different from the second relay's, so the Authorization
        // header of each request later tells which profile sent it.
        QCOMPARE(awaitTask(RelayProfiles::instance().setKey(RelayProfiles::defaultId,
                                                              QStringLiteral("sk-default-0123456789"), false))
                     .outcome,
                 RelayProfiles::KeyOutcome::Stored);
        QVERIFY(loadScreen());
        QQuickItem *chipText = item("profileChipText");
        // The chip reads "name · model". No model is configured, so gpt-image-2 is the default
        // one.
        QTRY_COMPARE(chipText->property("text").toString(), QStringLiteral("默认（.env） · gpt-image-2"));

        click(item("settingsButton"));
        QObject *dialog = openDialog();
        click(item("addProfileButton"));
        QTRY_VERIFY(item("profileNameField")->hasActiveFocus());
        type(QStringLiteral("中转 B"));
        // Return in the name field finishes the naming only; the dialog stays open for the key and
        // the model.
        key(Qt::Key_Return);
        QTRY_COMPARE(item("profileBox")->property("currentText").toString(), QStringLiteral("中转 B"));
        QVERIFY(!shown("profileNameEditor"));
        // It starts from the address in force, without a key.
        QCOMPARE(item("baseUrlField")->property("text").toString(), m_server->url("/v1").toString());
        QCOMPARE(item("apiKeyField")->property("text").toString(), QString());

        click(item("fetchModelsButton"));
        // Without the second relay's key the route answers 401, and its message is put after the
        // dialog's own words.
        QTRY_COMPARE(item("modelsNote")->property("text").toString(), QStringLiteral("获取模型列表失败：无效的令牌"));
        item("apiKeyField")->forceActiveFocus(Qt::TabFocusReason);
        type(QStringLiteral("sk-relay-b-0123456789"));
        // Nothing is saved yet, so the fetch has to use the key as it stands in the field.
        click(item("fetchModelsButton"));
        QQuickItem *modelBox = item("modelBox");
        QTRY_COMPARE(modelBox->property("count").toInt(), 3);
        QCOMPARE(item("modelsNote")->property("text").toString(), QStringLiteral("找到 3 个模型，图片模型在前。"));
        QString first;
        // The server sent gpt-4o first; flux-kontext in row 0 shows that the picture models were
        // moved ahead.
        QMetaObject::invokeMethod(modelBox, "textAt", Q_RETURN_ARG(QString, first), Q_ARG(int, 0));
        QCOMPARE(first, QStringLiteral("flux-kontext"));

        // Picked from the list's popup.
        click(modelBox->property("indicator").value<QQuickItem *>());
        QObject *popup = modelBox->property("popup").value<QObject *>();
        QTRY_VERIFY(popup->property("opened").toBool());
        // The popup's content item is the list view that makes the entries, and it may make them
        // only after the popup has opened.
        QQuickItem *list = popup->property("contentItem").value<QQuickItem *>();
        QQuickItem *second = nullptr;
        // itemAtIndex gives null until the entry exists, so both the call and the pointer are
        // tried again. Row 1 is gpt-image-1.
        QTRY_VERIFY(QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, second), Q_ARG(int, 1))
                    && second);
        click(second);
        QTRY_COMPARE(item("modelField")->property("text").toString(), QStringLiteral("gpt-image-1"));

        click(item("settingsSaveButton"));
        QTRY_VERIFY(!dialog->property("visible").toBool());
        // Saving also chose the new profile: the chip changes without a visit to its menu.
        QTRY_COMPARE(chipText->property("text").toString(), QStringLiteral("中转 B · gpt-image-1"));
        type(QStringLiteral("一只猫"));
        key(Qt::Key_Return);
        QTRY_VERIFY(!chat()->isLoading());
        // last(), because the newest request is the one meant here.
        QCOMPARE(chatRequests(*m_server).last().header("Authorization"), QByteArray("Bearer sk-relay-b-0123456789"));
        QVERIFY(chatRequests(*m_server).last().body.contains("\"model\":\"gpt-image-1\""));

        // The chip's list: both profiles, the chosen one checked.
        click(item("profileChip"));
        QObject *menu = nullptr;
        // The menu is looked up again on each try, so it does not matter whether it exists before
        // the first click.
        QTRY_VERIFY((menu = m_window->findChild<QObject *>(QStringLiteral("profileMenu"))));
        QTRY_VERIFY(menu->property("opened").toBool());
        QList<QQuickItem *> entries;
        // The assignment sits inside the macro, so each try collects the entries anew and the list
        // kept is that of the last try.
        QTRY_COMPARE((entries = itemsNamed("profileMenuItem")).size(), 2);
        QTRY_VERIFY(isShown(entries.at(0)));
        // The default profile comes first and the added one second; the later indexes 0 and 1 rely
        // on this order.
        QCOMPARE(entries.at(0)->property("text").toString(), RelayProfiles::defaultName);
        QVERIFY(entries.at(1)->property("current").toBool());
        QVERIFY(!entries.at(0)->property("current").toBool());
        click(entries.at(0));
        QTRY_COMPARE(chipText->property("text").toString(), QStringLiteral("默认（.env） · gpt-image-2"));
        QTRY_COMPARE(item("snackBarText")->property("text").toString(), QStringLiteral("已切换到“默认（.env）”"));
        chat()->setText(QStringLiteral("一只狗"));
        chat()->handleSend();
        QTRY_VERIFY(!chat()->isLoading());
        QCOMPARE(chatRequests(*m_server).last().header("Authorization"), QByteArray("Bearer sk-default-0123456789"));
        // The model changes together with the key, so the switch took the whole profile.
        QVERIFY(chatRequests(*m_server).last().body.contains("\"model\":\"gpt-image-2\""));
        // The first exchange's summaries name its model, which is no longer
        // the one in use; the second's do not.
        QStringList namedModels;
        // Hidden chips exist as items too, so only the shown ones count. The two labels expected
        // below belong to the two messages of the first exchange.
        for (QQuickItem *chip : itemsNamed("modelChip")) {
            if (isShown(chip))
                namedModels.append(chip->property("label").toString());
        }
        QCOMPARE(namedModels, QStringList({"gpt-image-1", "gpt-image-1"}));
        // The history keeps the profile and the model of every message.
        QTRY_COMPARE(recordedOrigins(), QStringList({"中转 B/gpt-image-1", "中转 B/gpt-image-1",
                                                     "默认（.env）/gpt-image-2", "默认（.env）/gpt-image-2"}));
        // Searched after both profiles have sent, so that settings, profiles and history have had
        // the chance to hold either key.
        for (const QByteArray &key : {QByteArray("sk-relay-b-0123456789"), QByteArray("sk-default-0123456789")}) {
            const QStringList found = TestSupport::filesContaining(keyFreeFolders(), key);
            QVERIFY2(found.isEmpty(), qPrintable(found.join(u' ')));
        }

        // Deleting asks; the key goes with the profile.
        const QString id = RelayProfiles::instance().idForName(QStringLiteral("中转 B")).value();
        // The id was taken while the profile still exists: after the deletion the name leads
        // nowhere, but the store is still to be asked for that id.
        click(item("settingsButton"));
        dialog = openDialog();
        QQuickItem *profileBox = item("profileBox");
        // The box may be disabled for a while after opening, and a click on it then would do
        // nothing.
        QTRY_VERIFY(profileBox->isEnabled());
        click(profileBox);
        QObject *profileList = profileBox->property("popup").value<QObject *>();
        QTRY_VERIFY(profileList->property("opened").toBool());
        QQuickItem *entryB = nullptr;
        // Row 1 is the second relay, after the default profile; as with the models, the entry may
        // take a moment to exist.
        QTRY_VERIFY(QMetaObject::invokeMethod(profileList->property("contentItem").value<QQuickItem *>(), "itemAtIndex",
                                              Q_RETURN_ARG(QQuickItem *, entryB), Q_ARG(int, 1))
                    && entryB);
        click(entryB);
        QTRY_VERIFY(shown("deleteProfileButton") && item("deleteProfileButton")->isEnabled());
        // Checked before anything is deleted, so that a wrong selection fails here and not by
        // removing another profile.
        QCOMPARE(dialog->property("settings").value<QObject *>()->property("selectedId").toString(), id);
        click(item("deleteProfileButton"));
        // The first press only brings up the question; the second button does the deleting.
        QTRY_VERIFY(shown("deleteProfileConfirmButton"));
        click(item("deleteProfileConfirmButton"));
        QTRY_COMPARE(profileBox->property("count").toInt(), 1);
        // The default profile is the one shown and in use again.
        QTRY_COMPARE(profileBox->property("currentText").toString(), RelayProfiles::defaultName);
        // Each try reads the store again. NotFound is demanded by name, since a read that failed
        // for another reason would not show that the key is gone.
        QTRY_COMPARE(awaitTask(CredentialStore::read(RelayProfiles::accountFor(id))).status,
                     CredentialStore::Status::NotFound);
        QVERIFY(!RelayProfiles::instance().idForName(QStringLiteral("中转 B")));
    }

    // A key an earlier version left in the .env file is offered to be moved;
    // moved, it is in the store and gone from the file, which keeps the rest.
    void envKeyIsMovedFromTheDialog()
    {
        // The key is the first line and the address the second, so the comparison after the move
        // also shows that no blank line stays behind.
        writeEnv("OPENAI_API_KEY=sk-old-version-0123456\nOPENAI_BASE_URL=" + m_server->url("/v1").toEncoded() + "\n");
        EnvConfig::load();
        // The profiles were applied in init() while no .env existed, so they too are reloaded
        // after the file is written.
        RelayProfiles::instance().reload();
        QVERIFY(loadScreen());
        // Told at start, too.
        QTRY_COMPARE(item("snackBarText")->property("text").toString(),
                     QStringLiteral("API 密钥以明文保存在 .env 文件中，可在“设置”中迁移到系统凭据"));
        click(item("settingsButton"));
        QObject *dialog = openDialog();
        QTRY_VERIFY(shown("envKeyOffer"));
        QCOMPARE(item("keyPlaceNote")->property("text").toString(),
                 QStringLiteral("密钥来自 .env 文件；保存后改存到系统凭据。"));
        // Moving is an action of its own: it closes the dialog without the save button being
        // pressed.
        click(item("moveEnvKeyButton"));
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QCOMPARE(item("snackBarText")->property("text").toString(), QStringLiteral("API 密钥已迁移到系统凭据"));
        QCOMPARE(readAll(envPath()), "OPENAI_BASE_URL=" + m_server->url("/v1").toEncoded() + "\n");
        QCOMPARE(storedKey(RelayProfiles::defaultId), QStringLiteral("sk-old-version-0123456"));

        chat()->setText(QStringLiteral("x"));
        chat()->handleSend();
        QTRY_VERIFY(!chat()->isLoading());
        // The file no longer holds the key, so this request must have got it from the store,
        // without a reload of the screen.
        QCOMPARE(chatRequests(*m_server).last().header("Authorization"), QByteArray("Bearer sk-old-version-0123456"));

        click(item("settingsButton"));
        openDialog();
        // Opened a second time, the dialog finds nothing left to move.
        QVERIFY(!shown("envKeyOffer"));
        QTRY_COMPARE(item("keyPlaceNote")->property("text").toString(), QStringLiteral("密钥保存在系统凭据中。"));
    }

    // Run by conversation_settings_view_no_store, where no D-Bus session and
    // so no credential store answers: the dialog says so and keeps the key
    // in the clear only when asked.
    void clearTextWhereNoStoreAnswers()
    {
        // With a store present the key would simply be saved there and the offer below would never
        // appear, so the test runs only where the variable says there is none.
        if (qEnvironmentVariableIsEmpty("QYV_TEST_NO_STORE"))
            QSKIP("run without a credential store by conversation_settings_view_no_store");
        qputenv("OPENAI_BASE_URL", m_server->url("/v1").toString().toUtf8());
        QVERIFY(loadScreen());
        click(item("settingsButton"));
        QObject *dialog = openDialog();
        QTRY_VERIFY(item("apiKeyField")->hasActiveFocus());
        type(QStringLiteral("sk-no-store-0123456789"));
        // Return tries to save as usual; the failing store turns this into an offer, and the
        // dialog stays open.
        key(Qt::Key_Return);
        QTRY_VERIFY(shown("clearTextOffer"));
        QVERIFY(dialog->property("visible").toBool());
        QVERIFY2(item("settingsError")->property("text").toString().startsWith(QStringLiteral("系统凭据存储不可用：")),
                 qPrintable(item("settingsError")->property("text").toString()));
        // Checked between the refusal and the consent: up to here the key may be in no file at
        // all.
        QVERIFY(TestSupport::filesContaining(keyFreeFolders(), "sk-no-store-0123456789").isEmpty());

        click(item("saveInClearButton"));
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QCOMPARE(item("snackBarText")->property("text").toString(),
                 QStringLiteral("设置已保存；密钥以明文保存在 ") + QDir::toNativeSeparators(profilesPath()));
        // The whole list is compared, so the key is in profiles.json and in no second place such
        // as .env or the history.
        QCOMPARE(TestSupport::filesContaining(keyFreeFolders(), "sk-no-store-0123456789"), QStringList{profilesPath()});
        chat()->setText(QStringLiteral("x"));
        chat()->handleSend();
        QTRY_VERIFY(!chat()->isLoading());
        QCOMPARE(chatRequests(*m_server).last().header("Authorization"), QByteArray("Bearer sk-no-store-0123456789"));
    }

    void retryButtonSendsTheSameRequestOnce()
    {
        qputenv("OPENAI_API_KEY", "sk-test-0123456789");
        qputenv("OPENAI_BASE_URL", m_server->url("/v1").toString().toUtf8());
        // The first send gets the 503; the retry then finds the counter at 0 and succeeds.
        m_failuresLeft = 1;
        QVERIFY(loadScreen());
        type(QStringLiteral("星空"));
        key(Qt::Key_Return);
        QTRY_VERIFY(!chat()->isLoading());
        // The reply's row may be built a moment after loading ends, so the button is waited for.
        QTRY_COMPARE(itemsNamed("retryButton").size(), 1);
        QQuickItem *retry = item("retryButton");
        QTRY_VERIFY(isShown(retry));
        QCOMPARE(retry->property("text").toString(), QStringLiteral("重试"));

        click(retry);
        // Checked directly after the click, with no wait: this failure leads to no question before
        // the request starts.
        QVERIFY(chat()->isLoading());
        QTRY_VERIFY(!chat()->isLoading());
        const QList<RecordedRequest> sent = chatRequests(*m_server);
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent.at(1).body, sent.at(0).body);
        QCOMPARE(chat()->messages()->count(), 4);
        QCOMPARE(chat()->messages()->at(3)->text, QStringLiteral("好了"));
        // Only the failed reply offers it.
        QCOMPARE(itemsNamed("retryButton").size(), 1);
        // The keyboard is back in the composer: Up brings the description.
        QTRY_VERIFY(item("composerField")->hasActiveFocus());
        key(Qt::Key_Up);
        QCOMPARE(chat()->text(), QStringLiteral("星空"));
        // Down goes past the newest entry and leaves the composer empty, so the part below starts
        // clean.
        key(Qt::Key_Down);

        // By keyboard: Enter on the focused button.
        m_failuresLeft = 1;
        chat()->setText(QStringLiteral("月亮"));
        chat()->handleSend();
        QTRY_VERIFY(!chat()->isLoading());
        // The old failed reply in row 1 keeps its button, and the new failure adds a second.
        QTRY_COMPARE(itemsNamed("retryButton").size(), 2);
        QQuickItem *second = nullptr;
        for (QQuickItem *candidate : itemsNamed("retryButton")) {
            // The order of itemsNamed() need not be that on screen, so the newest reply is found
            // as the one lowest in the scene.
            if (!second || candidate->mapToScene({}).y() > second->mapToScene({}).y())
                second = candidate;
        }
        second->forceActiveFocus(Qt::TabFocusReason);
        key(Qt::Key_Return);
        QTRY_VERIFY(!chat()->isLoading());
        QCOMPARE(chatRequests(*m_server).size(), 4);
        // Requests 0 and 1 are 星空 and its retry, 2 and 3 are 月亮 and its retry. Comparing 3 with 2
        // shows that the second button resends its own request and not the first failure's.
        QCOMPARE(chatRequests(*m_server).at(3).body, chatRequests(*m_server).at(2).body);
    }

    // A streamed reply: its progress shows after the seconds in the busy row
    // while it comes, and the bubble shows the picture without the progress
    // lines, which the history keeps.
    void streamedReplyShowsProgressThenPicture()
    {
        qputenv("OPENAI_API_KEY", "sk-test-0123456789");
        qputenv("OPENAI_BASE_URL", m_server->url("/v1").toString().toUtf8());
        qputenv("OPENAI_STREAM", "1");
        const auto content = [](const QByteArray &piece) {
            // Wraps a piece in one server-sent event, closed by the blank line. The piece goes
            // into the JSON unescaped, which is why the callers write \\n: the JSON gets the
            // escape and not a raw line break, which would be invalid there.
            return "data: {\"choices\":[{\"delta\":{\"content\":\"" + piece + "\"}}]}\n\n";
        };
        bool released = false;
        // Takes the place of the route from init(), so m_failuresLeft plays no part in this test.
        m_server->route("/v1/chat/completions", [&](const RecordedRequest &) {
            Reply reply = Reply::eventStream({content("> \xF0\x9F\x8E\xA8 \xE7\x94\x9F\xE6\x88\x90\xE4\xB8\xAD...\\n"),
                                              content("> 35.5%\\n\\n"),
                                              content("\xE5\xA5\xBD\xE4\xBA\x86\\n\\n![a](" + m_server->url("/a.png").toEncoded() + ")"),
                                              "data: [DONE]\n\n"});
            // Pieces 0 and 1, the two progress lines, go out at once; from piece 2 on the server
            // waits for the flag. The progress can so be checked without a race against the end of
            // the reply.
            reply.holdPiece = [&released](int index) { return index >= 2 && !released; };
            return reply;
        });
        m_server->route("/a.png", [](const RecordedRequest &) {
            return Reply::text(200, TestSupport::pngBytes(4, 3), "image/png");
        });
        QVERIFY(loadScreen());
        type(QStringLiteral("星空"));
        key(Qt::Key_Return);
        // The busy row reads "text seconds · progress". section() from field 1 takes what follows
        // the first separator, so the running seconds do not matter.
        QTRY_COMPARE(item("busyText")->property("text").toString().section(QStringLiteral(" · "), 1),
                     QStringLiteral("35.5%"));
        QVERIFY(item("busyText")->property("text").toString().startsWith(QStringLiteral("AI 正在生成图片... ")));
        // The progress already shows, but the list holds only the user's message: a reply becomes
        // a row when it is complete.
        QCOMPARE(chat()->messages()->count(), 1);

        // Lets the held pieces go at the server's next look at the flag.
        released = true;
        QTRY_VERIFY(!chat()->isLoading());
        QCOMPARE(chat()->messages()->count(), 2);
        const ChatMessagePtr reply = chat()->messages()->at(1);
        // Neither the quoted progress lines nor the picture's link is in the bubble's text; the
        // picture is counted separately below.
        QCOMPARE(reply->text, QStringLiteral("好了"));
        QCOMPARE(reply->generatedImages.size(), 1);
        QTRY_VERIFY(!itemsNamed("generatedImageFrame").isEmpty());
        // Reads the history again at each call, so the wait below can see a message that is stored
        // after loading ends.
        const auto kept = [this] { return chat()->history()->messages(chat()->conversationId()); };
        QTRY_COMPARE(kept().size(), 2);
        // The same reply as in the bubble, but with its two progress lines and the blank line
        // after them; the picture's link is gone from here as well.
        QCOMPARE(kept().at(1)->text, QStringLiteral("> 🎨 生成中...\n> 35.5%\n\n好了"));
    }

    // A failure a gateway most likely caused says so, offers to turn
    // streaming on, and "重试" asks before it sends again; another failure
    // does neither.
    void gatewayCutOffOffersStreamingAndAsksBeforeRetry()
    {
        qputenv("OPENAI_API_KEY", "sk-test-0123456789");
        qputenv("OPENAI_BASE_URL", m_server->url("/v1").toString().toUtf8());
        writeEnv("# 我的设置\nPROXY_NOTE=keep me\n");
        EnvConfig::load();
        // Counted apart from m_failuresLeft, so the test can choose between the relay's own error
        // and a gateway's page.
        int gatewayFailures = 0;
        m_server->route("/v1/chat/completions", [&](const RecordedRequest &) {
            if (m_failuresLeft > 0) {
                --m_failuresLeft;
                return Reply::json(503, "{\"error\":{\"message\":\"busy\"}}");
            }
            if (gatewayFailures > 0) {
                --gatewayFailures;
                // An HTML page in place of a JSON error, with status 524 and its own reason
                // phrase, both of which appear in the message checked below.
                Reply page = Reply::text(524, "<!DOCTYPE html><html><title>524</title></html>", "text/html");
                page.reason = "A Timeout Occurred";
                return page;
            }
            return Reply::json(200, chatCompletion(QStringLiteral("好了")));
        });
        QVERIFY(loadScreen());

        m_failuresLeft = 1;
        type(QStringLiteral("星空"));
        key(Qt::Key_Return);
        QTRY_VERIFY(!chat()->isLoading());
        QTRY_COMPARE(itemsNamed("retryButton").size(), 1);
        // The 503 came as JSON from the relay itself, so the text does not blame the gateway and
        // no streaming is offered.
        QVERIFY(!chat()->messages()->at(1)->text.contains(QStringLiteral("网关")));
        QVERIFY(itemsNamed("enableStreamingButton").isEmpty());
        click(item("retryButton"));
        QVERIFY(chat()->isLoading()); // sent at once, without a question
        QTRY_VERIFY(!chat()->isLoading());
        QCOMPARE(chatRequests(*m_server).size(), 2);

        // Two: one for this send and one for the retry that is confirmed further down.
        gatewayFailures = 2;
        chat()->setText(QStringLiteral("月亮"));
        chat()->handleSend();
        QTRY_VERIFY(!chat()->isLoading());
        // Rows 0 to 3 are 星空 and its retry, row 4 is 月亮, so row 5 is the reply with the gateway's
        // failure.
        QCOMPARE(chat()->messages()->at(5)->text,
                 QStringLiteral("生成失败：Exception: 图片生成请求失败：HTTP 524 A Timeout Occurred\n"
                                "网关在等待中断开了连接：图片可能仍在生成并已计费。"));
        QTRY_COMPARE(itemsNamed("retryButton").size(), 2);
        QTRY_VERIFY(shown("enableStreamingButton"));

        // "重试" asks first; "取消" sends nothing.
        const auto lowestRetry = [this] {
            // Looked up at each use, because a retry adds rows and the newest button is then
            // another item.
            QQuickItem *lowest = nullptr;
            for (QQuickItem *candidate : itemsNamed("retryButton")) {
                if (!lowest || candidate->mapToScene({}).y() > lowest->mapToScene({}).y())
                    lowest = candidate;
            }
            return lowest;
        };
        // The question is part of the screen before it is first opened, so it is found without
        // waiting.
        QObject *question = m_window->findChild<QObject *>(QStringLiteral("retryQuestion"));
        QVERIFY(question);
        click(lowestRetry());
        QTRY_VERIFY(question->property("opened").toBool());
        QCOMPARE(item("retryQuestionText")->property("text").toString(),
                 QStringLiteral("上一次请求可能已计费，确定重新发送？"));
        // Nothing is on its way while the question stands; the request starts only on
        // confirmation.
        QVERIFY(!chat()->isLoading());
        click(item("retryQuestionCancel"));
        QTRY_VERIFY(!question->property("visible").toBool());
        // Two for 星空 and one for 月亮: cancelling added none.
        QCOMPARE(chatRequests(*m_server).size(), 3);

        // "重新发送" sends the same request once.
        click(lowestRetry());
        QTRY_VERIFY(question->property("opened").toBool());
        click(item("retryQuestionConfirm"));
        QTRY_VERIFY(!chat()->isLoading());
        QTRY_VERIFY(!question->property("visible").toBool());
        QCOMPARE(chatRequests(*m_server).size(), 4);
        // Request 3 is the confirmed retry of request 2. It uses up the second gateway failure, so
        // two replies now offer streaming.
        QCOMPARE(chatRequests(*m_server).at(3).body, chatRequests(*m_server).at(2).body);

        // "开启流式接收" turns the setting on in the file; the offer goes, and
        // the next request asks for a stream.
        QTRY_COMPARE(itemsNamed("enableStreamingButton").size(), 2);
        // Either of the two offers will do: the setting is common to the whole chat, so the other
        // one goes as well.
        click(itemsNamed("enableStreamingButton").first());
        QTRY_VERIFY(itemsNamed("enableStreamingButton").isEmpty());
        // There was no OPENAI_STREAM line, so one is added at the end and the lines above it stay
        // as they were.
        QCOMPARE(readAll(envPath()), QByteArray("# 我的设置\nPROXY_NOTE=keep me\nOPENAI_STREAM=true\n"));
        QTRY_VERIFY(shown("snackBar"));
        chat()->setText(QStringLiteral("太阳"));
        chat()->handleSend();
        QTRY_VERIFY(!chat()->isLoading());
        // The handler still answers with plain JSON; only the request is of interest here. The
        // stream flag comes last in the body, after the temperature.
        QVERIFY(chatRequests(*m_server).last().body.endsWith(",\"temperature\":0.8,\"stream\":true}"));

        // In "设置" the switch shows it, and turns it off again.
        chat()->setText(QString());
        // Ctrl and comma open the settings, as the button in the title bar does.
        key(Qt::Key_Comma, Qt::ControlModifier);
        QVERIFY(openDialog());
        QQuickItem *streamSwitch = item("streamSwitch");
        QCOMPARE(streamSwitch->property("text").toString(), QStringLiteral("流式接收（长时间生成不易被网关断开）"));
        QVERIFY(streamSwitch->property("checked").toBool());
        click(streamSwitch);
        click(item("settingsSaveButton"));
        // The line is changed in place to false and not taken out. Nothing above waits for the
        // dialog to close, so the file is polled.
        QTRY_COMPARE(readAll(envPath()), QByteArray("# 我的设置\nPROXY_NOTE=keep me\nOPENAI_STREAM=false\n"));
    }

    void upAndDownRecallDescriptions()
    {
        qputenv("OPENAI_API_KEY", "sk-test-0123456789");
        qputenv("OPENAI_BASE_URL", m_server->url("/v1").toString().toUtf8());
        QVERIFY(loadScreen());
        QQuickItem *field = item("composerField");
        // Two sends, the first of them with a line break, so that the walk back meets a text of
        // two lines.
        for (const QString &text : {QStringLiteral("第一行\n第二行"), QStringLiteral("晚霞")}) {
            QTRY_VERIFY(field->isEnabled());
            // A disabled item cannot hold the active focus, hence the wait before this; Return has
            // to reach the composer to send.
            field->forceActiveFocus();
            chat()->setText(text);
            key(Qt::Key_Return);
            QTRY_VERIFY(!chat()->isLoading());
        }
        QTRY_VERIFY(field->isEnabled());
        field->forceActiveFocus();
        QCOMPARE(field->property("text").toString(), QString());

        key(Qt::Key_Up);
        QCOMPARE(field->property("text").toString(), QStringLiteral("晚霞"));
        key(Qt::Key_Up);
        QCOMPARE(field->property("text").toString(), QStringLiteral("第一行\n第二行"));
        // Three characters, the line break and three more make 7, so the cursor is at the end of
        // the recalled text.
        QCOMPARE(field->property("cursorPosition").toInt(), 7);
        // Inside text of two lines the keys first move between its lines.
        key(Qt::Key_Up);
        QCOMPARE(field->property("text").toString(), QStringLiteral("第一行\n第二行"));
        // The first line covers positions 0 to 3, and 4 is the start of the second. The cursor has
        // moved up a line and the text has stayed.
        QVERIFY(field->property("cursorPosition").toInt() <= 3);
        key(Qt::Key_Up); // the oldest stays
        QCOMPARE(field->property("text").toString(), QStringLiteral("第一行\n第二行"));
        key(Qt::Key_Down);
        QCOMPARE(field->property("text").toString(), QStringLiteral("第一行\n第二行"));
        // Down first returns to the second line, positions 4 to 7; only from there does the next
        // Down recall the newer text.
        QVERIFY(field->property("cursorPosition").toInt() >= 4);
        key(Qt::Key_Down);
        QCOMPARE(field->property("text").toString(), QStringLiteral("晚霞"));
        key(Qt::Key_Down);
        // Past the newest description the composer is empty again, as it was before the walk.
        QCOMPARE(field->property("text").toString(), QString());

        // Typed text is the user's: Up moves nothing out of it.
        type(QStringLiteral("新"));
        key(Qt::Key_Up);
        QCOMPARE(field->property("text").toString(), QStringLiteral("新"));
    }

    // A failed reply offers what its failure calls for under "重试", which
    // stays: the key or the address in 设置 (with the keyboard in that
    // field), or a later retry; a failure that says nothing more offers
    // nothing more.
    void failuresOfferWhatToDo_data()
    {
        // "failure" selects the server's answer or the configuration, "action" is the button's
        // expected label, and "field" names the item that gets the keyboard in the settings. An
        // empty action means no button at all; an empty field with an action means that the button
        // sends again later.
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("field");
        QTest::addRow("no key") << QStringLiteral("no key") << QStringLiteral("设置 API 密钥") << QStringLiteral("apiKeyField");
        QTest::addRow("401") << QStringLiteral("401") << QStringLiteral("设置 API 密钥") << QStringLiteral("apiKeyField");
        QTest::addRow("403, a relay's words") << QStringLiteral("403") << QStringLiteral("设置 API 密钥") << QStringLiteral("apiKeyField");
        QTest::addRow("429") << QStringLiteral("429") << QStringLiteral("稍后重试") << QString();
        QTest::addRow("connection refused") << QStringLiteral("refused") << QStringLiteral("检查接口地址")
                                            << QStringLiteral("baseUrlField");
        QTest::addRow("500") << QStringLiteral("500") << QString() << QString();
    }
    void failuresOfferWhatToDo()
    {
        QFETCH(QString, failure);
        QFETCH(QString, action);
        QFETCH(QString, field);
        int chatCalls = 0;
        // "no key" and "refused" have no branch here: their failures come from the configuration
        // written below and not from an answer of this server.
        m_server->route("/v1/chat/completions", [&](const RecordedRequest &) {
            ++chatCalls;
            if (failure == QLatin1String("401"))
                return Reply::json(401, "{\"error\":{\"message\":\"Incorrect API key provided\"}}");
            if (failure == QLatin1String("403"))
                return Reply::json(403, "{\"error\":{\"message\":\"无效的令牌\"}}");
            if (failure == QLatin1String("429"))
                return Reply::json(429, "{\"error\":{\"message\":\"Rate limit reached for requests\"}}");
            if (failure == QLatin1String("500"))
                return Reply::json(500, "{\"error\":{\"message\":\"upstream exploded\"}}");
            return Reply::json(200, chatCompletion(QStringLiteral("好了")));
        });
        QByteArray env = "OPENAI_BASE_URL=" + m_server->url("/v1").toEncoded() + "\n";
        if (failure != QLatin1String("no key"))
            env += "OPENAI_API_KEY=sk-test-key-1234567890\n";
        if (failure == QLatin1String("refused")) {
            // A port that was free a moment ago: nothing listens there.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            const quint16 port = probe.serverPort();
            probe.close();
            // Replaces the whole text, so the address of the running server is gone and the key is
            // still there.
            env = "OPENAI_API_KEY=sk-test-key-1234567890\nOPENAI_BASE_URL=http://127.0.0.1:" + QByteArray::number(port) + "/v1\n";
        }
        writeEnv(env);
        EnvConfig::load();
        QVERIFY(loadScreen());
        // Shortened so that the later retry falls well within the five seconds a QTRY macro waits
        // by default.
        chat()->setRetryLaterDelay(std::chrono::milliseconds(200));
        chat()->setText(QStringLiteral("一只猫"));
        chat()->handleSend();
        QTRY_VERIFY(!chat()->isLoading());
        QTRY_VERIFY(shown("retryButton"));
        if (action.isEmpty()) {
            // The retry button is already shown at this point, so the failed reply's row exists
            // and the absence means something.
            QVERIFY(!shown("failureActionButton"));
            return;
        }
        QTRY_VERIFY(shown("failureActionButton"));
        QQuickItem *button = item("failureActionButton");
        QCOMPARE(button->property("text").toString(), action);
        // Taken after the first failure, so that only calls made from the button on are counted.
        const int callsBefore = chatCalls;
        click(button);
        if (field.isEmpty()) {
            // "稍后重试": the snack bar says when, and the request goes again then.
            QTRY_VERIFY(item("snackBarText")->property("text").toString().startsWith(QStringLiteral("将在")));
            QTRY_COMPARE(chatCalls, callsBefore + 1);
            // The route answers 429 each time, so the second attempt fails too; four rows are the
            // two pairs of message and failed reply.
            QTRY_COMPARE(chat()->messages()->count(), 4);
            return;
        }
        openDialog();
        // The button opens the settings by itself, with the focus in the field this failure calls
        // for and not simply in the first one.
        QTRY_VERIFY(item(field)->hasActiveFocus());
    }

    // 设置 refuses an address that is none, says why under the field and
    // keeps the file as it was; a real address then saves.
    void saveChecksTheAddress_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("accepted");
        QTest::addRow("words") << QStringLiteral("not a url") << false;
        QTest::addRow("no scheme") << QStringLiteral("api.example.com/v1") << false;
        QTest::addRow("ftp") << QStringLiteral("ftp://example.com/v1") << false;
        QTest::addRow("no host") << QStringLiteral("http:///v1") << false;
        QTest::addRow("http with port") << QStringLiteral("http://127.0.0.1:8080") << true;
        QTest::addRow("https with path") << QStringLiteral("https://api.example.com/v1") << true;
    }
    void saveChecksTheAddress()
    {
        QFETCH(QString, typed);
        QFETCH(bool, accepted);
        writeEnv("OPENAI_API_KEY=sk-test-key-1234567890\n");
        EnvConfig::load();
        QVERIFY(loadScreen());
        click(item("settingsButton"));
        QObject *dialog = openDialog();
        QQuickItem *addressField = item("baseUrlField");
        // Plain focus without a selection is enough here, as the .env file holds no address that
        // would have to be replaced.
        addressField->forceActiveFocus();
        type(typed);
        click(item("settingsSaveButton"));
        if (accepted) {
            QTRY_VERIFY(!dialog->property("visible").toBool());
            // Looks for the one line only and leaves the line end, which depends on the system,
            // out of the comparison.
            QVERIFY(readAll(envPath()).contains("OPENAI_BASE_URL=" + typed.toUtf8()));
            return;
        }
        QTRY_VERIFY(shown("baseUrlError"));
        // The message names the scheme that is expected, so the user learns how an address has to
        // begin.
        QVERIFY(item("baseUrlError")->property("text").toString().contains(QStringLiteral("http")));
        QVERIFY(dialog->property("visible").toBool());
        // The click on the save button would have left the focus elsewhere; it is put back where
        // the correction is to be made.
        QVERIFY(addressField->hasActiveFocus());
        QCOMPARE(readAll(envPath()), QByteArray("OPENAI_API_KEY=sk-test-key-1234567890\n"));
    }

    // A right click in the composer offers 剪切, 复制, 粘贴 and 全选, in
    // Chinese; 全选 and 剪切 act on the field's text.
    void composerContextMenu()
    {
        QVERIFY(loadScreen());
        QQuickItem *field = item("composerField");
        QTRY_VERIFY(field->hasActiveFocus());
        type(QStringLiteral("abc"));
        // The mouse event takes window coordinates, so the field's centre is mapped out of the
        // item's own ones.
        const QPointF centre = field->mapToScene(QPointF(field->width() / 2, field->height() / 2));
        QTest::mouseClick(m_window.get(), Qt::RightButton, Qt::NoModifier, centre.toPoint());
        QObject *menu = m_window->findChild<QObject *>(QStringLiteral("composerEditMenu"));
        QVERIFY(menu);
        QTRY_VERIFY(menu->property("opened").toBool());
        QStringList texts;
        for (const char *name : {"composerCut", "composerCopy", "composerPaste", "composerSelectAll"})
            texts << item(QLatin1String(name))->property("text").toString();
        QCOMPARE(texts, (QStringList{QStringLiteral("剪切"), QStringLiteral("复制"), QStringLiteral("粘贴"), QStringLiteral("全选")}));
        // Nothing is selected yet: cutting and copying are not offered.
        QVERIFY(!item("composerCut")->isEnabled());
        // The menu closes on this choice, and the selection has to survive that.
        click(item("composerSelectAll"));
        QCOMPARE(field->property("selectedText").toString(), QStringLiteral("abc"));
        QTest::mouseClick(m_window.get(), Qt::RightButton, Qt::NoModifier, centre.toPoint());
        QTRY_VERIFY(menu->property("opened").toBool());
        // The second right click must not clear the selection, or cutting would still be disabled
        // here.
        QTRY_VERIFY(item("composerCut")->isEnabled());
        click(item("composerCut"));
        // Checked on the state and not on the field: a cut has to reach the text that would be
        // sent.
        QTRY_COMPARE(chat()->text(), QString());
    }
};

// Unlike QTEST_GUILESS_MAIN this makes a GUI application, which the QML window needs and which
// qGuiApp in initTestCase() refers to.
QTEST_MAIN(TestSettingsAndRetryView)
#include "tst_settings_and_retry_view.moc"
