/*
 * Keeps the relay profiles and puts the chosen one into force. m_book mirrors the profile file; an
 * edit works on a copy, passes it to save, and emits changed. m_appliedId is the profile in force,
 * which can differ from the book's currentId after useForThisRun. applyProfile carries a profile's
 * address, model and key into EnvConfig, reading the key from the credential store if it is kept
 * there. Those reads suspend, so m_applyGeneration tells the latest choice from overtaken ones and
 * m_applying counts the runs that settled() waits for.
 */
#include "relay_profiles.h"
#include "text_trim.h"

#include "chat_service.h"
#include "credential_store.h"
#include "env_config.h"
#include "env_settings_file.h"
#include "errors.h"
#include "logging.h"

#include <QCoroSignal>
#include <QDir>
#include <QUuid>

namespace {

const QString kApiKey = QStringLiteral("OPENAI_API_KEY");
const QString kBaseUrl = QStringLiteral("OPENAI_BASE_URL");
const QString kModel = QStringLiteral("OPENAI_IMAGE_MODEL");

// Longest name a profile may have, in characters.
constexpr qsizetype kMaxNameLength = 40;

// Template values count as no key, so they are neither offered for migration nor handed out by
// readKey.
bool isPlaceholderKey(const QString &key)
{
    return key.isEmpty() || key == QLatin1String("your-api-key-here") || key == QLatin1String("<YOUR_OPENAI_API_KEY>");
}

} // namespace

const QString RelayProfiles::defaultName = QStringLiteral("默认（.env）");
// The default profile's id is the empty string, which is why the isEmpty() checks on ids below ask
// for the default profile.
const QString RelayProfiles::defaultId;

RelayProfiles &RelayProfiles::instance()
{
    static RelayProfiles profiles(std::nullopt);
    return profiles;
}

// Without a path the object follows the environment, and reload() looks the path up afresh each
// time. The flag is read from the member, as the parameter has been moved from.
RelayProfiles::RelayProfiles(std::optional<QString> filePath, QObject *parent)
    : QObject(parent)
    , m_filePath(std::move(filePath))
    , m_followsEnvironment(!m_filePath)
{
    reload();
}

void RelayProfiles::reload()
{
    if (m_followsEnvironment)
        m_filePath = RelayProfileFile::defaultPath();
    // With no path there is no file to read, and an empty book leaves just the default profile.
    m_book = m_filePath ? RelayProfileFile(*m_filePath).read() : RelayProfileBook();
    // Another process (qyv-cli profile use) may have chosen another profile;
    // the values in force follow the file. Before the first apply() there
    // are none to follow.
    const bool choiceChanged = m_appliedId != m_book.currentId;
    m_appliedId = m_book.currentId;
    // Nobody awaits this run: it goes on after the task object is gone, and settled() can still
    // wait for it through m_applying.
    if (choiceChanged && m_applyGeneration > 0) {
        QCoro::Task<> applying = applyProfile(m_appliedId);
        Q_UNUSED(applying);
    }
    emit changed();
}

MessageOrigin RelayProfiles::originOfNextRequest()
{
    return {instance().currentName(), EnvGenerationSettings::model()};
}

QString RelayProfiles::accountFor(const QString &id)
{
    // The Credential Manager names an entry by its account alone (the
    // service is not part of it), so the account carries the program's name:
    // "Qyv_Tamblor/default" is ours, where "default" could be anyone's.
    const QString program = QLatin1String(CredentialStore::kService);
    return id.isEmpty() ? program + QStringLiteral("/default") : program + QStringLiteral("/profile-") + id;
}

// Lists the default profile first, with the address and model of the .env files, then the book's
// profiles in their order. An entry tells where its key is kept, never the key itself.
QList<RelayProfiles::Entry> RelayProfiles::entries() const
{
    QList<Entry> list;
    list.append({defaultId, defaultName, EnvConfig::fileValue(kBaseUrl).value_or(QString()),
                 EnvConfig::fileValue(kModel).value_or(QString()), m_book.defaultKeyPlace});
    for (const RelayProfile &profile : m_book.profiles)
        list.append({profile.id, profile.name, profile.baseUrl, profile.model, profile.keyPlace});
    return list;
}

