#include "updater.h"

#include "failure_note.h"
#include "package_signature.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <fstream>
#include <memory>
#include <random>
#include <thread>
#include <type_traits>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
#else
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace Updater {

namespace {

using NString = fs::path::string_type;

template<typename CharT>
std::basic_string<CharT> widen(const char *ascii)
{
    std::basic_string<CharT> text;
    for (const char *p = ascii; *p; ++p)
        text.push_back(CharT(*p));
    return text;
}

// An argument that must be ASCII (Base64): anything else becomes '?', which
// no Base64 decoder takes.
std::string ascii(const NString &text)
{
    std::string narrow;
    for (const auto c : text) {
        const auto code = static_cast<std::make_unsigned_t<NString::value_type>>(c);
        narrow.push_back(code >= 1 && code < 0x80 ? char(code) : '?');
    }
    return narrow;
}

bool startsWith(const NString &text, const NString &prefix)
{
    return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin());
}

std::vector<NString> split(const NString &text, typename NString::value_type separator)
{
    std::vector<NString> parts;
    NString current;
    for (const auto c : text) {
        if (c == separator) {
            parts.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    parts.push_back(current);
    return parts;
}

// A path's text as compared with others: on Windows file names compare
// without regard to case.
NString comparable(NString text)
{
#if defined(_WIN32)
    std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return wchar_t(::towlower(c)); });
#endif
    return text;
}

bool isPreserved(const fs::path &name, const std::vector<fs::path> &preserve)
{
    const NString wanted = comparable(name.native());
    return std::any_of(preserve.begin(), preserve.end(),
                       [&](const fs::path &p) { return comparable(p.native()) == wanted; });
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

bool sameContent(const fs::path &a, const fs::path &b)
{
    std::error_code ec;
    const auto sizeA = fs::file_size(a, ec);
    if (ec)
        return false;
    const auto sizeB = fs::file_size(b, ec);
    if (ec || sizeA != sizeB)
        return false;
    std::ifstream fa(a, std::ios::binary);
    std::ifstream fb(b, std::ios::binary);
    if (!fa || !fb)
        return false;
    std::array<char, 64 * 1024> bufA{};
    std::array<char, 64 * 1024> bufB{};
    while (fa && fb) {
        fa.read(bufA.data(), bufA.size());
        fb.read(bufB.data(), bufB.size());
        if (fa.gcount() != fb.gcount())
            return false;
        if (!std::equal(bufA.begin(), bufA.begin() + fa.gcount(), bufB.begin()))
            return false;
    }
    return true;
}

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

// Whether a real folder holds a preserved name somewhere below it.
bool holdsPreserved(const fs::path &folder, const std::vector<fs::path> &preserve)
{
    for (const fs::path &entry : listFolder(folder)) {
        if (isPreserved(entry.filename(), preserve))
            return true;
        if (isRealDirectory(entry) && holdsPreserved(entry, preserve))
            return true;
    }
    return false;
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

int failAt = -1;
int changesMade = 0;
std::function<void(int)> changeWatcher;

// Counts one change of the application folder (and fails it when a test
// asked for that).
void beforeChange(const fs::path &path)
{
    const int change = changesMade++;
    if (changeWatcher)
        changeWatcher(change);
    if (failAt >= 0 && change == failAt)
        throw fs::filesystem_error("injected failure", path, std::make_error_code(std::errc::io_error));
}

struct ZipCloser
{
    void operator()(zip_t *archive) const { zip_discard(archive); }
};
struct ZipFileCloser
{
    void operator()(zip_file_t *file) const { zip_fclose(file); }
};

} // namespace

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

Options parseArguments(const std::vector<NString> &arguments)
{
    using Char = NString::value_type;
    Options options;
    bool haveApp = false, haveZip = false, haveTarget = false;
    for (const NString &argument : arguments) {
        const auto value = [&](const char *prefix) -> std::optional<NString> {
            const NString p = widen<Char>(prefix);
            if (!startsWith(argument, p))
                return std::nullopt;
            return argument.substr(p.size());
        };
        if (auto v = value("--app-dir=")) {
            options.appDir = *v;
            haveApp = !v->empty();
        } else if (auto v = value("--zip-path=")) {
            options.zipPath = *v;
            haveZip = !v->empty();
        } else if (auto v = value("--target-exe=")) {
            options.targetExe = *v;
            haveTarget = !v->empty();
        } else if (auto v = value("--source-pid=")) {
            try {
                std::string digits;
                for (const auto c : *v)
                    digits.push_back(c >= Char('0') && c <= Char('9') ? char(c) : 'x');
                size_t used = 0;
                options.sourcePid = std::stoll(digits, &used);
                if (used != digits.size())
                    throw std::invalid_argument("trailing characters");
            } catch (const std::exception &) {
                throw Failure("无效的参数 --source-pid");
            }
        } else if (auto v = value("--preserve=")) {
            for (const NString &name : split(*v, Char(';'))) {
                if (!name.empty())
                    options.preserve.emplace_back(name);
            }
        } else if (auto v = value("--signature=")) {
            options.signature = ascii(*v);
        } else if (auto v = value("--public-key=")) {
            options.publicKeys.push_back(ascii(*v));
        } else {
            throw Failure("未知的参数: " + toUtf8(fs::path(argument)));
        }
    }
    if (!haveApp || !haveZip || !haveTarget)
        throw Failure("缺少参数: 需要 --app-dir=、--zip-path= 和 --target-exe=");
    // The program to start is a name in the application folder, never a path.
    if (options.targetExe.has_parent_path() || options.targetExe.filename() != options.targetExe
        || options.targetExe.has_root_name() || options.targetExe == fs::path(".") || options.targetExe == fs::path(".."))
        throw Failure("无效的启动文件名: " + toUtf8(options.targetExe));
    return options;
}

bool waitForProcessEnd(long long pid, std::chrono::milliseconds limit)
{
    if (pid <= 0)
        return true;
#if defined(_WIN32)
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
    if (!process)
        return ::GetLastError() == ERROR_INVALID_PARAMETER; // no such process
    const DWORD waited = ::WaitForSingleObject(process, DWORD(std::max<long long>(limit.count(), 0)));
    ::CloseHandle(process);
    return waited == WAIT_OBJECT_0;
#else
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const std::string statPath = "/proc/" + std::to_string(pid) + "/stat";
    for (;;) {
        if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            return true;
        // A process that has ended but was not reaped yet is gone as well.
        if (std::ifstream stat(statPath); stat) {
            std::string line;
            std::getline(stat, line);
            const auto close = line.rfind(')');
            if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z')
                return true;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
#endif
}

std::vector<fs::path> protectedFolders()
{
    std::vector<fs::path> folders;
#if defined(_WIN32)
    const KNOWNFOLDERID *ids[] = {
        &FOLDERID_Profile,       &FOLDERID_Desktop,       &FOLDERID_Documents,      &FOLDERID_Downloads,
        &FOLDERID_Pictures,      &FOLDERID_Music,         &FOLDERID_Videos,         &FOLDERID_RoamingAppData,
        &FOLDERID_LocalAppData,  &FOLDERID_Public,        &FOLDERID_UserProfiles,   &FOLDERID_Windows,
        &FOLDERID_ProgramFiles,  &FOLDERID_ProgramFilesX86, &FOLDERID_PublicDesktop, &FOLDERID_PublicDocuments,
    };
    for (const KNOWNFOLDERID *id : ids) {
        PWSTR path = nullptr;
        if (SUCCEEDED(::SHGetKnownFolderPath(*id, 0, nullptr, &path)) && path && *path)
            folders.emplace_back(path);
        ::CoTaskMemFree(path);
    }
    if (const wchar_t *profile = ::_wgetenv(L"USERPROFILE"); profile && *profile)
        folders.emplace_back(profile);
#else
    if (const char *home = std::getenv("HOME"); home && *home) {
        const fs::path profile(home);
        folders.push_back(profile);
        for (const char *name : {"Desktop", "Documents", "Downloads", "Music", "Pictures", "Public", "Templates",
                                 "Videos", ".config", ".local", ".local/share"})
            folders.push_back(profile / name);
    }
    for (const char *variable : {"XDG_DESKTOP_DIR", "XDG_DOWNLOAD_DIR", "XDG_DOCUMENTS_DIR", "XDG_CONFIG_HOME",
                                 "XDG_DATA_HOME"}) {
        if (const char *value = std::getenv(variable); value && *value)
            folders.emplace_back(value);
    }
#endif
    return folders;
}

namespace {

// An absolute, normalized form without a trailing separator, for comparing.
fs::path comparableFolder(const fs::path &folder)
{
    std::error_code ec;
    fs::path absolute = fs::absolute(folder, ec);
    if (ec)
        absolute = folder;
    absolute = absolute.lexically_normal();
    if (!absolute.has_filename() && absolute.has_relative_path())
        absolute = absolute.parent_path();
    return fs::path(comparable(absolute.native()));
}

// True when `inner` is `outer` or lies below it.
bool within(const fs::path &inner, const fs::path &outer)
{
    const auto [outerEnd, innerIt] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    (void)innerIt;
    return outerEnd == outer.end();
}

} // namespace

void checkAppFolder(const fs::path &appDir, const std::vector<fs::path> &protectedFolders)
{
    // Both the folder as named and where it really is (behind links).
    std::vector<fs::path> forms{comparableFolder(appDir)};
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(appDir, ec);
    if (!ec)
        forms.push_back(comparableFolder(real));
    for (const fs::path &form : forms) {
        if (!form.has_relative_path())
            throw Failure("拒绝更新：应用目录是磁盘根目录，不能在此覆盖安装: " + toUtf8(appDir));
        for (const fs::path &folder : protectedFolders) {
            if (folder.empty())
                continue;
            std::vector<fs::path> guarded{comparableFolder(folder)};
            const fs::path realFolder = fs::weakly_canonical(folder, ec);
            if (!ec)
                guarded.push_back(comparableFolder(realFolder));
            for (const fs::path &g : guarded) {
                if (within(g, form))
                    throw Failure("拒绝更新：应用目录是用户文件夹或包含用户文件夹，不能在此覆盖安装: "
                                  + toUtf8(appDir));
            }
        }
    }
    if (!isRealDirectory(appDir) && !fs::is_directory(appDir, ec))
        throw Failure("应用目录不存在: " + toUtf8(appDir));
}

void checkEntryName(const std::string &name)
{
    const auto refuse = [&] { throw Failure("更新包含有不安全的路径: " + name); };
    if (name.empty())
        refuse();
    std::string normalized = name;
    std::replace(normalized.begin(), normalized.end(), '\\', '/');
    if (normalized.front() == '/')
        refuse();
    // A drive letter, a drive-relative name or an alternate data stream.
    if (normalized.find(':') != std::string::npos)
        refuse();
    size_t start = 0;
    while (start <= normalized.size()) {
        const size_t end = std::min(normalized.find('/', start), normalized.size());
        if (normalized.compare(start, end - start, "..") == 0 && end - start == 2)
            refuse();
        start = end + 1;
    }
    // Whatever the checks above missed: the joined name must stay inside.
    const fs::path root = fs::path("root");
    const fs::path joined = (root / fs::path(std::u8string(normalized.begin(), normalized.end()))).lexically_normal();
    const auto [rootEnd, joinedIt] = std::mismatch(root.begin(), root.end(), joined.begin(), joined.end());
    if (rootEnd != root.end() || joinedIt == joined.end())
        refuse();
}

namespace {

std::string mebibytes(std::uintmax_t bytes)
{
    const std::uintmax_t tenths = (bytes * 10 + (std::uintmax_t(1) << 20) / 2) >> 20;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MiB";
}

} // namespace

void checkFreeSpace(const fs::path &folder, std::uintmax_t needed)
{
    std::error_code ec;
    const fs::space_info space = fs::space(folder, ec);
    if (ec)
        throw Failure("无法读取可用空间 " + toUtf8(folder) + ": " + systemMessage(ec));
    if (space.available < needed)
        throw Failure("磁盘空间不足：更新需要 " + mebibytes(needed) + "，" + toUtf8(folder) + " 只剩 "
                      + mebibytes(space.available) + "，未做任何更改。");
}

std::uintmax_t extractArchive(const fs::path &zipPath, const fs::path &destination, std::uintmax_t maxUnpackedBytes)
{
    zip_error_t openError;
    zip_error_init(&openError);
#if defined(_WIN32)
    zip_source_t *source = zip_source_win32w_create(zipPath.c_str(), 0, -1, &openError);
#else
    zip_source_t *source = zip_source_file_create(zipPath.c_str(), 0, -1, &openError);
#endif
    if (!source) {
        const std::string text = zip_error_strerror(&openError);
        zip_error_fini(&openError);
        throw Failure("无法打开更新包: " + text);
    }
    std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &openError));
    if (!archive) {
        zip_source_free(source);
        const std::string text = zip_error_strerror(&openError);
        zip_error_fini(&openError);
        throw Failure("无法打开更新包: " + text);
    }
    zip_error_fini(&openError);

    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    std::vector<std::string> names;
    for (zip_int64_t i = 0; i < count; ++i) {
        const char *name = zip_get_name(archive.get(), zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        if (!name)
            throw Failure("更新包已损坏: " + std::string(zip_strerror(archive.get())));
        names.emplace_back(name);
        checkEntryName(names.back());
    }

    // Sizes as the archive records them, all checked before the first byte
    // is written: a package that unpacks to more than the limit, or to more
    // than the disk holds, is refused whole instead of filling the disk.
    std::vector<zip_uint64_t> sizes;
    std::uintmax_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive.get(), zip_uint64_t(i), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
            throw Failure("更新包已损坏: " + std::string(zip_strerror(archive.get())));
        sizes.push_back(stat.size);
        if (stat.size > maxUnpackedBytes - total)
            throw Failure("更新包解压后超过 " + mebibytes(maxUnpackedBytes) + "，已拒绝。");
        total += stat.size;
    }
    checkFreeSpace(destination, total);

    std::vector<char> buffer(256 * 1024);
    for (zip_int64_t i = 0; i < count; ++i) {
        std::string name = names[size_t(i)];
        std::replace(name.begin(), name.end(), '\\', '/');
        const fs::path relative = fs::path(std::u8string(name.begin(), name.end())).lexically_normal();
        const fs::path target = destination / relative;
        if (name.back() == '/') {
            fs::create_directories(target);
            continue;
        }
        fs::create_directories(target.parent_path());
        std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen_index(archive.get(), zip_uint64_t(i), 0));
        if (!entry)
            throw Failure("无法读取更新包中的 " + name + ": " + zip_strerror(archive.get()));
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        if (!out)
            throw Failure("无法写入 " + toUtf8(target));
        zip_uint64_t written = 0;
        for (;;) {
            const zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
            if (n < 0)
                throw Failure("无法读取更新包中的 " + name + ": " + zip_file_strerror(entry.get()));
            if (n == 0)
                break;
            written += zip_uint64_t(n);
            if (written > sizes[size_t(i)])
                throw Failure("更新包已损坏: " + name + " 比记录的大小更大");
            out.write(buffer.data(), std::streamsize(n));
            if (!out)
                throw Failure("无法写入 " + toUtf8(target));
        }
        out.close();
        if (!out)
            throw Failure("无法写入 " + toUtf8(target));
#if !defined(_WIN32)
        // The owner's bits a Unix archiver stored (executables), never write
        // access for others: a symbolic link entry carries 0777 and is
        // written as a plain file.
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        mode_t mode = 0644;
        if (zip_file_get_external_attributes(archive.get(), zip_uint64_t(i), 0, &system, &attributes) == 0
            && system == ZIP_OPSYS_UNIX && ((attributes >> 16) & 0777) != 0)
            mode = mode_t((attributes >> 16) & 0777);
        if (::chmod(target.c_str(), (mode & 0755) | S_IRUSR | S_IWUSR) != 0)
            throw Failure("无法设置权限 " + toUtf8(target));
#endif
    }
    return total;
}

fs::path sourceRoot(const fs::path &extracted)
{
    const std::vector<fs::path> entries = listFolder(extracted);
    if (entries.size() == 1 && isRealDirectory(entries.front()))
        return entries.front();
    return extracted;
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

namespace {

long long currentProcessId()
{
#if defined(_WIN32)
    return static_cast<long long>(::GetCurrentProcessId());
#else
    return static_cast<long long>(::getpid());
#endif
}

// The process id in "<prefix><pid>_<anything>", or 0.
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

// The mirror's own folder inside the application folder:
// ".qyv_update_<pid>_<random>". It holds "new/" (the package's files that
// will be put in place, staged before anything else changes), "old/" (what
// was moved out of the way) and, while the swap runs, the "plan". Inside the
// application folder, so that every step of the swap is a rename on one
// volume, whatever is mounted where.
const std::string kMirrorFolderPrefix = ".qyv_update_";

// What each step of the swap does with the relative path it names.
enum class StepKind : char {
    Add = 'A',     // new/<path> -> <path>; nothing was there
    Replace = 'R', // <path> -> old/<path>, then new/<path> -> <path>
    Remove = 'D',  // <path> -> old/<path>
};

struct Step
{
    StepKind kind;
    fs::path path; // relative to the application folder
};

// A step as one line of the plan: the kind, a space and the UTF-8 path with
// "\" and line breaks escaped.
std::string planLine(const Step &step)
{
    std::string line{char(step.kind), ' '};
    for (const char c : toUtf8(step.path)) {
        if (c == '\\')
            line += "\\\\";
        else if (c == '\n')
            line += "\\n";
        else if (c == '\r')
            line += "\\r";
        else
            line.push_back(c);
    }
    return line;
}

std::optional<Step> parsePlanLine(const std::string &line)
{
    if (line.size() < 3 || line[1] != ' ' || (line[0] != 'A' && line[0] != 'R' && line[0] != 'D'))
        return std::nullopt;
    std::string text;
    for (size_t i = 2; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            const char next = line[++i];
            text.push_back(next == 'n' ? '\n' : next == 'r' ? '\r' : next);
        } else {
            text.push_back(line[i]);
        }
    }
    const fs::path path(std::u8string(text.begin(), text.end()));
    // A plan names paths inside the application folder only.
    if (path.empty() || path.is_absolute() || path.has_root_name() || path.has_root_directory())
        return std::nullopt;
    for (const fs::path &part : path) {
        if (part == ".." || part == ".")
            return std::nullopt;
    }
    return Step{StepKind(line[0]), path};
}

void renameCounted(const fs::path &from, const fs::path &to)
{
    beforeChange(from);
    movePath(from, to);
}

// Renames `from` over the file or link `to`, which is replaced in one step:
// no moment without one of the two under that name.
void moveReplacing(const fs::path &from, const fs::path &to)
{
#if defined(_WIN32)
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING))
        failWithLastError("无法移动", from);
#else
    fs::rename(from, to);
#endif
}

