// Tests of the external updater. Plain C++ (no Qt), so that the same tests
// run as Linux programs and as Windows programs under wine.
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

namespace {

fs::path upath(const char8_t *text)
{
    return fs::path(std::u8string(text));
}

NString native(const char8_t *text)
{
    return upath(text).native();
}

void writeFile(const fs::path &path, const std::string &content)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string readFile(const fs::path &path)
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
std::map<std::string, std::string> snapshot(const fs::path &root)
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
std::string difference(const std::map<std::string, std::string> &a, const std::map<std::string, std::string> &b)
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
bool writeZip(const fs::path &path, const std::vector<ZipEntry> &entries)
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

fs::path ownFolder()
{
#if defined(_WIN32)
    std::wstring buffer(32768, L'\0');
    buffer.resize(::GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size())));
    return fs::path(buffer).parent_path();
#else
    return fs::read_symlink("/proc/self/exe").parent_path();
#endif
}

fs::path programPath(const char *name)
{
#if defined(_WIN32)
    return ownFolder() / (std::string(name) + ".exe");
#else
    return ownFolder() / name;
#endif
}

std::string programFileName(const char *name)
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
        ::kill(pid_t(pid), SIGKILL);
#endif
        wait();
    }
};

// Starts `program` with the arguments. On Windows the command line is the
// program in quotes, then the arguments joined as PowerShell 5.1's
// Start-Process joins -ArgumentList.
Child start(const fs::path &program, const std::vector<NString> &arguments, const fs::path &workingDir = {})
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
bool waitForFile(const fs::path &path, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!fs::exists(path)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool validUtf8(const std::string &text)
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
fs::path downloadsFolder(const fs::path &stage)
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

} // namespace

// --- Archive entry names ------------------------------------------------------

TEST_CASE("entry names")
{
    const struct
    {
        const char *name;
        bool safe;
    } rows[] = {
        {"app/Qyv_Tamblor.exe", true},
        {"app/lib/", true},
        {"app/..config", true},
        {"./app/a.txt", true},
        {"./", true},
        {"../evil.txt", false},
        {"app/../../evil.txt", false},
        {"app\\..\\..\\evil.txt", false},
        {"/etc/passwd", false},
        {"\\Windows\\evil.dll", false},
        {"C:/Windows/evil.dll", false},
        {"C:evil.dll", false},
        {"app/a.txt:hidden", false},
        {"", false},
    };
    for (const auto &row : rows) {
        bool accepted = true;
        try {
            Updater::checkEntryName(row.name);
        } catch (const Updater::Failure &) {
            accepted = false;
        }
        CHECK_MSG(accepted == row.safe, row.name);
    }
}

// --- Command lines ------------------------------------------------------------

TEST_CASE("arguments")
{
    const Updater::Options options = Updater::parseArguments(
        {native(u8"--app-dir=/opt/Qyv App/李"), native(u8"--zip-path=/home/u/Downloads/App's.zip"),
         native(u8"--target-exe=Qyv_Tamblor"), native(u8"--source-pid=4242"), native(u8"--preserve=.env;;settings.json")});
    CHECK(options.appDir == upath(u8"/opt/Qyv App/李"));
    CHECK(options.zipPath == upath(u8"/home/u/Downloads/App's.zip"));
    CHECK(options.sourcePid == 4242);
    CHECK(options.preserve.size() == 2);
    const std::vector<std::vector<NString>> refused = {
        {native(u8"--app-dir=/a"), native(u8"--zip-path=/b")},
        {native(u8"--app-dir=/a"), native(u8"--zip-path=/b"), native(u8"--target-exe=../x")},
        {native(u8"--app-dir=/a"), native(u8"--zip-path=/b"), native(u8"--target-exe=sub/x")},
        {native(u8"--app-dir=/a"), native(u8"--zip-path=/b"), native(u8"--target-exe=x"), native(u8"--source-pid=12x")},
        {native(u8"--app-dir=/a"), native(u8"--zip-path=/b"), native(u8"--target-exe=x"), native(u8"--source-pid=１２")},
        {native(u8"--app-dir=C:\\Program"), native(u8"Files\\Qyv"), native(u8"--zip-path=/b"), native(u8"--target-exe=x")},
    };
    for (const auto &arguments : refused) {
        bool thrown = false;
        try {
            Updater::parseArguments(arguments);
        } catch (const Updater::Failure &) {
            thrown = true;
        }
        CHECK(thrown);
    }
}

