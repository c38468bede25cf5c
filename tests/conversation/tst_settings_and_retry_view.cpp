// The settings dialog, the welcome card's key button, "重试" and the recall
// of descriptions, driven through the real QML offscreen: controls are
// pressed and keys typed as a user does.

#include "app_setup.h"
#include "chat_screen_state.h"
#include "env_config.h"
#include "loopback_server.h"
#include "network_image_cache.h"
#include "quick_items.h"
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
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

// Q_IMPORT_QML_PLUGIN refers to the symbol of a statically linked plugin, so the linker keeps it
// and the module is registered before an engine asks for it.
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

// A file that cannot be opened gives the text <missing>, so a comparison fails with a readable
// difference and a missing file is not taken for an empty one.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Every warning printed while a view test runs; a test fails on any.
} // namespace

// A test runs between init() and cleanup(), which give it a new server, no settings file and no
// OPENAI_ variables. The test sets what it needs, then calls loadScreen(), and only after that may
// it use the helpers that look up items or send keys.
class TestSettingsAndRetryView : public QObject
{
    Q_OBJECT

private:
    // Made in init() and deleted in cleanup(), after the window and engine that talk to it are
    // gone.
    LoopbackServer *m_server = nullptr;
    std::unique_ptr<QQmlEngine> m_engine;
    // Declared after m_engine, so it is destroyed first: the items in the window were made by that
    // engine.
    std::unique_ptr<QQuickWindow> m_window;
    // Serves as the working folder, the executable's folder and LOCALAPPDATA at once, which keeps
    // a developer's own .env files out of the tests.
    QTemporaryDir m_local;
    QString m_savedCwd;
    // How many chat requests are still to be answered with 503; the ones after that succeed.
    int m_failuresLeft = 0;

    QString envPath() const { return m_local.filePath(QStringLiteral("Qyv_Tamblor/.env")); }