// A second name for a file; false where the file system has none (FAT) or
// refuses it.
bool hardLink(const fs::path &existing, const fs::path &link) noexcept
{
#if defined(_WIN32)
    return ::CreateHardLinkW(link.c_str(), existing.c_str(), nullptr);
#else
    return ::link(existing.c_str(), link.c_str()) == 0;
#endif
}

bool isPlainFile(const fs::path &path)
{
    return present(path) && !isRealDirectory(path) && !isLink(path);
}

// Whether a file may be replaced in place. Windows refuses to rename over a
// read-only file (such a file is moved away instead, which it allows), and
// a file in use without delete sharing can neither be replaced nor lose its
// second name again: it is left to the move, which fails before anything
// has changed.
bool replaceableInPlace(const fs::path &path)
{
#if defined(_WIN32)
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY))
        return false;
    HANDLE handle = ::CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    ::CloseHandle(handle);
    return true;
#else
    (void)path;
    return true;
#endif
}

// Replaces an installed entry with its staged successor, keeping the old one
// as `backup`. A plain file replacing a plain file keeps its name all the
// time: the backup is a second name of the old file, then the new one is
// renamed over it. Anything else (a folder, a link, a file system without
// second names) is moved away first and the new entry moved in after.
void replaceInstalled(const fs::path &installed, const fs::path &staged, const fs::path &backup)
{
    beforeChange(installed);
    if (isPlainFile(installed) && isPlainFile(staged) && replaceableInPlace(installed) && hardLink(installed, backup)) {
        beforeChange(staged);
        moveReplacing(staged, installed);
        return;
    }
    movePath(installed, backup);
    renameCounted(staged, installed);
}

