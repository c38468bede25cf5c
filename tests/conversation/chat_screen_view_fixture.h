#pragma once

// What the chat screen's view tests share: the real ChatScreen QML loaded
// offscreen over a screen state made as the app makes it, against the
// loopback server, with the helpers that find, press and read its parts.
// Each flow's test class derives from ChatScreenViewFixture.

#include "app_setup.h"
#include "chat_screen_parts.h"
#include "chat_screen_state.h"
#include "screen_preferences.h"
#include "image_download_action_state.h"
#include "loopback_server.h"
#include "network_image_cache.h"
#include "known_folders.h"
#include "quick_items.h"
#include "test_fixtures.h"
#include "warning_recorder.h"

#include <QBuffer>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDiskCache>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQmlIncubationController>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QCoroTask>
#include <QStyleHints>
#include <QTest>
#include <QUuid>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <memory>

using TestSupport::LoopbackServer;
using TestSupport::collectNamed;
using TestSupport::isShown;
using TestSupport::RecordedRequest;
using TestSupport::WarningRecorder;
using TestSupport::Reply;
using TestSupport::chatCompletion;
using TestSupport::pngBytes;

namespace ChatScreenViewHelpers {

inline QList<QQuickItem *> itemsNamed(QQuickItem *root, const QString &name)
{
    QList<QQuickItem *> found;
    collectNamed(root, name, found);
    return found;
}

// The lowest on screen of the items under root with that object name (the
// last message's), or null.
inline QQuickItem *lowestNamed(QQuickItem *root, const QString &name)
{
    const QList<QQuickItem *> found = itemsNamed(root, name);
    const auto lowest = std::max_element(found.begin(), found.end(), [](QQuickItem *a, QQuickItem *b) {
        return a->mapToScene({}).y() < b->mapToScene({}).y();
    });
    return lowest == found.end() ? nullptr : *lowest;
}

// Items whose QML type has a property of this name (e.g. the bubbles).
inline void collectWithProperty(QQuickItem *item, const char *property, QList<QQuickItem *> &found)
{
    if (item->metaObject()->indexOfProperty(property) >= 0)
        found.append(item);
    const QList<QQuickItem *> children = item->childItems();
    for (QQuickItem *child : children)
        collectWithProperty(child, property, found);
}

inline QObject *findFileDialog(QObject *root)
{
    const QList<QObject *> all = root->findChildren<QObject *>();
    for (QObject *object : all) {
        if (object->inherits("QQuickFileDialog"))
            return object;
    }
    return nullptr;
}

} // namespace ChatScreenViewHelpers

using namespace ChatScreenViewHelpers;

class ChatScreenViewFixture : public QObject
{
protected:    LoopbackServer *m_server = nullptr;
    // The screen's state with its history and client, made as the app
    // makes them; they outlive the window.
    std::unique_ptr<ChatScreenParts> m_parts;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    QTemporaryDir m_files;

    QQuickWindow *loadWindow(const QByteArray &qml, const QVariantMap &properties)
    {
        m_engine = std::make_unique<QQmlEngine>();
        AppSetup::configureEngine(*m_engine);
        if (m_parts)
            m_parts->fetchPicturesThrough(*m_engine);
        m_window = TestSupport::createWindow(*m_engine, qml, QUrl("qrc:/tst_chat_screen_view/Harness.qml"),
                                             properties);
        if (m_window)
            (void)QTest::qWaitForWindowExposed(m_window.get());
        return m_window.get();
    }

    QQuickWindow *load(const QByteArray &body, int width = 960, int height = 820)
    {
        unload();
        return loadWindow(TestSupport::screenHarness(body, width, height), {});
    }

    QQuickWindow *loadScreen(int width = 960, int height = 820)
    {
        unload();
        m_parts = std::make_unique<ChatScreenParts>();
        return loadWindow(TestSupport::chatScreenHarness(width, height), m_parts->chatProperty());
    }

    void unload()
    {
        m_window.reset();
        m_engine.reset();
        m_parts.reset();
    }

    // Types ASCII text into the focused item, key by key.
    void type(const QString &text)
    {
        for (const QChar c : text)
            QTest::keyClick(m_window.get(), c.toLatin1());
    }

    // The item's box in the window's coordinates.
    static QRectF sceneRect(QQuickItem *item)
    {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    }

    QQuickItem *item(const QString &name)
    {
        const QList<QQuickItem *> found = itemsNamed(m_window->contentItem()->parentItem()
                                                         ? m_window->contentItem()->parentItem()
                                                         : m_window->contentItem(),
                                                     name);
        if (found.size() != 1)
            qWarning() << "found" << found.size() << "items named" << name;
        return found.value(0);
    }

    // Whether the named part is on screen; parts made only while needed
    // (the busy row, the send button's spinner, the picked image's preview)
    // may not exist at all.
    bool shown(const QString &name)
    {
        const QList<QQuickItem *> found = itemsNamed(m_window->contentItem()->parentItem()
                                                         ? m_window->contentItem()->parentItem()
                                                         : m_window->contentItem(),
                                                     name);
        if (found.size() > 1)
            qWarning() << "found" << found.size() << "items named" << name;
        return isShown(found.value(0));
    }

