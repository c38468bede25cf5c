/*
 * Holds the fields of the settings dialog for one selected profile and carries its edits to the
 * credential store, the .env file and RelayProfiles. reload and setSelectedId fill the fields
 * through loadFields, which fetches the key afterwards through loadKey; saveFields writes them
 * back and ends in reload. Slow steps are coroutines that hold a QPointer to this object and test
 * it after each wait. m_keyLoad and m_modelFetch number the loads so that a late answer cannot
 * replace a newer one, and m_busy counts the operations under way.
 */
#include "settings_dialog_state.h"
#include "text_trim.h"

#include "chat_service.h"
#include "env_config.h"
#include "env_file_text.h"
#include "env_settings_file.h"
#include "errors.h"
#include "model_list.h"
#include "relay_profiles.h"

#include <QDir>
#include <QUrl>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QScopeGuard>

#include <exception>
#include <type_traits>
#include <utility>

namespace {

const QString kSavedNotice = QStringLiteral("设置已保存");

// What the environment or, failing that, the files give the key, leaving
// out any profile's value: the default profile's own.
QString defaultProfileValue(const char *key)
{
    const QString name = QLatin1String(key);
    // fileValue and not get is asked in the second case, because get may answer with the chosen
    // profile's value.
    if (EnvConfig::isSetInEnvironment(name))
        return EnvConfig::get(name).value_or(QString());
    return EnvConfig::fileValue(name).value_or(QString());
}

// A failure of a change of the profiles as the dialog tells it.
QString failureText(const std::exception_ptr &failure)
{
    // Takes the prefix out wherever it stands in the text, not only at the start.
    return errorText(failure).remove(QStringLiteral("Exception: "));
}

} // namespace

SettingsDialogState::SettingsDialogState(QObject *parent)
    : QObject(parent)
{
    // The chosen profile's key arrives from the credential store after start.
    connect(&relayProfiles(), &RelayProfiles::applied, this, &SettingsDialogState::refreshHasApiKey);
    connect(&relayProfiles(), &RelayProfiles::changed, this, &SettingsDialogState::profilesChanged);
    // Comes after the connections, so that a change RelayProfiles announces during this first load
    // is not missed.
    reload();
}

RelayProfiles &SettingsDialogState::relayProfiles() const
{
    return RelayProfiles::instance();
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

bool SettingsDialogState::apiKeyIsUsable()
{
    // The placeholder text counts as no key, and so does an Error from getRequired; other
    // exceptions pass on to the caller.
    try {
        return EnvConfig::getRequired() != QLatin1String("<YOUR_OPENAI_API_KEY>");
    } catch (const Error &) {
        return false;
    }
}

QVariantList SettingsDialogState::profiles() const
{
    QVariantList list;
    for (const RelayProfiles::Entry &entry : relayProfiles().entries())
        list.append(QVariantMap{{QStringLiteral("id"), entry.id}, {QStringLiteral("name"), entry.name}});
    return list;
}

int SettingsDialogState::selectedIndex() const
{
    const QList<RelayProfiles::Entry> entries = relayProfiles().entries();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (entries.at(i).id == m_selectedId)
            return int(i);
    }
    // An id that is not in the list gives the first row.
    return 0;
}

QString SettingsDialogState::selectedName() const
{
    const std::optional<RelayProfiles::Entry> entry = relayProfiles().entry(m_selectedId);
    return entry ? entry->name : RelayProfiles::defaultName;
}

// An id that RelayProfiles does not know is ignored, so the selection stays on an existing entry.
// The error and the model list belong to the profile left behind and are cleared. m_stream is set
// without a signal of its own; the fieldsChanged that loadFields sends covers it, so the order
// matters. Unsaved edits are dropped.
void SettingsDialogState::setSelectedId(const QString &id)
{
    if (m_selectedId == id || !relayProfiles().entry(id))
        return;
    m_selectedId = id;
    emit selectionChanged();
    setError(QString());
    clearModels();
    m_stream = EnvGenerationSettings::streamEnabled();
    loadFields();
}