// Puts the application folder back as it was before the swap of `work`
// started, from whatever point it stopped at. Every step is undone by
// renames that check first where each entry is, so that undoing again after
// an interruption finishes the job. True when everything is back.
bool undoSteps(const fs::path &destination, const fs::path &work, const std::vector<Step> &steps) noexcept
{
    bool complete = true;
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
        try {
            const fs::path installed = destination / step->path;
            const fs::path staged = work / "new" / step->path;
            const fs::path backup = work / "old" / step->path;
            switch (step->kind) {
            case StepKind::Add:
                if (present(installed) && !present(staged))
                    movePath(installed, staged);
                break;
            case StepKind::Replace:
                if (!present(backup))
                    break; // not begun: the installed entry is the old one
                if (present(installed) && present(staged))
                    break; // only the backup name was made: the installed entry is the old one
                // The installed entry is the new one, or none.
                if (isPlainFile(installed) && replaceableInPlace(installed) && !isRealDirectory(backup))
                    moveReplacing(backup, installed);
                else {
                    if (present(installed))
                        movePath(installed, staged);
                    movePath(backup, installed);
                }
                break;
            case StepKind::Remove:
                if (present(backup) && !present(installed))
                    movePath(backup, installed);
                break;
            }
        } catch (...) {
            // Keep restoring the rest; the plan stays for another try.
            complete = false;
        }
    }
    return complete;
}

