/*
 * Reads, writes and removes secrets through QtKeychain jobs, as coroutines. Each call builds a job
 * with makeJob, sets its key, starts it and suspends until its finished signal; resultOf then
 * turns the job's error into a Status. The job belongs to a JobPointer in the coroutine frame, and
 * the calls share no state.
 */
#include "credential_store.h"

#include "logging.h"

#include <QCoroSignal>

#include <qt6keychain/keychain.h>

#include <memory>

namespace {

// A job is deleted on the event loop, never inside its own signal.
struct JobDeleter
{
    // The coroutine resumes from the finished signal, so the job may still be emitting when its
    // pointer goes out of scope.
    void operator()(QKeychain::Job *job) const { job->deleteLater(); }
};

template<typename Job>
using JobPointer = std::unique_ptr<Job, JobDeleter>;

template<typename Job>
JobPointer<Job> makeJob()
{
    JobPointer<Job> job(new Job(QLatin1String(CredentialStore::kService)));
    // With QtKeychain's auto-delete left on, the job would schedule its own deletion too, though
    // JobPointer already owns it.
    job->setAutoDelete(false);
    // Never QSettings in the clear behind the user's back: where no store
    // answers, the caller asks the user.
    job->setInsecureFallback(false);
    return job;
}

CredentialStore::Result resultOf(const QKeychain::Job &job, const char *what)
{
    CredentialStore::Result result;
    switch (job.error()) {
    case QKeychain::NoError:
        return result;
    case QKeychain::EntryNotFound:
        result.status = CredentialStore::Status::NotFound;
        return result;
    default:
        result.status = CredentialStore::Status::Unavailable;
        // Some backends may give no text; the fallback keeps error from being empty whenever the
        // status is Unavailable.
        result.error = job.errorString().isEmpty() ? QStringLiteral("凭据存储没有回应") : job.errorString();
        qCDebug(lcPlatform) << "credential store" << what << "failed:" << job.error() << result.error;
        return result;
    }
}

} // namespace

QCoro::Task<CredentialStore::Result> CredentialStore::read(QString account)
{
    auto job = makeJob<QKeychain::ReadPasswordJob>();
    job->setKey(account);
    job->start();
    co_await qCoro(job.get(), &QKeychain::Job::finished);
    Result result = resultOf(*job, "read");
    // For NotFound and Unavailable the secret stays empty, so callers must look at the status
    // first.
    if (result.status == Status::Ok)
        result.secret = job->textData();
    co_return result;
}

QCoro::Task<CredentialStore::Result> CredentialStore::write(QString account, QString secret)
{
    auto job = makeJob<QKeychain::WritePasswordJob>();
    job->setKey(account);
    job->setTextData(secret);
    job->start();
    co_await qCoro(job.get(), &QKeychain::Job::finished);
    co_return resultOf(*job, "write");
}

QCoro::Task<CredentialStore::Result> CredentialStore::remove(QString account)
{
    auto job = makeJob<QKeychain::DeletePasswordJob>();
    job->setKey(account);
    job->start();
    co_await qCoro(job.get(), &QKeychain::Job::finished);
    Result result = resultOf(*job, "remove");
    if (result.status == Status::NotFound)
        result.status = Status::Ok;
    co_return result;
}