// Each element quoted for Windows and joined with spaces (as PowerShell 5.1
// joins -ArgumentList) must split back into the same elements: by our
// reading of the rules and, on Windows, by CommandLineToArgvW itself.
TEST_CASE("windows command line round trip")
{
    const std::vector<std::vector<std::u8string>> rows = {
        {u8"--app-dir=C:\\Program Files\\Qyv Tamblor", u8"--zip-path=C:\\Users\\Ann Lee\\Downloads\\Qyv Tamblor 1.3.0.zip",
         u8"--target-exe=Qyv_Tamblor.exe", u8"--source-pid=4242", u8"--preserve=.env"},
        {u8"--app-dir=C:\\Users\\李 雷\\My Apps\\Qyv Tamblor\\", u8"x"},
        {u8"trailing\\", u8"two trailing\\\\", u8"\\\\server\\share\\a b"},
        {u8"say \"hi\"", u8"back\\\"slash", u8"\"", u8"\\\"", u8"a\\\\\"b c"},
        {u8"", u8"tab\there", u8"new\nline", u8"O'Neil ’s"},
        {u8"plain", u8"C:\\no\\spaces\\here", u8"a\\b\\"},
    };
    for (const auto &row : rows) {
        std::vector<std::u16string> utf16;
        for (const std::u8string &element : row)
            utf16.push_back(fs::path(element).u16string());
        const std::u16string joined = Platform::joinWindowsArguments(utf16);
        CHECK_MSG(Platform::splitWindowsArguments(joined) == utf16, Updater::toUtf8(fs::path(joined)));
#if defined(_WIN32)
        std::vector<std::wstring> wide;
        for (const std::u8string &element : row)
            wide.push_back(fs::path(element).wstring());
        const std::wstring line = L"\"C:\\T\\qyv updater\\qyv_updater.exe\" " + Platform::joinWindowsArguments(wide);
        int count = 0;
        wchar_t **argv = ::CommandLineToArgvW(line.c_str(), &count);
        REQUIRE(argv != nullptr);
        std::vector<std::wstring> parsed(argv + 1, argv + count);
        CHECK(std::wstring(argv[0]) == L"C:\\T\\qyv updater\\qyv_updater.exe");
        ::LocalFree(argv);
        CHECK_MSG(parsed == wide, Updater::toUtf8(fs::path(line)));
#endif
    }
    // Unquoted, as PowerShell 5.1 passes a plain list, a path with a space
    // falls apart: the fault the quoting is there for.
    const std::u16string unquoted = u"--app-dir=C:\\Program Files\\Qyv --target-exe=Qyv_Tamblor.exe";
    CHECK(Platform::splitWindowsArguments(unquoted).size() == 3);
}

// --- Unpacking ----------------------------------------------------------------

TEST_CASE("hostile archive writes nothing")
{
    TempDir dir;
    const fs::path zip = dir.path() / "p.zip";
    REQUIRE(writeZip(zip, {{"app/a.txt", "a"}, {"app/../../escape.txt", "x"}}));
    const fs::path extract = dir.path() / "work" / "extract";
    fs::create_directories(extract);
    bool thrown = false;
    try {
        Updater::extractArchive(zip, extract);
    } catch (const Updater::Failure &) {
        thrown = true;
    }
    CHECK(thrown);
    CHECK(fs::is_empty(extract));
    CHECK(!fs::exists(dir.path() / "escape.txt"));
}

// Zeros compress to almost nothing: a small package can unpack to far more
// than it holds. The sizes are checked before the first byte is written.
TEST_CASE("an archive past the unpack limit writes nothing")
{
    const struct
    {
        const char *name;
        std::vector<std::size_t> sizes;
        std::uintmax_t limit;
        bool refused;
    } rows[] = {
        {"one entry past the limit", {300001}, 300000, true},
        {"entries past the limit together", {100000, 100000, 100001}, 300000, true},
        {"exactly the limit", {100000, 200000}, 300000, false},
    };
    for (const auto &row : rows) {
        TempDir dir;
        std::vector<ZipEntry> entries;
        for (std::size_t i = 0; i < row.sizes.size(); ++i)
            entries.push_back({"app/" + std::to_string(i) + ".bin", std::string(row.sizes[i], '\0')});
        const fs::path zip = dir.path() / "p.zip";
        REQUIRE(writeZip(zip, entries));
        const fs::path extract = dir.path() / "extract";
        fs::create_directories(extract);
        std::string failure;
        try {
            Updater::extractArchive(zip, extract, row.limit);
        } catch (const Updater::Failure &e) {
            failure = e.what();
        }
        CHECK_MSG(failure.empty() != row.refused, std::string(row.name) + ": " + failure);
        if (row.refused) {
            CHECK_MSG(failure.find("更新包解压后超过") != std::string::npos, failure);
            CHECK_MSG(fs::is_empty(extract), row.name);
        }
    }
    // The build's limit is 4 GiB.
    CHECK(Updater::kMaxUnpackedBytes == std::uintmax_t(4) * 1024 * 1024 * 1024);
}

