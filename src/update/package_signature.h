#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Ed25519 signatures of update packages: the manifest carries the signature
// of the package file's bytes (Base64), and a package is run only when one
// of the trusted public keys (Base64 of the raw 32 bytes) verifies it. Plain
// C++ on libsodium, so that the app and the external updater check a
// package with the same code. Rules it keeps:
// - a missing or empty signature is "unsigned", never "verified";
// - any listed key may verify (a key can be rotated: the old and the new
//   key are both listed for a while); keys that are not 32 bytes of Base64
//   are skipped, and an empty list verifies nothing;
// - the whole file is checked as it is on disk: a byte more or less fails.
namespace PackageSignature {

inline constexpr std::size_t kPublicKeyBytes = 32;
inline constexpr std::size_t kSignatureBytes = 64;

enum class Verdict {
    Verified,
    Unsigned, // the manifest names no signature
    Invalid,  // a signature that no trusted key verifies, or that is no signature at all
};

struct Check
{
    Verdict verdict = Verdict::Invalid;
    std::string detail; // why it failed, for diagnostic lines (UTF-8); empty when verified

    bool verified() const { return verdict == Verdict::Verified; }
};

// What the user is told: "更新包未签名" or "更新包签名无效" (UTF-8); empty for
// a verified package.
std::string reasonText(Verdict verdict);

// Standard Base64 with padding; surrounding white space is ignored.
// Nothing for anything else.
std::optional<std::vector<unsigned char>> decodeBase64(std::string_view text);
std::string encodeBase64(const unsigned char *data, std::size_t size);

// True for the Base64 of exactly 32 bytes.
bool isPublicKey(std::string_view base64);

// The keys this build trusts (its QYV_UPDATE_PUBLIC_KEYS); may be empty.
std::vector<std::string> builtInPublicKeys();

Check verify(const unsigned char *data, std::size_t size, std::string_view signature,
             const std::vector<std::string> &publicKeys);

// Verifies the file's bytes, read through a read-only mapping (a package is
// never held whole in memory). A file that cannot be read is Invalid.
Check verifyFile(const std::filesystem::path &file, std::string_view signature,
                 const std::vector<std::string> &publicKeys);

} // namespace PackageSignature