QString SettingsDialogState::keyPlaceNote() const
{
    if (EnvConfig::isSetInEnvironment(QLatin1String(kApiKey)))
        return {};
    const std::optional<RelayProfiles::Entry> entry = relayProfiles().entry(m_selectedId);
    if (!entry)
        return {};
    switch (entry->keyPlace) {
    case KeyPlace::System:
        return QStringLiteral("密钥保存在系统凭据中。");
    case KeyPlace::File:
        return QStringLiteral("密钥以明文保存在 %1 中，本机其他程序可以读取。").arg(profilesFilePath());
    case KeyPlace::None:
        break;
    }
    // Reached only when the entry has no key place of its own: a key that was loaded all the same
    // for the default profile came from the .env file.
    if (entry->isDefault() && !m_loadedKey.isEmpty())
        return QStringLiteral("密钥来自 .env 文件；保存后改存到系统凭据。");
    return {};
}

QString SettingsDialogState::profilesFilePath() const
{
    return QDir::toNativeSeparators(relayProfiles().filePath());
}

QString SettingsDialogState::envKeyFile() const
{
    return EnvConfig::appDataEnvFile().value_or(QString());
}

// The text is kept as typed and trimmed only when it is used. An unchanged value sends no signal,
// so a two-way binding does not go round in circles. The setters below do the same.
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

void SettingsDialogState::setStream(bool on)
{
    if (m_stream == on)
        return;
    m_stream = on;
    emit fieldsChanged();
}

bool SettingsDialogState::canEnableStreaming() const
{
    return !m_stream && !EnvConfig::isSetInEnvironment(QLatin1String(kStream)) && EnvConfig::appDataEnvFile();
}

// Writes the switch at once, without waiting for save, and leaves the other fields as edited.
bool SettingsDialogState::enableStreaming()
{
    if (!canEnableStreaming())
        return false;
    try {
        // write returns the path of a copy kept of an unreadable old file, or an empty string when
        // there was none.
        const QString keptCopy = EnvSettingsFile(*EnvConfig::appDataEnvFile())
                                     .write({{QLatin1String(kStream), OpenAIChatService::streamOnValue()}});
        // The settings are loaded again before the switch is set, so the field shows what is in
        // force, not what was asked for.
        EnvConfig::load();
        setStream(EnvGenerationSettings::streamEnabled());
        QString notice = QStringLiteral("已开启流式接收，下一次生成即使用");
        if (!keptCopy.isEmpty())
            notice += QStringLiteral("；原设置文件无法读取，已另存为 ") + QDir::toNativeSeparators(keptCopy);
        emit saved(notice);
        return true;
    } catch (...) {
        emit saved(QStringLiteral("保存设置失败：") + errorText(std::current_exception()));
        return false;
    }
}

// RelayProfiles is read again first, because the selection goes back to its current profile and
// loadFields depends on that selection. Unsaved address, model and key are replaced.
void SettingsDialogState::reload()
{
    relayProfiles().reload();
    m_selectedId = relayProfiles().currentId();
    emit profilesChanged();
    emit selectionChanged();
    setError(QString());
    setBaseUrlError(QString());
    clearModels();
    loadFields();
    refreshHasApiKey();
    refreshEnvKeyOffer();
}

// Address and model are there on return; a key from the store follows later. The view therefore
// gets fieldsChanged now and again when the key is known.
void SettingsDialogState::loadFields()
{
    const std::optional<RelayProfiles::Entry> entry = relayProfiles().entry(m_selectedId);
    if (!entry || entry->isDefault()) {
        m_baseUrl = defaultProfileValue(kBaseUrl);
        m_model = defaultProfileValue(kModel);
        const std::optional<QString> file = EnvConfig::appDataEnvFile();
        m_filePath = file ? QDir::toNativeSeparators(*file) : QString();
    } else {
        // The environment's values win over the profile's: they are shown.
        m_baseUrl = EnvConfig::isSetInEnvironment(QLatin1String(kBaseUrl)) ? defaultProfileValue(kBaseUrl) : entry->baseUrl;
        m_model = EnvConfig::isSetInEnvironment(QLatin1String(kModel)) ? defaultProfileValue(kModel) : entry->model;
        m_filePath = profilesFilePath();
    }
    // Emptied before the store is asked: otherwise the former profile's key would stand beside the
    // new address during the wait, and a save could store it for the wrong profile.
    m_apiKey.clear();
    m_loadedKey.clear();
    emit fieldsChanged();
    // A key from the environment is at hand and wins, so the store is not asked.
    if (EnvConfig::isSetInEnvironment(QLatin1String(kApiKey))) {
        m_apiKey = m_loadedKey = EnvConfig::get(QLatin1String(kApiKey)).value_or(QString());
        emit fieldsChanged();
        return;
    }
    QCoro::Task<> loading = loadKey(m_selectedId);
    Q_UNUSED(loading);
}

