#pragma once

#include "endpoint_trust.h"

#include <QCoroTask>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <optional>

class RelayProfiles;

// The state of the settings dialog: the relay profiles (choose one to edit,
// add, rename, duplicate, delete), the edited profile's API key, address and
// model, the relay's model list, and the saving of them.
//
// Rules it keeps: a value the process environment gives wins, so it is
// shown read-only and never written; a key goes to the system's credential
// store (RelayProfiles), never into a file, unless no store answers and the
// user agrees to keep it in the clear; the default profile's address and
// model go into the application's own ".env" file, changing only what the
// user changed; after a save the saved profile is the chosen one and the
// next request uses it. The key is never logged.
class SettingsDialogState : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    // [{id, name}] in the order the profiles were made, the default first.
    Q_PROPERTY(QVariantList profiles READ profiles NOTIFY profilesChanged FINAL)
    // The profile being edited; setting it loads its fields.
    Q_PROPERTY(QString selectedId READ selectedId WRITE setSelectedId NOTIFY selectionChanged FINAL)
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY selectionChanged FINAL)
    Q_PROPERTY(bool selectedIsDefault READ selectedIsDefault NOTIFY selectionChanged FINAL)
    Q_PROPERTY(QString selectedName READ selectedName NOTIFY selectionChanged FINAL)

    Q_PROPERTY(QString apiKey READ apiKey WRITE setApiKey NOTIFY fieldsChanged FINAL)
    Q_PROPERTY(QString baseUrl READ baseUrl WRITE setBaseUrl NOTIFY fieldsChanged FINAL)
    Q_PROPERTY(QString model READ model WRITE setModel NOTIFY fieldsChanged FINAL)
    // "由环境变量 <NAME> 提供" when the environment gives the value (the
    // field is then read-only); empty otherwise.
    Q_PROPERTY(QString apiKeyEnvironmentNote READ apiKeyEnvironmentNote NOTIFY fieldsChanged FINAL)
    Q_PROPERTY(QString baseUrlEnvironmentNote READ baseUrlEnvironmentNote NOTIFY fieldsChanged FINAL)
    Q_PROPERTY(QString modelEnvironmentNote READ modelEnvironmentNote NOTIFY fieldsChanged FINAL)
    // Whether replies are asked for as a stream (OPENAI_STREAM, kept in the
    // application's .env file whatever the profile).
    Q_PROPERTY(bool stream READ stream WRITE setStream NOTIFY fieldsChanged FINAL)
    Q_PROPERTY(QString streamEnvironmentNote READ streamEnvironmentNote NOTIFY fieldsChanged FINAL)
    // Streaming is off and a press can turn it on: the environment does not
    // decide it and there is a file to keep it in.
    Q_PROPERTY(bool canEnableStreaming READ canEnableStreaming NOTIFY fieldsChanged FINAL)
    // Where the key of the edited profile is kept, in words; empty when it
    // has none.
    Q_PROPERTY(QString keyPlaceNote READ keyPlaceNote NOTIFY fieldsChanged FINAL)
    // Where saving writes the address and the model; empty when the system
    // names no such place.
    Q_PROPERTY(QString filePath READ filePath NOTIFY fieldsChanged FINAL)
    // Why the last action failed; empty otherwise.
    Q_PROPERTY(QString error READ error NOTIFY errorChanged FINAL)
    // What is wrong with the address the last save was asked with (shown
    // under its field); empty otherwise.
    Q_PROPERTY(QString baseUrlError READ baseUrlError NOTIFY baseUrlErrorChanged FINAL)
    // A save, a key being read, a move or a profile action is under way.
    Q_PROPERTY(bool busy READ isBusy NOTIFY busyChanged FINAL)
    // The last save found no credential store: the store's words. The
    // dialog then offers saveKeepingKeyInClear().
    Q_PROPERTY(QString storeUnavailable READ storeUnavailable NOTIFY errorChanged FINAL)
    // The profiles file, where a key kept in the clear goes.
    Q_PROPERTY(QString profilesFilePath READ profilesFilePath CONSTANT FINAL)
    // The application's .env file holds a key that was never offered to be
    // moved; envKeyFile names that file.
    Q_PROPERTY(bool envKeyOffer READ envKeyOffer NOTIFY envKeyOfferChanged FINAL)
    Q_PROPERTY(QString envKeyFile READ envKeyFile NOTIFY envKeyOfferChanged FINAL)

    // The relay's models, image models first, from the last fetchModels().
    Q_PROPERTY(QStringList models READ models NOTIFY modelsChanged FINAL)
    Q_PROPERTY(bool modelsLoading READ modelsLoading NOTIFY modelsChanged FINAL)
    // Why the list could not be fetched, or how many were found.
    Q_PROPERTY(QString modelsNote READ modelsNote NOTIFY modelsChanged FINAL)
    Q_PROPERTY(bool modelsFailed READ modelsFailed NOTIFY modelsChanged FINAL)
    // The last fetchModels() was not sent: the address came from another
    // .env file than the key, and modelsNote asks whether the key may go
    // there (trustEndpointAndFetchModels says yes).
    Q_PROPERTY(bool modelsNeedTrust READ modelsNeedTrust NOTIFY modelsChanged FINAL)

    // Whether a request could be made now: a key is set and is no placeholder.
    Q_PROPERTY(bool hasApiKey READ hasApiKey NOTIFY hasApiKeyChanged FINAL)
    Q_PROPERTY(QString defaultBaseUrl READ defaultBaseUrl CONSTANT FINAL)
    Q_PROPERTY(QString defaultModel READ defaultModel CONSTANT FINAL)