std::vector<Step> readPlan(const fs::path &planFile)
{
    std::vector<Step> steps;
    std::ifstream in(planFile, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (const auto step = parsePlanLine(line))
            steps.push_back(*step);
    }
    return steps;
}

// Recovers the mirror folder of a dead run: undoes its swap when the plan
// says one had begun, then removes the folder. Throws Failure when what it
// moved away cannot all be put back.
void recoverMirrorFolder(const fs::path &destination, const fs::path &work)
{
    const fs::path planFile = work / "plan";
    if (present(planFile)) {
        if (!undoSteps(destination, work, readPlan(planFile)))
            throw Failure("无法恢复上次中断的更新，原有文件仍保存在: " + toUtf8(work));
        std::error_code ec;
        fs::remove(planFile, ec);
        if (ec)
            throw Failure("无法恢复上次中断的更新: " + toUtf8(planFile) + ": " + systemMessage(ec));
    }
    // Without a plan nothing outside this folder had changed yet (or the
    // swap had finished): the folder is only a leftover.
    removeTreeQuietly(work);
}

// Mirrors a package into the application folder in two phases. First every
// file to put in place is copied into the mirror's own folder and the plan
// of renames is written; until the plan exists nothing else in the
// application folder has changed. Then the swap: renames only, the new
// entries first and the removals last. A failure undoes the swap at once;
// a kill leaves the plan, and the next run undoes it.
class Mirror
{
public:
    Mirror(const fs::path &source, const fs::path &destination, const std::vector<fs::path> &preserve)
        : m_source(source)
        , m_destination(destination)
        , m_preserve(preserve)
        , m_work(destination / (kMirrorFolderPrefix + std::to_string(currentProcessId()) + "_" + randomHex(12)))
    {
        changesMade = 0;
    }

