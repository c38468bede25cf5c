// A stand-in for Windows PowerShell 5.1 under wine, which has none: it
// understands the one command the app's self-update hands to it,
//   powershell.exe ... -Command "Start-Process -FilePath '<program>'
//       [-ArgumentList @('<a>', '<b>', ...)] -WindowStyle Hidden"
// and starts <program> detached with the arguments joined by spaces, as
// Start-Process joins them (each already carries its own quoting). Anything
// else fails with exit code 2. Installed into the wine prefix by
// scripts/wine-test; never shipped.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

// A single-quoted PowerShell string at `at` ('' is one quote).
std::optional<std::wstring> quoted(const std::wstring &text, size_t &at)
{
    if (at >= text.size() || text[at] != L'\'')
        return std::nullopt;
    std::wstring value;
    for (++at; at < text.size(); ++at) {
        if (text[at] == L'\'') {
            if (at + 1 < text.size() && text[at + 1] == L'\'') {
                value += L'\'';
                ++at;
                continue;
            }
            ++at;
            return value;
        }
        value += text[at];
    }
    return std::nullopt;
}

bool take(const std::wstring &text, size_t &at, const std::wstring &word)
{
    while (at < text.size() && text[at] == L' ')
        ++at;
    if (text.compare(at, word.size(), word) != 0)
        return false;
    at += word.size();
    while (at < text.size() && text[at] == L' ')
        ++at;
    return true;
}

} // namespace

int main()
{
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::wstring command;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::wstring(argv[i]) == L"-Command")
            command = argv[i + 1];
    }
    size_t at = 0;
    if (!take(command, at, L"Start-Process") || !take(command, at, L"-FilePath"))
        return 2;
    const std::optional<std::wstring> program = quoted(command, at);
    if (!program)
        return 2;
    std::vector<std::wstring> arguments;
    if (take(command, at, L"-ArgumentList")) {
        if (!take(command, at, L"@("))
            return 2;
        while (true) {
            const std::optional<std::wstring> argument = quoted(command, at);
            if (!argument)
                return 2;
            arguments.push_back(*argument);
            if (take(command, at, L")"))
                break;
            if (!take(command, at, L","))
                return 2;
        }
    }
    if (!take(command, at, L"-WindowStyle") || !take(command, at, L"Hidden") || at != command.size())
        return 2;

    std::wstring line = L"\"" + *program + L"\"";
    for (const std::wstring &argument : arguments)
        line += L" " + argument;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program->c_str(), line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP,
                        nullptr, nullptr, &startup, &process)) {
        std::fprintf(stderr, "powershell stand-in: cannot start the program (%lu)\n", GetLastError());
        return 1;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
}