#if !defined(_WIN32)
// On a real file system of 1 MiB: a package that unpacks to 3 MiB is refused
// before it writes, where it used to fill the disk and fail half-written.
TEST_CASE("an archive larger than the free space writes nothing")
{
    TempDir dir;
    const fs::path zip = dir.path() / "p.zip";
    REQUIRE(writeZip(zip, {{"app/big.bin", std::string(3 << 20, '\0')}, {"app/a.txt", "a"}}));
    const SmallFileSystem small(dir.path() / "small", 1 << 20);
    if (!small.mounted()) {
        UpdaterCheck::skip("mounting a small file system needs root");
        return;
    }
    const fs::path extract = dir.path() / "small" / "extract";
    fs::create_directories(extract);
    std::string failure;
    try {
        Updater::extractArchive(zip, extract);
    } catch (const Updater::Failure &e) {
        failure = e.what();
    }
    CHECK_MSG(failure.rfind("磁盘空间不足：更新需要 3.0 MiB", 0) == 0, failure);
    CHECK(fs::is_empty(extract));
}
#endif

TEST_CASE("source root and permissions")
{
    TempDir dir;
    const fs::path zip = dir.path() / "p.zip";
    REQUIRE(writeZip(zip, {{"Qyv_v1.3/", {}},
                           {"Qyv_v1.3/app", "new", 0777},
                           {"Qyv_v1.3/shared.txt", "w", 0666},
                           {"Qyv_v1.3/link", "app", 0120777}}));
    const fs::path extract = dir.path() / "x";
    fs::create_directories(extract);
    Updater::extractArchive(zip, extract);
    CHECK(Updater::sourceRoot(extract) == extract / "Qyv_v1.3");
#if !defined(_WIN32)
    // Executables stay executable; nobody but the owner may write; a link
    // entry becomes a plain file.
    const auto mode = [&](const char *name) {
        struct stat info{};
        ::lstat((extract / "Qyv_v1.3" / name).c_str(), &info);
        return unsigned(info.st_mode);
    };
    CHECK((mode("app") & 07777) == 0755);
    CHECK((mode("shared.txt") & 07777) == 0644);
    CHECK(S_ISREG(mode("link")) && (mode("link") & 07777) == 0755);
#endif
    // A second top entry (even a hidden one) makes the folder itself the root.
    writeFile(extract / ".hidden", "h");
    CHECK(Updater::sourceRoot(extract) == extract);
}

// --- Mirroring ----------------------------------------------------------------

namespace {

// A package and an installed folder that differ in every way the mirror
// handles: changed, same, new, removed, a folder turned into a file and back,
// preserved names at several depths.
void stageMirror(const fs::path &src, const fs::path &dst)
{
    writeFile(src / "app", "new app");
    writeFile(src / "same.txt", "same");
    writeFile(src / ".env", "OPENAI_API_KEY=from-package");
    writeFile(src / "lib" / "new.txt", "new lib");
    writeFile(src / "conf" / ".env", "package");
    writeFile(src / "was-folder", "now a file");
    writeFile(src / "was-file" / "inner.txt", "now a folder");
    writeFile(dst / "app", "old app");
    writeFile(dst / "same.txt", "same");
    writeFile(dst / ".env", "OPENAI_API_KEY=mine");
    writeFile(dst / "old.txt", "gone soon");
    writeFile(dst / "plugins" / "old.dll", "gone soon");
    writeFile(dst / "cache" / ".env", "kept, folder stays");
    writeFile(dst / "cache" / "junk", "gone soon");
    writeFile(dst / "conf" / ".env", "mine too");
    writeFile(dst / "deep" / "a" / "b" / ".ENV", "kept at any depth");
    writeFile(dst / "was-folder" / "x.txt", "gone soon");
    writeFile(dst / "was-file", "gone soon");
}

} // namespace

TEST_CASE("mirror keeps preserved names")
{
    TempDir dir;
    const fs::path src = dir.path() / "src";
    const fs::path dst = dir.path() / "dst";
    stageMirror(src, dst);
#if !defined(_WIN32)
    // Names compare exactly on Linux.
    fs::rename(dst / "deep" / "a" / "b" / ".ENV", dst / "deep" / "a" / "b" / ".env");
#endif

    Updater::mirror(src, dst, {fs::path(".env")});

    const std::map<std::string, std::string> expected = {
        {".env", "OPENAI_API_KEY=mine"},
        {"app", "new app"},
        {"same.txt", "same"},
        {"lib", "<dir>"},
        {"lib/new.txt", "new lib"},
        {"conf", "<dir>"},
        {"conf/.env", "mine too"},
        {"cache", "<dir>"},
        {"cache/.env", "kept, folder stays"},
        {"deep", "<dir>"},
        {"deep/a", "<dir>"},
        {"deep/a/b", "<dir>"},
#if defined(_WIN32)
        {"deep/a/b/.ENV", "kept at any depth"},
#else
        {"deep/a/b/.env", "kept at any depth"},
#endif
        {"was-folder", "now a file"},
        {"was-file", "<dir>"},
        {"was-file/inner.txt", "now a folder"},
    };
    CHECK(snapshot(dst) == expected);
}

