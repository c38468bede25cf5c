/*
 * Reads and writes two remembered values in an ini file. Each call opens the file anew through
 * preferencesFile and closes it on return, so no state is shared between calls. Writes go through
 * store, and values are checked when read, not when written.
 */
#include "screen_preferences.h"

#include "env_config.h"
#include "records.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <memory>

namespace {

const QString kAspectRatioKey = QStringLiteral("screen/aspectRatio");
const QString kPickerFolderKey = QStringLiteral("screen/pickerFolder");

// The settings file, or null where the app has no settings folder.
std::unique_ptr<QSettings> preferencesFile()
{
    const std::optional<QString> envFile = EnvConfig::appDataEnvFile();
    if (!envFile)
        return nullptr;
    const QString path = QFileInfo(*envFile).dir().filePath(QStringLiteral("screen.ini"));
    return std::make_unique<QSettings>(path, QSettings::IniFormat);
}

void store(const QString &key, const QString &value)
{
    // Without a settings folder the value is dropped silently, and the next read gives the
    // default.
    const std::unique_ptr<QSettings> file = preferencesFile();
    if (!file)
        return;
    file->setValue(key, value);
    // Written now: the app may be ended before Qt would write it.
    file->sync();
}

} // namespace

QString ScreenPreferences::aspectRatio()
{
    const std::unique_ptr<QSettings> file = preferencesFile();
    const QString stored = file ? file->value(kAspectRatioKey).toString() : QString();
    // The stored text is not returned as it is: it passes through the options' copyWith, and the
    // ratio those options then hold is the answer.
    return ImageGenerationOptions().copyWith(stored).aspectRatio();
}

void ScreenPreferences::setAspectRatio(const QString &ratio)
{
    store(kAspectRatioKey, ratio);
}

QString ScreenPreferences::pickerFolder()
{
    const std::unique_ptr<QSettings> file = preferencesFile();
    const QString stored = file ? file->value(kPickerFolderKey).toString() : QString();
    // Empty or relative text gives no folder; "/a/b/../c" comes back as "/a/c".
    return QDir::isAbsolutePath(stored) ? QDir::cleanPath(stored) : QString();
}

void ScreenPreferences::setPickerFolder(const QString &folder)
{
    store(kPickerFolderKey, folder);
}
