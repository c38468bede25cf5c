#pragma once

#include "process_launcher.h"

#include <QHash>
#include <QObject>
#include <QQmlEngine>
#include <QString>

class SnackBarHost;

// The pictures of the conversation saved to the Downloads folder in this
// run, by their address, so that "在文件夹中显示" (the snack bar's action
// after a save, and the picture's menu) shows each file in the file manager.
// A file moved or deleted since is no longer offered.
class SavedPictures : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the chat screen's state")

    // Counts the saves, for bindings that ask pathOf.
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged FINAL)

public:
    // Failures are told through notices.
    SavedPictures(SnackBarHost *notices, QObject *parent = nullptr);

    int revision() const { return m_revision; }

    void add(const QString &url, const QString &path);
    // The file the picture at url was saved as, while it exists; else empty.
    Q_INVOKABLE QString pathOf(const QString &url) const;
    // Shows the file in the file manager; a notice tells when none took it.
    Q_INVOKABLE void showInFolder(const QString &path);

    // Tests record the commands instead of starting a file manager.
    void setLauncher(Platform::ProcessLauncher *launcher) { m_launcher = launcher; }

Q_SIGNALS:
    void revisionChanged();

private:
    SnackBarHost *const m_notices;
    Platform::ProcessLauncher *m_launcher = nullptr;
    QHash<QString, QString> m_paths;
    int m_revision = 0;
};
