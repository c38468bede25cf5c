/*
 * Loads and saves the book of relay profiles as one JSON object. Reading takes the bytes through
 * parse, which drops entries it cannot use; writing takes the book through serialise, so the two
 * must agree on every key name. A failure to open or parse the file ends in read's handler, which
 * tries to rename the file and returns an empty book, whereas write hands its failures to the
 * caller. The lookups on the book are linear scans, and parse uses them to keep ids and names
 * distinct.
 */
#include "relay_profile_file.h"
#include "text_trim.h"

#include "env_config.h"
#include "env_settings_file.h"
#include "errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cstdio>

namespace {

// Goes into each written file. On reading, parse refuses a higher number and accepts this one or a
// lower one; a missing version counts as 0.
constexpr int kFormatVersion = 1;

// These words are part of the file format, and keyPlaceFrom has to know the same ones: change one
// here alone and a saved place reads back as None.
QString keyPlaceName(KeyPlace place)
{
    switch (place) {
    case KeyPlace::System:
        return QStringLiteral("system");
    case KeyPlace::File:
        return QStringLiteral("file");
    case KeyPlace::None:
        break;
    }
    return QStringLiteral("none");
}

// The match is exact and case-sensitive. A missing or non-string value gives an empty name and so
// ends up as None, as does any unknown word.
KeyPlace keyPlaceFrom(const QJsonValue &value)
{
    const QString name = value.toString();
    if (name == QLatin1String("system"))
        return KeyPlace::System;
    if (name == QLatin1String("file"))
        return KeyPlace::File;
    return KeyPlace::None;
}

// Reads the file's text into a book; throws PlatformError when it is not
// one.
RelayProfileBook parse(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        throw PlatformError(error.errorString());
    if (!document.isObject())
        throw PlatformError(QStringLiteral("not a JSON object"));
    const QJsonObject root = document.object();
    if (root.value(QLatin1String("version")).toInt() > kFormatVersion)
        throw PlatformError(QStringLiteral("written by a newer version"));

    RelayProfileBook book;
    book.currentId = root.value(QLatin1String("current")).toString();
    book.envKeyOfferAnswered = root.value(QLatin1String("envKeyOfferAnswered")).toBool();
    const QJsonObject defaults = root.value(QLatin1String("default")).toObject();
    book.defaultKeyPlace = keyPlaceFrom(defaults.value(QLatin1String("key")));
    // The place decides whether a clear text key counts: one that stands beside "system" or "none"
    // is not read, and the next write leaves it out.
    if (book.defaultKeyPlace == KeyPlace::File)
        book.defaultFileKey = defaults.value(QLatin1String("clearTextKey")).toString();
    for (const QJsonValue &value : root.value(QLatin1String("profiles")).toArray()) {
        const QJsonObject object = value.toObject();
        RelayProfile profile;
        profile.id = object.value(QLatin1String("id")).toString();
        // Trimmed before the checks below, so "Home" and " Home " count as one name: the first in
        // file order stays, the second is skipped.
        profile.name = Text::trimmed(object.value(QLatin1String("name")).toString());
        // A profile without an id or a name cannot be chosen or named, and
        // one whose name another already has would be unreachable by name.
        if (profile.id.isEmpty() || profile.name.isEmpty() || book.find(profile.id) || book.findByName(profile.name))
            continue;
        profile.baseUrl = object.value(QLatin1String("baseUrl")).toString();
        profile.model = object.value(QLatin1String("model")).toString();
        profile.keyPlace = keyPlaceFrom(object.value(QLatin1String("key")));
        if (profile.keyPlace == KeyPlace::File)
            profile.fileKey = object.value(QLatin1String("clearTextKey")).toString();
        book.profiles.append(profile);
    }
    // Has to wait until the loop is done, since only then is it known which profiles were kept. A
    // current id that points to a skipped entry falls back to the default profile.
    if (!book.currentId.isEmpty() && !book.find(book.currentId))
        book.currentId.clear();
    return book;
}

QByteArray serialise(const RelayProfileBook &book)
{
    QJsonArray profiles;
    for (const RelayProfile &profile : book.profiles) {
        QJsonObject object{
            {QStringLiteral("id"), profile.id},
            {QStringLiteral("name"), profile.name},
            {QStringLiteral("baseUrl"), profile.baseUrl},
            {QStringLiteral("model"), profile.model},
            {QStringLiteral("key"), keyPlaceName(profile.keyPlace)},
        };
        // A key still sitting in fileKey while the place is System or None does not reach the
        // disk.
        if (profile.keyPlace == KeyPlace::File)
            object.insert(QStringLiteral("clearTextKey"), profile.fileKey);
        profiles.append(object);
    }
    QJsonObject defaults{{QStringLiteral("key"), keyPlaceName(book.defaultKeyPlace)}};
    if (book.defaultKeyPlace == KeyPlace::File)
        defaults.insert(QStringLiteral("clearTextKey"), book.defaultFileKey);
    const QJsonObject root{
        {QStringLiteral("version"), kFormatVersion},
        {QStringLiteral("current"), book.currentId},
        {QStringLiteral("envKeyOfferAnswered"), book.envKeyOfferAnswered},
        {QStringLiteral("default"), defaults},
        {QStringLiteral("profiles"), profiles},
    };
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

} // namespace

// The pointer leads into the list itself, so it must not be kept across changes to the list. Null
// means no such id.
const RelayProfile *RelayProfileBook::find(const QString &id) const
{
    for (const RelayProfile &profile : profiles) {
        if (profile.id == id)
            return &profile;
    }
    return nullptr;
}

RelayProfile *RelayProfileBook::find(const QString &id)
{
    return const_cast<RelayProfile *>(std::as_const(*this).find(id));
}

// Compares exactly, case included. Names that come from parse are trimmed, so a name typed by the
// user should be trimmed before it is looked up.
const RelayProfile *RelayProfileBook::findByName(const QString &name) const
{
    for (const RelayProfile &profile : profiles) {
        if (profile.name == name)
            return &profile;
    }
    return nullptr;
}

RelayProfileFile::RelayProfileFile(QString path)
    : m_path(std::move(path))
{
}

std::optional<QString> RelayProfileFile::defaultPath()
{
    const std::optional<QString> envFile = EnvConfig::appDataEnvFile();
    if (!envFile)
        return std::nullopt;
    // Swaps the file name only: "/a/b/.env" gives "/a/b/profiles.json".
    return QFileInfo(QDir::fromNativeSeparators(*envFile)).dir().filePath(QLatin1String(kFileName));
}

RelayProfileBook RelayProfileFile::read(QString *damagedCopy) const
{
    // Cleared before anything else, so an empty string reliably means that no file was moved, also
    // when there is none to read.
    if (damagedCopy)
        damagedCopy->clear();
    const QFileInfo info(m_path);
    // No file is the normal state before the first write, so this returns ahead of the try block
    // and prints no warning.
    if (!info.exists())
        return {};
    try {
        // Declared inside the try block, so it is closed before the handler renames the path;
        // Windows would refuse to rename it while it is open.
        QFile file(m_path);
        if (!info.isFile() || !file.open(QIODevice::ReadOnly))
            throw PlatformError(QStringLiteral("Cannot open file '%1': %2").arg(m_path, file.errorString()));
        return parse(file.readAll());
    } catch (const Error &error) {
        // What cannot be understood is moved aside, so that nothing
        // replaces it; the profiles start empty.
        QString copy;
        // Ends at the first rename that succeeds. The separate link test is needed because
        // exists() follows links and reports a dangling one as absent. After 100 failed attempts
        // copy is still empty, and the warning names no kept file.
        for (int attempt = 1; attempt <= 100 && copy.isEmpty(); ++attempt) {
            const QString name = EnvSettingsFile::damagedCopyName(m_path, attempt);
            // QFile::rename refuses to replace an existing file.
            if (!QFileInfo::exists(name) && !QFileInfo(name).isSymLink() && QFile::rename(m_path, name))
                copy = name;
        }
        std::fprintf(stderr, "%s\n",
                     QStringLiteral("Warning: Could not read %1: %2%3")
                         .arg(QDir::toNativeSeparators(m_path), error.text(),
                              copy.isEmpty() ? QString() : QStringLiteral(" (kept as %1)").arg(copy))
                         .toLocal8Bit()
                         .constData());
        if (damagedCopy)
            *damagedCopy = copy;
        return {};
    }
}

void RelayProfileFile::write(const RelayProfileBook &book) const
{
    const QFileInfo info(m_path);
    if (!QDir().mkpath(info.absolutePath()))
        throw PlatformError(QStringLiteral("Cannot create folder '%1'").arg(info.absolutePath()));
    // Noted before the save creates the file, so that only a new file gets its permissions set
    // below.
    const bool existed = info.exists();
    QSaveFile out(m_path);
    if (!out.open(QIODevice::WriteOnly))
        throw PlatformError(QStringLiteral("Cannot write file '%1': %2").arg(m_path, out.errorString()));
    // It may hold a key the user chose to keep in the clear.
    if (!existed)
        out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray bytes = serialise(book);
    // A short write throws before commit is reached; the QSaveFile destructor then discards the
    // temporary file and the old contents stay.
    if (out.write(bytes) != bytes.size() || !out.commit())
        throw PlatformError(QStringLiteral("Cannot write file '%1': %2").arg(m_path, out.errorString()));
}