    // Refuses a package that would put a file where a folder holds a
    // preserved file; nothing has changed yet.
    void check(const fs::path &source, const fs::path &destination) const
    {
        for (const fs::path &entry : listFolder(source)) {
            const fs::path name = entry.filename();
            if (isPreserved(name, m_preserve))
                continue;
            const fs::path target = destination / name;
            if (!isRealDirectory(target))
                continue;
            if (isRealDirectory(entry))
                check(entry, target);
            else if (holdsPreserved(target, m_preserve))
                throw Failure("更新包中的文件会替换含有保留文件的目录: " + toUtf8(target));
        }
    }

    void plan()
    {
        planFolder(fs::path(), true);
        // Removals last: what only the old version had goes once all of the
        // new one is in place.
        m_steps = std::move(m_puts);
        m_steps.insert(m_steps.end(), m_removals.begin(), m_removals.end());
    }

    bool changesNothing() const { return m_steps.empty(); }

    void stage()
    {
        beforeChange(m_work);
        fs::create_directory(m_work);
        m_workMade = true;
        for (const Step &step : m_steps) {
            if (step.kind != StepKind::Remove)
                copyStaged(m_source / step.path, m_work / "new" / step.path);
            if (step.kind != StepKind::Add)
                fs::create_directories(m_work / "old" / step.path.parent_path());
        }
        // The plan appears whole under its name, or not at all.
        const fs::path draft = m_work / "plan.draft";
        {
            std::ofstream out(draft, std::ios::binary | std::ios::trunc);
            for (const Step &step : m_steps)
                out << planLine(step) << '\n';
            out.close();
            if (!out)
                throw Failure("无法写入 " + toUtf8(draft));
        }
        beforeChange(m_work / "plan");
        movePath(draft, m_work / "plan");
    }

