// The chat screen's smaller actions and texts, driven through the real QML
// offscreen: "新建对话" and Ctrl+N beside the history button with the title of
// the conversation shown, the ratio remembered across restarts, the
// destructive buttons in the error colour, the picture picker's folder and
// texts, and the punctuation of the window's own Chinese texts.

#include "app_setup.h"
#include "byte_size.h"
#include "chat_screen_state.h"
#include "known_folders.h"
#include "env_config.h"
#include "process_launcher.h"
#include "loopback_server.h"
#include "screen_fixture.h"
#include "screen_preferences.h"
#include "test_fixtures.h"
#include "theme.h"
#include "warning_recorder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QStandardPaths>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Qyv_ConversationPlugin)
Q_IMPORT_QML_PLUGIN(Qyv_UiPlugin)

using TestSupport::LoopbackServer;
using TestSupport::RecordedRequest;
using TestSupport::Reply;
using TestSupport::WarningRecorder;
using TestSupport::chatCompletion;
using TestSupport::isShown;

namespace {

// Records what the file manager would be asked, instead of asking it.
class RecordingLauncher final : public Platform::ProcessLauncher
{
public:
    QList<Platform::CommandLine> commands;

    Platform::StartResult start(const Platform::CommandLine &command, Platform::StartMode) override
    {
        commands.append(command);
        return {true, {}};
    }
    QCoro::Task<std::optional<int>> run(Platform::CommandLine command, std::chrono::milliseconds) override
    {
        commands.append(command);
        co_return 0;
    }
    QString findProgram(const QString &name) const override
    {
        return name == QLatin1String("gdbus") ? QStringLiteral("/usr/bin/gdbus") : QString();
    }
};

QRectF sceneRect(QQuickItem *item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

} // namespace

class TestScreenActions : public TestSupport::ScreenFixture
{
    Q_OBJECT

private:
    LoopbackServer *m_server = nullptr;

    bool loadScreen(int width = 960, int height = 820)
    {
        return loadChatScreen(QUrl("qrc:/tst_screen_actions/Harness.qml"), width, height, true)
            && QMetaObject::invokeMethod(item("chatScreen"), "afterFirstFrame");
    }

    // Presses the pick button and gives the built-in file dialog once open.
    QQuickItem *openPicker()
    {
        click(item("pickButton"));
        QQuickItem *list = nullptr;
        if (!QTest::qWaitFor([&] {
                return (list = itemsNamed(QStringLiteral("fileDialogListView")).value(0)) && isShown(list);
            }))
            return nullptr;
        QQuickItem *dialog = list;
        while (dialog && !dialog->inherits("QQuickPopupItem"))
            dialog = dialog->parentItem();
        return dialog;
    }

    // The texts shown under item.
    static QStringList textsIn(QQuickItem *item)
    {
        QStringList texts;
        if (!item->isVisible())
            return texts;
        const QString text = item->property("text").toString();
        if (!text.isEmpty())
            texts.append(text);
        for (QQuickItem *child : item->childItems())
            texts += textsIn(child);
        return texts;
    }
    // The dialog's row of that file, or its button with that text.
    static QQuickItem *delegateNamed(QQuickItem *dialog, QStringView name)
    {
        return shownWith(dialog, "fileName", name);
    }
    static QQuickItem *buttonNamed(QQuickItem *dialog, QStringView text) { return shownWith(dialog, "text", text); }
    static QQuickItem *shownWith(QQuickItem *item, const char *property, QStringView value)
    {
        if (!item->isVisible())
            return nullptr;
        if (item->inherits("QQuickAbstractButton") && item->property(property).toString() == value)
            return item;
        for (QQuickItem *child : item->childItems()) {
            if (QQuickItem *found = shownWith(child, property, value))
                return found;
        }
        return nullptr;
    }
    static QPoint centreOf(QQuickItem *item)
    {
        return item ? item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint() : QPoint();
    }

    QString shownTitle() { return item("conversationTitle")->property("text").toString(); }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        AppSetup::configureApplication(*qGuiApp);
    }

