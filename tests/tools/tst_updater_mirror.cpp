// Tests of the external updater: mirroring a package into the application folder, its undo and links.
#include "updater_test_support.h"

using namespace UpdaterTests;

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

// stageMirror's package (src) and folder (dst), in a temporary folder of
// their own, and the folder as it was before any change.
struct StagedMirror
{
    TempDir dir;
    fs::path src = dir.path() / "src";
    fs::path dst = dir.path() / "dst";
    std::map<std::string, std::string> before;

    StagedMirror()
    {
        stageMirror(src, dst);
        before = snapshot(dst);
    }

    // The mirror as the updater runs it, keeping the .env files.
    void mirror() const { Updater::mirror(src, dst, {fs::path(".env")}); }
};

} // namespace

TEST_CASE("mirror keeps preserved names")
{
    const StagedMirror staged;
#if !defined(_WIN32)
    // Names compare exactly on Linux.
    fs::rename(staged.dst / "deep" / "a" / "b" / ".ENV", staged.dst / "deep" / "a" / "b" / ".env");
#endif

    staged.mirror();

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
    CHECK(snapshot(staged.dst) == expected);
}

// Whichever change fails, the folder ends exactly as it was.
TEST_CASE("mirror rolls back a failure at any step")
{
    int step = 0;
    for (;; ++step) {
        const StagedMirror staged;
        Updater::Testing::failAtChange(step);
        bool failed = false;
        try {
            staged.mirror();
        } catch (const Updater::Failure &e) {
            failed = true;
            CHECK(std::string(e.what()).find("已恢复原有文件") != std::string::npos);
        }
        Updater::Testing::failAtChange(-1);
        if (!failed)
            break;
        CHECK_MSG(snapshot(staged.dst) == staged.before, "failure at change " + std::to_string(step));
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
        const StagedMirror staged;
        const pid_t child = ::fork();
        REQUIRE(child >= 0);
        if (child == 0) {
            Updater::Testing::watchChanges([step](int change) {
                if (change == step)
                    ::raise(SIGKILL);
            });
            try {
                staged.mirror();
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
        const auto killed = snapshot(staged.dst);
        const auto content = [&](const char *name) {
            const auto found = killed.find(name);
            return found == killed.end() ? std::string("<missing>") : found->second;
        };
        CHECK_MSG(content("app") == "old app" || content("app") == "new app", context);
        CHECK_MSG(content("old.txt") == "gone soon"
                      || (content("app") == "new app" && content("lib/new.txt") == "new lib"),
                  context);
        CHECK_MSG(content(".env") == "OPENAI_API_KEY=mine", context);

        Updater::recoverInterruptedMirror(staged.dst);
        const auto recovered = snapshot(staged.dst);
        CHECK_MSG(recovered == staged.before, context + ":" + difference(staged.before, recovered));
        // A second recovery finds nothing to do.
        Updater::recoverInterruptedMirror(staged.dst);
        CHECK(snapshot(staged.dst) == recovered);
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
    const StagedMirror staged;
    HANDLE locked = ::CreateFileW((staged.dst / "same.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
    REQUIRE(locked != INVALID_HANDLE_VALUE);
    writeFile(staged.src / "same.txt", "changed");
    bool thrown = false;
    try {
        staged.mirror();
    } catch (const Updater::Failure &) {
        thrown = true;
    }
    ::CloseHandle(locked);
    if (!thrown) {
        UpdaterCheck::skip("this system lets a file in use be moved");
        return;
    }
    CHECK(snapshot(staged.dst) == staged.before);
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
