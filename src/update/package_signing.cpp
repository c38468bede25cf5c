#include "package_signing.h"

#include "package_signature.h"

#include <sodium.h>

#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

namespace PackageSigning {

namespace {

// RFC 8410's PKCS#8 form of an Ed25519 private key, up to the 32-byte seed:
// SEQUENCE { INTEGER version, SEQUENCE { OID 1.3.101.112 }, OCTET STRING {
// OCTET STRING seed } }. Version 1 may carry the public key behind it.
constexpr unsigned char kPkcs8Head[] = {0x02, 0x01, 0x00, 0x30, 0x05, 0x06, 0x03, 0x2b,
                                        0x65, 0x70, 0x04, 0x22, 0x04, 0x20};
constexpr std::size_t kSeedBytes = crypto_sign_SEEDBYTES;

void setError(std::string *error, std::string text)
{
    if (error)
        *error = std::move(text);
}

bool ready()
{
    static const bool initialised = sodium_init() >= 0;
    return initialised;
}

std::optional<std::vector<unsigned char>> pemBody(const std::string &content, std::string *error)
{
    constexpr std::string_view begin = "-----BEGIN PRIVATE KEY-----";
    constexpr std::string_view end = "-----END PRIVATE KEY-----";
    if (content.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string::npos) {
        setError(error, "the key file is encrypted; write it without a pass phrase");
        return std::nullopt;
    }
    const std::size_t first = content.find(begin);
    const std::size_t last = content.find(end);
    if (first == std::string::npos || last == std::string::npos || last < first) {
        setError(error, "not a PEM private key");
        return std::nullopt;
    }
    std::string base64;
    for (std::size_t i = first + begin.size(); i < last; ++i) {
        const char c = content[i];
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t')
            base64.push_back(c);
    }
    auto der = PackageSignature::decodeBase64(base64);
    if (!der)
        setError(error, "the PEM body is not Base64");
    return der;
}

} // namespace

SigningKey::~SigningKey()
{
    sodium_memzero(m_secret.data(), m_secret.size());
}

std::optional<SigningKey> SigningKey::fromFileContent(const std::string &content, std::string *error)
{
    if (!ready()) {
        setError(error, "libsodium could not be initialised");
        return std::nullopt;
    }
    SigningKey key;
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> publicKey{};
    if (content.size() == crypto_sign_SECRETKEYBYTES && content.find("-----") == std::string::npos) {
        // Raw secret key: the seed, then its public key, which must match.
        crypto_sign_seed_keypair(publicKey.data(), key.m_secret.data(),
                                 reinterpret_cast<const unsigned char *>(content.data()));
        if (sodium_memcmp(key.m_secret.data(), content.data(), crypto_sign_SECRETKEYBYTES) != 0) {
            setError(error, "the raw secret key's public half does not belong to its seed");
            return std::nullopt;
        }
        return key;
    }
    if (content.size() == kSeedBytes && content.find("-----") == std::string::npos) {
        crypto_sign_seed_keypair(publicKey.data(), key.m_secret.data(),
                                 reinterpret_cast<const unsigned char *>(content.data()));
        return key;
    }
    std::optional<std::vector<unsigned char>> der = pemBody(content, error);
    if (!der)
        return std::nullopt;
    // SEQUENCE (short length), then the fixed head, then the seed.
    const std::size_t headAt = 2;
    const bool shaped = der->size() >= headAt + sizeof(kPkcs8Head) + kSeedBytes && (*der)[0] == 0x30
                        && (*der)[1] == der->size() - 2;
    bool matches = shaped;
    for (std::size_t i = 0; matches && i < sizeof(kPkcs8Head); ++i) {
        const unsigned char expected = kPkcs8Head[i];
        const unsigned char actual = (*der)[headAt + i];
        // The version may be 0 or 1.
        matches = actual == expected || (i == 2 && actual == 0x01);
    }
    if (!matches) {
        sodium_memzero(der->data(), der->size());
        setError(error, "the PEM key is not an Ed25519 private key");
        return std::nullopt;
    }
    crypto_sign_seed_keypair(publicKey.data(), key.m_secret.data(), der->data() + headAt + sizeof(kPkcs8Head));
    sodium_memzero(der->data(), der->size());
    return key;
}

std::optional<SigningKey> SigningKey::fromFile(const std::filesystem::path &file, std::string *error)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        setError(error, "cannot read the key file");
        return std::nullopt;
    }
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::optional<SigningKey> key = fromFileContent(content, error);
    sodium_memzero(content.data(), content.size());
    return key;
}

SigningKey SigningKey::generate()
{
    SigningKey key;
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> publicKey{};
    if (ready())
        crypto_sign_keypair(publicKey.data(), key.m_secret.data());
    return key;
}

std::string SigningKey::publicKeyBase64() const
{
    // The secret key's second half is its public key.
    return PackageSignature::encodeBase64(m_secret.data() + kSeedBytes, crypto_sign_PUBLICKEYBYTES);
}

std::string SigningKey::rawSecretKey() const
{
    return std::string(reinterpret_cast<const char *>(m_secret.data()), m_secret.size());
}

std::string SigningKey::pem() const
{
    std::vector<unsigned char> der{0x30, 0x2e};
    der.insert(der.end(), std::begin(kPkcs8Head), std::end(kPkcs8Head));
    der.insert(der.end(), m_secret.begin(), m_secret.begin() + kSeedBytes);
    std::string text = "-----BEGIN PRIVATE KEY-----\n" + PackageSignature::encodeBase64(der.data(), der.size())
                       + "\n-----END PRIVATE KEY-----\n";
    sodium_memzero(der.data(), der.size());
    return text;
}

std::string SigningKey::sign(const unsigned char *data, std::size_t size) const
{
    if (!ready())
        return {};
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr, data, size, m_secret.data());
    return PackageSignature::encodeBase64(signature.data(), signature.size());
}

std::string SigningKey::signFile(const std::filesystem::path &file, std::string *error) const
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        setError(error, "cannot read the package");
        return {};
    }
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        setError(error, "cannot read the package");
        return {};
    }
    return sign(reinterpret_cast<const unsigned char *>(content.data()), content.size());
}

} // namespace PackageSigning
