#include "env_settings_file.h"

#include "env_file_text.h"
#include "errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

namespace {

// Copies of a damaged file tried before giving up.
constexpr int kMaxCopyAttempts = 100;

} // namespace

QString EnvSettingsFile::keepDamagedCopy(const QString &path)
{
    for (int attempt = 1; attempt <= kMaxCopyAttempts; ++attempt) {
        const QString copy = EnvSettingsFile::damagedCopyName(path, attempt);
        if (QFileInfo::exists(copy) || QFileInfo(copy).isSymLink())
            continue;
        // QFile::copy refuses an existing target, so a copy made meanwhile
        // by someone else is never replaced.
        if (QFile::copy(path, copy))
            return copy;
        if (!QFileInfo::exists(copy))
            throw PlatformError(QStringLiteral("Cannot copy '%1' to '%2'").arg(path, copy));
    }
    throw PlatformError(QStringLiteral("Cannot find a free name for a copy of '%1'").arg(path));
}

EnvSettingsFile::EnvSettingsFile(QString path)
    : m_path(std::move(path))
{
}

QString EnvSettingsFile::damagedCopyName(const QString &path, int attempt)
{
    return attempt <= 1 ? path + QStringLiteral(".damaged") : path + QStringLiteral(".damaged-%1").arg(attempt);
}

QString EnvSettingsFile::write(const QList<QPair<QString, QString>> &values) const
{
    for (const auto &[key, value] : values) {
        if (!EnvFileText::isWritableKey(key))
            throw Exception(QStringLiteral("Invalid setting name: %1").arg(key));
        if (!EnvFileText::isWritableValue(value))
            throw Exception(QStringLiteral("The value of %1 cannot contain line breaks or surrounding white space").arg(key));
    }
    return rewrite(
        [&values](QString text) {
            for (const auto &[key, value] : values)
                text = EnvFileText::withValue(text, key, value);
            return text;
        },
        true);
}

QString EnvSettingsFile::remove(const QStringList &keys) const
{
    return rewrite(
        [&keys](QString text) {
            for (const QString &key : keys)
                text = EnvFileText::withoutKey(text, key);
            return text;
        },
        false);
}

QString EnvSettingsFile::rewrite(const std::function<QString(QString)> &edit, bool createMissing) const
{
    const QFileInfo info(m_path);
    QString text;
    QString keptCopy;
    const bool existed = info.exists();
    if (!existed && !createMissing)
        return {};
    if (existed) {
        if (!info.isFile())
            throw PlatformError(QStringLiteral("Not a regular file: '%1'").arg(m_path));
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly))
            throw PlatformError(QStringLiteral("Cannot open file '%1': %2").arg(m_path, file.errorString()));
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            throw PlatformError(QStringLiteral("Cannot read file '%1': %2").arg(m_path, file.errorString()));
        // The byte-order mark stays in the text and so in the file.
        QStringDecoder decoder(QStringDecoder::Utf8,
                               QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        text = decoder.decode(bytes);
        if (decoder.hasError()) {
            // What cannot be read cannot be kept line by line: the whole
            // file is kept aside and the new one starts empty.
            keptCopy = keepDamagedCopy(m_path);
            text.clear();
        }
    }

    text = edit(std::move(text));

    if (!QDir().mkpath(info.absolutePath()))
        throw PlatformError(QStringLiteral("Cannot create folder '%1'").arg(info.absolutePath()));
    QSaveFile out(m_path);
    if (!out.open(QIODevice::WriteOnly))
        throw PlatformError(QStringLiteral("Cannot write file '%1': %2").arg(m_path, out.errorString()));
    // A new file holds a secret: only its owner may read it. An existing
    // file keeps the permissions it had.
    if (!existed)
        out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray bytes = text.toUtf8();
    if (out.write(bytes) != bytes.size() || !out.commit())
        throw PlatformError(QStringLiteral("Cannot write file '%1': %2").arg(m_path, out.errorString()));
    return keptCopy;
}
