/*
 * Carries three settings between EnvConfig and the dialog's editable fields. reload() fills the
 * fields from the settings in force, the setters change them in memory only, and save() collects
 * those that differ from the files and writes them through EnvSettingsFile. A successful write is
 * followed by EnvConfig::load() and then reload(), so fields and key state reflect what was
 * written. A failed save keeps the edits and sets the error text.
 */
#include "settings_dialog_state.h"

#include "chat_service.h"
#include "env_config.h"
#include "env_file_text.h"
#include "env_settings_file.h"
#include "errors.h"

#include <QDir>
#include <QList>
#include <QPair>

#include <exception>

namespace {

const QString kSavedNotice = QStringLiteral("设置已保存");

QString settingOrEmpty(const char *key)
{
    return EnvConfig::get(QLatin1String(key)).value_or(QString());
}

} // namespace

SettingsDialogState::SettingsDialogState(QObject *parent)
    : QObject(parent)
{
    reload();
}

QString SettingsDialogState::defaultBaseUrl()
{
    return OpenAIChatService::defaultEndpoint;
}

QString SettingsDialogState::defaultModel()
{
    return OpenAIChatService::defaultModel;
}

QString SettingsDialogState::environmentNote(const QString &key)
{
    if (!EnvConfig::isSetInEnvironment(key))
        return {};
    return QStringLiteral("由环境变量 %1 提供").arg(key);
}

// A required key that is missing arrives as a thrown Error and counts as not usable, as does the
// placeholder text.
bool SettingsDialogState::apiKeyIsUsable()
{
    try {
        return EnvConfig::getRequired() != QLatin1String("<YOUR_OPENAI_API_KEY>");
    } catch (const Error &) {
        return false;
    }
}

void SettingsDialogState::setApiKey(const QString &value)
{
    if (m_apiKey == value)
        return;
    m_apiKey = value;
    emit fieldsChanged();
}

void SettingsDialogState::setBaseUrl(const QString &value)
{
    if (m_baseUrl == value)
        return;
    m_baseUrl = value;
    emit fieldsChanged();
}

void SettingsDialogState::setModel(const QString &value)
{
    if (m_model == value)
        return;
    m_model = value;
    emit fieldsChanged();
}

void SettingsDialogState::reload()
{
    // Assigned without the setters so that fieldsChanged is emitted once, with the fields
    // consistent. Unsaved edits are lost here.
    m_apiKey = settingOrEmpty(kApiKey);
    m_baseUrl = settingOrEmpty(kBaseUrl);
    m_model = settingOrEmpty(kModel);
    const std::optional<QString> file = EnvConfig::appDataEnvFile();
    m_filePath = file ? QDir::toNativeSeparators(*file) : QString();
    emit fieldsChanged();
    setError(QString());
    // Judged from the settings in force, not from m_apiKey: typing a key does not change hasApiKey
    // until it is saved.
    refreshHasApiKey();
}

bool SettingsDialogState::save()
{
    struct Field
    {
        const char *key;
        QString label;
        // Refers to the member itself, so the list must not outlive this call.
        const QString &value;
    };
    const QList<Field> fields = {
        {kApiKey, QStringLiteral("API 密钥"), m_apiKey},
        {kBaseUrl, QStringLiteral("接口地址"), m_baseUrl},
        {kModel, QStringLiteral("模型"), m_model},
    };
    QList<QPair<QString, QString>> changes;
    for (const Field &field : fields) {
        const QString key = QLatin1String(field.key);
        // The environment's value wins and is not the file's to keep.
        if (EnvConfig::isSetInEnvironment(key))
            continue;
        const QString value = EnvConfig::trimmed(field.value);
        if (!EnvFileText::isWritableValue(value)) {
            // Returns before anything is written, so a bad model also holds back a changed key.
            setError(field.label + QStringLiteral("不能包含换行。"));
            return false;
        }
        // What the files already say stays where it is written.
        if (value == EnvConfig::fileValue(key).value_or(QString()))
            continue;
        // A missing file value compares as empty: a field left blank adds nothing, while blanking
        // one the file sets queues an empty value.
        changes.append({key, value});
    }
    // Nothing to write counts as success, even without a file path, but saved() is not emitted.
    if (changes.isEmpty()) {
        setError(QString());
        return true;
    }
    if (m_filePath.isEmpty()) {
        setError(QStringLiteral("保存设置失败：找不到保存设置的文件夹（未设置 LOCALAPPDATA 或 HOME）。"));
        return false;
    }

    QString keptCopy;
    try {
        // m_filePath holds native separators for display and is converted back for file access.
        keptCopy = EnvSettingsFile(QDir::fromNativeSeparators(m_filePath)).write(changes);
    } catch (...) {
        setError(QStringLiteral("保存设置失败：") + errorText(std::current_exception()));
        return false;
    }
    // Must come before reload(), which reads from EnvConfig and would otherwise put the old values
    // back into the fields.
    EnvConfig::load();
    reload();
    emit saved(keptCopy.isEmpty()
                   ? kSavedNotice
                   : kSavedNotice + QStringLiteral("；原设置文件无法读取，已另存为 ")
                         + QDir::toNativeSeparators(keptCopy));
    return true;
}

void SettingsDialogState::setError(const QString &error)
{
    if (m_error == error)
        return;
    m_error = error;
    emit errorChanged();
}

void SettingsDialogState::refreshHasApiKey()
{
    const bool usable = apiKeyIsUsable();
    if (m_hasApiKey == usable)
        return;
    m_hasApiKey = usable;
    emit hasApiKeyChanged();
}