public:
    static constexpr char kApiKey[] = "OPENAI_API_KEY";
    static constexpr char kBaseUrl[] = "OPENAI_BASE_URL";
    static constexpr char kModel[] = "OPENAI_IMAGE_MODEL";
    static constexpr char kStream[] = "OPENAI_STREAM";

    explicit SettingsDialogState(QObject *parent = nullptr);

    QVariantList profiles() const;
    const QString &selectedId() const { return m_selectedId; }
    void setSelectedId(const QString &id);
    int selectedIndex() const;
    bool selectedIsDefault() const { return m_selectedId.isEmpty(); }
    QString selectedName() const;

    const QString &apiKey() const { return m_apiKey; }
    void setApiKey(const QString &value);
    const QString &baseUrl() const { return m_baseUrl; }
    void setBaseUrl(const QString &value);
    const QString &model() const { return m_model; }
    void setModel(const QString &value);
    QString apiKeyEnvironmentNote() const { return environmentNote(QLatin1String(kApiKey)); }
    QString baseUrlEnvironmentNote() const { return environmentNote(QLatin1String(kBaseUrl)); }
    QString modelEnvironmentNote() const { return environmentNote(QLatin1String(kModel)); }
    bool stream() const { return m_stream; }
    void setStream(bool on);
    QString streamEnvironmentNote() const { return environmentNote(QLatin1String(kStream)); }
    bool canEnableStreaming() const;
    QString keyPlaceNote() const;
    const QString &filePath() const { return m_filePath; }
    const QString &error() const { return m_error; }
    const QString &baseUrlError() const { return m_baseUrlError; }
    // Why a text cannot be the service's address (an http or https address
    // with a host, or empty for the default); empty when it can.
    static QString baseUrlProblem(const QString &value);
    bool isBusy() const { return m_busy > 0; }
    const QString &storeUnavailable() const { return m_storeUnavailable; }
    QString profilesFilePath() const;
    bool envKeyOffer() const { return m_envKeyOffer; }
    QString envKeyFile() const;
    const QStringList &models() const { return m_models; }
    bool modelsLoading() const { return m_modelsLoading; }
    const QString &modelsNote() const { return m_modelsNote; }
    bool modelsFailed() const { return m_modelsFailed; }
    bool modelsNeedTrust() const { return m_modelsTrust.has_value(); }
    bool hasApiKey() const { return m_hasApiKey; }
    static QString defaultBaseUrl();
    static QString defaultModel();

    // "由环境变量 <NAME> 提供" when the environment sets the key, else empty.
    static QString environmentNote(const QString &key);
    // Whether the settings as they are now let a request go out.
    static bool apiKeyIsUsable();

    // Chooses the profile in force for editing, fills the fields and clears
    // the error and the model list.
    Q_INVOKABLE void reload();
    // Saves the edited profile and makes it the chosen one; `saved` follows
    // on success, `error` (and perhaps `storeUnavailable`) on failure, when
    // nothing of the key has changed.
    Q_INVOKABLE void save();
    // save(), keeping the key in the clear in the profiles file where no
    // credential store answers.
    Q_INVOKABLE void saveKeepingKeyInClear();

    // Profile actions, written at once. add and rename return false (with
    // `error` set) for a name that cannot be used.
    Q_INVOKABLE bool addProfile(const QString &name);
    Q_INVOKABLE bool renameProfile(const QString &name);
    Q_INVOKABLE void duplicateProfile();
    Q_INVOKABLE void deleteProfile();

    // The answer to the offer to move the .env key into the credential store.
    Q_INVOKABLE void moveEnvKeyToStore();
    Q_INVOKABLE void keepEnvKey();

    // GET <address>/v1/models with the key and the address as they stand in
    // the fields now.
    Q_INVOKABLE void fetchModels();
    // The user's yes to the question of modelsNote: remembered as the chat
    // screen's is, then the list is fetched.
    Q_INVOKABLE void trustEndpointAndFetchModels();

    // Turns streaming on in the application's .env file at once (the action
    // under a reply a gateway cut off); the notice tells the outcome.
    Q_INVOKABLE bool enableStreaming();

