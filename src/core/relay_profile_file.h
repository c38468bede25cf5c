#pragma once

#include <QList>
#include <QString>

#include <optional>

// Where a relay profile's API key is kept.
enum class KeyPlace {
    // No key set (the default profile then takes the .env files' key).
    None,
    // In the system's credential store, under the profile's id.
    System,
    // In the clear, in the profiles file: only where no credential store
    // answers and the user agreed to it.
    File,
};

// One relay the user talks to: a name, a base address, a model and a key.
// The id never changes once given (it names the key in the credential
// store), so a rename touches nothing there.
struct RelayProfile
{
    QString id;
    QString name;
    QString baseUrl;
    QString model;
    KeyPlace keyPlace = KeyPlace::None;
    // Only with KeyPlace::File.
    QString fileKey;
};

// What the profiles file holds: the profiles the user made, the key place of
// the default profile (whose address and model are the .env files'), which
// profile is chosen, and whether the offer to move a key out of the .env
// file was answered.
struct RelayProfileBook
{
    QList<RelayProfile> profiles;
    KeyPlace defaultKeyPlace = KeyPlace::None;
    QString defaultFileKey;
    // A profile's id, or empty for the default profile.
    QString currentId;
    bool envKeyOfferAnswered = false;

    const RelayProfile *find(const QString &id) const;
    RelayProfile *find(const QString &id);
    const RelayProfile *findByName(const QString &name) const;
};

// The profiles file, "profiles.json" in the application's settings folder
// (beside its own .env file). Keys are never in it, except those the user
// chose to keep in the clear.
//
// Rules it keeps: a write never leaves half a file (a temporary file takes
// the old one's place); a new file is readable by its owner only; a file
// that cannot be read is moved aside ("profiles.json.damaged") before it
// could be replaced, so nothing the user made is lost.
class RelayProfileFile
{
public:
    static constexpr char kFileName[] = "profiles.json";

    explicit RelayProfileFile(QString path);

    // profiles.json beside EnvConfig::appDataEnvFile(); absent when the
    // system names no settings folder.
    static std::optional<QString> defaultPath();

    const QString &path() const { return m_path; }

    // The book the file holds; an empty book when there is no file. A file
    // that cannot be read or understood is moved aside (one warning line on
    // standard error) and read as empty; damagedCopy then tells where.
    RelayProfileBook read(QString *damagedCopy = nullptr) const;
    // Writes the whole book. Fails with PlatformError, leaving the file as
    // it was.
    void write(const RelayProfileBook &book) const;

private:
    QString m_path;
};
