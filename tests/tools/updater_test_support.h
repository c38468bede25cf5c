#pragma once

// What the updater's tests share: files and snapshots, archives written as
// given, temporary folders, a small real file system, started programs.
// Plain C++ (no Qt), so that the same tests run as Linux programs and as
// Windows programs under wine.

#include "failure_note.h"
#include "package_signing.h"
#include "updater.h"
#include "updater_check.h"
#include "windows_command_line.h"

#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>
#include <winioctl.h>
#else
#include <csignal>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using NString = fs::path::string_type;

namespace UpdaterTests {

inline fs::path upath(const char8_t *text)
{
    return fs::path(std::u8string(text));
}

inline NString native(const char8_t *text)
{
    return upath(text).native();
}

inline void writeFile(const fs::path &path, const std::string &content)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

inline std::string readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "<missing>";
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every entry below `root` with its content ("<dir>" for folders), links
// listed as links and not followed.
inline std::map<std::string, std::string> snapshot(const fs::path &root)
{
    std::map<std::string, std::string> entries;
    std::vector<fs::path> pending{root};
    while (!pending.empty()) {
        const fs::path folder = pending.back();
        pending.pop_back();
        for (const auto &entry : fs::directory_iterator(folder)) {
            const std::string name = Updater::toUtf8(entry.path().lexically_relative(root).generic_u8string());
            if (Updater::isLink(entry.path())) {
                entries[name] = "<link>";
            } else if (entry.is_directory()) {
                entries[name] = "<dir>";
                pending.push_back(entry.path());
            } else {
                entries[name] = readFile(entry.path());
            }
        }
    }
    return entries;
}

// The entries in which two snapshots differ, for failure messages.
inline std::string difference(const std::map<std::string, std::string> &a, const std::map<std::string, std::string> &b)
{
    std::string text;
    for (const auto &[name, content] : a) {
        const auto other = b.find(name);
        if (other == b.end())
            text += " -" + name;
        else if (other->second != content)
            text += " ~" + name;
    }
    for (const auto &[name, content] : b) {
        if (!a.count(name))
            text += " +" + name;
    }
    return text;
}

// A fresh folder in the system's temporary folder, removed at the end.
class TempDir
{
public:
    TempDir()
        : m_path(Updater::createWorkFolder())
    {
    }
    ~TempDir()
    {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    const fs::path &path() const { return m_path; }

private:
    fs::path m_path;
};

#if !defined(_WIN32)
// A real file system of `bytes`: a tmpfs mounted over `folder` for as long
// as the object lives. Only root may mount one; mounted() says whether it is.
class SmallFileSystem
{
public:
    SmallFileSystem(const fs::path &folder, std::uintmax_t bytes)
        : m_folder(folder)
    {
        fs::create_directories(folder);
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        m_mounted = ::geteuid() == 0
                    && ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    }
    ~SmallFileSystem()
    {
        if (m_mounted)
            ::umount2(m_folder.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem &) = delete;
    SmallFileSystem &operator=(const SmallFileSystem &) = delete;
    bool mounted() const { return m_mounted; }

private:
    fs::path m_folder;
    bool m_mounted = false;
};
#endif

struct ZipEntry
{
    std::string name;
    std::string content;
    unsigned mode = 0644; // Unix permission bits and type; folders end in "/"
};

// Writes the archive with the names exactly as given (also hostile ones
// that an archiver would refuse to write).
inline bool writeZip(const fs::path &path, const std::vector<ZipEntry> &entries)
{
    zip_error_t error;
    zip_error_init(&error);
#if defined(_WIN32)
    zip_source_t *file = zip_source_win32w_create(path.c_str(), 0, -1, &error);
#else
    zip_source_t *file = zip_source_file_create(path.c_str(), 0, -1, &error);
#endif
    zip_t *archive = file ? zip_open_from_source(file, ZIP_CREATE | ZIP_TRUNCATE, &error) : nullptr;
    zip_error_fini(&error);
    if (!archive) {
        if (file)
            zip_source_free(file);
        return false;
    }
    for (const ZipEntry &entry : entries) {
        zip_int64_t index = -1;
        const bool folder = !entry.name.empty() && entry.name.back() == '/';
        if (folder) {
            index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            void *copy = std::malloc(entry.content.size() + 1);
            std::memcpy(copy, entry.content.data(), entry.content.size());
            zip_source_t *source = zip_source_buffer(archive, copy, entry.content.size(), 1);
            index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
            if (index < 0)
                zip_source_free(source);
        }
        if (index < 0) {
            zip_discard(archive);
            return false;
        }
        const unsigned type = (entry.mode & 0170000u) ? 0 : (folder ? 0040000u : 0100000u);
        zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                         zip_uint32_t((type | entry.mode) << 16));
    }
    return zip_close(archive) == 0;
}

inline fs::path ownFolder()
{
#if defined(_WIN32)
    std::wstring buffer(32768, L'\0');
    buffer.resize(::GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size())));
    return fs::path(buffer).parent_path();
#else
    return fs::read_symlink("/proc/self/exe").parent_path();
#endif
}