    void init()
    {
        WarningRecorder::start();
        m_server = new LoopbackServer(this);
        m_server->route("/v1/chat/completions", [](const RecordedRequest &) {
            return Reply::json(200, chatCompletion(QStringLiteral("好的")));
        });
        qputenv("OPENAI_BASE_URL", m_server->url("/v1").toString().toUtf8());
        qputenv("OPENAI_API_KEY", "view-test-key");
        ScreenPreferences::setAspectRatio(QStringLiteral("1:1"));
    }

    void cleanup()
    {
        unloadChatScreen();
        delete m_server;
        m_server = nullptr;
        const QStringList warnings = WarningRecorder::stop();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
    }

    // "新建对话" (and Ctrl+N) empties the screen for a new conversation and
    // gives the composer the keyboard; the one left stays in the history.
    // The title bar names the conversation shown, also one opened again.
    void newConversationAndItsTitle()
    {
        QVERIFY(loadScreen());
        ChatScreenState *state = chat();
        QTRY_VERIFY(state->history()->isOpen());
        state->history()->deleteAll();
        QCOMPARE(shownTitle(), QStringLiteral("新对话"));
        QQuickItem *newButton = item("newConversationButton");
        QVERIFY(isShown(newButton));
        QVERIFY(!newButton->isEnabled());

        sendAndWait(QStringLiteral("窗台上的猫\n暖色调"));
        const qint64 first = state->conversationId();
        QVERIFY(first != 0);
        QCOMPARE(shownTitle(), QStringLiteral("窗台上的猫 暖色调"));

        // It stands beside the history button.
        const QRectF button = newButton->mapRectToScene(QRectF(0, 0, newButton->width(), newButton->height()));
        QQuickItem *history = item("historyButton");
        const QRectF historyBox = history->mapRectToScene(QRectF(0, 0, history->width(), history->height()));
        QVERIFY2(std::abs(button.right() - historyBox.left()) < 16 || std::abs(historyBox.right() - button.left()) < 16,
                 "新建对话 is not beside the history button");

        item("historyButton")->forceActiveFocus();
        click(newButton);
        QCOMPARE(state->messages()->count(), 0);
        QCOMPARE(state->conversationId(), 0);
        QCOMPARE(shownTitle(), QStringLiteral("新对话"));
        QTRY_VERIFY(item("composerField")->hasActiveFocus());

        sendAndWait(QStringLiteral("第二个对话"));
        QCOMPARE(shownTitle(), QStringLiteral("第二个对话"));
        QTest::keyClick(m_window.get(), Qt::Key_N, Qt::ControlModifier);
        QCOMPARE(state->messages()->count(), 0);
        QCOMPARE(shownTitle(), QStringLiteral("新对话"));

        // Both are kept; the first, opened again, is named again.
        state->history()->refresh();
        QCOMPARE(state->history()->conversations()->rowCount(), 2);
        state->openConversation(first);
        QCOMPARE(state->messages()->count(), 2);
        QCOMPARE(shownTitle(), QStringLiteral("窗台上的猫 暖色调"));
    }

    // The version badge offers "检查更新", which asks the window for the
    // check, and the check's answer shows in the snack bar.
    void versionBadgeOffersTheUpdateCheck()
    {
        QVERIFY(loadScreen());
        QQuickItem *screen = item("chatScreen");
        QSignalSpy asked(screen, SIGNAL(updateCheckRequested()));
        click(item("versionBadge"));
        QObject *menu = screen->findChild<QObject *>(QStringLiteral("versionMenu"));
        QVERIFY(menu);
        QTRY_VERIFY(menu->property("opened").toBool());
        click(item("checkForUpdatesItem"));
        QCOMPARE(asked.size(), 1);
        QVERIFY(QMetaObject::invokeMethod(screen, "showNotice", Q_ARG(QString, QStringLiteral("已是最新版本（1.2.2）"))));
        QTRY_COMPARE(item("snackBarText")->property("text").toString(), QStringLiteral("已是最新版本（1.2.2）"));
    }