QCoro::Task<> SettingsDialogState::loadKey(QString id)
{
    QPointer<SettingsDialogState> self(this);
    // The number of this load. If load 4 is still waiting when load 5 starts, it later finds
    // m_keyLoad at 5 and drops its key.
    const quint64 load = ++m_keyLoad;
    setBusy(true);
    QCoro::Task<std::optional<QString>> reading = relayProfiles().readKey(id);
    const std::optional<QString> key = co_await reading;
    if (!self)
        co_return;
    // Done before the staleness test, because a dropped load must give back its busy count too.
    setBusy(false);
    // Another profile was chosen meanwhile, or the user typed a key already.
    if (load != m_keyLoad || id != m_selectedId || !m_apiKey.isEmpty())
        co_return;
    // Both are set alike, so saveFields sees no change of key until the user edits it.
    m_apiKey = m_loadedKey = key.value_or(QString());
    emit fieldsChanged();
}

void SettingsDialogState::save()
{
    QCoro::Task<> saving = saveFields(false);
    Q_UNUSED(saving);
}

// The same save as above, but setKey may keep the key in clear text where no credential store
// answers.
void SettingsDialogState::saveKeepingKeyInClear()
{
    QCoro::Task<> saving = saveFields(true);
    Q_UNUSED(saving);
}

QString SettingsDialogState::baseUrlProblem(const QString &value)
{
    const QString text = Text::trimmed(value);
    // Empty: the relay's default address.
    if (text.isEmpty())
        return {};
    // StrictMode reports stray characters that the tolerant mode would quietly encode.
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return QStringLiteral("请填写以 http:// 或 https:// 开头的地址，例如 https://api.example.com/v1");
    if (url.host().isEmpty())
        return QStringLiteral("地址缺少主机名，例如 https://api.example.com/v1");
    return {};
}

void SettingsDialogState::setBaseUrlError(const QString &error)
{
    if (m_baseUrlError == error)
        return;
    m_baseUrlError = error;
    emit baseUrlErrorChanged();
}

