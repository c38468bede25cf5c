#include "failure_actions.h"

#include <QRegularExpression>

FailureActions::FailureActions(QObject *parent)
    : QObject(parent)
{
}

namespace {

bool matches(const QString &text, const QRegularExpression &pattern)
{
    return pattern.match(text).hasMatch();
}

} // namespace

FailureActions::Action FailureActions::actionFor(const QString &messageText)
{
    static const QString failurePrefix = QStringLiteral("生成失败：");
    if (!messageText.startsWith(failurePrefix))
        return Action::None;
    const QString text = messageText.mid(failurePrefix.size());

    // The key: none set (the client's own text), or the service refuses it
    // (401, 403, and the wordings relays use for a bad key).
    static const QRegularExpression key(
        QStringLiteral("API Key|OPENAI_API_KEY|\\b40[13]\\b|unauthori[sz]ed|forbidden|invalid[ _]api[ _]key|incorrect api key|"
                       "invalid (?:token|authentication)|authentication|无效的令牌|令牌无效|令牌已过期|未提供令牌|密钥"),
        QRegularExpression::CaseInsensitiveOption);
    if (matches(text, key))
        return Action::SetApiKey;
    // Too many requests for now.
    static const QRegularExpression later(
        QStringLiteral("\\b429\\b|rate.?limit|too many requests|请求过于频繁|频率|限流|负载已饱和"),
        QRegularExpression::CaseInsensitiveOption);
    if (matches(text, later))
        return Action::RetryLater;
    // The address: a text that is no address, or no connection to it. These
    // come from the network layer as it words them, without "Exception: ".
    static const QRegularExpression address(
        QStringLiteral("协议“.*”是未知的|unknown protocol|protocol \".*\" is unknown|host .*not found|"
                       "找不到主机|主机.*未找到|connection refused|连接被拒绝|拒绝连接|未找到主机|network (?:is )?unreachable|"
                       "无法访问网络|could not be resolved|invalid url|无效的 URL|ssl handshake failed|"
                       "certificate|证书|\\b404\\b|not found"),
        QRegularExpression::CaseInsensitiveOption);
    if (matches(text, address))
        return Action::CheckAddress;
    return Action::None;
}

QString FailureActions::label(Action action)
{
    switch (action) {
    case Action::SetApiKey:
        return QStringLiteral("设置 API 密钥");
    case Action::RetryLater:
        return QStringLiteral("稍后重试");
    case Action::CheckAddress:
        return QStringLiteral("检查接口地址");
    case Action::None:
        break;
    }
    return {};
}
