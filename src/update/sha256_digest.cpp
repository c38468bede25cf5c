#include "sha256_digest.h"

#if defined(QYV_HAVE_OPENSSL)
#include <openssl/evp.h>
#else
#include <QCryptographicHash>
#endif

#if defined(QYV_HAVE_OPENSSL)
struct Sha256Digest::State
{
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(context); }
};

Sha256Digest::Sha256Digest()
    : m_state(std::make_unique<State>())
{
    EVP_DigestInit_ex(m_state->context, EVP_sha256(), nullptr);
}

void Sha256Digest::addData(QByteArrayView data)
{
    EVP_DigestUpdate(m_state->context, data.data(), size_t(data.size()));
}

QByteArray Sha256Digest::hexResult()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_state->context, digest, &length);
    return QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex();
}
#else
struct Sha256Digest::State
{
    QCryptographicHash hash{QCryptographicHash::Sha256};
};

Sha256Digest::Sha256Digest()
    : m_state(std::make_unique<State>())
{
}

void Sha256Digest::addData(QByteArrayView data)
{
    m_state->hash.addData(data);
}

QByteArray Sha256Digest::hexResult()
{
    return m_state->hash.result().toHex();
}
#endif

Sha256Digest::~Sha256Digest() = default;
