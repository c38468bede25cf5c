#include "updater.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cwctype>
#include <fstream>
#include <memory>
#include <random>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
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

bool isPreserved(const fs::path &name, const std::vector<fs::path> &preserve)
{
#if defined(_WIN32)
    // File names compare without regard to case on Windows.
    const auto lower = [](NString s) {
        std::transform(s.begin(), s.end(), s.begin(), [](wchar_t c) { return wchar_t(::towlower(c)); });
        return s;
    };
    const NString wanted = lower(name.native());
    return std::any_of(preserve.begin(), preserve.end(), [&](const fs::path &p) { return lower(p.native()) == wanted; });
#else
    return std::find(preserve.begin(), preserve.end(), name) != preserve.end();
#endif
}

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

std::string systemMessage(const std::error_code &ec)
{
    return ec.message();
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
                    digits.push_back(char(c));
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
        } else {
            throw Failure("未知的参数: " + toUtf8(fs::path(argument)));
        }
    }
    if (!haveApp || !haveZip || !haveTarget)
        throw Failure("缺少参数: 需要 --app-dir=、--zip-path= 和 --target-exe=");
    // The program to start is a name in the application folder, never a path.
    if (options.targetExe.has_parent_path() || options.targetExe.filename() != options.targetExe
        || options.targetExe == fs::path(".") || options.targetExe == fs::path(".."))
        throw Failure("无效的启动文件名: " + toUtf8(options.targetExe));
    return options;
}