// Checks all the fields, then stores the key, then writes the files or the profile, then makes the
// profile the chosen one and reloads. An early return leaves the user's text in the fields. Steps
// already done are not undone: a key that was stored stays stored when a later write fails.
QCoro::Task<> SettingsDialogState::saveFields(bool clearTextAllowed)
{
    // A second save while one is running is ignored, so two runs cannot mix their writes.
    if (m_saving)
        co_return;
    QPointer<SettingsDialogState> self(this);
    // The id and the field values are copied before the first wait, since the user may select or
    // type something else meanwhile.
    const QString id = m_selectedId;
    const bool isDefault = id.isEmpty();
    struct Field
    {
        const char *key;
        QString label;
        QString value;
    };
    // The order counts: the code below takes key, address and model by position, and mid(1) keeps
    // the key out of the .env changes.
    const QList<Field> fields = {
        {kApiKey, QStringLiteral("API 密钥"), Text::trimmed(m_apiKey)},
        {kBaseUrl, QStringLiteral("接口地址"), Text::trimmed(m_baseUrl)},
        {kModel, QStringLiteral("模型"), Text::trimmed(m_model)},
    };
    for (const Field &field : fields) {
        if (!EnvFileText::isWritableValue(field.value)) {
            setError(field.label + QStringLiteral("不能包含换行。"));
            co_return;
        }
    }
    // The address is checked before anything is written: a send to an
    // address that is none fails with a puzzling text much later.
    if (!EnvConfig::isSetInEnvironment(QLatin1String(kBaseUrl))) {
        // An address from the environment is not tested, as the dialog cannot change it.
        setBaseUrlError(baseUrlProblem(fields.at(1).value));
        if (!m_baseUrlError.isEmpty())
            co_return;
    }
    const QString key = fields.at(0).value;
    const QString baseUrl = fields.at(1).value;
    const QString model = fields.at(2).value;

    setBusy(true);
    m_saving = true;
    // Every way out below ends the save.
    const auto done = qScopeGuard([self] {
        if (self)
            self->m_saving = false;
    });
    // The key first: where no store answers, nothing else changes either.
    const bool keyChanged = !EnvConfig::isSetInEnvironment(QLatin1String(kApiKey)) && key != m_loadedKey;
    QString notice = kSavedNotice;
    // An emptied field differs from a loaded key as well, so clearing the key also goes through
    // setKey.
    if (keyChanged) {
        try {
            QCoro::Task<RelayProfiles::KeyResult> setting = relayProfiles().setKey(id, key, clearTextAllowed);
            const RelayProfiles::KeyResult result = co_await setting;
            if (!self)
                co_return;
            if (result.outcome == RelayProfiles::KeyOutcome::StoreUnavailable) {
                setBusy(false);
                // The second argument keeps the store's own error in m_storeUnavailable, which
                // sets this failure apart from the others; the busy count and m_saving are given
                // back as on the other ways out.
                setError(QStringLiteral("系统凭据存储不可用：%1。密钥没有保存。").arg(result.error), result.error);
                co_return;
            }
            if (result.outcome == RelayProfiles::KeyOutcome::StoredInClear)
                notice += QStringLiteral("；密钥以明文保存在 ") + profilesFilePath();
            // A repeat after a later failure then skips this step: with "a" loaded and "b" typed,
            // the second save compares "b" with "b".
            m_loadedKey = key;
        } catch (...) {
            if (!self)
                co_return;
            setBusy(false);
            setError(QStringLiteral("保存设置失败：") + errorText(std::current_exception()));
            co_return;
        }
    }

    // The switch goes into the application's .env file whatever the
    // profile, as the value that turns it on or as "false".
    const QString streamKey = QLatin1String(kStream);
    QList<QPair<QString, QString>> streamChange;
    if (!EnvConfig::isSetInEnvironment(streamKey) && m_stream != EnvGenerationSettings::streamEnabled())
        streamChange.append({streamKey, m_stream ? OpenAIChatService::streamOnValue() : QStringLiteral("false")});

    QString keptCopy;
    try {
        // Only for the other profiles: the default profile's change joins its address and model
        // below, so the file is written once.
        if (!isDefault && !streamChange.isEmpty()) {
            const std::optional<QString> envFile = EnvConfig::appDataEnvFile();
            if (!envFile)
                throw Exception(QStringLiteral("找不到保存设置的文件夹（未设置 LOCALAPPDATA 或 HOME）。"));
            keptCopy = EnvSettingsFile(*envFile).write(streamChange);
            EnvConfig::load();
        }
        if (isDefault) {
            QList<QPair<QString, QString>> changes = streamChange;
            // What remains in changes is only what differs from the files, so saving untouched
            // fields writes nothing.
            for (const Field &field : fields.mid(1)) {
                const QString name = QLatin1String(field.key);
                // The environment's value wins and is not the file's to keep;
                // what the files already say stays where it is written.
                if (EnvConfig::isSetInEnvironment(name) || field.value == EnvConfig::fileValue(name).value_or(QString()))
                    continue;
                changes.append({name, field.value});
            }
            if (!changes.isEmpty()) {
                if (m_filePath.isEmpty())
                    throw Exception(QStringLiteral("找不到保存设置的文件夹（未设置 LOCALAPPDATA 或 HOME）。"));
                keptCopy = EnvSettingsFile(QDir::fromNativeSeparators(m_filePath)).write(changes);
            }
            // Loaded again so that use and reload below see the values just written.
            EnvConfig::load();
        } else {
            const std::optional<RelayProfiles::Entry> entry = relayProfiles().entry(id);
            // A value the environment gives is shown, not the profile's to keep.
            const QString keptBase = EnvConfig::isSetInEnvironment(QLatin1String(kBaseUrl)) && entry ? entry->baseUrl : baseUrl;
            const QString keptModel = EnvConfig::isSetInEnvironment(QLatin1String(kModel)) && entry ? entry->model : model;
            if (entry && (entry->baseUrl != keptBase || entry->model != keptModel))
                relayProfiles().update(id, keptBase, keptModel);
        }
        // Saving a profile also chooses it: the next request uses the one just edited, even if
        // another was in force before.
        QCoro::Task<> choosing = relayProfiles().use(id);
        co_await choosing;
    } catch (...) {
        if (!self)
            co_return;
        setBusy(false);
        setError(QStringLiteral("保存设置失败：") + errorText(std::current_exception()));
        co_return;
    }
    if (!self)
        co_return;
    setBusy(false);
    // Shows what was really kept and clears old errors. saved is sent after it, so its receivers
    // find the refreshed state.
    reload();
    if (!keptCopy.isEmpty())
        notice += QStringLiteral("；原设置文件无法读取，已另存为 ") + QDir::toNativeSeparators(keptCopy);
    emit saved(notice);
}

