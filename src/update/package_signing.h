#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

// The publisher's side of package signatures: reads an Ed25519 private key
// and signs a package file's bytes. Used by qyv-cli and qyv-relay; the app
// and the updater only verify (package_signature.h). Key files:
// - PKCS#8 PEM ("-----BEGIN PRIVATE KEY-----") as openssl genpkey
//   -algorithm ed25519 writes it, unencrypted;
// - libsodium's raw secret key (64 bytes: seed and public key), or its
//   32-byte seed.
namespace PackageSigning {

// A secret key, wiped when it goes.
class SigningKey
{
public:
    SigningKey() = default;
    ~SigningKey();
    SigningKey(const SigningKey &other) = default;
    SigningKey &operator=(const SigningKey &other) = default;

    // From a key file's content; nothing (with the reason in `error`) when
    // it holds no key of the forms above.
    static std::optional<SigningKey> fromFileContent(const std::string &content, std::string *error = nullptr);
    static std::optional<SigningKey> fromFile(const std::filesystem::path &file, std::string *error = nullptr);
    // A new random key pair.
    static SigningKey generate();

    // Base64 of the raw 32-byte public key, as the trusted-key list takes it.
    std::string publicKeyBase64() const;
    // libsodium's raw 64-byte secret key.
    std::string rawSecretKey() const;
    // PKCS#8 PEM, as openssl writes it.
    std::string pem() const;

    // Base64 of the detached signature of the bytes.
    std::string sign(const unsigned char *data, std::size_t size) const;
    // The same over a file's bytes; empty (with the reason) when the file
    // cannot be read.
    std::string signFile(const std::filesystem::path &file, std::string *error = nullptr) const;

private:
    std::array<unsigned char, 64> m_secret{};
};

} // namespace PackageSigning
