// The whole update (run): the work folder, the package's signature, then
// the jobs in order.

#include "updater_files.h"

#include "failure_note.h"
#include "package_signature.h"

#include <cstdio>

namespace Updater {

namespace {

const std::string kWorkFolderPrefix = "Qyv_Tamblor_Update_";

// Removes the work folders that updaters which are gone (killed, or ended
// by a power cut) left in `folder`.
void removeLeftoverWorkFolders(const fs::path &folder)
{
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const long long pid = ownerOf(toUtf8(it->path().filename()), kWorkFolderPrefix);
        if (pid > 0 && pid != currentProcessId() && waitForProcessEnd(pid, std::chrono::milliseconds(0))
            && !isLink(it->path()))
            removeTreeQuietly(it->path());
    }
}

// The package must carry the signature the app checked, by a trusted key.
void checkSignature(const fs::path &package, const Options &options)
{
    const std::vector<std::string> keys =
        options.publicKeys.empty() ? PackageSignature::builtInPublicKeys() : options.publicKeys;
    const PackageSignature::Check check = PackageSignature::verifyFile(package, options.signature, keys);
    if (!check.verified())
        throw Failure(PackageSignature::reasonText(check.verdict) + "，未做任何更改。");
}

} // namespace

fs::path createWorkFolder()
{
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (ec)
        throw Failure("无法创建临时目录: " + systemMessage(ec));
    // Work folders carry the updater's process id, so that those of updaters
    // that were killed are cleared here.
    removeLeftoverWorkFolders(temp);
    for (int tries = 0; tries < 100; ++tries) {
        const fs::path folder =
            temp / (kWorkFolderPrefix + std::to_string(currentProcessId()) + "_" + randomHex(32));
        if (fs::create_directory(folder, ec))
            return folder;
    }
    throw Failure("无法创建临时目录: " + toUtf8(temp));
}

void reportFailure(const std::string &message)
{
#if defined(_WIN32)
    ::MessageBoxW(nullptr, fromCodePage(CP_UTF8, message).c_str(),
                  fromCodePage(CP_UTF8, "Qyv_Tamblor 自动更新失败").c_str(), MB_OK | MB_ICONERROR);
#else
    std::fprintf(stderr, "Qyv_Tamblor 自动更新失败\n%s\n", message.c_str());
    std::fflush(stderr);
#endif
}

int run(const Options &options, const std::function<void(const std::string &)> &report)
{
    fs::path work;
    bool oldProgramRuns = false;
    try {
        // Refused before anything is read or changed.
        checkAppFolder(options.appDir, protectedFolders());
        if (!waitForProcessEnd(options.sourcePid, options.waitLimit)) {
            oldProgramRuns = true;
            throw Failure("旧版本仍在运行（进程 " + std::to_string(options.sourcePid) + "），未做任何更改。");
        }
        work = createWorkFolder();
        // What is checked is what is unpacked: a copy of our own.
        const fs::path package = work / "package.zip";
        fs::copy_file(options.zipPath, package);
        checkSignature(package, options);
        const fs::path extract = work / "extract";
        fs::create_directories(extract);
        const std::uintmax_t unpacked = extractArchive(package, extract);
        const fs::path source = sourceRoot(extract);
        // Checked before anything in the application folder changes.
        if (!fs::is_regular_file(source / options.targetExe))
            throw Failure("更新包中缺少启动文件: " + toUtf8(options.targetExe));
        // The mirror copies the new files beside the old ones first.
        checkFreeSpace(options.appDir, unpacked);
        mirror(source, options.appDir, options.preserve);
        const fs::path target = options.appDir / options.targetExe;
        if (!fs::exists(target))
            throw Failure("未找到更新后的启动文件: " + toUtf8(target));
        startProgram(target, options.appDir);
        removeTreeQuietly(work);
        return 0;
    } catch (const std::exception &e) {
        if (!work.empty())
            removeTreeQuietly(work);
        std::string text;
        if (const auto *fsError = dynamic_cast<const fs::filesystem_error *>(&e))
            text = describe(*fsError);
        else
            text = e.what();
        const std::string message = "自动更新失败：" + text + "\n\n更新包保留在：" + toUtf8(options.zipPath);
        // Left before the message box, which waits for the user.
        leaveFailureNote(message);
        report(message);
        const fs::path target = options.appDir / options.targetExe;
        std::error_code ignored;
        if (!oldProgramRuns && fs::is_regular_file(target, ignored)) {
            try {
                startProgram(target, options.appDir);
            } catch (const std::exception &) {
            }
        }
        return 1;
    }
}

} // namespace Updater
