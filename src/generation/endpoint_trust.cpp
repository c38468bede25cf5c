/*
 * Decides whether the user must agree before the API key goes to the configured address, and keeps
 * the answers. pending() finds which .env file supplied the address and which the key, and raises
 * a question unless both are one file, the address comes from the app's own settings file, or an
 * earlier yes matches. Answers live in a list for this run and, through trust(), in a text file.
 * Both are looked up by file and address together, so a change in either brings the question back.
 */
#include "endpoint_trust.h"

#include "env_config.h"
#include "known_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QUrl>

namespace {

Q_LOGGING_CATEGORY(lcTrust, "qyv.trust")

const QString kApiKey = QStringLiteral("OPENAI_API_KEY");
const QString kBaseUrl = QStringLiteral("OPENAI_BASE_URL");
constexpr char kTrustFile[] = "trusted-endpoints.txt";

QList<EndpointTrust::Question> &runTrust()
{
    static QList<EndpointTrust::Question> trusted;
    return trusted;
}

// The .env file whose value of key is in force; none when the environment
// or the chosen relay profile gives it, or nothing does.
std::optional<QString> sourceFile(const QString &key)
{
    if (EnvConfig::isSetInEnvironment(key) || EnvConfig::profileValue(key))
        return std::nullopt;
    const QStringList files = EnvConfig::loadedFiles();
    // Later files win, so the search runs from the last one. The first file found to have the key
    // settles it: an empty value there means none, even when an earlier file has a value.
    for (auto it = files.crbegin(); it != files.crend(); ++it) {
        const std::optional<QHash<QString, QString>> values = EnvConfig::fileValues(*it);
        if (values && values->contains(key))
            return values->value(key).isEmpty() ? std::nullopt : std::optional<QString>(*it);
    }
    return std::nullopt;
}

std::optional<QString> trustFilePath()
{
    const std::optional<QString> folder = Platform::historyFolder();
    if (!folder)
        return std::nullopt;
    return QDir(*folder).filePath(QLatin1String(kTrustFile));
}

// One line per yes: the file and the address, each percent-encoded.
QByteArray lineOf(const EndpointTrust::Question &question)
{
    // Encoding turns a tab or line break in a path into %09 or %0A, which leaves the raw tab and
    // newline free as separators.
    return QUrl::toPercentEncoding(question.file) + '\t' + QUrl::toPercentEncoding(question.address);
}

QList<QByteArray> rememberedLines()
{
    const std::optional<QString> path = trustFilePath();
    if (!path)
        return {};
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().split('\n');
}

bool sameFile(const QString &a, const QString &b)
{
    return QDir::cleanPath(QFileInfo(a).absoluteFilePath()) == QDir::cleanPath(QFileInfo(b).absoluteFilePath());
}

} // namespace

namespace EndpointTrust {

std::optional<Question> pending()
{
    const std::optional<QString> addressFile = sourceFile(kBaseUrl);
    if (!addressFile)
        return std::nullopt;
    if (const std::optional<QString> own = EnvConfig::appDataEnvFile(); own && sameFile(*own, *addressFile))
        return std::nullopt;
    // A key that comes from the environment or a profile has no file, so this test does not apply
    // and the question stays.
    if (const std::optional<QString> keyFile = sourceFile(kApiKey); keyFile && sameFile(*keyFile, *addressFile))
        return std::nullopt;
    const Question question{QFileInfo(*addressFile).absoluteFilePath(),
                            EnvConfig::trimmed(EnvConfig::get(kBaseUrl).value_or(QString()))};
    if (runTrust().contains(question) || rememberedLines().contains(lineOf(question)))
        return std::nullopt;
    return question;
}

std::optional<Question> pendingFor(const QString &address)
{
    std::optional<Question> question = pending();
    if (question && EnvConfig::trimmed(address) != question->address)
        return std::nullopt;
    return question;
}

QString questionText(const Question &question)
{
    return QStringLiteral("接口地址来自 %1，是否向它发送 API 密钥？").arg(question.file);
}

void trust(const Question &question)
{
    // Noted for this run first, so the yes holds even when the file cannot be written.
    trustForThisRun(question);
    const std::optional<QString> path = trustFilePath();
    if (!path || !QDir().mkpath(QFileInfo(*path).absolutePath()))
        return;
    QList<QByteArray> lines = rememberedLines();
    // The file ends in a newline, so splitting it leaves an empty last entry, which would
    // otherwise be saved as a blank line.
    lines.removeAll(QByteArray());
    lines.append(lineOf(question));
    QSaveFile file(*path);
    if (!file.open(QIODevice::WriteOnly) || file.write(lines.join('\n') + '\n') < 0 || !file.commit())
        qCWarning(lcTrust) << "cannot remember the address:" << file.errorString();
}

void trustForThisRun(const Question &question)
{
    if (!runTrust().contains(question))
        runTrust().append(question);
}

} // namespace EndpointTrust