std::optional<RelayProfiles::Entry> RelayProfiles::entry(const QString &id) const
{
    for (const Entry &each : entries()) {
        if (each.id == id)
            return each;
    }
    return std::nullopt;
}

std::optional<QString> RelayProfiles::idForName(const QString &name) const
{
    // The default's name is tested first and is not in the book; checkedName relies on this to
    // refuse it for other profiles.
    const QString wanted = Text::trimmed(name);
    if (wanted == defaultName)
        return defaultId;
    if (const RelayProfile *profile = m_book.findByName(wanted))
        return profile->id;
    return std::nullopt;
}

QString RelayProfiles::currentName() const
{
    // Follows the profile in force, not the saved choice. An id the book does not hold, the
    // default's included, gives the default's name.
    const RelayProfile *profile = m_book.find(m_appliedId);
    return profile ? profile->name : defaultName;
}

void RelayProfiles::save(const RelayProfileBook &book)
{
    if (!m_filePath)
        throw Exception(QStringLiteral("找不到保存设置的文件夹（未设置 LOCALAPPDATA 或 HOME）。"));
    // The file is written before memory changes, so if the write throws, m_book still holds the
    // old state.
    RelayProfileFile(*m_filePath).write(book);
    m_book = book;
}

// Returns the trimmed name or throws. exceptId is the profile allowed to own the name already, so
// that a rename to the same name passes.
QString RelayProfiles::checkedName(const QString &name, const QString &exceptId) const
{
    const QString trimmedName = Text::trimmed(name);
    if (trimmedName.isEmpty())
        throw Exception(QStringLiteral("配置名称不能为空。"));
    if (trimmedName.contains(u'\n') || trimmedName.contains(u'\r'))
        throw Exception(QStringLiteral("配置名称不能包含换行。"));
    if (trimmedName.size() > kMaxNameLength)
        throw Exception(QStringLiteral("配置名称最长 %1 个字。").arg(kMaxNameLength));
    const std::optional<QString> owner = idForName(trimmedName);
    if (owner && *owner != exceptId)
        throw Exception(QStringLiteral("已有名为“%1”的配置。").arg(trimmedName));
    return trimmedName;
}

QString RelayProfiles::add(const QString &name, const QString &baseUrl, const QString &model)
{
    RelayProfile profile;
    // A line break can never be an id, so no owner is exempt. An empty exceptId would exempt the
    // default profile and let its name be taken.
    profile.name = checkedName(name, QStringLiteral("\n"));
    profile.baseUrl = Text::trimmed(baseUrl);
    profile.model = Text::trimmed(model);
    // Twelve hex digits are short enough to make a repeat conceivable, so the draw goes on until
    // the id is free.
    do
        profile.id = QUuid::createUuid().toString(QUuid::Id128).left(12);
    while (m_book.find(profile.id));
    RelayProfileBook book = m_book;
    book.profiles.append(profile);
    save(book);
    emit changed();
    return profile.id;
}

void RelayProfiles::rename(const QString &id, const QString &newName)
{
    if (id.isEmpty())
        throw Exception(QStringLiteral("“%1”不能改名。").arg(defaultName));
    RelayProfileBook book = m_book;
    RelayProfile *profile = book.find(id);
    if (!profile)
        throw Exception(QStringLiteral("找不到这个配置。"));
    // If the name is refused, only the local copy has been in use and nothing is saved.
    profile->name = checkedName(newName, id);
    save(book);
    emit changed();
}

void RelayProfiles::update(const QString &id, const QString &baseUrl, const QString &model)
{
    RelayProfileBook book = m_book;
    RelayProfile *profile = book.find(id);
    if (!profile)
        throw Exception(QStringLiteral("找不到这个配置。"));
    profile->baseUrl = Text::trimmed(baseUrl);
    profile->model = Text::trimmed(model);
    save(book);
    // The chosen profile's new address and model are in force at once; its
    // key stays as it was read.
    if (id == m_appliedId) {
        QHash<QString, QString> values{{kBaseUrl, profile->baseUrl}, {kModel, profile->model}};
        // The key in force is handed over again with the new values, which avoids another read of
        // the credential store.
        values.insert(kApiKey, EnvConfig::profileValue(kApiKey).value_or(QString()));
        EnvConfig::setProfileValues(values);
    }
    emit changed();
}