void waitForProcessEnd(long long pid, std::chrono::milliseconds limit)
{
    if (pid <= 0)
        return;
#if defined(_WIN32)
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
    if (!process)
        return;
    ::WaitForSingleObject(process, DWORD(limit.count()));
    ::CloseHandle(process);
#else
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const std::string statPath = "/proc/" + std::to_string(pid) + "/stat";
    while (std::chrono::steady_clock::now() < deadline) {
        if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            return;
        // A process that has ended but was not reaped yet is gone as well.
        if (std::ifstream stat(statPath); stat) {
            std::string line;
            std::getline(stat, line);
            const auto close = line.rfind(')');
            if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z')
                return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
#endif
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

void extractArchive(const fs::path &zipPath, const fs::path &destination)
{
    int error = 0;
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
    (void)error;

    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    std::vector<std::string> names;
    for (zip_int64_t i = 0; i < count; ++i) {
        const char *name = zip_get_name(archive.get(), zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        if (!name)
            throw Failure("更新包已损坏: " + std::string(zip_strerror(archive.get())));
        names.emplace_back(name);
        checkEntryName(names.back());
    }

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
        for (;;) {
            const zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
            if (n < 0)
                throw Failure("无法读取更新包中的 " + name + ": " + zip_file_strerror(entry.get()));
            if (n == 0)
                break;
            out.write(buffer.data(), std::streamsize(n));
            if (!out)
                throw Failure("无法写入 " + toUtf8(target));
        }
        out.close();
        if (!out)
            throw Failure("无法写入 " + toUtf8(target));
#if !defined(_WIN32)
        // Keep the permission bits a Unix archiver stored (executables).
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive.get(), zip_uint64_t(i), 0, &system, &attributes) == 0
            && system == ZIP_OPSYS_UNIX) {
            const mode_t mode = mode_t((attributes >> 16) & 0777);
            if (mode != 0)
                ::chmod(target.c_str(), mode | S_IRUSR | S_IWUSR);
        }
#endif
    }
}

fs::path sourceRoot(const fs::path &extracted)
{
    std::vector<fs::directory_entry> entries;
    for (const auto &entry : fs::directory_iterator(extracted))
        entries.push_back(entry);
    if (entries.size() == 1 && entries.front().is_directory() && !entries.front().is_symlink())
        return entries.front().path();
    return extracted;
}

namespace {

// Files of a mirror are first copied into this folder inside the
// destination, named with the updater's process id, and moved to their
// places only when all of them are there: a full disk or a killed updater
// never leaves a half-written file under a final name.
const std::string kStagingPrefix = ".qyv-update-";
const std::string kWorkFolderPrefix = "Qyv_Tamblor_Update_";

long long currentProcessId()
{
#if defined(_WIN32)
    return static_cast<long long>(::GetCurrentProcessId());
#else
    return static_cast<long long>(::getpid());
#endif
}

bool processAlive(long long pid)
{
#if defined(_WIN32)
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
    if (!process)
        return ::GetLastError() == ERROR_ACCESS_DENIED;
    const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return running;
#else
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
#endif
}

// The process id in "<prefix><pid>" or "<prefix><pid>_<anything>", or 0.
long long ownerOf(const std::string &name, const std::string &prefix)
{
    if (name.compare(0, prefix.size(), prefix) != 0)
        return 0;
    long long pid = 0;
    size_t i = prefix.size();
    for (; i < name.size() && name[i] >= '0' && name[i] <= '9' && pid < (1LL << 40); ++i)
        pid = pid * 10 + (name[i] - '0');
    if (i == prefix.size() || (i < name.size() && name[i] != '_'))
        return 0;
    return pid;
}

// Removes what updaters that are gone left in `folder` under `prefix`.
void removeLeftovers(const fs::path &folder, const std::string &prefix)
{
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const long long pid = ownerOf(toUtf8(it->path().filename()), prefix);
        if (pid > 0 && pid != currentProcessId() && !processAlive(pid)) {
            std::error_code ignored;
            fs::remove_all(it->path(), ignored);
        }
    }
}

// Removes from `destination` what `source` lacks; a folder that still holds
// a preserved file stays.
void prune(const fs::path &source, const fs::path &destination, const std::vector<fs::path> &preserve)
{
    std::vector<fs::directory_entry> entries;
    for (const auto &entry : fs::directory_iterator(destination))
        entries.push_back(entry);
    for (const auto &entry : entries) {
        const fs::path name = entry.path().filename();
        if (isPreserved(name, preserve))
            continue;
        const fs::path counterpart = source / name;
        std::error_code ec;
        const fs::file_status sourceStatus = fs::symlink_status(counterpart, ec);
        if (entry.is_directory() && !entry.is_symlink()) {
            prune(counterpart, entry.path(), preserve);
            if (!fs::is_directory(sourceStatus) && fs::is_empty(entry.path()))
                fs::remove(entry.path());
        } else if (!fs::exists(sourceStatus) || fs::is_directory(sourceStatus)) {
            fs::remove(entry.path());
        }
    }
}

struct Plan
{
    std::vector<fs::path> folders; // every folder of the source, parents first
    std::vector<fs::path> files;   // the files copied into the staging folder
};

// Copies into `staging` every file of the source that the destination lacks
// or holds with other content, keeping the relative paths.
void stage(const fs::path &source, const fs::path &destination, const fs::path &staging, const fs::path &relative,
           const std::vector<fs::path> &preserve, Plan &plan)
{
    for (const auto &entry : fs::directory_iterator(source / relative)) {
        const fs::path name = entry.path().filename();
        if (isPreserved(name, preserve))
            continue;
        const fs::path path = relative / name;
        if (entry.is_directory()) {
            plan.folders.push_back(path);
            stage(source, destination, staging, path, preserve, plan);
            continue;
        }
        std::error_code ec;
        const fs::path target = destination / path;
        if (fs::is_regular_file(fs::symlink_status(target, ec)) && sameContent(entry.path(), target))
            continue;
        fs::create_directories((staging / path).parent_path());
        fs::copy_file(entry.path(), staging / path, fs::copy_options::overwrite_existing);
        fs::permissions(staging / path, fs::status(entry.path()).permissions(), ec);
        plan.files.push_back(path);
    }
}

// Moves the staged files to their places; each move replaces one file in
// one step.
void commit(const fs::path &destination, const fs::path &staging, const Plan &plan)
{
    for (const fs::path &folder : plan.folders) {
        const fs::path target = destination / folder;
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(target, ec);
        if (fs::exists(status) && !fs::is_directory(status))
            fs::remove(target);
        fs::create_directories(target);
    }
    for (const fs::path &file : plan.files) {
        const fs::path target = destination / file;
        std::error_code ec;
        if (fs::is_directory(fs::symlink_status(target, ec)))
            fs::remove_all(target);
        fs::rename(staging / file, target);
    }
}

} // namespace