    // The ratio chosen last is the one a new start offers; a value that is
    // no ratio (a damaged or hand-edited file) offers the default.
    void ratioRememberedAcrossRestarts()
    {
        QVERIFY(loadScreen());
        chat()->updateAspectRatio(QStringLiteral("9:16"));
        unloadChatScreen();

        QVERIFY(loadScreen());
        QCOMPARE(chat()->aspectRatio(), QStringLiteral("9:16"));
        QCOMPARE(item("ratioDropdown")->property("displayText").toString(), QStringLiteral("9:16"));
        unloadChatScreen();

        const QString ini = QFileInfo(*EnvConfig::appDataEnvFile()).dir().filePath(QStringLiteral("screen.ini"));
        QVERIFY(QFile::exists(ini));
        TestSupport::writeFixture(ini, "[screen]\naspectRatio=7:3\n");
        QVERIFY(loadScreen());
        QCOMPARE(chat()->aspectRatio(), QStringLiteral("1:1"));
    }

    // A step that cannot be undone is confirmed by a button in the error
    // colour, in every dialog that asks for one.
    void destructiveButtonsInTheErrorColour_data()
    {
        QTest::addColumn<QString>("opener");
        QTest::addColumn<QString>("button");
        QTest::addRow("delete a conversation") << "openHistory" << "historyDeleteConfirm";
        QTest::addRow("clear the history") << "openHistory" << "historyClearConfirm";
        QTest::addRow("delete pictures") << "openGallery" << "galleryConfirmDeleteButton";
        QTest::addRow("delete a profile") << "openSettings" << "deleteProfileConfirmButton";
    }
    void destructiveButtonsInTheErrorColour()
    {
        QFETCH(QString, opener);
        QFETCH(QString, button);
        QVERIFY(loadScreen());
        QTRY_VERIFY(chat()->history()->isOpen());
        QQuickItem *screen = item("chatScreen");
        if (opener == u"openSettings")
            QVERIFY(QMetaObject::invokeMethod(screen, "openSettings", Q_ARG(QVariant, QString())));
        else
            QVERIFY(QMetaObject::invokeMethod(screen, opener.toLatin1().constData()));
        QQuickItem *confirm = nullptr;
        QTRY_VERIFY((confirm = screen->findChild<QQuickItem *>(button)));
        QCOMPARE(confirm->property("text").toString().left(2), button.contains(u"Clear") ? QStringLiteral("清空")
                                                                                          : QStringLiteral("删除"));
        QQuickItem *label = confirm->property("contentItem").value<QQuickItem *>();
        QVERIFY(label);
        QCOMPARE(label->property("color").value<QColor>(), Theme::error());
    }