    void swap()
    {
        for (const Step &step : m_steps) {
            const fs::path installed = m_destination / step.path;
            const fs::path staged = m_work / "new" / step.path;
            const fs::path backup = m_work / "old" / step.path;
            switch (step.kind) {
            case StepKind::Add:
                renameCounted(staged, installed);
                break;
            case StepKind::Replace:
                replaceInstalled(installed, staged, backup);
                break;
            case StepKind::Remove:
                renameCounted(installed, backup);
                break;
            }
        }
    }

    // Puts everything back and removes the mirror's folder. When something
    // cannot be put back the plan stays, so that the next run tries again.
    void rollback() noexcept
    {
        if (!m_workMade)
            return;
        if (!undoSteps(m_destination, m_work, m_steps))
            return;
        std::error_code ec;
        fs::remove(m_work / "plan", ec);
        if (!ec)
            removeTreeQuietly(m_work);
    }

    // The swap is done: without the plan the folder is only a leftover, and
    // a kill while it is removed loses nothing.
    void commit() noexcept
    {
        std::error_code ec;
        fs::remove(m_work / "plan", ec);
        removeTreeQuietly(m_work);
    }

private:
    void planFolder(const fs::path &relative, bool inSource)
    {
        const fs::path sourceFolder = m_source / relative;
        const fs::path destinationFolder = m_destination / relative;
        if (inSource) {
            for (const fs::path &entry : listFolder(sourceFolder)) {
                const fs::path name = entry.filename();
                if (isPreserved(name, m_preserve) || (relative.empty() && isMirrorFolderName(name)))
                    continue;
                const fs::path target = destinationFolder / name;
                const fs::path path = relative / name;
                if (!present(target)) {
                    m_puts.push_back({StepKind::Add, path});
                } else if (isRealDirectory(entry) && isRealDirectory(target)) {
                    planFolder(path, true);
                } else if (isRealDirectory(entry) || isRealDirectory(target) || isLink(target)
                           || !sameContent(entry, target)) {
                    m_puts.push_back({StepKind::Replace, path});
                }
            }
        }
        for (const fs::path &entry : listFolder(destinationFolder)) {
            const fs::path name = entry.filename();
            if (isPreserved(name, m_preserve) || (relative.empty() && isMirrorFolderName(name)))
                continue;
            if (inSource && present(sourceFolder / name))
                continue; // planned above
            if (isRealDirectory(entry) && holdsPreserved(entry, m_preserve))
                planFolder(relative / name, false); // the folder stays for its preserved files
            else
                m_removals.push_back({StepKind::Remove, relative / name});
        }
    }

