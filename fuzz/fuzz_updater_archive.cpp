// The updater's archive checks and unpacking. Each input is written as a
// package and unpacked into a fresh folder inside a sandbox folder; a
// package is unpacked or refused with a Failure (or a file-system error,
// which the updater reports the same way), and nothing ever lands outside
// the folder it is unpacked into. The entry-name check also runs on the
// input's first line directly.

#include "updater.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const fs::path &sandbox()
{
    static const fs::path folder = [] {
        const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        const fs::path made = base / ("qyv_fuzz_updater_" + std::to_string(::getpid()));
        fs::remove_all(made);
        fs::create_directories(made);
        return made;
    }();
    return folder;
}

[[noreturn]] void broken(const std::string &what)
{
    std::fprintf(stderr, "rule broken: %s\n", what.c_str());
    std::abort();
}

// Everything under `root`, links not followed; any link is a finding too,
// since the updater writes plain files only.
void checkInside(const fs::path &root)
{
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_symlink())
            broken("a link was unpacked: " + it->path().string());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The name check alone, on the first line.
    const std::string text(reinterpret_cast<const char *>(data), size);
    const std::string name = text.substr(0, text.find('\n'));
    try {
        Updater::checkEntryName(name);
        if (name.find("..") != std::string::npos) {
            const fs::path joined = (fs::path("root") / name).lexically_normal();
            if (joined.begin() == joined.end() || *joined.begin() != fs::path("root"))
                broken("a name leaving the folder was accepted: " + name);
        }
        if (!name.empty() && (name.front() == '/' || name.front() == '\\'))
            broken("an absolute name was accepted: " + name);
    } catch (const Updater::Failure &) {
    }

    const fs::path zip = sandbox() / "package.zip";
    const fs::path destination = sandbox() / "work" / "extract";
    {
        std::ofstream out(zip, std::ios::binary | std::ios::trunc);
        out.write(text.data(), std::streamsize(text.size()));
    }
    fs::create_directories(destination);
    try {
        Updater::extractArchive(zip, destination);
        (void)Updater::sourceRoot(destination);
    } catch (const Updater::Failure &) {
    } catch (const fs::filesystem_error &) {
    }

    // Only the package and the work folder may be in the sandbox, and only
    // the extract folder in the work folder.
    for (const auto &entry : fs::directory_iterator(sandbox())) {
        const fs::path entryName = entry.path().filename();
        if (entryName != "package.zip" && entryName != "work")
            broken("something was written beside the work folder: " + entry.path().string());
    }
    for (const auto &entry : fs::directory_iterator(sandbox() / "work")) {
        if (entry.path().filename() != "extract")
            broken("something was written beside the extract folder: " + entry.path().string());
    }
    checkInside(destination);
    fs::remove_all(sandbox() / "work");
    return 0;
}
