// The file-system steps and texts the updater's jobs share.

#include "updater_files.h"

#include <algorithm>
#include <cwctype>
#include <random>

namespace Updater {

NString comparable(NString text)
{
#if defined(_WIN32)
    std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return wchar_t(::towlower(c)); });
#endif
    return text;
}

#if defined(_WIN32)
std::wstring fromCodePage(UINT codePage, const std::string &text)
{
    if (text.empty())
        return {};
    const int size = ::MultiByteToWideChar(codePage, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring result(size_t(std::max(size, 0)), L'\0');
    if (size > 0)
        ::MultiByteToWideChar(codePage, 0, text.data(), int(text.size()), result.data(), size);
    return result;
}

std::string utf8FromWide(const std::wstring &text)
{
    if (text.empty())
        return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string result(size_t(std::max(size, 0)), '\0');
    if (size > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), result.data(), size, nullptr, nullptr);
    return result;
}

std::string windowsMessage(DWORD code)
{
    wchar_t *buffer = nullptr;
    const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                              | FORMAT_MESSAGE_IGNORE_INSERTS,
                                          nullptr, code, 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    std::wstring text = length && buffer ? std::wstring(buffer, length) : std::wstring();
    if (buffer)
        ::LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.'))
        text.pop_back();
    if (text.empty())
        return "Windows error " + std::to_string(code);
    return utf8FromWide(text) + " (" + std::to_string(code) + ")";
}

[[noreturn]] void failWithLastError(const std::string &what, const fs::path &path)
{
    const DWORD code = ::GetLastError();
    throw Failure(what + " " + toUtf8(path) + ": " + windowsMessage(code));
}
#endif

// Exists at all, a dangling link included.
bool present(const fs::path &path)
{
    std::error_code ec;
#if defined(_WIN32)
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
#else
    return fs::exists(fs::symlink_status(path, ec));
#endif
}

// A folder that is not a link of any kind.
bool isRealDirectory(const fs::path &path)
{
#if defined(_WIN32)
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
           && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
#else
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(path, ec));
#endif
}

std::vector<fs::path> listFolder(const fs::path &folder)
{
    std::vector<fs::path> entries;
    for (const auto &entry : fs::directory_iterator(folder))
        entries.push_back(entry.path());
    return entries;
}

// Renames within one volume; a link is moved as itself.
void movePath(const fs::path &from, const fs::path &to)
{
#if defined(_WIN32)
    if (!::MoveFileExW(from.c_str(), to.c_str(), 0))
        failWithLastError("无法移动", from);
#else
    fs::rename(from, to);
#endif
}

// Removes a file, link or folder; links and junctions are removed as
// themselves, never followed.
void removeTree(const fs::path &path)
{
    if (isRealDirectory(path)) {
        for (const fs::path &child : listFolder(path))
            removeTree(child);
    }
#if defined(_WIN32)
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return;
    if (attributes & FILE_ATTRIBUTE_READONLY)
        ::SetFileAttributesW(path.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
    const bool removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(path.c_str())
                                                                 : ::DeleteFileW(path.c_str());
    if (!removed)
        failWithLastError("无法删除", path);
#else
    fs::remove(path);
#endif
}

void removeTreeQuietly(const fs::path &path) noexcept
{
    try {
        removeTree(path);
    } catch (...) {
    }
}

// Copies a file to a name that does not exist yet.
void copyNewFile(const fs::path &from, const fs::path &to)
{
#if defined(_WIN32)
    if (!::CopyFileW(from.c_str(), to.c_str(), TRUE))
        failWithLastError("无法复制到", to);
#else
    fs::copy_file(from, to, fs::copy_options::none);
    std::error_code ec;
    fs::permissions(to, fs::status(from).permissions() & ~(fs::perms::group_write | fs::perms::others_write), ec);
#endif
}

std::string randomHex(int digits)
{
    static const char hex[] = "0123456789abcdef";
    std::random_device random;
    std::string text;
    for (int i = 0; i < digits; ++i)
        text.push_back(hex[random() % 16]);
    return text;
}

std::string toUtf8(const fs::path &path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string systemMessage(const std::error_code &ec)
{
#if defined(_WIN32)
    if (ec.category() == std::system_category())
        return windowsMessage(DWORD(ec.value()));
    // The C library's texts come in the ANSI code page.
    return utf8FromWide(fromCodePage(CP_ACP, ec.message()));
#else
    return ec.message();
#endif
}

std::string describe(const fs::filesystem_error &error)
{
    std::string text;
    if (!error.path1().empty())
        text += toUtf8(error.path1());
    if (!error.path2().empty())
        text += " -> " + toUtf8(error.path2());
    return (text.empty() ? std::string() : text + ": ") + systemMessage(error.code());
}

bool isLink(const fs::path &path)
{
#if defined(_WIN32)
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
#else
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(path, ec));
#endif
}

long long currentProcessId()
{
#if defined(_WIN32)
    return static_cast<long long>(::GetCurrentProcessId());
#else
    return static_cast<long long>(::getpid());
#endif
}

long long ownerOf(const std::string &name, const std::string &prefix)
{
    if (name.compare(0, prefix.size(), prefix) != 0)
        return 0;
    long long pid = 0;
    size_t i = prefix.size();
    for (; i < name.size() && name[i] >= '0' && name[i] <= '9' && pid < (1LL << 40); ++i)
        pid = pid * 10 + (name[i] - '0');
    if (i == prefix.size() || i >= name.size() || name[i] != '_')
        return 0;
    return pid;
}

} // namespace Updater
