#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>

// The ".env" file the settings dialog writes (the application's own, in the
// user's application-data folder). Writing it keeps every line it does not
// change, and never leaves half a file: the new text goes to a temporary
// file beside it, which then takes its place. A file that cannot be read as
// UTF-8 is copied aside under a new name before it is replaced, so nothing
// the user wrote is lost; an existing file is never overwritten by the copy.
class EnvSettingsFile
{
public:
    explicit EnvSettingsFile(QString path);

    const QString &path() const { return m_path; }

    // Sets the keys to the values, in order, and writes the file (its folder
    // is made when missing). Returns the path of the copy kept of a damaged
    // file, or the empty text. Fails with Exception for a key or value the
    // file cannot hold and with PlatformError when reading or writing fails;
    // the file is then as it was.
    QString write(const QList<QPair<QString, QString>> &values) const;
    // Removes every line that sets one of the keys, keeping the rest, the
    // same way; a missing file stays missing.
    QString remove(const QStringList &keys) const;

    // The name the copy of a damaged file gets: "<file>.damaged", then
    // "<file>.damaged-2" and so on, the first that does not exist.
    static QString damagedCopyName(const QString &path, int attempt);
    // Copies the file to the first free damagedCopyName and returns the
    // copy's path; never replaces a file. Fails with PlatformError.
    static QString keepDamagedCopy(const QString &path);

private:
    QString rewrite(const std::function<QString(QString)> &edit, bool createMissing) const;

    QString m_path;
};
