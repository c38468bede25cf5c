#include "package_signature.h"

#include "package_signature_keys.h"

#include <sodium.h>

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace PackageSignature {

namespace {

bool sodiumReady()
{
    // sodium_init is safe to call again; 1 means it had run before.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::string_view trimmed(std::string_view text)
{
    constexpr std::string_view space = " \t\r\n";
    const std::size_t first = text.find_first_not_of(space);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

std::string utf8(const std::filesystem::path &path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The file's bytes, mapped read-only for as long as the object lives.
class MappedFile
{
public:
    explicit MappedFile(const std::filesystem::path &file)
    {
#if defined(_WIN32)
        // Others may read the file meanwhile, but not change it.
        m_file = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (m_file == INVALID_HANDLE_VALUE) {
            m_error = "cannot open " + utf8(file) + " (error " + std::to_string(::GetLastError()) + ")";
            return;
        }
        LARGE_INTEGER size{};
        if (!::GetFileSizeEx(m_file, &size)) {
            m_error = "cannot read the size of " + utf8(file) + " (error " + std::to_string(::GetLastError()) + ")";
            return;
        }
        m_size = std::size_t(size.QuadPart);
        m_ok = true;
        if (m_size == 0)
            return;
        m_mapping = ::CreateFileMappingW(m_file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        m_data = m_mapping ? ::MapViewOfFile(m_mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
        if (!m_data) {
            m_error = "cannot map " + utf8(file) + " (error " + std::to_string(::GetLastError()) + ")";
            m_ok = false;
        }
#else
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            m_error = "cannot open " + utf8(file) + ": " + std::strerror(errno);
            return;
        }
        struct stat info
        {
        };
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            m_error = utf8(file) + " is not a regular file";
            ::close(fd);
            return;
        }
        m_size = std::size_t(info.st_size);
        m_ok = true;
        if (m_size > 0) {
            void *data = ::mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (data == MAP_FAILED) {
                m_error = "cannot map " + utf8(file) + ": " + std::strerror(errno);
                m_ok = false;
            } else {
                m_data = data;
            }
        }
        ::close(fd);
#endif
    }

    ~MappedFile()
    {
#if defined(_WIN32)
        if (m_data)
            ::UnmapViewOfFile(m_data);
        if (m_mapping)
            ::CloseHandle(m_mapping);
        if (m_file != INVALID_HANDLE_VALUE)
            ::CloseHandle(m_file);
#else
        if (m_data)
            ::munmap(m_data, m_size);
#endif
    }

    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;

    bool ok() const { return m_ok; }
    const std::string &error() const { return m_error; }
    const unsigned char *data() const { return static_cast<const unsigned char *>(m_data); }
    std::size_t size() const { return m_size; }

private:
#if defined(_WIN32)
    HANDLE m_file = INVALID_HANDLE_VALUE;
    HANDLE m_mapping = nullptr;
    LPVOID m_data = nullptr;
#else
    void *m_data = nullptr;
#endif
    std::size_t m_size = 0;
    bool m_ok = false;
    std::string m_error;
};

} // namespace

std::string reasonText(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Verified:
        return {};
    case Verdict::Unsigned:
        return "更新包未签名";
    case Verdict::Invalid:
        break;
    }
    return "更新包签名无效";
}

std::optional<std::vector<unsigned char>> decodeBase64(std::string_view text)
{
    text = trimmed(text);
    if (text.empty() || !sodiumReady())
        return std::nullopt;
    std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char *end = nullptr;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL)
            != 0
        || end != text.data() + text.size())
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

std::string encodeBase64(const unsigned char *data, std::size_t size)
{
    if (!sodiumReady())
        return {};
    std::string text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    text.resize(std::strlen(text.c_str()));
    return text;
}

bool isPublicKey(std::string_view base64)
{
    const auto bytes = decodeBase64(base64);
    return bytes && bytes->size() == kPublicKeyBytes;
}

std::vector<std::string> builtInPublicKeys()
{
    std::vector<std::string> keys;
    std::string_view list = QYV_UPDATE_PUBLIC_KEYS;
    while (!list.empty()) {
        const std::size_t end = list.find(';');
        const std::string_view key = trimmed(list.substr(0, end));
        if (!key.empty())
            keys.emplace_back(key);
        list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    }
    return keys;
}

Check verify(const unsigned char *data, std::size_t size, std::string_view signature,
             const std::vector<std::string> &publicKeys)
{
    if (trimmed(signature).empty())
        return {Verdict::Unsigned, "the manifest names no signature"};
    if (!sodiumReady())
        return {Verdict::Invalid, "libsodium could not be initialised"};
    const auto bytes = decodeBase64(signature);
    if (!bytes || bytes->size() != kSignatureBytes)
        return {Verdict::Invalid, "the signature is not 64 bytes of Base64"};
    int usable = 0;
    for (const std::string &key : publicKeys) {
        const auto publicKey = decodeBase64(key);
        if (!publicKey || publicKey->size() != kPublicKeyBytes)
            continue;
        ++usable;
        if (crypto_sign_verify_detached(bytes->data(), data, size, publicKey->data()) == 0)
            return {Verdict::Verified, {}};
    }
    if (usable == 0)
        return {Verdict::Invalid, "no trusted public key is configured"};
    return {Verdict::Invalid, "no trusted public key verifies the package (" + std::to_string(size) + " bytes)"};
}

Check verifyFile(const std::filesystem::path &file, std::string_view signature,
                 const std::vector<std::string> &publicKeys)
{
    if (trimmed(signature).empty())
        return {Verdict::Unsigned, "the manifest names no signature"};
    const MappedFile mapped(file);
    if (!mapped.ok())
        return {Verdict::Invalid, mapped.error()};
    static const unsigned char nothing = 0;
    return verify(mapped.size() ? mapped.data() : &nothing, mapped.size(), signature, publicKeys);
}

} // namespace PackageSignature
