/*
 * Builds the history and the client before the state, which is constructed from both, and gives
 * QML and the history's picture fetches access to them.
 */
#include "chat_screen_parts.h"

#include "chat_service.h"

#include <QPointer>
#include <QQmlEngine>
#include <QQmlNetworkAccessManagerFactory>

ChatScreenParts::ChatScreenParts(const QString &historyFolder)
    : m_history(nullptr, historyFolder)
    , m_client(std::make_shared<OpenAIChatService>(std::make_shared<EnvGenerationSettings>()))
    , m_state(m_client, &m_history)
{
    // Handed to QML, never owned by it.
    QQmlEngine::setObjectOwnership(&m_state, QQmlEngine::CppOwnership);
    QQmlEngine::setObjectOwnership(&m_history, QQmlEngine::CppOwnership);
}

ChatScreenParts::~ChatScreenParts() = default;

void ChatScreenParts::fetchPicturesThrough(QQmlEngine &engine)
{
    // The history may call this after the engine is gone: the QPointer then reads null and so does
    // the result, on which the history makes a plain manager of its own.
    m_history.setNetworkAccessManagerMaker([engine = QPointer<QQmlEngine>(&engine)](QObject *parent) {
        QQmlNetworkAccessManagerFactory *factory = engine ? engine->networkAccessManagerFactory() : nullptr;
        return factory ? factory->create(parent) : nullptr;
    });
}

QVariantMap ChatScreenParts::chatProperty()
{
    return {{QStringLiteral("chat"), QVariant::fromValue<QObject *>(&m_state)}};
}
