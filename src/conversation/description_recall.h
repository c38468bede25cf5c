#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class MessageListModel;

// The walk through the descriptions sent in the conversation shown, for the
// composer's Up and Down keys. The walk starts from an empty composer and
// goes on while the composer holds what it put there; walking forth past
// the newest empties the composer.
//
// Rules it keeps: text of the user's own is never replaced; a walk whose
// conversation changed under it (cleared, another one opened) ends; the
// same description sent twice in a row is one step.
class DescriptionRecall
{
public:
    explicit DescriptionRecall(const MessageListModel &messages);

    // What the composer holds next, given what it holds now; nothing when
    // the key is not used (the composer has text of the user's own, or
    // there is nothing to walk through).
    std::optional<QString> previous(const QString &composerText);
    std::optional<QString> next(const QString &composerText);

private:
    // The descriptions sent in the conversation shown, oldest first, without
    // repeats next to each other.
    QStringList sentDescriptions() const;
    bool isRecalling(const QString &composerText) const { return m_index >= 0 && composerText == m_text; }
    // Whether the walk's place still holds what it put in the composer.
    bool fits(const QStringList &descriptions) const
    {
        return m_index < descriptions.size() && descriptions.at(m_index) == m_text;
    }
    QString recallAt(qsizetype index, const QStringList &descriptions);

    const MessageListModel &m_messages;
    // Where the walk stands and what it put in the composer.
    qsizetype m_index = -1;
    QString m_text;
};