Q_SIGNALS:
    void profilesChanged();
    void selectionChanged();
    void fieldsChanged();
    void errorChanged();
    void baseUrlErrorChanged();
    void busyChanged();
    void envKeyOfferChanged();
    void modelsChanged();
    void hasApiKeyChanged();
    // A save went through; the notice says so (and where a damaged file
    // was kept).
    void saved(const QString &notice);

private:
    void loadFields();
    QCoro::Task<> loadKey(QString id);
    QCoro::Task<> saveFields(bool clearTextAllowed);
    QCoro::Task<> runModelFetch(QString baseUrl, QString key);
    // Runs a change of the relay profiles (`start` begins it on them) with
    // the dialog busy meanwhile; once it has gone through, `done` takes its
    // result, the dialog still there; a failure becomes the dialog's error.
    template <typename Start, typename Done>
    QCoro::Task<> runProfileChange(Start start, Done done);
    void setError(const QString &error, const QString &storeUnavailable = {});
    void setBaseUrlError(const QString &error);
    void setBusy(bool busy);
    void refreshHasApiKey();
    void refreshEnvKeyOffer();
    void clearModels();
    RelayProfiles &relayProfiles() const;

    QString m_selectedId;
    QString m_apiKey;
    // The key as it was read, to tell whether the user changed it.
    QString m_loadedKey;
    QString m_baseUrl;
    QString m_model;
    bool m_stream = false;
    QString m_filePath;
    QString m_error;
    QString m_baseUrlError;
    QString m_storeUnavailable;
    int m_busy = 0;
    bool m_saving = false;
    quint64 m_keyLoad = 0;
    quint64 m_modelFetch = 0;
    bool m_envKeyOffer = false;
    QStringList m_models;
    bool m_modelsLoading = false;
    bool m_modelsFailed = false;
    QString m_modelsNote;
    std::optional<EndpointTrust::Question> m_modelsTrust;
    bool m_hasApiKey = false;
};
