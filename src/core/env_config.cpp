/*
 * Answers settings lookups from three layers: the process environment first, then the profile's
 * values, then the pairs read from the .env files. load() rebuilds the file layer and
 * setProfileValues() replaces the profile layer, while get() asks the environment anew at each
 * call. Both stored layers and the list of loaded files are statics shared by the whole process
 * and used without a lock, so changing them must not overlap with reads from another thread.
 */
#include "env_config.h"
#include "text_trim.h"

#include "errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <cstdio>

namespace {

const QString kApiKey = QStringLiteral("OPENAI_API_KEY");

// Empty means the real application folder. A static inside a function is built at its first use,
// whatever the order in which other statics start.
std::optional<QString> &executableDirOverride()
{
    static std::optional<QString> dir;
    return dir;
}

QStringList &loadedFileList()
{
    static QStringList files;
    return files;
}

// An empty folder would yield a path at the root, which is why appDataEnvFile() checks for one
// before joining.
QString joinPath(const QString &folder, const QString &name)
{
    QString path = QDir::toNativeSeparators(folder);
    if (!path.endsWith(QDir::separator()))
        path += QDir::separator();
    return path + name;
}

QString executableDir()
{
    if (executableDirOverride())
        return *executableDirOverride();
    // Needs the QCoreApplication object to exist already, unless an override is set.
    return QCoreApplication::applicationDirPath();
}

// Splits at LF, CR LF and CR; the last line needs no line end.
QStringList splitLines(const QString &text)
{
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c == u'\n' || c == u'\r') {
            lines.append(text.mid(start, i - start));
            // Skips the LF of a CR LF pair, which would otherwise add an empty line.
            if (c == u'\r' && i + 1 < n && text.at(i + 1) == u'\n')
                ++i;
            start = i + 1;
        }
    }
    // Text that ends with a line end adds no empty last line: "a\r\nb\n" gives "a" and "b".
    if (start < n)
        lines.append(text.mid(start));
    return lines;
}

QString readUtf8File(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw PlatformError(QStringLiteral("Cannot open file, path = '%1' (%2)").arg(path, file.errorString()));
    const QByteArray bytes = file.readAll();
    // readAll() returns only bytes, so a failure part way through shows up in error() alone.
    if (file.error() != QFileDevice::NoError)
        throw PlatformError(QStringLiteral("Cannot read file, path = '%1' (%2)").arg(path, file.errorString()));
    // A leading byte-order mark stays in the text as U+FEFF: the line rules
    // see it (a "#" behind it starts no comment) and trimming removes it.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    // Bad UTF-8 rejects the whole file, so no value with replacement characters reaches the
    // settings.
    if (decoder.hasError())
        throw PlatformError(QStringLiteral("Failed to decode data using encoding 'utf-8', path = '%1'").arg(path));
    return text;
}

// Stores the pairs of one file's text, later lines replacing earlier ones.
void readPairs(const QString &text, QHash<QString, QString> &vars)
{
    for (const QString &line : splitLines(text)) {
        if (Text::trimmed(line).isEmpty())
            continue;
        // Only a "#" in the first column starts a comment; " #A=1" is stored under the key "#A".
        if (line.startsWith(u'#'))
            continue;
        // The first "=" divides the line, so "A=b=c" stores "b=c" under A. Lines without one (-1)
        // or starting with one (0) are skipped. "A=" stores an empty value, which still replaces
        // an earlier one.
        const qsizetype eq = line.indexOf(u'=');
        if (eq <= 0)
            continue;
        vars.insert(Text::trimmed(line.left(eq)), Text::trimmed(line.mid(eq + 1)));
    }
}

} // namespace

// Reads one file by itself and leaves the shared layers untouched. A readable file without pairs
// gives an empty hash, while a missing or unreadable one gives no value.
std::optional<QHash<QString, QString>> EnvConfig::fileValues(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    try {
        QHash<QString, QString> vars;
        readPairs(readUtf8File(path), vars);
        return vars;
    } catch (const Error &) {
        return std::nullopt;
    }
}

QHash<QString, QString> &EnvConfig::envVars()
{
    static QHash<QString, QString> vars;
    return vars;
}

QHash<QString, QString> &EnvConfig::profileVars()
{
    static QHash<QString, QString> vars;
    return vars;
}

void EnvConfig::setProfileValues(const QHash<QString, QString> &values)
{
    // The whole set is replaced, so a key the new profile lacks falls through to the files instead
    // of keeping the last profile's value.
    profileVars() = values;
}

std::optional<QString> EnvConfig::profileValue(const QString &key)
{
    const auto &vars = profileVars();
    const auto it = vars.constFind(key);
    if (it == vars.constEnd())
        return std::nullopt;
    return *it;
}