// Whichever change fails, the folder ends exactly as it was.
TEST_CASE("mirror rolls back a failure at any step")
{
    int step = 0;
    for (;; ++step) {
        TempDir dir;
        const fs::path src = dir.path() / "src";
        const fs::path dst = dir.path() / "dst";
        stageMirror(src, dst);
        const auto before = snapshot(dst);
        Updater::Testing::failAtChange(step);
        bool failed = false;
        try {
            Updater::mirror(src, dst, {fs::path(".env")});
        } catch (const Updater::Failure &e) {
            failed = true;
            CHECK(std::string(e.what()).find("已恢复原有文件") != std::string::npos);
        }
        Updater::Testing::failAtChange(-1);
        if (!failed)
            break;
        CHECK_MSG(snapshot(dst) == before, "failure at change " + std::to_string(step));
    }
    CHECK(step > 10);
}

#if !defined(_WIN32)
// A process killed just before any change of the mirror leaves each entry
// whole, and what only the old version had goes only once all of the new
// one is in place; the next run's recovery then leaves exactly the old
// folder (or the new one, when the swap had finished) and nothing of its
// own.
TEST_CASE("a mirror killed at any step is undone by the next run")
{
    int step = 0;
    for (;; ++step) {
        TempDir dir;
        const fs::path src = dir.path() / "src";
        const fs::path dst = dir.path() / "dst";
        stageMirror(src, dst);
        const auto before = snapshot(dst);
        const pid_t child = ::fork();
        REQUIRE(child >= 0);
        if (child == 0) {
            Updater::Testing::watchChanges([step](int change) {
                if (change == step)
                    ::raise(SIGKILL);
            });
            try {
                Updater::mirror(src, dst, {fs::path(".env")});
            } catch (...) {
                ::_exit(2);
            }
            ::_exit(0);
        }
        int status = 0;
        REQUIRE(::waitpid(child, &status, 0) == child);
        if (WIFEXITED(status)) {
            CHECK(WEXITSTATUS(status) == 0);
            break;
        }
        REQUIRE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        const std::string context = "killed before change " + std::to_string(step);
        const auto killed = snapshot(dst);
        const auto content = [&](const char *name) {
            const auto found = killed.find(name);
            return found == killed.end() ? std::string("<missing>") : found->second;
        };
        CHECK_MSG(content("app") == "old app" || content("app") == "new app", context);
        CHECK_MSG(content("old.txt") == "gone soon"
                      || (content("app") == "new app" && content("lib/new.txt") == "new lib"),
                  context);
        CHECK_MSG(content(".env") == "OPENAI_API_KEY=mine", context);

        Updater::recoverInterruptedMirror(dst);
        const auto recovered = snapshot(dst);
        CHECK_MSG(recovered == before, context + ":" + difference(before, recovered));
        // A second recovery finds nothing to do.
        Updater::recoverInterruptedMirror(dst);
        CHECK(snapshot(dst) == recovered);
    }
    CHECK(step > 10);
}
#endif

TEST_CASE("mirror refuses to replace a folder holding a preserved file")
{
    TempDir dir;
    const fs::path src = dir.path() / "src";
    const fs::path dst = dir.path() / "dst";
    writeFile(src / "app", "new");
    writeFile(src / "settings", "a file now");
    writeFile(dst / "app", "old");
    writeFile(dst / "settings" / "nested" / ".env", "OPENAI_API_KEY=mine");
    const auto before = snapshot(dst);
    bool thrown = false;
    try {
        Updater::mirror(src, dst, {fs::path(".env")});
    } catch (const Updater::Failure &) {
        thrown = true;
    }
    CHECK(thrown);
    CHECK(snapshot(dst) == before);
}