    // A file, or a folder without its preserved names, copied into the
    // staging area.
    void copyStaged(const fs::path &from, const fs::path &to)
    {
        fs::create_directories(to.parent_path());
        beforeChange(to);
        if (!isRealDirectory(from)) {
            copyNewFile(from, to);
            return;
        }
        fs::create_directory(to);
        for (const fs::path &entry : listFolder(from)) {
            if (!isPreserved(entry.filename(), m_preserve))
                copyStaged(entry, to / entry.filename());
        }
    }

    static bool isMirrorFolderName(const fs::path &name)
    {
        return ownerOf(toUtf8(name), kMirrorFolderPrefix) > 0;
    }

    fs::path m_source;
    fs::path m_destination;
    std::vector<fs::path> m_preserve;
    fs::path m_work;
    bool m_workMade = false;
    std::vector<Step> m_puts;
    std::vector<Step> m_removals;
    std::vector<Step> m_steps;
};

} // namespace

void recoverInterruptedMirror(const fs::path &destination)
{
    std::vector<fs::path> folders;
    try {
        for (const fs::path &entry : listFolder(destination)) {
            const long long pid = ownerOf(toUtf8(entry.filename()), kMirrorFolderPrefix);
            if (pid > 0 && pid != currentProcessId() && isRealDirectory(entry)
                && waitForProcessEnd(pid, std::chrono::milliseconds(0)))
                folders.push_back(entry);
        }
    } catch (const fs::filesystem_error &e) {
        throw Failure("无法恢复上次中断的更新: " + describe(e));
    }
    for (const fs::path &folder : folders)
        recoverMirrorFolder(destination, folder);
}

void mirror(const fs::path &source, const fs::path &destination, const std::vector<fs::path> &preserve)
{
    try {
        fs::create_directories(destination);
    } catch (const fs::filesystem_error &e) {
        throw Failure("覆盖安装目录失败: " + describe(e));
    }
    // A dead run's half-done swap is undone before anything else: a plan
    // left behind must never be applied to a newer state of the folder.
    recoverInterruptedMirror(destination);
    Mirror work(source, destination, preserve);
    try {
        work.check(source, destination);
        work.plan();
    } catch (const fs::filesystem_error &e) {
        throw Failure("覆盖安装目录失败: " + describe(e));
    }
    if (work.changesNothing())
        return;
    try {
        work.stage();
        work.swap();
    } catch (const fs::filesystem_error &e) {
        work.rollback();
        throw Failure("覆盖安装目录失败，已恢复原有文件: " + describe(e));
    } catch (const std::exception &e) {
        work.rollback();
        throw Failure(std::string("覆盖安装目录失败，已恢复原有文件: ") + e.what());
    }
    work.commit();
}

void startProgram(const fs::path &program, const fs::path &workingDir)
{
#if defined(_WIN32)
    std::wstring commandLine = L"\"" + program.native() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          workingDir.c_str(), &startup, &info))
        failWithLastError("无法启动", program);
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
#else
    if (::access(program.c_str(), X_OK) != 0)
        throw Failure("无法启动 " + toUtf8(program) + ": " + systemMessage(std::error_code(errno, std::generic_category())));
    // The child reports a failed exec through a pipe that a successful exec
    // closes.
    int report[2];
    if (::pipe(report) != 0)
        throw Failure("无法启动 " + toUtf8(program));
    ::fcntl(report[1], F_SETFD, FD_CLOEXEC);
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(report[0]);
        ::close(report[1]);
        throw Failure("无法启动 " + toUtf8(program));
    }
    if (child == 0) {
        ::close(report[0]);
        ::setsid();
        int error = 0;
        if (::chdir(workingDir.c_str()) == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            if (null >= 0) {
                ::dup2(null, 0);
                if (null > 2)
                    ::close(null);
            }
            const std::string path = program.string();
            char *const argv[] = {const_cast<char *>(path.c_str()), nullptr};
            ::execv(path.c_str(), argv);
        }
        error = errno;
        [[maybe_unused]] const auto written = ::write(report[1], &error, sizeof(error));
        ::_exit(127);
    }
    ::close(report[1]);
    int childError = 0;
    const ssize_t n = ::read(report[0], &childError, sizeof(childError));
    ::close(report[0]);
    if (n == sizeof(childError))
        throw Failure("无法启动 " + toUtf8(program) + ": " + systemMessage(std::error_code(childError, std::generic_category())));
