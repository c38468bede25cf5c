#include "description_recall.h"

#include "message_list_model.h"

#include <algorithm>

DescriptionRecall::DescriptionRecall(const MessageListModel &messages)
    : m_messages(messages)
{
}

QStringList DescriptionRecall::sentDescriptions() const
{
    QStringList descriptions;
    for (const ChatMessagePtr &message : m_messages.messages()) {
        if (message->role != Role::User || message->text.isEmpty())
            continue;
        if (descriptions.isEmpty() || descriptions.last() != message->text)
            descriptions.append(message->text);
    }
    return descriptions;
}

QString DescriptionRecall::recallAt(qsizetype index, const QStringList &descriptions)
{
    m_index = index;
    m_text = descriptions.value(index);
    return m_text;
}

std::optional<QString> DescriptionRecall::previous(const QString &composerText)
{
    const QStringList descriptions = sentDescriptions();
    if (descriptions.isEmpty())
        return std::nullopt;
    if (composerText.isEmpty())
        return recallAt(descriptions.size() - 1, descriptions);
    // The conversation may have changed under the walk (cleared, another
    // one opened): a walk that no longer fits ends.
    if (!isRecalling(composerText) || !fits(descriptions))
        return std::nullopt;
    // At the oldest the key is still taken, so the cursor does not jump.
    return recallAt(std::max<qsizetype>(m_index - 1, 0), descriptions);
}

std::optional<QString> DescriptionRecall::next(const QString &composerText)
{
    if (!isRecalling(composerText))
        return std::nullopt;
    const QStringList descriptions = sentDescriptions();
    if (!fits(descriptions))
        return std::nullopt;
    if (m_index + 1 < descriptions.size())
        return recallAt(m_index + 1, descriptions);
    m_index = -1;
    m_text.clear();
    return QString();
}