    void click(QQuickItem *target)
    {
        QVERIFY(target);
        QVERIFY2(isShown(target) && target->isEnabled(), qPrintable(target->objectName()));
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(m_window.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }

    // The entry of the open drop-down list that reads `text`.
    QQuickItem *dropdownEntry(const QString &text)
    {
        QList<QQuickItem *> found;
        QQuickItem *root = m_window->contentItem();
        while (root->parentItem())
            root = root->parentItem();
        collectWithProperty(root, "highlighted", found);
        for (QQuickItem *candidate : found) {
            if (candidate->property("text").toString() == text && isShown(candidate))
                return candidate;
        }
        return nullptr;
    }

    ChatScreenState *chat()
    {
        QQuickItem *screen = item("chatScreen");
        return screen ? screen->property("chat").value<ChatScreenState *>() : nullptr;
    }

    // The bubbles in the list, in model order.
    QList<QQuickItem *> bubbles()
    {
        QList<QQuickItem *> found;
        collectWithProperty(item("messageList"), "entryAnimated", found);
        std::sort(found.begin(), found.end(), [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
        return found;
    }

    void answerChat(const QByteArray &content, int delayMs)
    {
        m_server->route("/v1/chat/completions", [content, delayMs](const RecordedRequest &) {
            Reply reply = Reply::json(200, chatCompletion(QString::fromUtf8(content)));
            reply.headDelayMs = delayMs;
            return reply;
        });
    }

    // Sends text from the composer and waits for the answer.
    void sendAndWait(const QString &text)
    {
        ChatScreenState *state = chat();
        state->setText(text);
        state->handleSend();
        QTRY_VERIFY(!state->isLoading());
    }

    // Whether the list comes to rest at its end: the same position two
    // frames running, at the end.
    bool restsAtItsEnd(QQuickItem *list)
    {
        QSignalSpy frames(m_window.get(), &QQuickWindow::frameSwapped);
        qreal lastY = -1;
        return QTest::qWaitFor([&] {
            m_window->update();
            if (!frames.wait())
                return false;
            const qreal y = list->property("contentY").toReal();
            const bool still = y == lastY && list->property("atYEnd").toBool();
            lastY = y;
            return still;
        });
    }

    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        return TestSupport::writeFixture(m_files.filePath(name), bytes);
    }

    // The row of the state table a screen shows now.
    struct Row {
        bool welcome, busy, sendWide, sendSpinner, sendEnabled, composerEnabled, clearEnabled;
    };
    void checkRow(const Row &row)
    {
        QCOMPARE(isShown(item("welcomeCard")), row.welcome);
        QCOMPARE(shown("busyRow"), row.busy);
        QTRY_COMPARE(item("sendButtonBox")->width(), row.sendWide ? 80.0 : 48.0);
        QCOMPARE(shown("sendSpinner"), row.sendSpinner);
        QCOMPARE(isShown(item("sendIcon")), !row.sendSpinner);
        QCOMPARE(item("sendButton")->isEnabled(), row.sendEnabled);
        QCOMPARE(item("pickButton")->isEnabled(), row.composerEnabled);
        // The text field stays editable while a request runs.
        QVERIFY(item("composerField")->isEnabled());
        QCOMPARE(item("ratioDropdown")->isEnabled(), row.composerEnabled);
        QCOMPARE(item("clearButton")->isEnabled(), row.clearEnabled);
        // The spinners' one clock ticks exactly while a spinner is shown:
        // an idle screen wakes up for nothing.
        QVERIFY(spinnerClock());
        QCOMPARE(spinnerClock()->property("users").toInt() > 0, row.busy);
        QCOMPARE(spinnerClock()->property("ticker").value<QObject *>()->property("running").toBool(), row.busy);
    }

    // The singleton as the screen's own views see it.
    QObject *spinnerClock()
    {
        QQuickItem *composer = item("composer");
        QQmlExpression expression(qmlContext(composer), composer, QStringLiteral("SpinnerClock"));
        return expression.evaluate().value<QObject *>();
    }

    // The test class's initTestCase, init and cleanup.
    void setUpCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        AppSetup::configureApplication(*qGuiApp);
        // Under the app's name, as the views' cache is kept: a picture an
        // earlier run kept from the same address and port is not served.
        QDir(NetworkImageCache::defaultDirectory()).removeRecursively();
    }

    void setUp()
    {
        WarningRecorder::start();
        // Every test starts as a first start does: the ratio a test chose
        // is remembered for the next screen.
        ScreenPreferences::setAspectRatio(QStringLiteral("1:1"));
        m_server = new LoopbackServer(this);
        qputenv("OPENAI_BASE_URL", m_server->url("/v1").toString().toUtf8());
        qputenv("OPENAI_API_KEY", "view-test-key");
    }

    void tearDown()
    {
        unload();
        delete m_server;
        m_server = nullptr;
        // The flows print nothing: a warning is a fault of the views.
        const QStringList warnings = WarningRecorder::stop();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
    }
};