bool SettingsDialogState::addProfile(const QString &name)
{
    try {
        // A new profile starts from the address and model in force.
        const QString id = relayProfiles().add(name, EnvConfig::get(QLatin1String(kBaseUrl)).value_or(QString()),
                                               EnvConfig::get(QLatin1String(kModel)).value_or(QString()));
        // Sent before the selection moves, so that views have the new row when they look up its
        // index.
        emit profilesChanged();
        setSelectedId(id);
        return true;
    } catch (...) {
        setError(failureText(std::current_exception()));
        return false;
    }
}

bool SettingsDialogState::renameProfile(const QString &name)
{
    try {
        relayProfiles().rename(m_selectedId, name);
        emit profilesChanged();
        // The id stays the same, but views that show the selected name must read it again.
        emit selectionChanged();
        setError(QString());
        return true;
    } catch (...) {
        setError(failureText(std::current_exception()));
        return false;
    }
}

// Runs one asynchronous change of the profiles: start makes the task, and done gets its result, or
// nothing when the task is void. Both are taken by value, so what they capture lives in the
// coroutine frame during the wait. done is called only while this object exists, which is why
// callers may capture this in it.
template <typename Start, typename Done>
QCoro::Task<> SettingsDialogState::runProfileChange(Start start, Done done)
{
    QPointer<SettingsDialogState> self(this);
    setBusy(true);
    try {
        auto change = start(relayProfiles());
        using Result = typename decltype(change)::value_type;
        // The result of a void task cannot be stored in a variable, hence two branches: remove
        // takes the first and calls done(), duplicate takes the second and hands over the new id.
        if constexpr (std::is_void_v<Result>) {
            co_await change;
            if (!self)
                co_return;
            setBusy(false);
            done();
        } else {
            const Result result = co_await change;
            if (!self)
                co_return;
            setBusy(false);
            done(result);
        }
    } catch (...) {
        if (!self)
            co_return;
        setBusy(false);
        setError(failureText(std::current_exception()));
    }
}

void SettingsDialogState::duplicateProfile()
{
    // The id is copied into start now, and the copy is selected only after profilesChanged, as in
    // addProfile.
    QCoro::Task<> running = runProfileChange(
        [id = m_selectedId](RelayProfiles &profiles) { return profiles.duplicate(id); },
        [this](const QString &copy) {
            emit profilesChanged();
            setSelectedId(copy);
        });
    Q_UNUSED(running);
}

void SettingsDialogState::deleteProfile()
{
    // The deleted id names nothing any more; reload moves the selection to the current profile.
    QCoro::Task<> running = runProfileChange(
        [id = m_selectedId](RelayProfiles &profiles) { return profiles.remove(id); }, [this] { reload(); });
    Q_UNUSED(running);
}

void SettingsDialogState::moveEnvKeyToStore()
{
    const auto run = [](QPointer<SettingsDialogState> self) -> QCoro::Task<> {
        // Used without a test because the coroutine runs straight away, inside this call, up to
        // its first wait.
        self->setBusy(true);
        try {
            QCoro::Task<RelayProfiles::KeyResult> moving = self->relayProfiles().migrateEnvKey();
            const RelayProfiles::KeyResult result = co_await moving;
            if (!self)
                co_return;
            self->setBusy(false);
            if (result.outcome == RelayProfiles::KeyOutcome::StoreUnavailable) {
                // The store's error goes only into the text here, not into m_storeUnavailable as
                // in saveFields.
                self->setError(QStringLiteral("系统凭据存储不可用：%1。密钥仍保存在 .env 文件中。").arg(result.error));
                co_return;
            }
            self->reload();
            emit self->saved(QStringLiteral("API 密钥已迁移到系统凭据"));
        } catch (...) {
            if (!self)
                co_return;
            self->setBusy(false);
            self->setError(QStringLiteral("迁移失败：") + errorText(std::current_exception()));
        }
    };
    QCoro::Task<> running = run(QPointer<SettingsDialogState>(this));
    Q_UNUSED(running);
}

void SettingsDialogState::keepEnvKey()
{
    try {
        relayProfiles().declineEnvKeyOffer();
    } catch (...) {
        setError(QStringLiteral("保存设置失败：") + errorText(std::current_exception()));
    }
    // Runs after a failure too, so the offer shown follows what RelayProfiles reports.
    refreshEnvKeyOffer();
}