QStringList EnvConfig::candidateEnvFiles()
{
    QStringList files;
    // The working folder and the program's folder are often the same; the file is then listed
    // once, at its first position.
    const auto add = [&files](const QString &path) {
        if (!files.contains(path))
            files.append(path);
    };
    add(joinPath(QDir::currentPath(), QStringLiteral(".env")));
    add(joinPath(executableDir(), QStringLiteral(".env")));
    // Added last because load() lets later files win: the application's own file overrides the
    // other two.
    if (const std::optional<QString> own = appDataEnvFile())
        add(*own);
    return files;
}

std::optional<QString> EnvConfig::appDataEnvFile()
{
    QString folder = qEnvironmentVariable("LOCALAPPDATA");
#ifndef Q_OS_WIN
    // Outside Windows LOCALAPPDATA is seldom set; the desktop's folder for
    // settings takes its place.
    if (folder.isEmpty()) {
        folder = qEnvironmentVariable("XDG_CONFIG_HOME");
        // An empty or relative XDG_CONFIG_HOME is passed over in favour of ".config" under HOME;
        // without HOME there is no such file.
        if (!QDir::isAbsolutePath(folder)) {
            const QString home = qEnvironmentVariable("HOME");
            folder = home.isEmpty() ? QString() : joinPath(home, QStringLiteral(".config"));
        }
    }
#endif
    if (folder.isEmpty())
        return std::nullopt;
    return joinPath(joinPath(folder, QStringLiteral("Qyv_Tamblor")), QStringLiteral(".env"));
}

std::optional<QString> EnvConfig::fileValue(const QString &key)
{
    const auto &vars = envVars();
    const auto it = vars.constFind(key);
    if (it == vars.constEnd())
        return std::nullopt;
    return *it;
}

bool EnvConfig::isSetInEnvironment(const QString &key)
{
    // A variable set to nothing counts as unset, the same test that get() makes.
    return !qEnvironmentVariableIsEmpty(key.toLocal8Bit().constData());
}

QStringList EnvConfig::loadedFiles()
{
    return loadedFileList();
}

void EnvConfig::load()
{
    auto &vars = envVars();
    // Cleared first so that a key deleted from a file disappears at the next load.
    vars.clear();
    loadedFileList().clear();
    try {
        for (const QString &path : candidateEnvFiles()) {
            // Only a regular file (or a link to one) is a settings file: a
            // folder named ".env" (a Python environment) or a pipe is passed
            // over like a missing file, and reading a pipe would block.
            if (!QFileInfo(path).isFile())
                continue;
            const QString text = readUtf8File(path);
            // Listed only after a successful read. A failing file ends the loop: the pairs of the
            // files before it stay, and those after it are not read.
            loadedFileList().append(path);
            readPairs(text, vars);
        }
    } catch (...) {
        // A failure becomes a warning on standard error, so callers of load() get no exception and
        // go on with what was read.
        const QString message = QStringLiteral("Warning: Could not load .env file: ")
            + errorText(std::current_exception());
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        std::fflush(stderr);
    }
}

std::optional<QString> EnvConfig::get(const QString &key)
{
    // Windows matches environment names regardless of case by itself.
    const QByteArray name = key.toLocal8Bit();
    if (!qEnvironmentVariableIsEmpty(name.constData()))
        return qEnvironmentVariable(name.constData());
    // Unlike an empty environment variable, an empty profile value counts as set and hides the one
    // from the files.
    if (std::optional<QString> fromProfile = profileValue(key))
        return fromProfile;
    return fileValue(key);
}

QString EnvConfig::getRequired()
{
    const std::optional<QString> value = get(kApiKey);
    // An empty value can still arrive here from a profile or a file, so presence alone is not
    // enough. The sample text counts as missing too.
    if (!value || value->isEmpty() || *value == QLatin1String("your-api-key-here")) {
        throw Exception(QStringLiteral(
            "Missing required environment variable: OPENAI_API_KEY\n"
            "Please set OPENAI_API_KEY in your .env file or environment variables.\n"
            "See .env.example for configuration instructions."));
    }
    return *value;
}

QString EnvConfig::maskSecret(const QString &secret)
{
    // At 12 characters, the shortest shown in part, 7 are visible and 5 hidden: "abcdefghijkl"
    // becomes "abc…ijkl". Anything shorter would give away too much.
    if (secret.size() < 12)
        return QStringLiteral("…");
    return secret.left(3) + QStringLiteral("…") + secret.right(4);
}

void EnvConfig::setExecutableDirForTesting(const std::optional<QString> &dir)
{
    // Affects later path lookups only; values already loaded stay until the next load(). Passing
    // no value restores the real folder.
    executableDirOverride() = dir;
}