    // A saved picture is offered in its folder: by the snack bar that tells
    // of the save, which stands above the composer, and by the picture's
    // menu. The card says "已保存", not "正在下载...", under "图片保存完成".
    void savedPictureShownInItsFolder()
    {
        answerWithPicture(*m_server, "/saved/cat.png", TestSupport::pngBytes(120, 90), QStringLiteral("好的"));
        QTemporaryDir downloads;
        qputenv(Platform::kDownloadsOverrideVariable, QFile::encodeName(downloads.path()));
        QVERIFY(loadScreen());
        ChatScreenState *state = chat();
        RecordingLauncher launcher;
        state->savedPictures()->setLauncher(&launcher);
        sendAndWait(QStringLiteral("一只猫"));
        // The picture's views are built once the list has shown the reply.
        QTRY_COMPARE(itemsNamed(QStringLiteral("networkImage")).size(), 1);
        QTRY_COMPARE(item("networkImage")->property("status").toInt(), 1);
        QQuickItem *download = item("downloadButton");
        QTRY_VERIFY(isShown(download) && sceneRect(item("messageList")).contains(sceneRect(download)));
        QTest::qWait(500); // the reply's entry animation
        click(download);

        QTRY_COMPARE(download->property("text").toString(), QStringLiteral("已保存"));
        QTRY_VERIFY(item("snackBarText")->property("text").toString().startsWith(QStringLiteral("图片已保存：")));
        const QStringList saved = QDir(downloads.path()).entryList(QDir::Files);
        QCOMPARE(saved.size(), 1);
        QQuickItem *action = item("snackBarAction");
        QVERIFY(isShown(action));
        QCOMPARE(action->property("text").toString(), QStringLiteral("在文件夹中显示"));
        // The notice stands above the composer.
        QVERIFY(sceneRect(item("snackBar")).bottom() <= sceneRect(item("composer")).top());

        click(action);
        QTRY_COMPARE(launcher.commands.size(), 1);
        QVERIFY2(launcher.commands.first().arguments.join(u' ').contains(saved.first()),
                 qPrintable(launcher.commands.first().arguments.join(u' ')));
        QTRY_VERIFY(!isShown(item("snackBar")));

        // The picture's menu offers the same.
        QQuickItem *area = item("generatedPictureTapArea");
        const QPointF centre = area->mapToScene(QPointF(area->width() / 2, area->height() / 2));
        QTest::mouseClick(m_window.get(), Qt::RightButton, Qt::NoModifier, centre.toPoint());
        QObject *menu = area->findChild<QObject *>(QStringLiteral("pictureMenu"));
        QVERIFY(menu);
        QTRY_VERIFY(menu->property("opened").toBool());
        QQuickItem *entry = menu->findChild<QQuickItem *>(QStringLiteral("menuShowInFolder"));
        QVERIFY(entry);
        click(entry);
        QTRY_COMPARE(launcher.commands.size(), 2);
        QCOMPARE(launcher.commands.at(1), launcher.commands.at(0));
        qunsetenv(Platform::kDownloadsOverrideVariable);
    }

    // The picker opens in the Pictures folder, then where a picture was
    // picked last, also after a restart; its own texts (labels, buttons,
    // sizes, dates) are Chinese; after a pick or a cancel the composer has
    // the keyboard again.
    void pickerOpensWhereAPictureWasPickedLast()
    {
        const QString pictures = QDir::home().filePath(QStringLiteral("Pictures"));
        const QString folder = pictures + QStringLiteral("/猫");
        QVERIFY(QDir().mkpath(folder));
        TestSupport::writeFixture(folder + QStringLiteral("/cat.png"), TestSupport::pngBytes(40, 30));
        QFile::remove(QFileInfo(*EnvConfig::appDataEnvFile()).dir().filePath(QStringLiteral("screen.ini")));
        QVERIFY(loadScreen());

        QQuickItem *dialog = openPicker();
        QVERIFY(dialog);
        QCOMPARE(dialog->parent()->property("currentFolder").toUrl(), QUrl::fromLocalFile(pictures));
        // The folder's rows come from the file list's own thread (later than
        // the dialog's texts under wine).
        QTRY_VERIFY(textsIn(dialog).contains(QStringLiteral("猫")));
        const QStringList texts = textsIn(dialog);
        for (const QString &text : {QStringLiteral("选择参考图"), QStringLiteral("文件类型"), QStringLiteral("打开"),
                                    QStringLiteral("取消"), QStringLiteral("猫")})
            QVERIFY2(texts.contains(text), qPrintable(text + QStringLiteral(" not in ") + texts.join(u'|')));
        // No Latin word of Qt's: "Filter", "KiB", month names, AM/PM (the
        // folders of the path, the names of what the folder holds and the
        // filter's globs are the user's and ours, and so are sizes as the app
        // writes them, "1.5 KB"; under wine the Pictures folder is the one of
        // every test program, with files in it).
        const QRegularExpression latin(QStringLiteral("[A-Za-z]{2,}"));
        const QRegularExpression ownSize(QStringLiteral("^[0-9.]+ (B|KB|MB|GB)$"));
        const QStringList path = pictures.split(u'/');
        const QStringList entries = QDir(pictures).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        for (const QString &text : texts) {
            if (!text.startsWith(QStringLiteral("图片 (")) && !path.contains(text) && !entries.contains(text)
                && !ownSize.match(text).hasMatch())
                QVERIFY2(!latin.match(text).hasMatch(), qPrintable(text));
        }

        // Into the folder, a picture picked, and the keyboard is the
        // composer's again.
        QTest::mouseDClick(m_window.get(), Qt::LeftButton, Qt::NoModifier, centreOf(delegateNamed(dialog, u"猫")));
        QTRY_COMPARE(dialog->parent()->property("currentFolder").toUrl(), QUrl::fromLocalFile(folder));
        QQuickItem *row = nullptr;
        QTRY_VERIFY((row = delegateNamed(dialog, u"cat.png")));
        const QString size = ByteSize::format(QFileInfo(folder + QStringLiteral("/cat.png")).size());
        QVERIFY2(textsIn(row).contains(size), qPrintable(textsIn(row).join(u'|')));
        QTest::mouseClick(m_window.get(), Qt::LeftButton, Qt::NoModifier, centreOf(row));
        QTest::mouseClick(m_window.get(), Qt::LeftButton, Qt::NoModifier, centreOf(buttonNamed(dialog, u"打开")));
        QTRY_COMPARE(chat()->references()->rowCount(), 1);
        QTRY_VERIFY(!isShown(dialog));
        QTRY_VERIFY(item("composerField")->hasActiveFocus());
        unloadChatScreen();

        // Where a picture was picked last, after a restart too; a cancel
        // gives the composer the keyboard as well.
        QVERIFY(loadScreen());
        dialog = openPicker();
        QVERIFY(dialog);
        QCOMPARE(dialog->parent()->property("currentFolder").toUrl(), QUrl::fromLocalFile(folder));
        QTest::mouseClick(m_window.get(), Qt::LeftButton, Qt::NoModifier, centreOf(buttonNamed(dialog, u"取消")));
        QTRY_VERIFY(!isShown(dialog));
        QTRY_VERIFY(item("composerField")->hasActiveFocus());
        QCOMPARE(chat()->references()->rowCount(), 0);

        // A folder gone since the last start: the Pictures folder again.
        // (Removed once the screen and its dialog are gone: on Windows a
        // folder the dialog's file list still watches stays until it is let
        // go.)
        unloadChatScreen();
        QVERIFY(QDir(folder).removeRecursively());
        QVERIFY(loadScreen());
        dialog = openPicker();
        QVERIFY(dialog);
        QCOMPARE(dialog->parent()->property("currentFolder").toUrl(), QUrl::fromLocalFile(pictures));
    }