// Works on the fields as typed, saved or not. Without a key there is nothing to ask about and the
// fetch starts directly; with one, a pending trust question stops it, and the question takes the
// place of the note.
void SettingsDialogState::fetchModels()
{
    const QString key = Text::trimmed(m_apiKey);
    // The key goes to an address another .env file chose only after a yes.
    m_modelsTrust = key.isEmpty() ? std::nullopt : EndpointTrust::pendingFor(Text::trimmed(m_baseUrl));
    if (m_modelsTrust) {
        // Makes a fetch still under way stale, so that its list cannot overwrite the question.
        ++m_modelFetch;
        m_models.clear();
        m_modelsLoading = false;
        m_modelsFailed = false;
        m_modelsNote = EndpointTrust::questionText(*m_modelsTrust);
        emit modelsChanged();
        return;
    }
    QCoro::Task<> fetching = runModelFetch(Text::trimmed(m_baseUrl), key);
    Q_UNUSED(fetching);
}

void SettingsDialogState::trustEndpointAndFetchModels()
{
    if (!m_modelsTrust)
        return;
    // The yes is for the endpoint that was asked about. fetchModels looks at the address field
    // anew, so if it was edited meanwhile, a new question may follow.
    EndpointTrust::trust(*std::exchange(m_modelsTrust, std::nullopt));
    fetchModels();
}

QCoro::Task<> SettingsDialogState::runModelFetch(QString baseUrl, QString key)
{
    QPointer<SettingsDialogState> self(this);
    // Numbered like the key loads: a newer fetch, a question or clearModels raises the counter and
    // makes this one stale.
    const quint64 fetch = ++m_modelFetch;
    m_modelsLoading = true;
    m_modelsFailed = false;
    m_modelsNote.clear();
    emit modelsChanged();
    QStringList ids;
    QString failure;
    try {
        QCoro::Task<QStringList> fetching = ModelList::fetch(baseUrl, key);
        ids = co_await fetching;
    } catch (const Exception &e) {
        failure = e.message();
    } catch (const Error &e) {
        failure = e.text();
    }
    // A stale fetch leaves even m_modelsLoading alone, since that now belongs to whoever raised
    // the counter.
    if (!self || fetch != m_modelFetch)
        co_return;
    m_modelsLoading = false;
    m_modelsFailed = !failure.isEmpty();
    m_models = ids;
    if (m_modelsFailed)
        m_modelsNote = failure;
    else if (ids.isEmpty())
        m_modelsNote = QStringLiteral("接口没有列出任何模型，可以手动填写模型名称。");
    else
        m_modelsNote = QStringLiteral("找到 %1 个模型，图片模型在前。").arg(ids.size());
    emit modelsChanged();
}

void SettingsDialogState::clearModels()
{
    // Raised even when there is nothing to clear, so an answer for the former profile is dropped
    // on arrival.
    ++m_modelFetch;
    m_modelsTrust.reset();
    if (m_models.isEmpty() && !m_modelsLoading && m_modelsNote.isEmpty())
        return;
    m_models.clear();
    m_modelsLoading = false;
    m_modelsFailed = false;
    m_modelsNote.clear();
    emit modelsChanged();
}

void SettingsDialogState::setError(const QString &error, const QString &storeUnavailable)
{
    // Both parts are compared, so the same text with another store error still sends the signal.
    if (m_error == error && m_storeUnavailable == storeUnavailable)
        return;
    m_error = error;
    m_storeUnavailable = storeUnavailable;
    emit errorChanged();
}

// m_busy is a count, because a key load and a save can overlap: two at once take it through 0, 1,
// 2, 1, 0. Each call with true needs exactly one with false on every way out while the object
// exists. The signal is sent only when the answer of isBusy changes.
void SettingsDialogState::setBusy(bool busy)
{
    const bool was = isBusy();
    m_busy += busy ? 1 : -1;
    if (was != isBusy())
        emit busyChanged();
}

// Judges the key in force, not the text in the field, so typing a key does not change the answer.
void SettingsDialogState::refreshHasApiKey()
{
    const bool usable = apiKeyIsUsable();
    if (m_hasApiKey == usable)
        return;
    m_hasApiKey = usable;
    emit hasApiKeyChanged();
}

void SettingsDialogState::refreshEnvKeyOffer()
{
    // RelayProfiles decides whether the offer stands; the copy here only serves to send the signal
    // on a change.
    const bool offer = relayProfiles().envKeyOfferPending();
    if (m_envKeyOffer == offer)
        return;
    m_envKeyOffer = offer;
    emit envKeyOfferChanged();
}
