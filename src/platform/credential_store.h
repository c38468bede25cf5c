#pragma once

#include <QCoroTask>
#include <QString>

// The system's store of secrets: the Credential Manager on Windows, the
// Secret Service (through libsecret) on Linux, the keychain on macOS, all
// through QtKeychain. Entries are named by the application's service name
// and an account text.
//
// Rules it keeps: a secret never reaches a log line or an error text; every
// call ends (QtKeychain's jobs answer or fail), none blocks the event loop.
class CredentialStore
{
public:
    CredentialStore() = delete;

    static constexpr char kService[] = "Qyv_Tamblor";

    enum class Status {
        Ok,
        // No entry under that account.
        NotFound,
        // The store did not answer or refused: no Secret Service running,
        // a locked keyring the user would not open, no backend at all.
        Unavailable,
    };

    struct Result
    {
        Status status = Status::Ok;
        // What read() found.
        QString secret;
        // The store's own words, for Unavailable.
        QString error;
    };

    static QCoro::Task<Result> read(QString account);
    static QCoro::Task<Result> write(QString account, QString secret);
    // Removing an entry that is not there is done (Ok) on every system: the
    // Secret Service says so itself, the Credential Manager says "not found".
    static QCoro::Task<Result> remove(QString account);
};
