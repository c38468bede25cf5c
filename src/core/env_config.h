#pragma once

#include "text_trim.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

// Settings of the process: every ".env" file found is read once at start into
// one table; the process environment wins over the table whenever it holds a
// value that is not empty. Static members only; never instantiated.
class EnvConfig
{
public:
    EnvConfig() = delete;

    // Reads the candidate files into a fresh table. Never fails: the first
    // problem ends the load with one warning line on standard error.
    static void load();

    // The environment's value when it is not empty, else the chosen relay
    // profile's (see setProfileValues), else the files'.
    static std::optional<QString> get(const QString &key);

    // The API key, or an Exception with the message that tells how to set it.
    static QString getRequired();

    // The files tried by load(), in order, without repeats.
    static QStringList candidateEnvFiles();
    // The last of them, the application's own file in the user's data: the
    // folder "Qyv_Tamblor" under LOCALAPPDATA when that is set; elsewhere
    // than Windows, without it, under XDG_CONFIG_HOME (when absolute) or
    // ~/.config. Absent when the variables that name it are unset. It is the
    // file the settings dialog writes, and it wins over the other two.
    static std::optional<QString> appDataEnvFile();
    // The value the files give the key, without looking at the environment.
    static std::optional<QString> fileValue(const QString &key);
    // The values the chosen relay profile gives settings keys: a key in this
    // table takes the place of what the files say (an empty value there
    // counts as missing, as an empty file value does); the environment
    // still wins. An empty table leaves the files' values in force. Kept
    // across load().
    static void setProfileValues(const QHash<QString, QString> &values);
    // The value the chosen profile gives the key, if it gives one.
    static std::optional<QString> profileValue(const QString &key);
    // Whether the process environment gives the key a value (which wins).
    static bool isSetInEnvironment(const QString &key);
    // The pairs one file gives, read by load()'s rules (the last line for a
    // key wins); absent when the file is missing or cannot be read.
    static std::optional<QHash<QString, QString>> fileValues(const QString &path);
    // The files that load() actually read, in order.
    static QStringList loadedFiles();

    // Settings are trimmed by the program's one rule (Text::trimmed); these
    // name it for code that still asks the settings for it.
    static bool isWhiteSpace(QChar c) { return Text::isWhiteSpace(c); }
    static QString trimmed(const QString &text) { return Text::trimmed(text); }

    // A secret as it may be shown: the first 3 and last 4 characters around
    // "…"; a secret of fewer than 12 characters shows as "…" alone.
    static QString maskSecret(const QString &secret);

    // Tests replace the executable's folder, which is otherwise the folder of
    // the running program.
    static void setExecutableDirForTesting(const std::optional<QString> &dir);

private:
    static QHash<QString, QString> &envVars();
    static QHash<QString, QString> &profileVars();
};
