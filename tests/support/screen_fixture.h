#pragma once

#include "app_setup.h"
#include "chat_screen_parts.h"
#include "chat_screen_state.h"
#include "loopback_server.h"
#include "quick_items.h"
#include "test_fixtures.h"
#include "warning_recorder.h"

#include <QDebug>
#include <QList>
#include <QObject>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QUrl>

#include <memory>

namespace TestSupport {

// What the chat screen's view tests share: the real ChatScreen loaded
// offscreen in a window of its own, with an engine set up as the app sets up
// its own and the screen's state made as the app makes it, and its parts
// found by object name. A test class derives from it
// (instead of QObject) and drives the real controls.
class ScreenFixture : public QObject
{
protected:
    // The screen's state with its history and client; they outlive the
    // window, as in the app.
    std::unique_ptr<ChatScreenParts> m_parts;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    // The limits of the network pictures of the next screen loaded.
    NetworkImageLimits m_imageLimits;

    // A fresh engine and a window of width x height around ChatScreen,
    // named `name` for the QML errors; once shown (or, with activate,
    // active) it is returned, null when it did not load.
    QQuickWindow *loadChatScreen(const QUrl &name, int width, int height, bool activate = false)
    {
        unloadChatScreen();
        m_parts = std::make_unique<ChatScreenParts>();
        m_engine = std::make_unique<QQmlEngine>();
        AppSetup::configureEngine(*m_engine, m_imageLimits);
        m_parts->fetchPicturesThrough(*m_engine);
        m_window = createWindow(*m_engine, chatScreenHarness(width, height), name, m_parts->chatProperty());
        if (m_window && activate) {
            m_window->requestActivate();
            (void)QTest::qWaitForWindowActive(m_window.get());
        } else if (m_window) {
            (void)QTest::qWaitForWindowExposed(m_window.get());
        }
        return m_window.get();
    }

    void unloadChatScreen()
    {
        m_window.reset();
        m_engine.reset();
        m_parts.reset();
    }

    // Every item of the window (its popups' included) with that name.
    QList<QQuickItem *> itemsNamed(const QString &name) const
    {
        QList<QQuickItem *> found;
        QQuickItem *root = m_window->contentItem();
        while (root->parentItem())
            root = root->parentItem();
        collectNamed(root, name, found);
        return found;
    }

    // The one item with that name; null, with a warning, unless there is
    // exactly one.
    QQuickItem *item(const QString &name) const
    {
        const QList<QQuickItem *> found = itemsNamed(name);
        if (found.size() != 1)
            qWarning() << "found" << found.size() << "items named" << name;
        return found.value(0);
    }

    // The relay of the view tests, on 127.0.0.1 (it answers "好的"), which
    // the screen's settings name; warnings are recorded from here on.
    TestSupport::LoopbackServer *m_relay = nullptr;
    void startRelay()
    {
        WarningRecorder::start();
        m_relay = new LoopbackServer(this);
        m_relay->route("/v1/chat/completions", [](const RecordedRequest &) {
            return Reply::json(200, chatCompletion(QStringLiteral("好的")));
        });
        qputenv("OPENAI_BASE_URL", m_relay->url("/v1").toString().toUtf8());
        qputenv("OPENAI_API_KEY", "view-test-key");
    }
    // The relay answers every description with text and a link to picture,
    // a PNG that it serves at path.
    static void answerWithPicture(LoopbackServer &relay, const QByteArray &path, const QByteArray &picture,
                                  const QString &text)
    {
        relay.route(path, [picture](const RecordedRequest &) {
            Reply reply;
            reply.headers = {{"Content-Type", "image/png"}};
            reply.body = picture;
            return reply;
        });
        const QString answer = QStringLiteral("%1 ![](%2)").arg(text, relay.url(QString::fromUtf8(path)).toString());
        relay.route("/v1/chat/completions", [answer](const RecordedRequest &) {
            return Reply::json(200, chatCompletion(answer));
        });
    }
    // The screen and the relay go; no warning may have been printed.
    void stopRelay()
    {
        unloadChatScreen();
        delete m_relay;
        m_relay = nullptr;
        const QStringList warnings = WarningRecorder::stop();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
    }

    // The state of the screen loaded last.
    ChatScreenState *chat() { return item("chatScreen")->property("chat").value<ChatScreenState *>(); }

    // Sends that description through the state and waits for the answer.
    void sendAndWait(const QString &text)
    {
        ChatScreenState *state = chat();
        state->setText(text);
        state->handleSend();
        QTRY_VERIFY(!state->isLoading());
    }

    // A left click in the middle of a shown, enabled item.
    void click(QQuickItem *target)
    {
        QVERIFY(target);
        QVERIFY2(isShown(target) && target->isEnabled(), qPrintable(target->objectName()));
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(m_window.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }
};

} // namespace TestSupport
