#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// The external updater: waits for the application to end, unpacks the
// package into a work folder of its own, mirrors it into the application
// folder and starts the application again. Rules it keeps:
// - an application folder that is a drive root, the user's profile folder,
//   one of its known folders or a folder holding one of them is refused
//   before anything is read or changed;
// - if the old program still runs after the wait, nothing changes;
// - nothing in the application folder is touched before every archive entry
//   has been checked (no absolute path, drive letter, ".." or name that lands
//   outside the work folder) and the package holds the program to start;
// - preserved names (".env") are neither copied nor removed, at any depth;
// - links, junctions and other reparse points are moved or removed as
//   themselves, never walked into;
// - every file replaced or removed goes to a backup folder first; when any
//   step fails, what was made is removed and the backup is put back;
// - on a failure the archive stays where it is and the program in the
//   application folder, if any, is started again.
namespace Updater {

namespace fs = std::filesystem;

// A failure with its message in UTF-8.
class Failure : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct Options
{
    fs::path appDir;
    fs::path zipPath;
    fs::path targetExe;
    long long sourcePid = 0;
    std::vector<fs::path> preserve;
    // How long the old program may take to end.
    std::chrono::milliseconds waitLimit = std::chrono::seconds(120);
};

// Parses --app-dir=, --zip-path=, --target-exe=, --source-pid= and
// --preserve= (names separated by ";"). Throws Failure on a missing or
// malformed argument.
Options parseArguments(const std::vector<fs::path::string_type> &arguments);

// Waits until the process has ended, at most `limit`. True when it is gone
// (or never was); false when it still runs or cannot be waited for.
bool waitForProcessEnd(long long pid, std::chrono::milliseconds limit);

// Folders an application folder must never be, nor hold: the user's profile
// folder and its known folders (and on Windows the system's own folders).
std::vector<fs::path> protectedFolders();

// Throws Failure when `appDir` is a drive root, one of `protectedFolders`
// or a folder that holds one of them.
void checkAppFolder(const fs::path &appDir, const std::vector<fs::path> &protectedFolders);

// Throws Failure when an archive entry name could land outside `root`.
void checkEntryName(const std::string &name);

// Unpacks the archive into `destination` after checking every entry. On
// Unix, files keep the owner's permission bits of the archive, without
// write access for group and others.
void extractArchive(const fs::path &zipPath, const fs::path &destination);

// The single top folder of an unpacked package, or the folder itself.
fs::path sourceRoot(const fs::path &extracted);

// True when `path` is a symbolic link, junction or other reparse point.
bool isLink(const fs::path &path);

// Makes `destination` hold what `source` holds: new or changed files are
// copied, what the source lacks is removed, preserved names stay untouched.
// Replaced and removed entries are moved to a backup folder inside
// `destination` first; on any failure everything is put back as it was and
// Failure is thrown. Refuses, before changing anything, a package that puts
// a file where a folder holds a preserved file.
void mirror(const fs::path &source, const fs::path &destination, const std::vector<fs::path> &preserve);

// Starts the program with `workingDir` as its working folder, detached.
// Throws Failure when it cannot be started.
void startProgram(const fs::path &program, const fs::path &workingDir);

// A new, uniquely named folder in the system's temporary folder.
fs::path createWorkFolder();

// The whole update. Failures are passed to `report` (UTF-8) before the old
// program is started again. Returns the process exit code.
int run(const Options &options, const std::function<void(const std::string &)> &report);

// Tells the user about a failure: a message box on Windows, standard error
// elsewhere.
void reportFailure(const std::string &message);

std::string toUtf8(const fs::path &path);

// The message of a system error in UTF-8 (Windows gives it in the ANSI code
// page or as UTF-16).
std::string systemMessage(const std::error_code &ec);

// A file-system failure as UTF-8 text: what failed, the paths and the
// system's reason.
std::string describe(const fs::filesystem_error &error);

namespace Testing {
// Makes change number `change` (counted from 0 in each mirror: moves into
// the backup folder, new folders, copied files) fail as the disk would;
// -1 turns this off.
void failAtChange(int change);
} // namespace Testing

} // namespace Updater
