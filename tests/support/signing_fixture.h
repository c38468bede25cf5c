#pragma once

#include "package_signing.h"

#include <QByteArray>
#include <QFile>
#include <QString>

// Signing keys made by the tests themselves (no private key is kept in the
// repository) and signatures in the manifest's form. The test links the
// update library or the updater's, which bring the signing code.
namespace TestSupport {

class TestSigner
{
public:
    TestSigner()
        : m_key(PackageSigning::SigningKey::generate())
    {
    }

    QString publicKey() const { return QString::fromStdString(m_key.publicKeyBase64()); }
    QString sign(const QByteArray &bytes) const
    {
        return QString::fromStdString(
            m_key.sign(reinterpret_cast<const unsigned char *>(bytes.constData()), size_t(bytes.size())));
    }
    QString signFile(const QString &path) const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? sign(file.readAll()) : QString();
    }
    const PackageSigning::SigningKey &key() const { return m_key; }

private:
    PackageSigning::SigningKey m_key;
};

} // namespace TestSupport
