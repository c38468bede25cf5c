// Where the chat screen's message list comes to rest, driven through the real
// QML offscreen: after a long description, after a send made while scrolled
// up and answered by a picture that comes late, and after a long
// conversation is opened again from the history in a new screen; and the
// wheel moves the list there, up and back down to its end.

#include "app_setup.h"
#include "chat_screen_parts.h"
#include "chat_screen_state.h"
#include "loopback_server.h"
#include "network_image_cache.h"
#include "quick_items.h"
#include "test_fixtures.h"
#include "warning_recorder.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QUuid>
#include <QWheelEvent>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

Q_IMPORT_QML_PLUGIN(Qyv_ConversationPlugin)
Q_IMPORT_QML_PLUGIN(Qyv_UiPlugin)

using TestSupport::LoopbackServer;
using TestSupport::RecordedRequest;
using TestSupport::Reply;
using TestSupport::WarningRecorder;
using TestSupport::chatCompletion;
using TestSupport::pngBytes;

class TestScreenScrolling : public QObject
{
    Q_OBJECT

private:
    LoopbackServer *m_server = nullptr;
    std::unique_ptr<ChatScreenParts> m_parts;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    QByteArray m_run;

    bool loadScreen(int width = 960, int height = 820)
    {
        unload();
        m_parts = std::make_unique<ChatScreenParts>();
        m_engine = std::make_unique<QQmlEngine>();
        AppSetup::configureEngine(*m_engine);
        m_parts->fetchPicturesThrough(*m_engine);
        m_window = TestSupport::createWindow(*m_engine, TestSupport::chatScreenHarness(width, height),
                                             QUrl("qrc:/tst_screen_scrolling/Harness.qml"), m_parts->chatProperty());
        if (!m_window || !QTest::qWaitForWindowExposed(m_window.get()))
            return false;
        // What the host does once the first frame is out: the history opens.
        return QMetaObject::invokeMethod(screen(), "afterFirstFrame");
    }

    void unload()
    {
        m_window.reset();
        m_engine.reset();
        m_parts.reset();
    }

    QQuickItem *screen()
    {
        QList<QQuickItem *> found;
        TestSupport::collectNamed(m_window->contentItem(), QStringLiteral("chatScreen"), found);
        return found.value(0);
    }

    QQuickItem *list()
    {
        QList<QQuickItem *> found;
        TestSupport::collectNamed(m_window->contentItem(), QStringLiteral("messageList"), found);
        return found.value(0);
    }

    ChatScreenState *chat() { return screen()->property("chat").value<ChatScreenState *>(); }

    // Replies carry a picture, tall and wide in turn, so that the list's
    // estimates of rows not built yet are wrong both ways.
    void answerWithPictures(bool holdPictures = false)
    {
        const QByteArray tall = pngBytes(300, 600);
        const QByteArray wide = pngBytes(700, 300);
        const auto held = m_held;
        const auto route = [held, holdPictures](const QByteArray &bytes) {
            return [bytes, held, holdPictures](const RecordedRequest &) {
                Reply reply;
                reply.headers = {{"Content-Type", "image/png"}};
                reply.body = bytes;
                if (holdPictures)
                    reply.holdHead = [held] { return *held; };
                return reply;
            };
        };
        m_server->route(m_run + "/tall.png", route(tall));
        m_server->route(m_run + "/wide.png", route(wide));
        const auto sent = std::make_shared<int>(0);
        const QString base = m_server->url(QString::fromLatin1(m_run)).toString();
        m_server->route("/v1/chat/completions", [base, sent](const RecordedRequest &) {
            const QString picture = base + ((*sent)++ % 2 ? "/wide.png" : "/tall.png");
            return Reply::json(200, chatCompletion(QStringLiteral("这是生成的图片。 ![](%1)").arg(picture)));
        });
    }
    std::shared_ptr<bool> m_held = std::make_shared<bool>(false);

    void sendAndWait(const QString &text)
    {
        ChatScreenState *state = chat();
        state->setText(text);
        state->handleSend();
        QTRY_VERIFY(!state->isLoading());
    }

    bool nextFrame()
    {
        QSignalSpy frames(m_window.get(), &QQuickWindow::frameSwapped);
        m_window->update();
        return frames.wait();
    }

