/*
 * Works out a per-user path for the updater's failure text and writes it there, giving up silently
 * if no path can be built.
 */
#include "failure_note.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

namespace Updater {

namespace fs = std::filesystem;

fs::path failureNotePath()
{
#if defined(_WIN32)
    const wchar_t *localAppData = _wgetenv(L"LOCALAPPDATA");
    if (!localAppData || !*localAppData)
        return {};
    const fs::path dataHome(localAppData);
#else
    // The app reads the same folder: XDG_DATA_HOME when it is an absolute
    // path, else ~/.local/share.
    fs::path dataHome;
    const char *xdgDataHome = std::getenv("XDG_DATA_HOME");
    // An unset, empty or relative value falls through to HOME.
    if (xdgDataHome && *xdgDataHome == '/') {
        dataHome = xdgDataHome;
    } else {
        const char *home = std::getenv("HOME");
        if (!home || !*home)
            return {};
        dataHome = fs::path(home) / ".local" / "share";
    }
#endif
    return dataHome / "Qyv_Tamblor" / "update-failure.txt";
}

void leaveFailureNote(const std::string &message)
{
    const fs::path path = failureNotePath();
    if (path.empty())
        return;
    // A folder that cannot be made is not reported: the stream then fails to open and the write
    // does nothing.
    std::error_code ignored;
    fs::create_directories(path.parent_path(), ignored);
    // Binary mode keeps Windows from turning "\n" into "\r\n".
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << message;
}

} // namespace Updater