QCoro::Task<QString> RelayProfiles::duplicate(QString id)
{
    const std::optional<Entry> source = entry(id);
    if (!source)
        throw Exception(QStringLiteral("找不到这个配置。"));
    const QString base = source->name + QStringLiteral(" 副本");
    QString name = base;
    // The first copy of "A" is "A 副本", the next ones "A 副本 2", "A 副本 3" and so on.
    for (int n = 2; idForName(name); ++n)
        name = base + QStringLiteral(" %1").arg(n);
    // The default profile's address and model are those in force now.
    const QString newId = add(name.left(kMaxNameLength),
                              source->isDefault() ? EnvConfig::get(kBaseUrl).value_or(QString()) : source->baseUrl,
                              source->isDefault() ? EnvConfig::get(kModel).value_or(QString()) : source->model);
    // The copy exists before its key is read, since setKey needs a known id. A source without a
    // key gives a copy without one.
    QCoro::Task<std::optional<QString>> reading = readKey(id);
    const std::optional<QString> key = co_await reading;
    if (key) {
        // The copy may hold its key in clear text only if the source already does.
        const bool clearText = source->keyPlace == KeyPlace::File;
        QCoro::Task<KeyResult> setting = setKey(newId, *key, clearText);
        co_await setting;
    }
    co_return newId;
}

QCoro::Task<> RelayProfiles::remove(QString id)
{
    if (id.isEmpty())
        throw Exception(QStringLiteral("“%1”不能删除。").arg(defaultName));
    RelayProfileBook book = m_book;
    const RelayProfile *profile = book.find(id);
    if (!profile)
        throw Exception(QStringLiteral("找不到这个配置。"));
    // Read now, because removeIf below invalidates the profile pointer.
    const bool hadStoredKey = profile->keyPlace == KeyPlace::System;
    book.profiles.removeIf([&id](const RelayProfile &each) { return each.id == id; });
    if (book.currentId == id)
        book.currentId.clear();
    save(book);
    const bool wasApplied = m_appliedId == id;
    // Cleared before changed() goes out, so listeners already see the default profile as the
    // current one. Its values come into force with apply() at the end.
    if (wasApplied)
        m_appliedId.clear();
    emit changed();
    if (hadStoredKey) {
        QCoro::Task<CredentialStore::Result> removing = CredentialStore::remove(accountFor(id));
        co_await removing;
    }
    if (wasApplied) {
        QCoro::Task<> applying = apply();
        co_await applying;
    }
}

// Saves the choice first, then applies it, so the choice is on file even while the key is still
// being read.
QCoro::Task<> RelayProfiles::use(QString id)
{
    if (!id.isEmpty() && !m_book.find(id))
        throw Exception(QStringLiteral("找不到这个配置。"));
    RelayProfileBook book = m_book;
    book.currentId = id;
    save(book);
    QCoro::Task<> applying = applyProfile(id);
    co_await applying;
}

// Leaves the file alone, so the saved choice stays as it was. A later reload() finds that choice
// differing from m_appliedId and goes back to it.
QCoro::Task<> RelayProfiles::useForThisRun(QString id)
{
    if (!id.isEmpty() && !m_book.find(id))
        throw Exception(QStringLiteral("找不到这个配置。"));
    QCoro::Task<> applying = applyProfile(id);
    co_await applying;
}

QCoro::Task<> RelayProfiles::apply()
{
    QCoro::Task<> applying = applyProfile(m_appliedId);
    co_await applying;
}