    // Writes the bytes as given but does not load them; a test that needs the values before the
    // screen exists calls EnvConfig::load() itself. A failed QVERIFY here marks the test as failed
    // but returns only from this helper.
    void writeEnv(const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(envPath()).path());
        QFile file(envPath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    // Returns null if the harness could not be created, so tests wrap the call in QVERIFY. Call it
    // once per test: assigning the new engine would destroy an earlier one while its window is
    // still alive.
    QQuickWindow *loadScreen()
    {
        m_engine = std::make_unique<QQmlEngine>();
        AppSetup::configureEngine(*m_engine);
        m_window = TestSupport::createWindow(
            *m_engine, TestSupport::screenHarness("ChatScreen { objectName: \"chatScreen\"; anchors.fill: parent }", 960, 820),
            QUrl("qrc:/tst_settings_and_retry_view/Harness.qml"));
        if (m_window) {
            // Active focus follows the window's activation, so the hasActiveFocus() checks in the
            // tests depend on this wait.
            m_window->requestActivate();
            (void)QTest::qWaitForWindowActive(m_window.get());
        }
        return m_window.get();
    }

    QList<QQuickItem *> itemsNamed(const QString &name)
    {
        QList<QQuickItem *> found;
        QQuickItem *root = m_window->contentItem();
        // Climbing to the topmost ancestor also takes in items that sit beside the content item
        // and not inside it.
        while (root->parentItem())
            root = root->parentItem();
        collectNamed(root, name, found);
        return found;
    }

    // For parts that must exist exactly once. Any other count prints a warning, which the recorder
    // turns into a failure in cleanup(), and with no match the result is null. Use shown() or
    // itemsNamed() where a part may be absent or repeated.
    QQuickItem *item(const QString &name)
    {
        const QList<QQuickItem *> found = itemsNamed(name);
        if (found.size() != 1)
            qWarning() << "found" << found.size() << "items named" << name;
        return found.value(0);
    }

    // Whether the named part is on screen; parts made only while needed
    // (the welcome card's key button) may not exist at all.
    bool shown(const QString &name)
    {
        // Finding nothing is a normal answer here and prints no warning, unlike in item(); two or
        // more still do, because the first would be an arbitrary pick.
        const QList<QQuickItem *> found = itemsNamed(name);
        if (found.size() > 1)
            qWarning() << "found" << found.size() << "items named" << name;
        return isShown(found.value(0));
    }

    // Looked up through the screen item at each call, so it needs a loaded screen and no pointer
    // is kept past the window's life.
    ChatScreenState *chat() { return item("chatScreen")->property("chat").value<ChatScreenState *>(); }

    void click(QQuickItem *target)
    {
        QVERIFY(target);
        // Without this check a click on a hidden or disabled control would land on whatever lies
        // at that spot, and the test would fail later for a reason hard to see.
        QVERIFY2(isShown(target) && target->isEnabled(), qPrintable(target->objectName()));
        // The centre is worked out in the item's own coordinates and then mapped: an item of 80 by
        // 30 with its corner at (100, 200) is clicked at (140, 215).
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(m_window.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }

    // Sent to the window and not to an item, so the key goes to whatever has the keyboard. A wrong
    // focus therefore shows up as a failed test.
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(m_window.get(), key, modifiers);
    }

    // Types text one character at a time, as key presses that carry it.
    void type(const QString &text)
    {
        // Key_unknown is enough because the field takes the event's text, which also lets Chinese
        // characters through. Each QChar is one UTF-16 unit, so a character above U+FFFF would
        // arrive in two halves.
        for (const QChar c : text)
            QTest::sendKeyEvent(QTest::Click, m_window.get(), Qt::Key_unknown, QString(c), Qt::NoModifier);
    }

    QQuickItem *focused() { return m_window->activeFocusItem(); }

    // Keeps the order of the server's list, so tests can speak of the first or second request by
    // index. The result is a copy: call again after sending more.
    QList<RecordedRequest> chatRequests(const LoopbackServer &server) const
    {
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
        // QTRY_VERIFY contains a plain return, which does not compile in a function that returns a
        // pointer, hence the lambda. When a wait fails only the lambda ends, and the caller may
        // get null or a dialog that is not open yet.
        [&] {
            QTRY_VERIFY((dialog = m_window->findChild<QObject *>(QStringLiteral("settingsDialog"))));
            // A popup's opened property turns true only once its enter transition has ended, later
            // than visible, so the typing and clicks that follow do not race the animation.
            QTRY_VERIFY(dialog->property("opened").toBool());
        }();
        return dialog;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Must come before the recursive removal below: test mode changes where QStandardPaths
        // points, and a cache path asked for earlier could be the user's own.
        QStandardPaths::setTestModeEnabled(true);
        QDir(NetworkImageCache::defaultDirectory()).removeRecursively();
        AppSetup::configureApplication(*qGuiApp);
        QVERIFY(m_local.isValid());
        m_savedCwd = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_local.path()));
        EnvConfig::setExecutableDirForTesting(m_local.path());
    }

    void cleanupTestCase()
    {
        // The temporary folder is deleted when m_local is destroyed after this, and some platforms
        // refuse to delete a process's current folder.
        QDir::setCurrent(m_savedCwd);
        EnvConfig::setExecutableDirForTesting(std::nullopt);
    }

    void init()
    {
        // Started before anything else is set up and stopped last in cleanup(), so warnings from
        // building and tearing down the screen count too.
        WarningRecorder::start();
        m_server = new LoopbackServer(this);
        m_failuresLeft = 0;
        // The counter is read at each request, so a test can set it at any time before sending.
        // With 1 the next request gets 503 and the one after it gets 200.
        m_server->route("/v1/chat/completions", [this](const RecordedRequest &) {
            if (m_failuresLeft > 0) {
                --m_failuresLeft;
                return Reply::json(503, "{\"error\":{\"message\":\"busy\"}}");
            }
            return Reply::json(200, chatCompletion(QStringLiteral("好了")));
        });
        // envPath() names the file the application uses only because this variable points at the
        // same folder.
        qputenv("LOCALAPPDATA", m_local.path().toLocal8Bit());
        QFile::remove(envPath());
        // A variable set in the environment beats the file, so a developer's own key or address
        // would otherwise replace what the tests write.
        for (const char *key : {"OPENAI_API_KEY", "OPENAI_BASE_URL", "OPENAI_IMAGE_MODEL"})
            qunsetenv(key);
    }

    void cleanup()
    {
        // The window goes before the engine that made its items, and both go before the server
        // they may still be connected to.
        m_window.reset();
        m_engine.reset();
        delete m_server;
        m_server = nullptr;
        qunsetenv("LOCALAPPDATA");
        QFile::remove(envPath());
        // Loaded values are shared by the whole process; loading again with the file gone keeps
        // them from reaching the next test. Variables a test set with qputenv() are cleared by the
        // next init().
        EnvConfig::load();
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
        // A Tab taken as text would have made this "ab" followed by a tab character.
        QCOMPARE(chat()->text(), QStringLiteral("ab"));
        key(Qt::Key_Backtab);
        QVERIFY(field->hasActiveFocus());
    }

    // No key yet: the welcome card's button opens the dialog; what is typed
    // there and saved is what the very next request uses.
    void firstRunKeyAndAddressFromTheDialog()
    {
        // The comment and the unrelated key are there to show that saving keeps them. The address
        // is not the test server's, so the request at the end arrives only if the typed address
        // has replaced it.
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
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(item("settingsContent"));
        QVERIFY(accessible);
        QCOMPARE(accessible->role(), QAccessible::Dialog);
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("设置"));
        QQuickItem *keyField = item("apiKeyField");
        QTRY_VERIFY(keyField->hasActiveFocus());
        QCOMPARE(keyField->property("echoMode").toInt(), 2); // TextInput.Password
        QCOMPARE(item("baseUrlField")->property("text").toString(), QStringLiteral("http://127.0.0.1:9/v1"));
        QCOMPARE(item("settingsFilePath")->property("text").toString(),
                 QStringLiteral("保存到：") + QDir::toNativeSeparators(envPath()));

        type(QStringLiteral("sk-typed-0123456789"));
        QCOMPARE(keyField->property("displayText").toString().contains(QStringLiteral("sk-typed")), false);
        click(item("showKeyButton"));
        QCOMPARE(keyField->property("echoMode").toInt(), 0); // TextInput.Normal
        QCOMPARE(keyField->property("displayText").toString(), QStringLiteral("sk-typed-0123456789"));

        QQuickItem *addressField = item("baseUrlField");
        addressField->forceActiveFocus(Qt::TabFocusReason);
        // Without the selection the typed address would be added to the one already in the field.
        QMetaObject::invokeMethod(addressField, "selectAll");
        type(m_server->url("/v1").toString());
        key(Qt::Key_Return);
        QTRY_VERIFY(!dialog->property("visible").toBool());

        // The address is replaced on its own line, the key that had no line is appended at the
        // end, and the other lines keep their bytes and order.
        QCOMPARE(readAll(envPath()), "# 我的设置\nPROXY_NOTE=keep me\nOPENAI_BASE_URL=" + m_server->url("/v1").toEncoded()
                                         + "\nOPENAI_API_KEY=sk-typed-0123456789\n");
        QCOMPARE(item("snackBarText")->property("text").toString(), QStringLiteral("设置已保存"));
        QTRY_VERIFY(!shown("welcomeKeyButton"));
        QTRY_VERIFY(item("composerField")->hasActiveFocus());

        type(QStringLiteral("一只猫"));
        key(Qt::Key_Return);
        QTRY_VERIFY(!chat()->isLoading());
        const QList<RecordedRequest> sent = chatRequests(*m_server);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().header("Authorization"), QByteArray("Bearer sk-typed-0123456789"));
        // Message 0 is the description that was sent, message 1 the reply.
        QCOMPARE(chat()->messages()->at(1)->text, QStringLiteral("好了"));
    }

    void environmentValuesAreReadOnlyAndEscKeepsTheFile()
    {
        // With key and address both taken from the environment, the model is the one field left to
        // edit.
        qputenv("OPENAI_API_KEY", "sk-env-0123456789");
        qputenv("OPENAI_BASE_URL", m_server->url("/v1").toString().toUtf8());
        // The CRLF line end is deliberate: the comparisons after Esc and after saving both expect
        // it unchanged.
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
        QVERIFY(!isShown(item("modelNote")));
        // The key from the environment is masked too.
        QVERIFY(!item("apiKeyField")->property("displayText").toString().contains(QStringLiteral("sk-env")));
        // The first field that can be edited has the keyboard.
        QTRY_VERIFY(item("modelField")->hasActiveFocus());

        // Esc throws away what was typed.
        type(QStringLiteral("-changed"));
        key(Qt::Key_Escape);
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QCOMPARE(readAll(envPath()), QByteArray("OPENAI_IMAGE_MODEL=m1\r\n"));

        // Saved again: only the model is written, the environment's values
        // are not copied into the file.
        click(item("settingsButton"));
        dialog = openDialog();
        // The text dropped with Esc must not come back: a reopened dialog shows m1 from the file
        // and not m1-changed.
        QCOMPARE(item("modelField")->property("text").toString(), QStringLiteral("m1"));
        QTRY_VERIFY(item("modelField")->hasActiveFocus());
        QMetaObject::invokeMethod(item("modelField"), "selectAll");
        type(QStringLiteral("m2"));
        click(item("settingsSaveButton"));
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QCOMPARE(readAll(envPath()), QByteArray("OPENAI_IMAGE_MODEL=m2\r\n"));

        chat()->setText(QStringLiteral("x"));
        chat()->handleSend();
        QTRY_VERIFY(!chat()->isLoading());
        // The saved model is used by the next request without loading the screen again.
        QVERIFY(chatRequests(*m_server).last().body.contains("\"model\":\"m2\""));
    }

    void damagedFileIsKeptAsACopy()
    {
        qputenv("OPENAI_BASE_URL", m_server->url("/v1").toString().toUtf8());
        // The bytes FF and FE cannot occur in UTF-8, so the file cannot be read as text.
        writeEnv("OPENAI_API_KEY=\xff\xfe\n");
        QVERIFY(loadScreen());
        click(item("settingsButton"));
        QObject *dialog = openDialog();
        type(QStringLiteral("sk-new-0123456789"));
        // Key_Enter is the keypad's key, distinct from the Key_Return used in the other tests;
        // both have to save.
        key(Qt::Key_Enter);
        QTRY_VERIFY(!dialog->property("visible").toBool());
        // The copy holds the old bytes exactly, while the new file holds only the typed key, as
        // nothing could be carried over from unreadable text.
        QCOMPARE(readAll(envPath() + ".damaged"), QByteArray("OPENAI_API_KEY=\xff\xfe\n"));
        QCOMPARE(readAll(envPath()), QByteArray("OPENAI_API_KEY=sk-new-0123456789\n"));
        QCOMPARE(item("snackBarText")->property("text").toString(),
                 QStringLiteral("设置已保存；原设置文件无法读取，已另存为 ")
                     + QDir::toNativeSeparators(envPath() + ".damaged"));
        // init() and cleanup() remove only envPath(), so the copy has to be removed here.
        QFile::remove(envPath() + ".damaged");
    }

    void retryButtonSendsTheSameRequestOnce()
    {
        qputenv("OPENAI_API_KEY", "sk-test-0123456789");
        qputenv("OPENAI_BASE_URL", m_server->url("/v1").toString().toUtf8());
        m_failuresLeft = 1;
        QVERIFY(loadScreen());
        type(QStringLiteral("星空"));
        key(Qt::Key_Return);
        QTRY_VERIFY(!chat()->isLoading());
        QTRY_COMPARE(itemsNamed("retryButton").size(), 1);
        QQuickItem *retry = item("retryButton");
        QTRY_VERIFY(isShown(retry));
        QCOMPARE(retry->property("text").toString(), QStringLiteral("重试"));

        click(retry);
        // Loading must already have begun when the click returns; otherwise the wait on the next
        // line could pass before the retry was sent.
        QVERIFY(chat()->isLoading());
        QTRY_VERIFY(!chat()->isLoading());
        const QList<RecordedRequest> sent = chatRequests(*m_server);
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent.at(1).body, sent.at(0).body);
        // The retry adds a pair and does not replace the failed one: 2 messages from the first
        // attempt and 2 from the retry make 4, with the good reply at index 3.
        QCOMPARE(chat()->messages()->count(), 4);
        QCOMPARE(chat()->messages()->at(3)->text, QStringLiteral("好了"));
        // Only the failed reply offers it.
        QCOMPARE(itemsNamed("retryButton").size(), 1);
        // The keyboard is back in the composer: Up brings the description.
        QTRY_VERIFY(item("composerField")->hasActiveFocus());
        key(Qt::Key_Up);
        QCOMPARE(chat()->text(), QStringLiteral("星空"));
        // Leaves the recalled description again, so the next part starts from an empty field.
        key(Qt::Key_Down);

        // By keyboard: Enter on the focused button.
        m_failuresLeft = 1;
        chat()->setText(QStringLiteral("月亮"));
        chat()->handleSend();
        QTRY_VERIFY(!chat()->isLoading());
        QTRY_COMPARE(itemsNamed("retryButton").size(), 2);
        QQuickItem *second = nullptr;
        // The list follows the item tree, not the screen, so the newer button is found by its
        // position: the one with the larger y in the scene is lower in the conversation.
        for (QQuickItem *candidate : itemsNamed("retryButton")) {
            if (!second || candidate->mapToScene({}).y() > second->mapToScene({}).y())
                second = candidate;
        }
        second->forceActiveFocus(Qt::TabFocusReason);
        key(Qt::Key_Return);
        QTRY_VERIFY(!chat()->isLoading());
        // Two requests from the first part, the failed third and its retry make 4, so the last
        // two, indexes 2 and 3, must have equal bodies.
        QCOMPARE(chatRequests(*m_server).size(), 4);
        QCOMPARE(chatRequests(*m_server).at(3).body, chatRequests(*m_server).at(2).body);
    }

    void upAndDownRecallDescriptions()
    {
        qputenv("OPENAI_API_KEY", "sk-test-0123456789");
        qputenv("OPENAI_BASE_URL", m_server->url("/v1").toString().toUtf8());
        QVERIFY(loadScreen());
        QQuickItem *field = item("composerField");
        for (const QString &text : {QStringLiteral("第一行\n第二行"), QStringLiteral("晚霞")}) {
            // A disabled item cannot take active focus, so the field must be enabled before focus
            // is forced; the same wait follows the loop.
            QTRY_VERIFY(field->isEnabled());
            field->forceActiveFocus();
            // Set directly because Return sends the message, so the line break in the first text
            // could not be typed with it.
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
        // Three characters, a line break and three more make 7, so the cursor is at the very end.
        // Positions 0 to 3 are on the first line and 4 to 7 on the second, which the checks below
        // use.
        QCOMPARE(field->property("cursorPosition").toInt(), 7);
        // Inside text of two lines the keys first move between its lines.
        key(Qt::Key_Up);
        QCOMPARE(field->property("text").toString(), QStringLiteral("第一行\n第二行"));
        QVERIFY(field->property("cursorPosition").toInt() <= 3);
        key(Qt::Key_Up); // the oldest stays
        QCOMPARE(field->property("text").toString(), QStringLiteral("第一行\n第二行"));
        key(Qt::Key_Down);
        QCOMPARE(field->property("text").toString(), QStringLiteral("第一行\n第二行"));
        QVERIFY(field->property("cursorPosition").toInt() >= 4);
        // From the last line Down goes on to the newer description, and once more past the newest
        // gives back the empty draft.
        key(Qt::Key_Down);
        QCOMPARE(field->property("text").toString(), QStringLiteral("晚霞"));
        key(Qt::Key_Down);
        QCOMPARE(field->property("text").toString(), QString());

        // Typed text is the user's: Up moves nothing out of it.
        type(QStringLiteral("新"));
        key(Qt::Key_Up);
        QCOMPARE(field->property("text").toString(), QStringLiteral("新"));
    }
};

// Creates the application object before the slots run; initTestCase() reaches it through qGuiApp.
QTEST_MAIN(TestSettingsAndRetryView)
#include "tst_settings_and_retry_view.moc"
