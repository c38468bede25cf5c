// The folder guard: an application folder that is a drive root or a user's
// folder, or holds one, is refused (protectedFolders, checkAppFolder).

#include "updater_files.h"

#include <algorithm>
#include <cstdlib>

namespace Updater {

// Collects candidates as the system and the environment name them. They may repeat or not exist;
// checkAppFolder() brings them to a comparable form.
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
        // The shell allocates this string and the caller frees it, also after a failed call;
        // CoTaskMemFree accepts null. The list holds its own copy by then.
        PWSTR path = nullptr;
        if (SUCCEEDED(::SHGetKnownFolderPath(*id, 0, nullptr, &path)) && path && *path)
            folders.emplace_back(path);
        ::CoTaskMemFree(path);
    }
    if (const wchar_t *profile = ::_wgetenv(L"USERPROFILE"); profile && *profile)
        folders.emplace_back(profile);
#else
    // An unset or empty HOME adds nothing, rather than relative names such as "Desktop".
    if (const char *home = std::getenv("HOME"); home && *home) {
        const fs::path profile(home);
        folders.push_back(profile);
        for (const char *name : {"Desktop", "Documents", "Downloads", "Music", "Pictures", "Public", "Templates",
                                 "Videos", ".config", ".local", ".local/share"})
            folders.push_back(profile / name);
    }
    // These variables can place a folder outside the home folder, where the fixed names above
    // would miss it.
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
    // "/home/u/x/.." normalizes to "/home/u/", whose last element is empty and would match nothing
    // in within(). parent_path() drops it. A root such as "/" has no relative path and stays as it
    // is.
    if (!absolute.has_filename() && absolute.has_relative_path())
        absolute = absolute.parent_path();
    return fs::path(comparable(absolute.native()));
}

// True when `inner` is `outer` or lies below it.
bool within(const fs::path &inner, const fs::path &outer)
{
    // Compares whole path elements, not characters: "/srv/app/data" is within "/srv/app", but
    // "/srv/app2" is not.
    const auto [outerEnd, innerIt] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    (void)innerIt;
    return outerEnd == outer.end();
}

} // namespace

// Throws Failure when the folder may not be updated. With "/home/u" protected, "/home/u" and
// "/home" are refused, while "/home/u/apps/qyv" passes unless it holds another protected folder.
void checkAppFolder(const fs::path &appDir, const std::vector<fs::path> &protectedFolders)
{
    // Both the folder as named and where it really is (behind links).
    std::vector<fs::path> forms{comparableFolder(appDir)};
    std::error_code ec;
    // Resolves the part that exists, so a missing folder gives a form too. On an error only the
    // named form is checked.
    const fs::path real = fs::weakly_canonical(appDir, ec);
    if (!ec)
        forms.push_back(comparableFolder(real));
    for (const fs::path &form : forms) {
        if (!form.has_relative_path())
            throw Failure("拒绝更新：应用目录是磁盘根目录，不能在此覆盖安装: " + toUtf8(appDir));
        for (const fs::path &folder : protectedFolders) {
            if (folder.empty())
                continue;
            // The protected folder also gets both forms, so a link on either side is seen through.
            std::vector<fs::path> guarded{comparableFolder(folder)};
            const fs::path realFolder = fs::weakly_canonical(folder, ec);
            if (!ec)
                guarded.push_back(comparableFolder(realFolder));
            for (const fs::path &g : guarded) {
                // The order of the arguments matters: the protected folder is the inner one.
                // Swapped, every folder below the home folder would be refused.
                if (within(g, form))
                    throw Failure("拒绝更新：应用目录是用户文件夹或包含用户文件夹，不能在此覆盖安装: "
                                  + toUtf8(appDir));
            }
        }
    }
    // is_directory() follows links, so a link to a folder is accepted; its target went through the
    // checks above.
    if (!isRealDirectory(appDir) && !fs::is_directory(appDir, ec))
        throw Failure("应用目录不存在: " + toUtf8(appDir));
}

} // namespace Updater
