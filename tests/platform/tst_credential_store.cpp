// The system's credential store for real: the Secret Service of a D-Bus
// session the test starts (with_secret_service.sh) on Linux; the Credential
// Manager on Windows. Entries are written, read back, replaced and removed
// under the application's service name.

#include "await_task.h"
#include "credential_store.h"

#include <QTest>
#include <QUuid>

using Status = CredentialStore::Status;

class TestCredentialStore : public QObject
{
    Q_OBJECT

    // An account no other run has used.
    static QString freshAccount() { return QStringLiteral("test-") + QUuid::createUuid().toString(QUuid::Id128); }

private Q_SLOTS:
    void writtenSecretsComeBack_data()
    {
        QTest::addColumn<QString>("secret");
        QTest::addRow("plain key") << QStringLiteral("sk-0123456789abcdef");
        QTest::addRow("non-ASCII and spaces") << QStringLiteral("密钥 with spaces\tand tab");
        QTest::addRow("long") << QString(2000, u'k');
    }

    void writtenSecretsComeBack()
    {
        QFETCH(QString, secret);
        const QString account = freshAccount();
        QCOMPARE(awaitTask(CredentialStore::read(account)).status, Status::NotFound);
        const CredentialStore::Result written = awaitTask(CredentialStore::write(account, secret));
        QVERIFY2(written.status == Status::Ok, qPrintable(written.error));
        const CredentialStore::Result read = awaitTask(CredentialStore::read(account));
        QCOMPARE(read.status, Status::Ok);
        QCOMPARE(read.secret, secret);

        // A second write replaces the first.
        QCOMPARE(awaitTask(CredentialStore::write(account, secret + QStringLiteral("-2"))).status, Status::Ok);
        QCOMPARE(awaitTask(CredentialStore::read(account)).secret, secret + QStringLiteral("-2"));

        QCOMPARE(awaitTask(CredentialStore::remove(account)).status, Status::Ok);
        QCOMPARE(awaitTask(CredentialStore::read(account)).status, Status::NotFound);
        // Removing it again is done as well.
        QCOMPARE(awaitTask(CredentialStore::remove(account)).status, Status::Ok);
    }

    // Accounts are separate entries.
    void accountsDoNotMix()
    {
        const QString a = freshAccount();
        const QString b = freshAccount();
        QCOMPARE(awaitTask(CredentialStore::write(a, QStringLiteral("key-a-1234"))).status, Status::Ok);
        QCOMPARE(awaitTask(CredentialStore::write(b, QStringLiteral("key-b-5678"))).status, Status::Ok);
        QCOMPARE(awaitTask(CredentialStore::remove(a)).status, Status::Ok);
        QCOMPARE(awaitTask(CredentialStore::read(b)).secret, QStringLiteral("key-b-5678"));
        awaitTask(CredentialStore::remove(b));
    }
};

QTEST_GUILESS_MAIN(TestCredentialStore)
#include "tst_credential_store.moc"
