#pragma once

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>

namespace TestSupport {

// Puts the app's own settings folder (Qyv_Tamblor/) under `folder`, in the
// environment of a program to start: LOCALAPPDATA on Windows, which has no
// other; elsewhere XDG_CONFIG_HOME, with LOCALAPPDATA (which would win)
// taken out.
inline void setSettingsHome(QProcessEnvironment &environment, const QString &folder)
{
#ifdef Q_OS_WIN
    environment.insert(QStringLiteral("LOCALAPPDATA"), QDir::toNativeSeparators(folder));
#else
    environment.remove(QStringLiteral("LOCALAPPDATA"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder);
#endif
}

// The same for this process (and the programs it starts).
inline void setSettingsHome(const QString &folder)
{
#ifdef Q_OS_WIN
    qputenv("LOCALAPPDATA", QDir::toNativeSeparators(folder).toLocal8Bit());
#else
    qunsetenv("LOCALAPPDATA");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder));
#endif
}

} // namespace TestSupport
