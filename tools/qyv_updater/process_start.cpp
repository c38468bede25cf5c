// Starting the updated program, detached (startProgram).

#include "updater_files.h"

namespace Updater {

// Launches the program without waiting for it to end and turns a failed launch into a Failure. On
// Windows one CreateProcessW call does this, and both returned handles are closed because nothing
// here uses them. Elsewhere the program is tested for execute permission, then a forked child
// moves to a new session and the working folder and execs it, while the parent waits on a pipe for
// the outcome.
void startProgram(const fs::path &program, const fs::path &workingDir)
{
#if defined(_WIN32)
    // Quoted so that a path with spaces stays one argument; CreateProcessW also needs a writable
    // buffer here.
    std::wstring commandLine = L"\"" + program.native() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          workingDir.c_str(), &startup, &info))
        failWithLastError("无法启动", program);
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
                // With standard input closed, open may itself return 0, and closing that would
                // undo the redirection.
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
    // Blocks until the exec closes the pipe (n is 0) or the child sends its errno. The parent's
    // own write end must be closed first, or end of file would never come.
    const ssize_t n = ::read(report[0], &childError, sizeof(childError));
    ::close(report[0]);
    if (n == sizeof(childError))
        throw Failure("无法启动 " + toUtf8(program) + ": " + systemMessage(std::error_code(childError, std::generic_category())));
#endif
}

} // namespace Updater
