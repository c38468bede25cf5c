#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QVariantList>

// Which relay profile and model the next request uses, the list to choose
// from, and the choice itself: for the title bar's chip, and for the message
// summaries, which name a message's model when it is not this one. The
// state lives in RelayProfiles; this is its face for the views.
class RelayProfileChoice : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(QString currentId READ currentId NOTIFY changed FINAL)
    Q_PROPERTY(QString currentName READ currentName NOTIFY changed FINAL)
    // The model the next request names (the environment's, the profile's,
    // or the default).
    Q_PROPERTY(QString currentModel READ currentModel NOTIFY changed FINAL)
    // [{id, name, model, current}], the default profile first; model is
    // what that profile would send.
    Q_PROPERTY(QVariantList profiles READ profiles NOTIFY changed FINAL)

public:
    explicit RelayProfileChoice(QObject *parent = nullptr);

    QString currentId() const;
    QString currentName() const;
    QString currentModel() const;
    QVariantList profiles() const;

    // Makes the profile the chosen one (kept for the next start); the next
    // request uses it.
    Q_INVOKABLE void choose(const QString &id);

Q_SIGNALS:
    void changed();
    // A short notice for the snack bar (the switch, or why its key could
    // not be read).
    void noticeRequested(const QString &text);
};
