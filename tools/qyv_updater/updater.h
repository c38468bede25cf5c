#pragma once

#include <chrono>
#include <cstdint>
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
// - the package is copied into the work folder and that copy must carry the
//   Ed25519 signature the app checked, by one of the trusted keys, before
//   it is unpacked (the file in Downloads may have been swapped since);
// - nothing in the application folder is touched before every archive entry
//   has been checked (no absolute path, drive letter, ".." or name that lands
//   outside the work folder) and the package holds the program to start;
// - preserved names (".env") are neither copied nor removed, at any depth;
// - links, junctions and other reparse points are moved or removed as
//   themselves, never walked into;
// - the new files are staged in a folder of the mirror's own inside the
//   application folder before anything there changes; the swap that
//   follows is renames only, and every entry replaced or removed is moved
//   into that folder. When any step fails the swap is undone at once; when
//   the updater is killed, the next run undoes it before anything else;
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
    // The package's signature (Base64) and the keys that may verify it;
    // without keys, the build's own.
    std::string signature;
    std::vector<std::string> publicKeys;
    // How long the old program may take to end.
    std::chrono::milliseconds waitLimit = std::chrono::seconds(120);
};

// Parses --app-dir=, --zip-path=, --target-exe=, --source-pid=,
// --preserve= (names separated by ";"), --signature= and --public-key=
// (repeatable). Throws Failure on a missing or malformed argument.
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

// The most an update package may unpack to, all entries together.
inline constexpr std::uintmax_t kMaxUnpackedBytes = std::uintmax_t(4) << 30;

// Unpacks the archive into `destination` after checking every entry: its
// name, and that all entries together unpack to at most `maxUnpackedBytes`
// and fit into the free space of `destination` (refused before anything is
// written; an entry that grows past its recorded size fails as damaged).
// On Unix, files keep the owner's permission bits of the archive, without
// write access for group and others. Returns the bytes unpacked.
std::uintmax_t extractArchive(const fs::path &zipPath, const fs::path &destination,
                              std::uintmax_t maxUnpackedBytes = kMaxUnpackedBytes);

// Throws Failure when `folder` has less free space than `needed` bytes.
void checkFreeSpace(const fs::path &folder, std::uintmax_t needed);

// The single top folder of an unpacked package, or the folder itself.
fs::path sourceRoot(const fs::path &extracted);

// True when `path` is a symbolic link, junction or other reparse point.
bool isLink(const fs::path &path);

// Makes `destination` hold what `source` holds: new or changed files are
// put in place, what the source lacks is removed, preserved names stay
// untouched. The new entries are first copied into a staging folder
// (".qyv_update_<pid>_<random>" inside `destination`) together with a plan
// of the swap; the swap then renames the old entries into that folder and
// the new ones into place, removals last. On any failure everything is put
// back as it was and Failure is thrown. Refuses, before changing anything, a
// package that puts a file where a folder holds a preserved file. Begins
// with `recoverInterruptedMirror`.
void mirror(const fs::path &source, const fs::path &destination, const std::vector<fs::path> &preserve);

// Puts `destination` back as it was before the swap of a mirror whose
// process is gone (killed, or ended by a power cut) and removes that
// mirror's staging folder; a dead run that had not begun its swap leaves
// only its staging folder, which goes. Throws Failure, with the folder left
// for another try, when something cannot be put back.
void recoverInterruptedMirror(const fs::path &destination);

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
// Makes change number `change` (counted from 0 in each mirror: the staging
// folder, each staged file or folder, the plan, each rename of the swap)
// fail as the disk would; -1 turns this off.
void failAtChange(int change);
// Calls `watcher` with each change's number just before it is made (a test
// kills the process there); an empty function turns this off.
void watchChanges(std::function<void(int)> watcher);
} // namespace Testing

} // namespace Updater