#endif
}

namespace {

const std::string kWorkFolderPrefix = "Qyv_Tamblor_Update_";

// Removes the work folders that updaters which are gone (killed, or ended
// by a power cut) left in `folder`.
void removeLeftoverWorkFolders(const fs::path &folder)
{
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const long long pid = ownerOf(toUtf8(it->path().filename()), kWorkFolderPrefix);
        if (pid > 0 && pid != currentProcessId() && waitForProcessEnd(pid, std::chrono::milliseconds(0))
            && !isLink(it->path()))
            removeTreeQuietly(it->path());
    }
}

// The package must carry the signature the app checked, by a trusted key.
void checkSignature(const fs::path &package, const Options &options)
{
    const std::vector<std::string> keys =
        options.publicKeys.empty() ? PackageSignature::builtInPublicKeys() : options.publicKeys;
    const PackageSignature::Check check = PackageSignature::verifyFile(package, options.signature, keys);
    if (!check.verified())
        throw Failure(PackageSignature::reasonText(check.verdict) + "，未做任何更改。");
}

} // namespace

fs::path createWorkFolder()
{
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (ec)
        throw Failure("无法创建临时目录: " + systemMessage(ec));
    // Work folders carry the updater's process id, so that those of updaters
    // that were killed are cleared here.
    removeLeftoverWorkFolders(temp);
    for (int tries = 0; tries < 100; ++tries) {
        const fs::path folder =
            temp / (kWorkFolderPrefix + std::to_string(currentProcessId()) + "_" + randomHex(32));
        if (fs::create_directory(folder, ec))
            return folder;
    }
    throw Failure("无法创建临时目录: " + toUtf8(temp));
}

void reportFailure(const std::string &message)
{
#if defined(_WIN32)
    ::MessageBoxW(nullptr, fromCodePage(CP_UTF8, message).c_str(),
                  fromCodePage(CP_UTF8, "Qyv_Tamblor 自动更新失败").c_str(), MB_OK | MB_ICONERROR);
#else
    std::fprintf(stderr, "Qyv_Tamblor 自动更新失败\n%s\n", message.c_str());
    std::fflush(stderr);
#endif
}

int run(const Options &options, const std::function<void(const std::string &)> &report)
{
    fs::path work;
    bool oldProgramRuns = false;
    try {
        // Refused before anything is read or changed.
        checkAppFolder(options.appDir, protectedFolders());
        if (!waitForProcessEnd(options.sourcePid, options.waitLimit)) {
            oldProgramRuns = true;
            throw Failure("旧版本仍在运行（进程 " + std::to_string(options.sourcePid) + "），未做任何更改。");
        }
        work = createWorkFolder();
        // What is checked is what is unpacked: a copy of our own.
        const fs::path package = work / "package.zip";
        fs::copy_file(options.zipPath, package);
        checkSignature(package, options);
        const fs::path extract = work / "extract";
        fs::create_directories(extract);
        const std::uintmax_t unpacked = extractArchive(package, extract);
        const fs::path source = sourceRoot(extract);
        // Checked before anything in the application folder changes.
        if (!fs::is_regular_file(source / options.targetExe))
            throw Failure("更新包中缺少启动文件: " + toUtf8(options.targetExe));
        // The mirror copies the new files beside the old ones first.
        checkFreeSpace(options.appDir, unpacked);
        mirror(source, options.appDir, options.preserve);
        const fs::path target = options.appDir / options.targetExe;
        if (!fs::exists(target))
            throw Failure("未找到更新后的启动文件: " + toUtf8(target));
        startProgram(target, options.appDir);
        removeTreeQuietly(work);
        return 0;
    } catch (const std::exception &e) {
        if (!work.empty())
            removeTreeQuietly(work);
        std::string text;
        if (const auto *fsError = dynamic_cast<const fs::filesystem_error *>(&e))
            text = describe(*fsError);
        else
            text = e.what();
        const std::string message = "自动更新失败：" + text + "\n\n更新包保留在：" + toUtf8(options.zipPath);
        // Left before the message box, which waits for the user.
        leaveFailureNote(message);
        report(message);
        const fs::path target = options.appDir / options.targetExe;
        std::error_code ignored;
        if (!oldProgramRuns && fs::is_regular_file(target, ignored)) {
            try {
                startProgram(target, options.appDir);
            } catch (const std::exception &) {
            }
        }
        return 1;
    }
}

namespace Testing {
void failAtChange(int change)
{
    failAt = change;
}

void watchChanges(std::function<void(int)> watcher)
{
    changeWatcher = std::move(watcher);
}
} // namespace Testing

} // namespace Updater
