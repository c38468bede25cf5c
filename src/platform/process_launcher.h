#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

// Starting other programs: the browser or file manager, and the installer
// that replaces the application. The command lines are built by pure
// functions for each system, so they can be checked anywhere; a launcher only
// runs what it is given, and tests swap it for one that records.
namespace Platform {

enum class OsKind {
    Windows,
    Linux,
};

// The system this build runs on (anything that is not Windows takes the
// Linux forms).
OsKind currentOs();

// One program with its arguments; each argument reaches the program as one
// argument, whatever it contains.
struct CommandLine
{
    QString program;
    QStringList arguments;
    QString workingDirectory; // empty: inherit

    friend bool operator==(const CommandLine &, const CommandLine &) = default;
};

enum class StartMode {
    // Not waited for; the program keeps its console and environment.
    Ordinary,
    // No standard streams, no window, a session of its own; it outlives us.
    DetachedHidden,
};

// What a start gave: started, or the system's reason why not.
struct StartResult
{
    bool started = false;
    QString errorText;
};

class ProcessLauncher
{
public:
    virtual ~ProcessLauncher();

    // Starts the program and returns as soon as it runs (or failed to).
    virtual StartResult start(const CommandLine &command, StartMode mode) = 0;

    // Starts the system's opener (browser, file manager) and tells whether it
    // took the job: where the opener says so by its exit code (the Linux
    // desktop's, which fails when no browser is set up), it is given up to
    // `wait` for it; one still running then has started a program. The
    // Windows explorer's exit code says nothing, so there a started opener
    // is all that is known. Default: start() in the ordinary mode.
    virtual QCoro::Task<StartResult> startOpener(CommandLine command, std::chrono::milliseconds wait);

    // Runs a short helper to its end and gives its exit code, or nothing when
    // it could not start, crashed or outlived the time limit.
    virtual QCoro::Task<std::optional<int>> run(CommandLine command, std::chrono::milliseconds timeLimit) = 0;

    // Full path of a program found on the search path, or empty.
    virtual QString findProgram(const QString &name) const = 0;
};

// Runs commands for real.
class SystemProcessLauncher final : public ProcessLauncher
{
public:
    StartResult start(const CommandLine &command, StartMode mode) override;
    QCoro::Task<StartResult> startOpener(CommandLine command, std::chrono::milliseconds wait) override;
    QCoro::Task<std::optional<int>> run(CommandLine command, std::chrono::milliseconds timeLimit) override;
    QString findProgram(const QString &name) const override;
};

// The launcher of the running program.
ProcessLauncher &systemLauncher();

// --- Command lines, pure -------------------------------------------------

// "explorer.exe" on Windows: opens addresses and shows files.
inline constexpr auto kWindowsExplorer = "explorer.exe";
// The desktop's opener on Linux.
inline constexpr auto kLinuxOpener = "xdg-open";

// Opens an address in the browser (the caller has checked it is http(s)).
CommandLine openUrlCommand(OsKind os, const QString &url);

// Shows a file selected in the file manager. On Linux this is the
// org.freedesktop.FileManager1 ShowItems call through the given gdbus.
CommandLine selectFileCommand(OsKind os, const QString &filePath, const QString &gdbusProgram = QStringLiteral("gdbus"));

// Opens a folder in the file manager (Linux, where selecting is not offered).
CommandLine openFolderCommand(OsKind os, const QString &folderPath);

// --- Processes -------------------------------------------------------------

// Whether a process with this id runs now (one that exists but belongs to
// another user counts as running).
bool isProcessRunning(qint64 pid);

// --- Folders ---------------------------------------------------------------

// Creates a new, uniquely named folder in `parent` whose name begins with
// `prefix`; the folder did not exist before. Gives its path, or nothing with
// `errorText` set.
std::optional<QString> createUniqueFolder(const QString &parent, const QString &prefix, QString *errorText = nullptr);

} // namespace Platform
