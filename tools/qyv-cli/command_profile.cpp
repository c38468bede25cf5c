/*
 * Carries out the profile and models commands, and lets a command choose the relay profile it runs
 * with. Users give profile names, which are turned into ids before the shared RelayProfiles
 * instance is asked to change or apply anything. For models the order matters: the profile is
 * applied first, then the key and base address are read, then the question of trust is settled,
 * and then the request goes out. Failures become a line on the error output and an exit code.
 */
#include "chat_service.h"
#include "text_trim.h"
#include "cli.h"
#include "endpoint_trust.h"
#include "env_config.h"
#include "errors.h"
#include "model_list.h"
#include "relay_profiles.h"

#include <QFile>

#include <cstdio>
#include <exception>

namespace Cli {

namespace {

const QString kApiKey = QStringLiteral("OPENAI_API_KEY");
const QString kBaseUrl = QStringLiteral("OPENAI_BASE_URL");

// Tells where an entry's key is kept, without showing the key itself.
QString keyPlaceText(const RelayProfiles::Entry &entry)
{
    switch (entry.keyPlace) {
    case KeyPlace::System:
        return QStringLiteral("system");
    case KeyPlace::File:
        return QStringLiteral("clear-text");
    // No key of the profile's own: the default profile may still get one from the .env file, which
    // the lines after the switch look up.
    case KeyPlace::None:
        break;
    }
    // An entry that is present but empty in the file counts as no key, hence the test on the size.
    if (entry.isDefault() && EnvConfig::fileValue(kApiKey).value_or(QString()).size() > 0)
        return QStringLiteral(".env");
    return QStringLiteral("none");
}

// Keeps a column of the listing visible when its value is empty.
QString orDash(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("-") : text;
}

// Reports an unknown name itself, so callers just return their failure code.
std::optional<QString> profileId(const QString &name)
{
    const std::optional<QString> id = RelayProfiles::instance().idForName(name);
    if (!id)
        err(QStringLiteral("error: no profile named '%1' (see: qyv-cli profile list)").arg(name));
    return id;
}

// The key as the user typed or piped it: standard input up to its end, the
// line end taken off. Never an argument, which other users' programs can
// read and shells keep.
QString keyFromStandardInput()
{
    QFile input;
    // A failed open gives an empty text, which setKey() treats like empty input.
    if (!input.open(stdin, QIODevice::ReadOnly))
        return {};
    // Reading to the end means that a key typed at a terminal is taken once the user ends the
    // input, not at the first Enter.
    return Text::trimmed(QString::fromUtf8(input.readAll()));
}

int list()
{
    RelayProfiles &profiles = RelayProfiles::instance();
    for (const RelayProfiles::Entry &entry : profiles.entries()) {
        // The current profile is marked with a star and the others with a space, so that each row
        // has the same five tab-separated columns.
        out(QStringList{entry.id == profiles.currentId() ? QStringLiteral("*") : QStringLiteral(" "), entry.name,
                        orDash(entry.baseUrl), orDash(entry.model), keyPlaceText(entry)}
                .join(u'\t'));
    }
    return kOk;
}

QCoro::Task<int> setKey(const QString &name, bool clearTextAllowed)
{
    // The name is looked up before the input is read, so a misspelt profile fails at once instead
    // of waiting for a key.
    const std::optional<QString> id = profileId(name);
    if (!id)
        co_return kFailed;
    const QString key = keyFromStandardInput();
    // Empty input stops here as a usage error, so this command cannot be used to blank out a
    // stored key.
    if (key.isEmpty())
        co_return usageError(QStringLiteral("no key on standard input (e.g. qyv-cli profile set-key NAME < key.txt)"));
    QCoro::Task<RelayProfiles::KeyResult> setting = RelayProfiles::instance().setKey(*id, key, clearTextAllowed);
    const RelayProfiles::KeyResult result = co_await setting;
    // Both stored outcomes succeed. The clear-text one also warns on the error output, naming the
    // file, while the confirmation stays on the normal output.
    switch (result.outcome) {
    case RelayProfiles::KeyOutcome::Stored:
        out(QStringLiteral("saved: the key of '%1' in the system's credential store").arg(name));
        co_return kOk;
    case RelayProfiles::KeyOutcome::StoredInClear:
        err(QStringLiteral("warning: no credential store answered (%1); the key is stored in the clear in %2")
                .arg(result.error, RelayProfiles::instance().filePath()));
        out(QStringLiteral("saved: the key of '%1' in %2").arg(name, RelayProfiles::instance().filePath()));
        co_return kOk;
    // These two leave the switch for the shared failure message below, which names the option that
    // permits clear text.
    case RelayProfiles::KeyOutcome::StoreUnavailable:
    case RelayProfiles::KeyOutcome::Nothing:
        break;
    }
    err(QStringLiteral("error: no credential store answered (%1); nothing was saved. "
                       "--allow-clear-text keeps the key in the clear in %2 instead")
            .arg(result.error, RelayProfiles::instance().filePath()));
    co_return kFailed;
}

} // namespace

// Returns false just for an unknown name, which has already been reported by then. Without a name
// the current profile is applied.
QCoro::Task<bool> applyProfileOption(const std::optional<QString> &name)
{
    RelayProfiles &profiles = RelayProfiles::instance();
    if (!name) {
        QCoro::Task<> applying = profiles.apply();
        co_await applying;
        co_return true;
    }
    const std::optional<QString> id = profileId(*name);
    if (!id)
        co_return false;
    // Goes through useForThisRun(), not the use() behind "profile use".
    QCoro::Task<> applying = profiles.useForThisRun(*id);
    co_await applying;
    co_return true;
}

QCoro::Task<int> runProfile(const QStringList &args)
{
    Options options;
    if (!options.parse(args, {QStringLiteral("base"), QStringLiteral("model")}, {QStringLiteral("allow-clear-text")}))
        co_return kUsage;
    const QStringList &words = options.positional();
    // value(0) gives an empty string when there are no words, where at(0) would be out of range.
    const QString verb = words.value(0);
    RelayProfiles &profiles = RelayProfiles::instance();
    // The count includes the verb itself: "add NAME" is 2 and "rename OLD NEW" is 3. On a mismatch
    // the usage is printed here and the caller returns kUsage.
    const auto expect = [&words](qsizetype count, const char *usage) {
        if (words.size() == count)
            return true;
        usageError(QStringLiteral("usage: profile %1").arg(QLatin1String(usage)));
        return false;
    };
    try {
        // A bare "profile" lists too.
        if (verb == QLatin1String("list") || words.isEmpty()) {
            co_return list();
        } else if (verb == QLatin1String("add")) {
            if (!expect(2, "add NAME [--base URL] [--model M]"))
                co_return kUsage;
            profiles.add(words.at(1), options.value(QStringLiteral("base")).value_or(QString()),
                         options.value(QStringLiteral("model")).value_or(QString()));
            out(QStringLiteral("added: ") + Text::trimmed(words.at(1)));
            co_return kOk;
        } else if (verb == QLatin1String("use")) {
            if (!expect(2, "use NAME"))
                co_return kUsage;
            const std::optional<QString> id = profileId(words.at(1));
            if (!id)
                co_return kFailed;
            // The trailing underscore is there because "using" is a C++ keyword.
            QCoro::Task<> using_ = profiles.use(*id);
            co_await using_;
            out(QStringLiteral("using: ") + profiles.currentName());
            // A problem in applying the profile is a warning: the command still ends with kOk.
            if (!profiles.applyError().isEmpty())
                err(QStringLiteral("warning: ") + profiles.applyError());
            co_return kOk;
        } else if (verb == QLatin1String("rename")) {
            if (!expect(3, "rename OLD NEW"))
                co_return kUsage;
            const std::optional<QString> id = profileId(words.at(1));
            if (!id)
                co_return kFailed;
            profiles.rename(*id, words.at(2));
            out(QStringLiteral("renamed: %1 -> %2").arg(words.at(1), Text::trimmed(words.at(2))));
            co_return kOk;
        } else if (verb == QLatin1String("remove")) {
            if (!expect(2, "remove NAME"))
                co_return kUsage;
            const std::optional<QString> id = profileId(words.at(1));
            if (!id)
                co_return kFailed;
            QCoro::Task<> removing = profiles.remove(*id);
            co_await removing;
            out(QStringLiteral("removed: ") + words.at(1));
            co_return kOk;
        } else if (verb == QLatin1String("set-key")) {
            if (!expect(2, "set-key NAME  (the key on standard input)"))
                co_return kUsage;
            QCoro::Task<int> setting = setKey(words.at(1), options.isSet(QStringLiteral("allow-clear-text")));
            co_return co_await setting;
        }
    } catch (const Exception &failure) {
        // Two error types with different accessors for their text, so each needs its own handler;
        // the user sees the same form for both.
        err(QStringLiteral("error: ") + failure.message());
        co_return kFailed;
    } catch (const Error &failure) {
        err(QStringLiteral("error: ") + failure.text());
        co_return kFailed;
    }
    // Each branch above returns, so this is reached just for a verb none of them matched.
    co_return usageError(QStringLiteral("unknown profile command '%1'").arg(verb));
}

QCoro::Task<int> runModels(const QStringList &args)
{
    Options options;
    if (!options.parse(args, {QStringLiteral("profile")}, {QStringLiteral("trust-env-file")}))
        co_return kUsage;
    if (!options.positional().isEmpty())
        co_return usageError(QStringLiteral("models takes no arguments but --profile NAME [--trust-env-file]"));
    // Must come before the key and base address are read below.
    QCoro::Task<bool> choosing = applyProfileOption(options.value(QStringLiteral("profile")));
    if (!co_await choosing)
        co_return kFailed;
    // A relay may list its models without a key; one that wants it says so.
    QString key;
    // A missing key throws; the error is dropped and the key stays empty.
    try {
        key = EnvConfig::getRequired();
    } catch (const Error &) {
    }
    const QString baseUrl = EnvConfig::get(kBaseUrl).value_or(QString());
    // As for generate: an address another .env file than the key's chose
    // gets the key only when the user says so.
    if (const std::optional<EndpointTrust::Question> question = EndpointTrust::pendingFor(baseUrl);
        question && !key.isEmpty()) {
        // With an empty key there is nothing to protect and this block is skipped. Otherwise a
        // pending question without the option ends the command before any request is made.
        if (!options.isSet(QStringLiteral("trust-env-file"))) {
            err(EndpointTrust::questionText(*question));
            err(QStringLiteral("qyv-cli: not sent; add --trust-env-file to send it"));
            co_return kFailed;
        }
        EndpointTrust::trustForThisRun(*question);
    }
    // The ids are printed after the whole list has arrived, so a failed fetch prints none of them.
    try {
        QCoro::Task<QStringList> fetching = ModelList::fetch(baseUrl, key);
        const QStringList ids = co_await fetching;
        for (const QString &id : ids)
            out(id);
    } catch (...) {
        err(errorText(std::current_exception()));
        co_return kFailed;
    }
    co_return kOk;
}

} // namespace Cli
