#pragma once

#include "records.h"
#include "relay_profile_file.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

// The relays the user talks to, and which one is chosen. The first profile,
// "默认（.env）", is the .env files and the environment as they always were;
// the others are kept in the profiles file (RelayProfileFile) with their
// keys in the system's credential store. The chosen profile supplies the
// three settings keys to EnvConfig, which stays the one way they are read;
// a value the process environment sets still wins over every profile.
//
// Rules it keeps:
// - a key goes to the credential store, never into a file, unless no store
//   answers and the caller says the user agreed to keep it in the clear;
// - a key in the application's .env file is moved to the store only when
//   asked (migrateEnvKey), only once the store holds it, and is otherwise
//   never touched;
// - no key reaches a log line, an error text or the profiles file;
// - every edit is written to the file at once, so the app and qyv-cli see
//   the same profiles.
class RelayProfiles : public QObject
{
    Q_OBJECT

public:
    // The name of the profile made of the .env files and the environment.
    static const QString defaultName;
    // Its id (the profiles file's "current" is empty for it).
    static const QString defaultId;

    enum class KeyOutcome {
        // In the credential store (or removed from it, for an empty key).
        Stored,
        // In the profiles file, in the clear, as the caller allowed.
        StoredInClear,
        // No store answered and keeping it in the clear was not allowed:
        // nothing changed. `error` holds the store's words.
        StoreUnavailable,
        // Nothing to do (migrateEnvKey without a key in the .env file).
        Nothing,
    };
    struct KeyResult
    {
        KeyOutcome outcome = KeyOutcome::Nothing;
        QString error;
    };

    // A profile as lists show it.
    struct Entry
    {
        QString id;
        QString name;
        // What the profile names; for the default profile, what the .env
        // files and the environment give (empty when they give nothing).
        QString baseUrl;
        QString model;
        KeyPlace keyPlace = KeyPlace::None;
        bool isDefault() const { return id.isEmpty(); }
    };

    // The profiles of this process, read from RelayProfileFile::defaultPath()
    // on first use.
    static RelayProfiles &instance();

    explicit RelayProfiles(std::optional<QString> filePath, QObject *parent = nullptr);

    // Reads the profiles file again (its place may have changed with the
    // environment when filePath was not given); a profile chosen meanwhile
    // in the file is applied.
    void reload();
    // Where the profiles are kept; empty when the system names no folder.
    QString filePath() const { return m_filePath.value_or(QString()); }

    // The default profile first, then the user's in the order they were made.
    QList<Entry> entries() const;
    std::optional<Entry> entry(const QString &id) const;
    // The id of the profile of that name; absent when there is none.
    std::optional<QString> idForName(const QString &name) const;
    QString currentId() const { return m_appliedId; }
    QString currentName() const;

    // Edits; each is written at once. A name is trimmed and must be new, not
    // empty, and on one line; the default profile cannot be renamed or
    // removed. Fail with Exception (a message for the user) or PlatformError
    // (the file could not be written; nothing changed).
    QString add(const QString &name, const QString &baseUrl, const QString &model);
    void rename(const QString &id, const QString &newName);
    void update(const QString &id, const QString &baseUrl, const QString &model);
    // A copy named "<name> 副本" (then "副本 2", ...) with the same key.
    QCoro::Task<QString> duplicate(QString id);
    // Removes the profile and its key; the default profile is chosen when
    // it was the chosen one.
    QCoro::Task<> remove(QString id);

    // Chooses the profile (written to the file) and applies it.
    QCoro::Task<> use(QString id);
    // Applies the profile for this process only (qyv-cli generate --profile).
    QCoro::Task<> useForThisRun(QString id);
    // Reads the chosen profile's key and hands the three values to
    // EnvConfig. Called at start and after every change.
    QCoro::Task<> apply();
    // Returns once no apply is running, so the next request reads the key.
    QCoro::Task<> settled();
    // Why the chosen profile's key could not be read; empty otherwise.
    const QString &applyError() const { return m_applyError; }

    // Sets the profile's key; an empty key removes it.
    QCoro::Task<KeyResult> setKey(QString id, QString key, bool clearTextAllowed);
    // The key the profile holds (the store's or the file's), for copying
    // it; absent when it holds none or the store does not answer.
    QCoro::Task<std::optional<QString>> readKey(QString id);

    // The application's own .env file sets a key and the user has not yet
    // answered the offer to move it into the credential store.
    bool envKeyOfferPending() const;
    // Moves the key of the application's .env file into the store under the
    // default profile: written, read back, and only then removed from the
    // file. With a store that does not answer nothing changes.
    QCoro::Task<KeyResult> migrateEnvKey();
    // The user keeps the key where it is; the offer is not made again.
    void declineEnvKeyOffer();

    // The profile and the model the next request goes out with, as the
    // history records them beside each message.
    static MessageOrigin originOfNextRequest();

    // The credential store's account of a profile's key.
    static QString accountFor(const QString &id);

Q_SIGNALS:
    // The list, a name, an address, a model or the chosen profile changed.
    void changed();
    // An apply finished.
    void applied();

private:
    void save(const RelayProfileBook &book);
    QString checkedName(const QString &name, const QString &exceptId) const;
    QCoro::Task<> applyProfile(QString id);
    static std::optional<QString> envFileKey();

    std::optional<QString> m_filePath;
    bool m_followsEnvironment = false;
    RelayProfileBook m_book;
    QString m_appliedId;
    QString m_applyError;
    int m_applying = 0;
    quint64 m_applyGeneration = 0;
};