inline fs::path programPath(const char *name)
{
#if defined(_WIN32)
    return ownFolder() / (std::string(name) + ".exe");
#else
    return ownFolder() / name;
#endif
}

inline std::string programFileName(const char *name)
{
#if defined(_WIN32)
    return std::string(name) + ".exe";
#else
    return name;
#endif
}

// A started program.
struct Child
{
    long long pid = 0;
#if defined(_WIN32)
    HANDLE handle = nullptr;
#endif

    // Waits for the end; gives the exit code, or -1.
    int wait()
    {
#if defined(_WIN32)
        ::WaitForSingleObject(handle, INFINITE);
        DWORD code = DWORD(-1);
        ::GetExitCodeProcess(handle, &code);
        ::CloseHandle(handle);
        handle = nullptr;
        return int(code);
#else
        int status = 0;
        ::waitpid(pid_t(pid), &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    }

    void kill()
    {
#if defined(_WIN32)
        ::TerminateProcess(handle, 9);
#else
        // Never 0 or -1: those would kill this test's process group or
        // every process it may signal.
        if (pid > 0)
            ::kill(pid_t(pid), SIGKILL);
#endif
        wait();
    }
};

// Starts `program` with the arguments. On Windows the command line is the
// program in quotes, then the arguments joined as PowerShell 5.1's
// Start-Process joins -ArgumentList.
inline Child start(const fs::path &program, const std::vector<NString> &arguments, const fs::path &workingDir = {})
{
    Child child;
#if defined(_WIN32)
    std::wstring line = L"\"" + program.native() + L"\" " + Platform::joinWindowsArguments(arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          workingDir.empty() ? nullptr : workingDir.c_str(), &startup, &info))
        return child;
    ::CloseHandle(info.hThread);
    child.pid = info.dwProcessId;
    child.handle = info.hProcess;
#else
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!workingDir.empty() && ::chdir(workingDir.c_str()) != 0)
            ::_exit(126);
        std::vector<char *> argv{const_cast<char *>(program.c_str())};
        for (const NString &argument : arguments)
            argv.push_back(const_cast<char *>(argument.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    child.pid = pid;
#endif
    return child;
}

// Waits for a file that a detached program writes, at most `limit`.
inline bool waitForFile(const fs::path &path, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!fs::exists(path)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

inline bool validUtf8(const std::string &text)
{
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (length == 0 || i + length > text.size())
            return false;
        for (size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2)
                return false;
        }
        i += length;
    }
    return true;
}

struct Reported
{
    std::vector<std::string> messages;
    std::function<void(const std::string &)> sink()
    {
        return [this](const std::string &message) { messages.push_back(message); };
    }
    bool contains(const std::string &text) const
    {
        return std::any_of(messages.begin(), messages.end(),
                           [&](const std::string &m) { return m.find(text) != std::string::npos; });
    }
};

// The user's Downloads folder as the updater sees it: under wine the
// prefix's own; on Linux a stand-in profile (HOME is pointed at it).
inline fs::path downloadsFolder(const fs::path &stage)
{
#if defined(_WIN32)
    (void)stage;
    PWSTR path = nullptr;
    fs::path folder;
    if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_CREATE, nullptr, &path)))
        folder = path;
    ::CoTaskMemFree(path);
    return folder;
#else
    const fs::path profile = stage / upath(u8"home/ann lee");
    fs::create_directories(profile / "Downloads");
    ::setenv("HOME", profile.c_str(), 1);
    return profile / "Downloads";
#endif
}

} // namespace UpdaterTests
