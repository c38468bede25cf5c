#pragma once

#include "chat_history.h"
#include "chat_screen_state.h"

#include <QString>
#include <QVariantMap>

#include <memory>

class OpenAIChatService;
class QQmlEngine;

// What the chat screen works with, made by the app rather than by the
// screen: the kept history, the generation client and the screen's state
// over both. main makes them before the engine (so they outlive the window
// that draws them) and hands the state to the root window; the view tests
// and benchmarks make them the same way.
class ChatScreenParts
{
public:
    // historyFolder: where the history lives; empty for the app's data folder.
    explicit ChatScreenParts(const QString &historyFolder = QString());
    ~ChatScreenParts();
    ChatScreenParts(const ChatScreenParts &) = delete;
    ChatScreenParts &operator=(const ChatScreenParts &) = delete;

    ChatHistory &history() { return m_history; }
    ChatScreenState &state() { return m_state; }

    // The history fetches pictures through the engine's own kind of network
    // manager, so each is fetched once and the bubble finds it in the views'
    // shared cache. The manager is made on the first fetch, not now.
    void fetchPicturesThrough(QQmlEngine &engine);
    // The root window's or the screen's initial property that hands it the
    // state: {"chat": state}.
    QVariantMap chatProperty();

private:
    ChatHistory m_history;
    const std::shared_ptr<OpenAIChatService> m_client;
    ChatScreenState m_state;
};
