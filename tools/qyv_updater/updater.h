#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// The external updater: waits for the application to end, unpacks the
// package into a work folder of its own, mirrors it into the application
// folder and starts the application again. Rules it keeps:
// - nothing in the application folder is touched before every archive entry
//   has been checked (no absolute path, drive letter, ".." or name that lands
//   outside the work folder) and the package holds the program to start;
// - preserved names (".env") are neither copied nor removed, at any depth;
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
};

// Parses --app-dir=, --zip-path=, --target-exe=, --source-pid= and
// --preserve= (names separated by ";"). Throws Failure on a missing or
// malformed argument.
Options parseArguments(const std::vector<fs::path::string_type> &arguments);

// Waits until the process has ended, at most `limit`; a process that is
// already gone (or never was) returns at once.
void waitForProcessEnd(long long pid, std::chrono::milliseconds limit);

// Throws Failure when an archive entry name could land outside `root`.
void checkEntryName(const std::string &name);

// Unpacks the archive into `destination` after checking every entry.
void extractArchive(const fs::path &zipPath, const fs::path &destination);

// The single top folder of an unpacked package, or the folder itself.
fs::path sourceRoot(const fs::path &extracted);

// Makes `destination` hold what `source` holds: new or changed files are
// copied, what the source lacks is removed, preserved names stay untouched.
// The new files are first copied into a staging folder inside `destination`
// and then moved into place one by one, so a failure while copying (a full
// disk) leaves `destination` as it was, and no file is ever half-written
// under its name. Staging folders of updaters that were killed are removed.
void mirror(const fs::path &source, const fs::path &destination, const std::vector<fs::path> &preserve);

// Starts the program with `workingDir` as its working folder, detached.
// Throws Failure when it cannot be started.
void startProgram(const fs::path &program, const fs::path &workingDir);

// A new, uniquely named folder in the system's temporary folder, named with
// the process id; those of updaters that are no longer running are removed.
fs::path createWorkFolder();

// The whole update. Returns the process exit code.
int run(const Options &options);

// Tells the user about a failure: a message box on Windows, standard error
// elsewhere.
void reportFailure(const std::string &message);

std::string toUtf8(const fs::path &path);

} // namespace Updater
