#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QString>

// What a failed reply offers besides "重试", read from the failure text it
// shows (so that a failure opened again from the history offers the same):
// a missing or refused key leads to the key in 设置, too many requests to a
// later retry, an unusable address or a connection that could not be made to
// the address in 设置.
class FailureActions : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    enum class Action {
        None,
        SetApiKey,   // "设置 API 密钥"
        RetryLater,  // "稍后重试"
        CheckAddress // "检查接口地址"
    };
    Q_ENUM(Action)

    explicit FailureActions(QObject *parent = nullptr);

    // The action for a bot message's text; None for anything that is not a
    // failure ("生成失败：...") or gives no hint.
    static Action actionFor(const QString &messageText);
    // The button's text for an action; empty for None.
    Q_INVOKABLE static QString label(Action action);
    Q_INVOKABLE static QString labelFor(const QString &messageText) { return label(actionFor(messageText)); }
    Q_INVOKABLE static int actionCodeFor(const QString &messageText) { return int(actionFor(messageText)); }
};
