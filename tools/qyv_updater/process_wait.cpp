// Waiting for the old program to end (waitForProcessEnd).

#include "updater_files.h"

#include <algorithm>
#include <fstream>
#include <thread>

namespace Updater {

bool waitForProcessEnd(long long pid, std::chrono::milliseconds limit)
{
    if (pid <= 0)
        return true;
#if defined(_WIN32)
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
    if (!process)
        return ::GetLastError() == ERROR_INVALID_PARAMETER; // no such process
    const DWORD waited = ::WaitForSingleObject(process, DWORD(std::max<long long>(limit.count(), 0)));
    ::CloseHandle(process);
    return waited == WAIT_OBJECT_0;
#else
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const std::string statPath = "/proc/" + std::to_string(pid) + "/stat";
    for (;;) {
        if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            return true;
        // A process that has ended but was not reaped yet is gone as well.
        if (std::ifstream stat(statPath); stat) {
            std::string line;
            std::getline(stat, line);
            const auto close = line.rfind(')');
            if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z')
                return true;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
#endif
}

} // namespace Updater