    // The window's own Chinese texts use full-width punctuation next to
    // Chinese ("清空全部历史？", "图库（Ctrl+G）"); the update offer's two
    // fixed texts and file filters, whose parentheses Qt reads, keep theirs.
    void chineseTextsUseFullWidthPunctuation()
    {
        const QStringList kept{QStringLiteral("最新版本: "), QStringLiteral("更新内容:")};
        // A string literal of QML, and a half-width mark beside Chinese.
        const QRegularExpression literal(QStringLiteral("\"((?:[^\"\\\\\\n]|\\\\.)*)\""));
        const QRegularExpression halfWidth(QStringLiteral("\\p{Han}\\s*[,;:?!(]|[,;:?!)]\\s*\\p{Han}"));
        QStringList offenders;
        int files = 0;
        QDirIterator it(QStringLiteral(":/Qyv"), {QStringLiteral("*.qml")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            ++files;
            const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
            for (const QString &line : lines) {
                const QString code = line.trimmed();
                if (code.startsWith(u"//") || code.startsWith(u"nameFilters"))
                    continue;
                for (const QRegularExpressionMatch &match : literal.globalMatch(line)) {
                    const QString text = match.captured(1);
                    if (!kept.contains(text) && halfWidth.match(text).hasMatch())
                        offenders.append(QFileInfo(file.fileName()).fileName() + QStringLiteral(": ") + text);
                }
            }
        }
        QVERIFY2(files > 10, "the views' files were not found");
        QVERIFY2(offenders.isEmpty(), qPrintable(offenders.join(u'\n')));
    }
};

QTEST_MAIN(TestScreenActions)
#include "tst_screen_actions.moc"