// Runs in two steps for a key in the credential store: address and model are set before the wait,
// the key after it. Runs may overlap; each takes a number at the start and compares it at the end.
QCoro::Task<> RelayProfiles::applyProfile(QString id)
{
    const quint64 generation = ++m_applyGeneration;
    m_appliedId = id;
    ++m_applying;
    // What is known without the store is in force at once; the key follows.
    QHash<QString, QString> values;
    KeyPlace place = m_book.defaultKeyPlace;
    QString fileKey = m_book.defaultFileKey;
    if (const RelayProfile *profile = m_book.find(id)) {
        values.insert(kBaseUrl, profile->baseUrl);
        values.insert(kModel, profile->model);
        // A profile's key starts out as an empty entry and stays so if the store gives none. For
        // the default profile, address, model and key get no entry here, unless its key is kept in
        // the file or the store.
        values.insert(kApiKey, QString());
        place = profile->keyPlace;
        fileKey = profile->fileKey;
    }
    QString error;
    if (place == KeyPlace::File) {
        values.insert(kApiKey, fileKey);
    } else if (place == KeyPlace::System) {
        EnvConfig::setProfileValues(values);
        QCoro::Task<CredentialStore::Result> reading = CredentialStore::read(accountFor(id));
        const CredentialStore::Result result = co_await reading;
        if (result.status == CredentialStore::Status::Ok)
            values.insert(kApiKey, result.secret);
        else if (result.status == CredentialStore::Status::Unavailable)
            error = QStringLiteral("无法从系统凭据读取 API 密钥：") + result.error;
        else
            error = QStringLiteral("系统凭据中找不到这个配置的 API 密钥，请在设置中重新填写。");
    }
    --m_applying;
    // A later choice overtook this one: its values are the ones in force.
    if (generation == m_applyGeneration) {
        EnvConfig::setProfileValues(values);
        m_applyError = error;
        if (!error.isEmpty())
            qCWarning(lcGeneration).noquote() << error;
    }
    emit changed();
    // Sent by the run that brings the count to zero, overtaken or not, so one signal covers all
    // overlapping runs.
    if (m_applying == 0)
        emit applied();
}

QCoro::Task<> RelayProfiles::settled()
{
    // Checked again after each signal, because another run may have started before this coroutine
    // resumes.
    while (m_applying > 0)
        co_await qCoro(this, &RelayProfiles::applied);
}

// Stores, replaces or, with an empty key, removes the key of a profile. The store is dealt with
// first and the book second, so a refusal by the store returns early and leaves the book
// untouched.
QCoro::Task<RelayProfiles::KeyResult> RelayProfiles::setKey(QString id, QString key, bool clearTextAllowed)
{
    if (!id.isEmpty() && !m_book.find(id))
        throw Exception(QStringLiteral("找不到这个配置。"));
    key = Text::trimmed(key);
    if (key.contains(u'\n') || key.contains(u'\r'))
        throw Exception(QStringLiteral("API 密钥不能包含换行。"));
    // Noted before any wait, since it decides below which old copy has to go.
    const KeyPlace oldPlace = id.isEmpty() ? m_book.defaultKeyPlace : m_book.find(id)->keyPlace;

    KeyResult result;
    KeyPlace place = KeyPlace::None;
    if (key.isEmpty()) {
        result.outcome = KeyOutcome::Stored;
        if (oldPlace == KeyPlace::System) {
            QCoro::Task<CredentialStore::Result> removing = CredentialStore::remove(accountFor(id));
            const CredentialStore::Result removed = co_await removing;
            // Only an unreachable store stops the removal; an entry that is already missing does
            // not.
            if (removed.status == CredentialStore::Status::Unavailable)
                co_return KeyResult{KeyOutcome::StoreUnavailable, removed.error};
        }
    } else {
        QCoro::Task<CredentialStore::Result> writing = CredentialStore::write(accountFor(id), key);
        const CredentialStore::Result written = co_await writing;
        if (written.status == CredentialStore::Status::Ok) {
            place = KeyPlace::System;
            // The store comes first even if clear text is allowed; the file is the fallback when
            // the write fails.
            result.outcome = KeyOutcome::Stored;
        } else if (clearTextAllowed) {
            place = KeyPlace::File;
            result = {KeyOutcome::StoredInClear, written.error};
        } else {
            co_return KeyResult{KeyOutcome::StoreUnavailable, written.error};
        }
    }

    // Copied after the waits, so that edits made to the book meanwhile are kept. A profile removed
    // in that time is not found and gets no place.
    RelayProfileBook book = m_book;
    if (id.isEmpty()) {
        book.defaultKeyPlace = place;
        // The clear-text copy survives only if the file is the key's place; otherwise it is wiped
        // here.
        book.defaultFileKey = place == KeyPlace::File ? key : QString();
    } else if (RelayProfile *profile = book.find(id)) {
        profile->keyPlace = place;
        profile->fileKey = place == KeyPlace::File ? key : QString();
    }
    save(book);
    // A key kept in the clear before is no longer wanted in the store, and
    // the other way round.
    if (oldPlace == KeyPlace::System && place == KeyPlace::File) {
        QCoro::Task<CredentialStore::Result> removing = CredentialStore::remove(accountFor(id));
        co_await removing;
    }
    // The new key of the profile in force has to reach EnvConfig, which only an apply does.
    if (id == m_appliedId) {
        QCoro::Task<> applying = apply();
        co_await applying;
    }
    co_return result;
}