    // The last message's view as the list has laid it out, or null.
    QQuickItem *lastBubble()
    {
        QQuickItem *view = list();
        QQuickItem *last = nullptr;
        QMetaObject::invokeMethod(view, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, last),
                                  Q_ARG(int, view->property("count").toInt() - 1));
        return last;
    }

    // Why the list does not show its end now (empty when it does): the last
    // message's view is built and its bottom sits at the list's bottom edge
    // (less the list's bottom margin), so nothing of it is cut off and no
    // blank is left below it.
    QString endProblem()
    {
        QQuickItem *view = list();
        QQuickItem *last = lastBubble();
        if (!last)
            return QStringLiteral("the last message is not built");
        const qreal bottom = last->mapToItem(view, QPointF(0, last->height())).y();
        const qreal edge = view->height() - view->property("bottomMargin").toReal();
        if (std::abs(bottom - edge) > 1)
            return QStringLiteral("the last message ends at %1, the list's edge is at %2").arg(bottom).arg(edge);
        return {};
    }

    // Waits until the list stands still (the same place two frames running)
    // and says what is wrong with where it stands.
    QString restingEndProblem()
    {
        QQuickItem *view = list();
        if (!view)
            return QStringLiteral("no list");
        qreal lastY = qQNaN();
        const bool rests = QTest::qWaitFor([&] {
            if (!nextFrame())
                return false;
            const qreal y = view->property("contentY").toReal();
            const bool still = y == lastY && !view->property("moving").toBool();
            lastY = y;
            return still && endProblem().isEmpty();
        }, 10000);
        return rests ? QString() : endProblem() + QStringLiteral(" (contentY %1)").arg(lastY);
    }

    // One notch of a mouse wheel over the middle of the list (up: away from
    // the end).
    void wheel(bool up)
    {
        QQuickItem *view = list();
        const QPointF at = view->mapToScene(QPointF(view->width() / 2, view->height() / 2));
        QWheelEvent event(at, m_window->mapToGlobal(at), QPoint(), QPoint(0, up ? 120 : -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QGuiApplication::sendEvent(m_window.get(), &event);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        AppSetup::configureApplication(*qGuiApp);
        // Under the app's name, as the views' cache is kept: a picture an
        // earlier run kept from the same address and port is not served.
        QDir(NetworkImageCache::defaultDirectory()).removeRecursively();
    }

    void init()
    {
        WarningRecorder::start();
        m_server = new LoopbackServer(this);
        m_run = "/" + QUuid::createUuid().toByteArray(QUuid::Id128);
        *m_held = false;
        qputenv("OPENAI_BASE_URL", m_server->url("/v1").toString().toUtf8());
        qputenv("OPENAI_API_KEY", "view-test-key");
    }

    void cleanup()
    {
        unload();
        delete m_server;
        m_server = nullptr;
        const QStringList warnings = WarningRecorder::stop();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(u'\n')));
    }

    // A description taller than the list itself, answered with a picture:
    // the list shows the reply, not an empty area.
    void longDescriptionShowsTheReply()
    {
        answerWithPictures();
        QVERIFY(loadScreen(960, 700));
        chat()->history()->deleteAll();
        sendAndWait(QStringLiteral("短的第一条"));
        sendAndWait(QString(2000, QChar(0x732B)));
        const QString problem = restingEndProblem();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    // Sent while scrolled up, answered by a picture that arrives after the
    // reply: the list ends on the picture's download card, with no blank
    // left by the placeholder below it.
    void sendWhileScrolledUpEndsOnTheLatePicture()
    {
        answerWithPictures(true);
        QVERIFY(loadScreen());
        chat()->history()->deleteAll();
        for (int i = 0; i < 6; ++i) {
            *m_held = false;
            sendAndWait(QStringLiteral("第 %1 条").arg(i));
        }
        QVERIFY2(restingEndProblem().isEmpty(), qPrintable(restingEndProblem()));
        for (int i = 0; i < 8; ++i)
            wheel(true);
        QTRY_VERIFY(!endProblem().isEmpty());

        *m_held = true;
        sendAndWait(QStringLiteral("滚上去时发送"));
        QVERIFY(nextFrame());
        QVERIFY(nextFrame());
        *m_held = false;
        const QString problem = restingEndProblem();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    // 52 pictures made, then the screen made anew (as after a restart) and
    // the conversation opened from the history: the list shows its end, and
    // the wheel takes it up and back down to the end.
    void reopenedLongConversationShowsItsEndAndWheels()
    {
        answerWithPictures();
        QVERIFY(loadScreen());
        chat()->history()->deleteAll();
        for (int i = 0; i < 52; ++i)
            sendAndWait(QStringLiteral("第 %1 张").arg(i));
        const qint64 id = chat()->conversationId();
        QVERIFY2(restingEndProblem().isEmpty(), qPrintable(restingEndProblem()));

        // A new screen over the same history.
        QVERIFY(loadScreen());
        QVERIFY(QTest::qWaitFor([&] { return chat()->history()->isOpen(); }));
        chat()->openConversation(id);
        QCOMPARE(chat()->messages()->count(), 104);
        QTRY_VERIFY(list());
        QString problem = restingEndProblem();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));

        const qreal endY = list()->property("contentY").toReal();
        for (int i = 0; i < 30; ++i) {
            wheel(true);
            QVERIFY(nextFrame());
        }
        QTRY_VERIFY(!list()->property("moving").toBool());
        // Thirty notches go a long way up (desktops move about 100 px each).
        QVERIFY2(list()->property("contentY").toReal() < endY - 1500,
                 qPrintable(QStringLiteral("%1 -> %2").arg(endY).arg(list()->property("contentY").toReal())));
        for (int i = 0; i < 60; ++i) {
            wheel(false);
            QVERIFY(nextFrame());
        }
        problem = restingEndProblem();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));

        // Views reused for messages of the other side keep their text box's
        // square corner where it belongs, on the avatar's side.
        QList<QQuickItem *> corners;
        TestSupport::collectNamed(list(), QStringLiteral("bubbleCorner"), corners);
        QVERIFY(!corners.isEmpty());
        for (QQuickItem *corner : std::as_const(corners)) {
            QCOMPARE(corner->width(), 18.0);
            QVERIFY(corner->x() >= 0 && corner->x() + corner->width() <= corner->parentItem()->width() + 0.5);
        }
    }
};

QTEST_MAIN(TestScreenScrolling)
#include "tst_screen_scrolling.moc"
