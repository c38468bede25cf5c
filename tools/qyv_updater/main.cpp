#include "updater.h"

#include <string>
#include <vector>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    int count = 0;
    wchar_t **argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::wstring> arguments;
    for (int i = 1; argv && i < count; ++i)
        arguments.emplace_back(argv[i]);
    if (argv)
        ::LocalFree(argv);
#else
int main(int argc, char *argv[])
{
    std::vector<std::string> arguments(argv + 1, argv + argc);
#endif
    Updater::Options options;
    try {
        options = Updater::parseArguments(arguments);
    } catch (const std::exception &e) {
        Updater::reportFailure(std::string("自动更新失败：") + e.what());
        return 2;
    }
    return Updater::run(options, Updater::reportFailure);
}
