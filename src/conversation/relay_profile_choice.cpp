/*
 * Shows the shared RelayProfiles to the views and switches between its entries. The getters ask
 * RelayProfiles and the settings at each call and keep no copy, so the forwarded changed signal is
 * what makes bindings read again. choose starts the switch as a coroutine and reports its end
 * through noticeRequested.
 */
#include "relay_profile_choice.h"
#include "text_trim.h"

#include "chat_service.h"
#include "env_config.h"
#include "errors.h"
#include "relay_profiles.h"

#include <QCoroTask>
#include <QPointer>

#include <exception>

namespace {

const QString kModelKey = QStringLiteral("OPENAI_IMAGE_MODEL");

} // namespace

RelayProfileChoice::RelayProfileChoice(QObject *parent)
    : QObject(parent)
{
    connect(&RelayProfiles::instance(), &RelayProfiles::changed, this, &RelayProfileChoice::changed);
}

QString RelayProfileChoice::currentId() const
{
    return RelayProfiles::instance().currentId();
}

QString RelayProfileChoice::currentName() const
{
    return RelayProfiles::instance().currentName();
}

QString RelayProfileChoice::currentModel() const
{
    return EnvGenerationSettings::model();
}

QVariantList RelayProfileChoice::profiles() const
{
    const RelayProfiles &relayProfiles = RelayProfiles::instance();
    QVariantList list;
    for (const RelayProfiles::Entry &entry : relayProfiles.entries()) {
        QString model = Text::trimmed(entry.model);
        // A model set in the environment overrides that of each profile, so all rows then show the
        // same one. With "b" in the profile and "a" in the environment the row says "a"; with
        // neither, it says the default model.
        if (EnvConfig::isSetInEnvironment(kModelKey))
            model = Text::trimmed(EnvConfig::get(kModelKey).value_or(QString()));
        if (model.isEmpty())
            model = OpenAIChatService::defaultModel;
        list.append(QVariantMap{{QStringLiteral("id"), entry.id},
                                {QStringLiteral("name"), entry.name},
                                {QStringLiteral("model"), model},
                                {QStringLiteral("current"), entry.id == relayProfiles.currentId()}});
    }
    return list;
}

void RelayProfileChoice::choose(const QString &id)
{
    if (id == currentId())
        return;
    // The lambda captures nothing: it is gone once choose returns, while the coroutine may still
    // be waiting. Its parameters are copied into the coroutine frame and stay valid.
    const auto run = [](QPointer<RelayProfileChoice> self, QString id) -> QCoro::Task<> {
        QString notice;
        try {
            QCoro::Task<> using_ = RelayProfiles::instance().use(id);
            co_await using_;
            // use can end without throwing and still leave an apply error; that text then takes
            // the place of the success notice.
            const QString error = RelayProfiles::instance().applyError();
            notice = error.isEmpty() ? QStringLiteral("已切换到“%1”").arg(RelayProfiles::instance().currentName()) : error;
        } catch (...) {
            notice = QStringLiteral("切换配置失败：") + errorText(std::current_exception());
        }
        if (self)
            emit self->noticeRequested(notice);
    };
    QCoro::Task<> running = run(QPointer<RelayProfileChoice>(this), id);
    Q_UNUSED(running);
}
