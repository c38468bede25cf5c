/*
 * Holds the table of the tool's commands and the helpers for output and argument parsing. Each
 * table entry ties a name and its help texts to the function that runs it. Lines written through
 * out() and err() pass through terminalSafe() before they reach stdout or stderr. Options::parse()
 * has to succeed before value() and isSet() can answer, since they read only what it stored.
 */
#include "cli.h"

#include "diagnostics.h"

#include <algorithm>
#include <QCommandLineParser>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <cstdio>

namespace Cli {

// The list is built on the first call and shared by later ones, so the reference may be kept while
// the program runs. An entry gives the name, the usage line, the help text and the handler, in
// that order.
const QList<Command> &commands()
{
    static const QList<Command> list = {
        {QStringLiteral("config"), QStringLiteral("config [set KEY VALUE]"),
         QStringLiteral("print the profile, endpoint, model, masked API key, the .env files read and the settings file; "
                        "set writes OPENAI_BASE_URL or OPENAI_IMAGE_MODEL into the settings file as the settings dialog "
                        "does (keys: profile set-key)"), runConfig},
        {QStringLiteral("check-update"), QStringLiteral("check-update [--manifest URL]"),
         QStringLiteral("fetch the version manifest; print its fields and whether it is newer"), runCheckUpdate},
        {QStringLiteral("update"), QStringLiteral("update [--manifest URL] [--update-public-key BASE64 ...] [--dry-run]"),
         QStringLiteral("download the offered package and check its signature against the trusted keys (the built-in ones, "
                        "or those given); print \"verified: PATH\" or the reason and exit 1 on refusal; without --dry-run, "
                        "then hand it over as the app does (a zip to qyv_updater, which restarts the app beside qyv-cli)"),
         runUpdate},
        {QStringLiteral("sign-package"), QStringLiteral("sign-package --key FILE (PACKAGE | --public-key)"),
         QStringLiteral("print the Base64 Ed25519 signature of PACKAGE's bytes for the manifest's \"signature\"; FILE is a "
                        "private key as openssl genpkey -algorithm ed25519 writes it, or libsodium's raw secret key; "
                        "--public-key prints the key's public half instead, for QYV_UPDATE_PUBLIC_KEYS"),
         runSignPackage},
        {QStringLiteral("generate"),
         QStringLiteral("generate [--profile NAME] [--ratio R] [--image FILE]... [--json] [--save] [--no-history] [--trust-env-file] TEXT"),
         QStringLiteral("send one generation request as the chat screen does (with the chosen profile, or NAME; up to 16 "
                        "--image, in order); print the text and the images; --save saves them; record it in the history "
                        "unless --no-history; Ctrl+C "
                        "stops (exit 130)"), runGenerate},
        {QStringLiteral("profile"),
         QStringLiteral("profile list | add NAME [--base URL] [--model M] | use NAME | rename OLD NEW | remove NAME | "
                        "set-key NAME [--allow-clear-text]"),
         QStringLiteral("the relay profiles: list them (* chosen, name, address, model, where the key is), make one, "
                        "choose one, rename or remove one; set-key reads the key from standard input into the system's "
                        "credential store (--allow-clear-text: into the profiles file where no store answers)"),
         runProfile},
        {QStringLiteral("models"), QStringLiteral("models [--profile NAME] [--trust-env-file]"),
         QStringLiteral("the relay's models (GET <base>/v1/models), image models first"), runModels},
        {QStringLiteral("save"), QStringLiteral("save URL [--name NAME] [--type MIME]"),
         QStringLiteral("save one image into the Downloads folder as the download button does"), runSave},
        {QStringLiteral("history"), QStringLiteral("history list | show ID | export ID DIR | delete ID"),
         QStringLiteral("the kept conversations: list them (ID, updated, messages, pictures, title; newest first), "
                        "print one, write its pictures into DIR, delete one"), runHistory},
        {QStringLiteral("pictures"),
         QStringLiteral("pictures list [--search TEXT] [--favourites] | export (DIR | --zip FILE) [--search TEXT] "
                        "[--favourites] | favourite SHA256 [--off]"),
         QStringLiteral("every kept picture: list them (SHA256, conversation ID, created, type, description; newest "
                        "first), write them into DIR or one ZIP file, mark one as a favourite or not"),
         runPictures},
    };
    return list;
}

// Folds a text into one line without tabs, so it can stand as one field of a tab-separated row.
QString oneLine(QString text)
{
    // Backslashes go first. Done later, this step would double the ones added for tabs and line
    // breaks. In this order a real line feed becomes one backslash and n, while a typed backslash
    // and n gets two backslashes, so the two stay distinct.
    text.replace(u'\\', QStringLiteral("\\\\"));
    text.replace(u'\t', QStringLiteral("\\t"));
    text.replace(u'\n', QStringLiteral("\\n"));
    text.replace(u'\r', QStringLiteral("\\r"));
    return text;
}

QString terminalSafe(const QString &line)
{
    // Texts from replies, servers and the history reach a terminal: an
    // escape sequence there could retitle the window, move the cursor or
    // hide what follows. Control characters other than tab and line feed,
    // and the marks that turn the direction of text, are written as \xHH
    // or \u{HHHH}.
    const auto isUnsafe = [](char16_t c) {
        // The ranges are the C0 controls, DEL with the C1 controls, the two direction marks, the
        // embeddings and overrides, and the isolates. All lie below the surrogates, so testing
        // single UTF-16 units never splits a pair.
        return (c < 0x20 && c != u'\t' && c != u'\n') || (c >= 0x7f && c <= 0x9f) || c == 0x200e || c == 0x200f
            || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
    };
    if (std::none_of(line.cbegin(), line.cend(), [&](QChar c) { return isUnsafe(c.unicode()); }))
        return line;
    QString safe;
    // The 16 is only spare room: a replaced character grows from one unit to four or eight, and
    // the string still expands when more is needed.
    safe.reserve(line.size() + 16);
    for (const QChar c : line) {
        const char16_t code = c.unicode();
        if (!isUnsafe(code))
            safe += c;
        else if (code <= 0xff)
            safe += QStringLiteral("\\x%1").arg(int(code), 2, 16, QLatin1Char('0'));
        else
            safe += QStringLiteral("\\u{%1}").arg(int(code), 4, 16, QLatin1Char('0'));
    }
    return safe;
}

// Results go to stdout and messages to stderr, so redirected output stays free of error lines.
void out(const QString &line)
{
    Diagnostics::writeLine(stdout, terminalSafe(line));
}

void err(const QString &line)
{
    Diagnostics::writeLine(stderr, terminalSafe(line));
}

// Returns the exit code so that a command can report the mistake and end in one statement.
int usageError(const QString &message)
{
    err(QStringLiteral("qyv-cli: ") + message);
    err(QStringLiteral("Try 'qyv-cli --help'."));
    return kUsage;
}

// On false the error has already been printed and the members are unchanged, so the caller only
// has to stop. Values and flags are added to what is stored, not cleared first; use a fresh object
// for each command line.
bool Options::parse(const QStringList &args, const QStringList &valueOptions, const QStringList &flags)
{
    QCommandLineParser parser;
    // The value name is what makes the parser expect a value; without it the option would be a
    // plain flag.
    for (const QString &name : valueOptions)
        parser.addOption(QCommandLineOption(name, QString(), QStringLiteral("value")));
    for (const QString &name : flags)
        parser.addOption(QCommandLineOption(name));
    // The parser expects the program's name first.
    if (!parser.parse(QStringList{QStringLiteral("qyv-cli")} + args)) {
        usageError(parser.errorText());
        return false;
    }
    // The values of a repeated option are kept in the order given: --image a --image b stores a,
    // then b.
    for (const QString &name : valueOptions) {
        if (parser.isSet(name))
            m_values.insert(name, parser.values(name));
    }
    for (const QString &name : flags) {
        if (parser.isSet(name))
            m_flags.insert(name);
    }
    // What remains after the options, in order. Arguments after a bare -- land here even when they
    // begin with a dash.
    m_positional = parser.positionalArguments();
    return true;
}

// When an option is repeated the last value wins: --ratio 1:1 --ratio 16:9 gives 16:9. No value
// means the option was not given; one given as --name= yields an empty string instead, so callers
// must tell the two apart.
std::optional<QString> Options::value(const QString &name) const
{
    const auto it = m_values.constFind(name);
    if (it == m_values.constEnd() || it->isEmpty())
        return std::nullopt;
    return it->last();
}

// Knows only names passed to parse() as flags. For an option that takes a value this is false even
// when it was given; ask value() instead.
bool Options::isSet(const QString &flag) const
{
    return m_flags.contains(flag);
}

} // namespace Cli