void mirror(const fs::path &source, const fs::path &destination, const std::vector<fs::path> &preserve)
{
    const fs::path staging = destination / (kStagingPrefix + std::to_string(currentProcessId()));
    try {
        fs::create_directories(destination);
        removeLeftovers(destination, kStagingPrefix);
        fs::remove_all(staging);
        Plan plan;
        try {
            fs::create_directories(staging);
            stage(source, destination, staging, fs::path(), preserve, plan);
        } catch (...) {
            // Nothing in the destination has changed yet: leave it as it was.
            std::error_code ignored;
            fs::remove_all(staging, ignored);
            throw;
        }
        commit(destination, staging, plan);
        fs::remove_all(staging);
        prune(source, destination, preserve);
    } catch (const fs::filesystem_error &e) {
        throw Failure(std::string("覆盖安装目录失败: ") + e.what());
    }
}

void startProgram(const fs::path &program, const fs::path &workingDir)
{
#if defined(_WIN32)
    std::wstring commandLine = L"\"" + program.native() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          workingDir.c_str(), &startup, &info)) {
        throw Failure("无法启动 " + toUtf8(program) + ": "
                      + std::system_category().message(int(::GetLastError())));
    }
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

fs::path createWorkFolder()
{
    std::random_device random;
    const fs::path temp = fs::temp_directory_path();
    // Work folders carry the updater's process id, so that those of
    // updaters that were killed are cleared here.
    removeLeftovers(temp, kWorkFolderPrefix);
    for (int tries = 0; tries < 100; ++tries) {
        static const char digits[] = "0123456789abcdef";
        std::string name = kWorkFolderPrefix + std::to_string(currentProcessId()) + "_";
        for (int i = 0; i < 32; ++i)
            name.push_back(digits[random() % 16]);
        const fs::path folder = temp / name;
        if (fs::create_directory(folder))
            return folder;
    }
    throw Failure("无法创建临时目录");
}

void reportFailure(const std::string &message)
{
#if defined(_WIN32)
    const auto wide = [](const std::string &text) {
        const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
        std::wstring result(size_t(size), L'\0');
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), result.data(), size);
        return result;
    };
    ::MessageBoxW(nullptr, wide(message).c_str(), wide("Qyv_Tamblor 自动更新失败").c_str(), MB_OK | MB_ICONERROR);
#else
    std::fprintf(stderr, "Qyv_Tamblor 自动更新失败\n%s\n", message.c_str());
    std::fflush(stderr);
#endif
}

int run(const Options &options)
{
    fs::path work;
    try {
        waitForProcessEnd(options.sourcePid, std::chrono::seconds(120));
        work = createWorkFolder();
        const fs::path extract = work / "extract";
        fs::create_directories(extract);
        extractArchive(options.zipPath, extract);
        const fs::path source = sourceRoot(extract);
        // Checked before anything in the application folder changes.
        if (!fs::is_regular_file(source / options.targetExe))
            throw Failure("更新包中缺少启动文件: " + toUtf8(options.targetExe));
        mirror(source, options.appDir, options.preserve);
        const fs::path target = options.appDir / options.targetExe;
        if (!fs::exists(target))
            throw Failure("未找到更新后的启动文件: " + toUtf8(target));
        startProgram(target, options.appDir);
        std::error_code ignored;
        fs::remove_all(work, ignored);
        return 0;
    } catch (const std::exception &e) {
        std::error_code ignored;
        if (!work.empty())
            fs::remove_all(work, ignored);
        reportFailure(std::string("自动更新失败：") + e.what() + "\n\n更新包保留在：" + toUtf8(options.zipPath));
        const fs::path target = options.appDir / options.targetExe;
        if (fs::exists(target, ignored)) {
            try {
                startProgram(target, options.appDir);
            } catch (const std::exception &) {
            }
        }
        return 1;
    }
}

} // namespace Updater