#if defined(_WIN32)
// A locked file (open without delete sharing) cannot be moved: the mirror
// fails in the middle and puts everything back.
TEST_CASE("mirror rolls back when a file is in use")
{
    TempDir dir;
    const fs::path src = dir.path() / "src";
    const fs::path dst = dir.path() / "dst";
    stageMirror(src, dst);
    const auto before = snapshot(dst);
    HANDLE locked = ::CreateFileW((dst / "same.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                  nullptr);
    REQUIRE(locked != INVALID_HANDLE_VALUE);
    writeFile(src / "same.txt", "changed");
    bool thrown = false;
    try {
        Updater::mirror(src, dst, {fs::path(".env")});
    } catch (const Updater::Failure &) {
        thrown = true;
    }
    ::CloseHandle(locked);
    if (!thrown) {
        UpdaterCheck::skip("this system lets a file in use be moved");
        return;
    }
    CHECK(snapshot(dst) == before);
}
#endif

namespace {

#if defined(_WIN32)
// A junction (mount point) at `link` that leads to `target`.
bool makeJunction(const fs::path &target, const fs::path &link)
{
    const std::wstring substitute = L"\\??\\" + fs::absolute(target).native();
    const std::wstring print = fs::absolute(target).native();
    const size_t nameBytes = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
    std::vector<unsigned char> buffer(8 + 8 + nameBytes);
    const auto put16 = [&](size_t at, size_t value) {
        buffer[at] = static_cast<unsigned char>(value & 0xff);
        buffer[at + 1] = static_cast<unsigned char>(value >> 8);
    };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(buffer.data(), &tag, 4);
    put16(4, 8 + nameBytes);                                     // data length
    put16(8, 0);                                                 // substitute name offset
    put16(10, substitute.size() * sizeof(wchar_t));              // and length
    put16(12, (substitute.size() + 1) * sizeof(wchar_t));        // print name offset
    put16(14, print.size() * sizeof(wchar_t));                   // and length
    std::memcpy(buffer.data() + 16, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
    std::memcpy(buffer.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), print.c_str(),
                (print.size() + 1) * sizeof(wchar_t));
    if (!::CreateDirectoryW(link.c_str(), nullptr))
        return false;
    HANDLE handle = ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    DWORD returned = 0;
    const bool made = handle != INVALID_HANDLE_VALUE
                      && ::DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, buffer.data(), DWORD(buffer.size()),
                                           nullptr, 0, &returned, nullptr);
    if (handle != INVALID_HANDLE_VALUE)
        ::CloseHandle(handle);
    if (!made) {
        std::printf("  no junction here: error %lu\n", ::GetLastError());
        ::RemoveDirectoryW(link.c_str());
    }
    return made && Updater::isLink(link);
}
#endif

// A link to a folder outside (on Windows a junction, else a symbolic link);
// false when this system cannot make one here.
bool makeFolderLink(const fs::path &target, const fs::path &link)
{
#if defined(_WIN32)
    return makeJunction(target, link)
           || (::CreateSymbolicLinkW(link.c_str(), target.c_str(),
                                     SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)
               && Updater::isLink(link));
#else
    std::error_code ec;
    fs::create_directory_symlink(target, link, ec);
    return !ec;
#endif
}

} // namespace

// A link (junction, symbolic link) in the application folder is removed or
// replaced as itself; what it points at is never touched.
TEST_CASE("links are not walked")
{
    TempDir dir;
    const fs::path src = dir.path() / "src";
    const fs::path dst = dir.path() / "dst";
    const fs::path outside = dir.path() / "user files";
    writeFile(outside / "photo.jpg", "precious");
    writeFile(outside / "sub" / "letter.txt", "precious too");
    writeFile(src / "app", "new");
    writeFile(src / "replaced" / "a.txt", "package");
    writeFile(dst / "app", "old");
    if (!makeFolderLink(outside, dst / "linked") || !makeFolderLink(outside, dst / "replaced")) {
        UpdaterCheck::skip("no folder links on this system");
        return;
    }
    const auto outsideBefore = snapshot(outside);
    Updater::mirror(src, dst, {fs::path(".env")});
    CHECK(snapshot(outside) == outsideBefore);
    CHECK(!Updater::isLink(dst / "linked") && !fs::exists(dst / "linked"));
    CHECK(!Updater::isLink(dst / "replaced"));
    CHECK(readFile(dst / "replaced" / "a.txt") == "package");
}

// --- Refusals -----------------------------------------------------------------

TEST_CASE("dangerous application folders")
{
#if defined(_WIN32)
    const fs::path profile = u8"C:\\Users\\Ann Lee";
    const fs::path root = u8"C:\\";
    const char8_t *otherCase = u8"c:\\users\\ann lee\\DOWNLOADS";
#else
    const fs::path profile = u8"/home/ann lee";
    const fs::path root = u8"/";
    const char8_t *otherCase = u8"/home/ann lee/Downloads/";
#endif
    const std::vector<fs::path> guarded = {profile, profile / "Downloads", profile / "Desktop", profile / "Documents"};
    const struct
    {
        fs::path appDir;
        bool refused;
    } rows[] = {
        {root, true},
        {profile, true},
        {profile / "Downloads", true},
        {upath(otherCase), true},
        {profile / "Desktop" / ".", true},
        {profile / "Documents" / "x" / "..", true},
        {profile.parent_path(), true},
        {profile / u8"My Apps" / u8"Qyv Tamblor", false},
        {profile / "Downloads" / u8"Qyv Tamblor 1.2.2", false},
    };
    for (const auto &row : rows) {
        std::string message;
        try {
            Updater::checkAppFolder(row.appDir, guarded);
        } catch (const Updater::Failure &e) {
            message = e.what();
        }
        // Folders that do not exist here pass the guard and then fail as
        // missing; only the guard's refusal counts.
        const bool refused = message.find("拒绝更新") != std::string::npos;
        CHECK_MSG(refused == row.refused, Updater::toUtf8(row.appDir) + " " + message);
    }
}

// The whole updater refuses the Downloads folder and the profile folder
// before touching them, and starts nothing new.
TEST_CASE("run refuses a Downloads or profile app folder")
{
    TempDir dir;
    const fs::path downloads = downloadsFolder(dir.path());
    REQUIRE(!downloads.empty());
    const fs::path zip = dir.path() / u8"Qyv Tamblor 1.3.0.zip";
    REQUIRE(writeZip(zip, {{"Qyv_Tamblor", "new", 0755}}));
    const fs::path mine = downloads / u8"qyv-test 我的文件.txt";
    writeFile(mine, "mine");
    for (const fs::path &appDir : {downloads, downloads.parent_path()}) {
        Reported reported;
        Updater::Options options;
        options.appDir = appDir;
        options.zipPath = zip;
        options.targetExe = "Qyv_Tamblor";
        options.preserve = {".env"};
        CHECK(Updater::run(options, reported.sink()) == 1);
        CHECK_MSG(reported.contains("拒绝更新"), Updater::toUtf8(appDir));
        CHECK(readFile(mine) == "mine");
        CHECK(!fs::exists(appDir / "Qyv_Tamblor"));
    }
    fs::remove(mine);
}

TEST_CASE("an old version that keeps running changes nothing")
{
    TempDir dir;
    const fs::path appDir = dir.path() / u8"My Apps" / u8"Qyv Tamblor";
    const std::string target = programFileName("Qyv_Tamblor");
    fs::create_directories(appDir);
    fs::copy_file(programPath("updater_probe"), appDir / target);
    writeFile(appDir / "old.dll", "old");
    const fs::path zip = dir.path() / "p.zip";
    REQUIRE(writeZip(zip, {{target, "new", 0755}}));
    const auto before = snapshot(appDir);

    Child old = start(appDir / target, {native(u8"--sleep-ms=600000")}, appDir);
    REQUIRE(old.pid > 0);
    Reported reported;
    Updater::Options options;
    options.appDir = appDir;
    options.zipPath = zip;
    options.targetExe = target;
    options.sourcePid = old.pid;
    options.waitLimit = std::chrono::milliseconds(300);
    const int code = Updater::run(options, reported.sink());
    old.kill();
    CHECK(code == 1);
    CHECK(reported.contains("旧版本仍在运行"));
    CHECK(snapshot(appDir) == before);
    // No second instance: the program was not started again.
    CHECK(!fs::exists(appDir / "started.txt"));
}

// --- The program itself -------------------------------------------------------

namespace {

struct Installed
{
    fs::path appDir;
    fs::path zip;
    std::string target;
};

// An installed version under a profile folder with a space and Chinese
// letters, and the new package in its Downloads folder.
Installed stageInstall(const fs::path &root, const std::vector<ZipEntry> &package)
{
    Installed installed;
    installed.target = programFileName("Qyv_Tamblor");
    installed.appDir = root / u8"users" / u8"Ann Lee 李" / u8"My Apps" / u8"Qyv Tamblor";
    installed.zip = root / u8"users" / u8"Ann Lee 李" / u8"Downloads" / u8"Qyv Tamblor 1.3.0.zip";
    writeFile(installed.appDir / installed.target, "old program");
    writeFile(installed.appDir / programFileName("qyv_updater"), "old updater");
    writeFile(installed.appDir / ".env", "OPENAI_API_KEY=mine");
    writeFile(installed.appDir / "conf" / ".env", "mine too");
    writeFile(installed.appDir / "data" / "sub" / ".env", "deep");
    writeFile(installed.appDir / "old.dll", "gone soon");
    fs::create_directories(installed.zip.parent_path());
    writeZip(installed.zip, package);
    return installed;
}

// The key the app trusts in these tests (made here: no private key is kept
// in the repository).
const PackageSigning::SigningKey &releaseKey()
{
    static const PackageSigning::SigningKey key = PackageSigning::SigningKey::generate();
    return key;
}

// The five arguments, then the package's signature and the trusted key as
// the app passes them.
std::vector<NString> updaterArguments(const Installed &installed, long long pid,
                                      std::optional<std::string> signature = std::nullopt)
{
    if (!signature)
        signature = releaseKey().signFile(installed.zip);
    std::vector<NString> arguments{(upath(u8"--app-dir=") += installed.appDir).native(),
                                   (upath(u8"--zip-path=") += installed.zip).native(),
                                   (upath(u8"--target-exe=") += fs::path(installed.target)).native(),
                                   fs::path("--source-pid=" + std::to_string(pid)).native(),
                                   native(u8"--preserve=.env")};
    if (!signature->empty())
        arguments.push_back(fs::path("--signature=" + *signature).native());
    arguments.push_back(fs::path("--public-key=" + releaseKey().publicKeyBase64()).native());
    return arguments;
}

// Points the app's data folder (where the updater leaves its failure note)
// at `folder` for this process and the programs it starts.
class DataFolder
{
public:
    explicit DataFolder(const fs::path &folder)
    {
#if defined(_WIN32)
        set(folder.native());
#else
        ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
#endif
    }
    ~DataFolder()
    {
#if defined(_WIN32)
        set(m_old);
#else
        if (m_old.empty())
            ::unsetenv("XDG_DATA_HOME");
        else
            ::setenv("XDG_DATA_HOME", m_old.c_str(), 1);
#endif
    }

private:
#if defined(_WIN32)
    // The C runtime's copy (read by the updater's code here) and the
    // system's (passed to the programs started).
    static void set(const std::wstring &value)
    {
        _wputenv((L"LOCALAPPDATA=" + value).c_str());
        ::SetEnvironmentVariableW(L"LOCALAPPDATA", value.empty() ? nullptr : value.c_str());
    }
    std::wstring m_old = [] {
        std::wstring value(32768, L'\0');
        value.resize(::GetEnvironmentVariableW(L"LOCALAPPDATA", value.data(), DWORD(value.size())));
        return value;
    }();
#else
    std::string m_old = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
#endif
};

} // namespace

// The real program, started from a copy in a temporary folder with a command
// line joined as PowerShell 5.1 joins it, waits for the old version (still
// running from the folder it replaces) to end, updates the folder and
// starts the new version there.
TEST_CASE("updater program updates the folder")
{
    TempDir dir;
    const std::string probe = readFile(programPath("updater_probe"));
    REQUIRE(probe != "<missing>");
    const std::string target = programFileName("Qyv_Tamblor");
    const Installed installed = stageInstall(dir.path(), {{"Qyv_Tamblor_v1.3.0/", {}},
                                                          {"Qyv_Tamblor_v1.3.0/" + target, probe, 0755},
                                                          {"Qyv_Tamblor_v1.3.0/" + programFileName("qyv_updater"), "new updater"},
                                                          {"Qyv_Tamblor_v1.3.0/.env", "OPENAI_API_KEY=package"},
                                                          {"Qyv_Tamblor_v1.3.0/conf/.env", "package"},
                                                          {"Qyv_Tamblor_v1.3.0/lib/new.dll", "new"}});
    // The old version runs from the folder until shortly after the start.
    fs::copy_file(programPath("updater_probe"), installed.appDir / target, fs::copy_options::overwrite_existing);
    Child old = start(installed.appDir / target, {native(u8"--sleep-ms=1500")}, installed.appDir);
    REQUIRE(old.pid > 0);

    const fs::path copyDir = dir.path() / u8"Temp" / u8"qyv_updater_1";
    fs::create_directories(copyDir);
    fs::copy_file(programPath("qyv_updater"), copyDir / programFileName("qyv_updater"));
    Child updater = start(copyDir / programFileName("qyv_updater"), updaterArguments(installed, old.pid));
    REQUIRE(updater.pid > 0);
    const int code = updater.wait();
    old.wait();
    CHECK(code == 0);

    CHECK(readFile(installed.appDir / programFileName("qyv_updater")) == "new updater");
    CHECK(readFile(installed.appDir / target) == probe);
    CHECK(readFile(installed.appDir / "lib" / "new.dll") == "new");
    CHECK(readFile(installed.appDir / ".env") == "OPENAI_API_KEY=mine");
    CHECK(readFile(installed.appDir / "conf" / ".env") == "mine too");
    CHECK(readFile(installed.appDir / "data" / "sub" / ".env") == "deep");
    CHECK(!fs::exists(installed.appDir / "old.dll"));
    // The new version was started in its folder.
    REQUIRE(waitForFile(installed.appDir / "started.txt", std::chrono::seconds(60)));
    CHECK(fs::equivalent(upath(reinterpret_cast<const char8_t *>(readFile(installed.appDir / "started.txt").c_str())),
                         installed.appDir));
    // Nothing of the work is left in the folder.
    for (const auto &entry : fs::directory_iterator(installed.appDir))
        CHECK(Updater::toUtf8(entry.path().filename()).rfind(".qyv_update_backup_", 0) != 0);
}

// A hostile package: the folder is left as it was and the old version starts.
TEST_CASE("updater program refuses a hostile package")
{
    TempDir dir;
    const std::string probe = readFile(programPath("updater_probe"));
    const std::string target = programFileName("Qyv_Tamblor");
    const std::vector<std::vector<ZipEntry>> packages = {
        {{target, "new", 0755}, {"../evil.txt", "x"}},
        {{target, "new", 0755}, {"C:/evil.txt", "x"}},
        {{"README.txt", "no program in here"}},
    };
    for (const auto &package : packages) {
        const Installed installed = stageInstall(dir.path() / std::to_string(&package - packages.data()), package);
        fs::copy_file(programPath("updater_probe"), installed.appDir / target, fs::copy_options::overwrite_existing);
        const auto before = snapshot(installed.appDir);
        Child updater = start(programPath("qyv_updater"), updaterArguments(installed, 0));
        REQUIRE(updater.pid > 0);
        CHECK(updater.wait() == 1);
        // The old version is started again, as it was.
        REQUIRE(waitForFile(installed.appDir / "started.txt", std::chrono::seconds(60)));
        auto after = snapshot(installed.appDir);
        after.erase("started.txt");
        CHECK_MSG(after == before, difference(before, after));
        CHECK(!fs::exists(installed.zip.parent_path().parent_path() / "evil.txt"));
    }
}

#if !defined(_WIN32)
// The application folder on a real file system of 1 MiB and a package that
// unpacks to 3 MiB: refused before the folder changes, the old version
// starts again and the note says why.
TEST_CASE("updater program refuses a package larger than the free space")
{
    TempDir dir;
    const SmallFileSystem small(dir.path() / "small", 1 << 20);
    if (!small.mounted()) {
        UpdaterCheck::skip("mounting a small file system needs root");
        return;
    }
    const DataFolder data(dir.path() / "data");
    const std::string target = programFileName("Qyv_Tamblor");
    const Installed installed =
        stageInstall(dir.path() / "small", {{target, "new", 0755}, {"big.dll", std::string(3 << 20, '\0')}});
    fs::copy_file(programPath("updater_probe"), installed.appDir / target, fs::copy_options::overwrite_existing);
    const auto before = snapshot(installed.appDir);
    Child updater = start(programPath("qyv_updater"), updaterArguments(installed, 0));
    REQUIRE(updater.pid > 0);
    CHECK(updater.wait() == 1);
    REQUIRE(waitForFile(installed.appDir / "started.txt", std::chrono::seconds(60)));
    auto after = snapshot(installed.appDir);
    after.erase("started.txt");
    CHECK_MSG(after == before, difference(before, after));
    const std::string note = readFile(Updater::failureNotePath());
    CHECK_MSG(note.rfind("自动更新失败：磁盘空间不足：更新需要 3.0 MiB", 0) == 0, note);
    CHECK_MSG(note.find("未做任何更改。") != std::string::npos, note);
    fs::remove(Updater::failureNotePath());
}
#endif

// A package that does not carry a signature of its bytes by the key the app
// passes (the file in Downloads swapped after the app's check, among them)
// changes nothing; the old version starts again and the note says why.
TEST_CASE("updater program refuses a package that does not verify")
{
    TempDir dir;
    const DataFolder data(dir.path() / "data");
    const std::string target = programFileName("Qyv_Tamblor");
    const std::vector<ZipEntry> package = {{target, "new", 0755}, {"new.dll", "new"}};
    const PackageSigning::SigningKey stranger = PackageSigning::SigningKey::generate();
    const struct
    {
        const char *name;
        std::string (*signature)(const Installed &, const PackageSigning::SigningKey &stranger);
        const char *reason;
    } rows[] = {
        {"unsigned", [](const Installed &, const PackageSigning::SigningKey &) { return std::string(); },
         "更新包未签名"},
        {"swapped after the check",
         [](const Installed &installed, const PackageSigning::SigningKey &) {
             const std::string signature = releaseKey().signFile(installed.zip);
             writeZip(installed.zip, {{programFileName("Qyv_Tamblor"), "swapped", 0755}});
             return signature;
         },
         "更新包签名无效"},
        {"key not passed",
         [](const Installed &installed, const PackageSigning::SigningKey &other) { return other.signFile(installed.zip); },
         "更新包签名无效"},
        {"garbage", [](const Installed &, const PackageSigning::SigningKey &) { return std::string("bm90IGEgc2lnbmF0dXJl"); },
         "更新包签名无效"},
    };
    for (const auto &row : rows) {
        const Installed installed = stageInstall(dir.path() / row.name, package);
        fs::copy_file(programPath("updater_probe"), installed.appDir / target, fs::copy_options::overwrite_existing);
        const std::string signature = row.signature(installed, stranger);
        const auto before = snapshot(installed.appDir);
        Child updater = start(programPath("qyv_updater"), updaterArguments(installed, 0, signature));
        REQUIRE(updater.pid > 0);
        CHECK_MSG(updater.wait() == 1, row.name);
        REQUIRE(waitForFile(installed.appDir / "started.txt", std::chrono::seconds(60)));
        auto after = snapshot(installed.appDir);
        after.erase("started.txt");
        CHECK_MSG(after == before, std::string(row.name) + ":" + difference(before, after));
        const std::string note = readFile(Updater::failureNotePath());
        CHECK_MSG(note.rfind(std::string("自动更新失败：") + row.reason + "，未做任何更改。", 0) == 0, note);
        fs::remove(Updater::failureNotePath());
    }
}

TEST_CASE("error texts are UTF-8")
{
    TempDir dir;
    const fs::path missing = dir.path() / u8"没有 folder" / u8"文件.txt";
    try {
        (void)fs::file_size(missing);
        CHECK(false);
    } catch (const fs::filesystem_error &e) {
        const std::string text = Updater::describe(e);
        CHECK_MSG(text.find(Updater::toUtf8(missing)) != std::string::npos, text);
        CHECK_MSG(validUtf8(text), text);
    }
}

int main(int argc, char **argv)
{
    return UpdaterCheck::runAll(argc, argv);
}
