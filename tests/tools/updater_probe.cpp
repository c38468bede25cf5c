// A stand-in for the application in the external updater's tests.
//   (no argument)   writes "started.txt" into its working folder, holding
//                   that folder's path (UTF-8), and ends;
//   --sleep-ms=N    runs for N milliseconds and ends (an old version that
//                   takes its time to close, or never does).
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char **argv)
{
    const std::string sleepPrefix = "--sleep-ms=";
    if (argc > 1 && std::string(argv[1]).rfind(sleepPrefix, 0) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(std::string(argv[1]).substr(sleepPrefix.size()))));
        return 0;
    }
    const std::filesystem::path here = std::filesystem::current_path();
    const std::u8string text = here.u8string();
    // Written under another name first, so a reader never sees half of it.
    std::ofstream(here / "started.tmp", std::ios::binary) << std::string(text.begin(), text.end());
    std::filesystem::rename(here / "started.tmp", here / "started.txt");
    return 0;
}
