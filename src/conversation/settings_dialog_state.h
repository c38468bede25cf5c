#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QString>

// The state of the settings dialog: the API key, the service's address and
// the model, as the user edits them, and the saving of them into the
// application's own ".env" file.
//
// Rules it keeps: a value the process environment gives wins over the file,
// so it is shown read-only and never written; only what the user changed is
// written, every other line of the file stays; after a save the settings are
// read again, so the next request uses them. The key is never logged.
class SettingsDialogState : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString apiKey READ apiKey WRITE setApiKey NOTIFY fieldsChanged FINAL)
    Q_PROPERTY(QString baseUrl READ baseUrl WRITE setBaseUrl NOTIFY fieldsChanged FINAL)
    Q_PROPERTY(QString model READ model WRITE setModel NOTIFY fieldsChanged FINAL)
    // "由环境变量 <NAME> 提供" when the environment gives the value (the
    // field is then read-only); empty otherwise.
    Q_PROPERTY(QString apiKeyEnvironmentNote READ apiKeyEnvironmentNote NOTIFY fieldsChanged FINAL)
    Q_PROPERTY(QString baseUrlEnvironmentNote READ baseUrlEnvironmentNote NOTIFY fieldsChanged FINAL)
    Q_PROPERTY(QString modelEnvironmentNote READ modelEnvironmentNote NOTIFY fieldsChanged FINAL)
    // Where saving writes; empty when the system names no such place.
    Q_PROPERTY(QString filePath READ filePath NOTIFY fieldsChanged FINAL)
    // Why the last save failed; empty otherwise.
    Q_PROPERTY(QString error READ error NOTIFY errorChanged FINAL)
    // Whether a request could be made now: a key is set and is no placeholder.
    Q_PROPERTY(bool hasApiKey READ hasApiKey NOTIFY hasApiKeyChanged FINAL)
    Q_PROPERTY(QString defaultBaseUrl READ defaultBaseUrl CONSTANT FINAL)
    Q_PROPERTY(QString defaultModel READ defaultModel CONSTANT FINAL)

public:
    static constexpr char kApiKey[] = "OPENAI_API_KEY";
    static constexpr char kBaseUrl[] = "OPENAI_BASE_URL";
    static constexpr char kModel[] = "OPENAI_IMAGE_MODEL";

    explicit SettingsDialogState(QObject *parent = nullptr);

    const QString &apiKey() const { return m_apiKey; }
    void setApiKey(const QString &value);
    const QString &baseUrl() const { return m_baseUrl; }
    void setBaseUrl(const QString &value);
    const QString &model() const { return m_model; }
    void setModel(const QString &value);
    QString apiKeyEnvironmentNote() const { return environmentNote(QLatin1String(kApiKey)); }
    QString baseUrlEnvironmentNote() const { return environmentNote(QLatin1String(kBaseUrl)); }
    QString modelEnvironmentNote() const { return environmentNote(QLatin1String(kModel)); }
    const QString &filePath() const { return m_filePath; }
    const QString &error() const { return m_error; }
    bool hasApiKey() const { return m_hasApiKey; }
    static QString defaultBaseUrl();
    static QString defaultModel();

    // "由环境变量 <NAME> 提供" when the environment sets the key, else empty.
    static QString environmentNote(const QString &key);
    // Whether the settings as they are now let a request go out.
    static bool apiKeyIsUsable();

    // Fills the fields from the settings in force and clears the error.
    Q_INVOKABLE void reload();
    // Writes the changed fields and reads the settings again. On failure the
    // file is as it was, `error` tells why and false is returned.
    Q_INVOKABLE bool save();

Q_SIGNALS:
    void fieldsChanged();
    void errorChanged();
    void hasApiKeyChanged();
    // A save went through; the notice says so (and where a damaged file
    // was kept).
    void saved(const QString &notice);

private:
    void setError(const QString &error);
    void refreshHasApiKey();

    QString m_apiKey;
    QString m_baseUrl;
    QString m_model;
    QString m_filePath;
    QString m_error;
    bool m_hasApiKey = false;
};
