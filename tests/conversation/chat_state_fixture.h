#pragma once

#include "chat_screen_state.h"
#include "loopback_server.h"
#include "test_fixtures.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

// What the tests of the chat screen's state share: a loopback relay made
// afresh for each test function, which OPENAI_BASE_URL names with a key
// beside it, and the files a test picks, in a folder of their own. A test
// class derives from it (instead of QObject).
class ChatStateFixture : public QObject
{
protected:
    TestSupport::LoopbackServer *m_server = nullptr;
    QTemporaryDir m_files;

    // From initTestCase.
    void prepareFiles()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_files.isValid());
    }

    // From init, and cleanup.
    void startRelay()
    {
        m_server = new TestSupport::LoopbackServer(this);
        qputenv("OPENAI_BASE_URL", m_server->url("/v1").toString().toUtf8());
        qputenv("OPENAI_API_KEY", "test-key-0123456789");
    }
    void stopRelay()
    {
        delete m_server;
        m_server = nullptr;
    }

    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        return TestSupport::writeFixture(m_files.filePath(name), bytes);
    }

    // The chat requests the relay received, in order.
    QList<TestSupport::RecordedRequest> chatRequests() const
    {
        QList<TestSupport::RecordedRequest> found;
        for (const TestSupport::RecordedRequest &request : m_server->requests()) {
            if (request.path() == "/v1/chat/completions")
                found.append(request);
        }
        return found;
    }

    // Sends `text` from the composer and waits until the reply is in.
    static void send(ChatScreenState &state, const QString &text)
    {
        state.setText(text);
        QCoro::waitFor(state.send());
    }
};