// Gives the key from the one place the entry names. An unknown id, a failed store read and a named
// profile without a key all give nullopt.
QCoro::Task<std::optional<QString>> RelayProfiles::readKey(QString id)
{
    const std::optional<Entry> found = entry(id);
    if (!found)
        co_return std::nullopt;
    if (found->keyPlace == KeyPlace::File) {
        // A copy: QCoro's co_return of a member lvalue moves from it.
        const QString key = id.isEmpty() ? m_book.defaultFileKey : m_book.find(id)->fileKey;
        co_return key;
    }
    if (found->keyPlace == KeyPlace::System) {
        QCoro::Task<CredentialStore::Result> reading = CredentialStore::read(accountFor(id));
        const CredentialStore::Result result = co_await reading;
        if (result.status == CredentialStore::Status::Ok)
            co_return result.secret;
        co_return std::nullopt;
    }
    // The default profile without a key of its own has the files'.
    if (id.isEmpty()) {
        const QString fromFiles = EnvConfig::fileValue(kApiKey).value_or(QString());
        if (!isPlaceholderKey(fromFiles))
            co_return fromFiles;
    }
    co_return std::nullopt;
}

// Looks in the app-data .env file alone, because that is the file migrateEnvKey takes the line out
// of. A key from elsewhere raises no offer.
std::optional<QString> RelayProfiles::envFileKey()
{
    const std::optional<QString> file = EnvConfig::appDataEnvFile();
    if (!file)
        return std::nullopt;
    const std::optional<QHash<QString, QString>> values = EnvConfig::fileValues(QDir::fromNativeSeparators(*file));
    if (!values)
        return std::nullopt;
    const QString key = values->value(kApiKey);
    if (isPlaceholderKey(key))
        return std::nullopt;
    return key;
}

bool RelayProfiles::envKeyOfferPending() const
{
    return !m_book.envKeyOfferAnswered && envFileKey().has_value();
}

// Moves the key in steps that each leave it readable somewhere: write to the store, read back and
// compare, save the book, and only then delete the line in the file.
QCoro::Task<RelayProfiles::KeyResult> RelayProfiles::migrateEnvKey()
{
    const std::optional<QString> key = envFileKey();
    // Without a usable key in the file nothing is touched and a default result goes back.
    if (!key)
        co_return KeyResult{};
    const QString account = accountFor(defaultId);
    QCoro::Task<CredentialStore::Result> writing = CredentialStore::write(account, *key);
    const CredentialStore::Result written = co_await writing;
    if (written.status != CredentialStore::Status::Ok)
        co_return KeyResult{KeyOutcome::StoreUnavailable, written.error};
    // The file's line goes only once the store gives the key back.
    QCoro::Task<CredentialStore::Result> reading = CredentialStore::read(account);
    const CredentialStore::Result readBack = co_await reading;
    if (readBack.status != CredentialStore::Status::Ok || readBack.secret != *key) {
        co_return KeyResult{KeyOutcome::StoreUnavailable,
                            readBack.error.isEmpty() ? QStringLiteral("写入后读不回密钥") : readBack.error};
    }

    RelayProfileBook book = m_book;
    book.defaultKeyPlace = KeyPlace::System;
    book.defaultFileKey.clear();
    book.envKeyOfferAnswered = true;
    // Saved before the line is removed: if saving throws, the .env file still has the key.
    save(book);
    EnvSettingsFile(QDir::fromNativeSeparators(*EnvConfig::appDataEnvFile())).remove({kApiKey});
    // Reads the files again now that the line is gone; apply() then brings the key in from the
    // store.
    EnvConfig::load();
    QCoro::Task<> applying = apply();
    co_await applying;
    co_return KeyResult{KeyOutcome::Stored, {}};
}

// Records the answer so that envKeyOfferPending stays false from now on; the key remains in the
// .env file.
void RelayProfiles::declineEnvKeyOffer()
{
    RelayProfileBook book = m_book;
    book.envKeyOfferAnswered = true;
    save(book);
    emit changed();
}
