// Tests of the external updater: application folders refused and an old version that keeps running.
#include "updater_test_support.h"

using namespace UpdaterTests;

// --- Refusals -----------------------------------------------------------------

TEST_CASE("dangerous application folders")
{
#if defined(_WIN32)
    const fs::path profile = u8"C:\\Users\\Ann Lee";
    const fs::path root = u8"C:\\";
    // Windows paths ignore case, so this spelling must still match the guarded Downloads folder.
    // In the other branch the case stays the same and only a trailing slash differs.
    const char8_t *otherCase = u8"c:\\users\\ann lee\\DOWNLOADS";
#else
    const fs::path profile = u8"/home/ann lee";
    const fs::path root = u8"/";
    const char8_t *otherCase = u8"/home/ann lee/Downloads/";
#endif
    // The guarded folders are passed in, so the outcome does not depend on the profile of whoever
    // runs the test.
    const std::vector<fs::path> guarded = {profile, profile / "Downloads", profile / "Desktop", profile / "Documents"};
    // Paths are compared after "." and ".." are resolved: "Documents/x/.." is Documents itself. A
    // folder above a guarded one is refused as well, though it is not in the list, but a folder of
    // its own below Downloads or the profile is allowed.
    const struct
    {
        fs::path appDir;
        bool refused;
    } rows[] = {
        {root, true},
        {profile, true},
        {profile / "Downloads", true},
        {upath(otherCase), true},
        {profile / "Desktop" / ".", true},
        {profile / "Documents" / "x" / "..", true},
        {profile.parent_path(), true},
        {profile / u8"My Apps" / u8"Qyv Tamblor", false},
        {profile / "Downloads" / u8"Qyv Tamblor 1.2.2", false},
    };
    for (const auto &row : rows) {
        // Stays empty when nothing is thrown, which then reads as not refused.
        std::string message;
        try {
            Updater::checkAppFolder(row.appDir, guarded);
        } catch (const Updater::Failure &e) {
            message = e.what();
        }
        // Folders that do not exist here pass the guard and then fail as
        // missing; only the guard's refusal counts.
        const bool refused = message.find("拒绝更新") != std::string::npos;
        CHECK_MSG(refused == row.refused, Updater::toUtf8(row.appDir) + " " + message);
    }
}

// The whole updater refuses the Downloads folder and the profile folder
// before touching them, and starts nothing new.
TEST_CASE("run refuses a Downloads or profile app folder")
{
    TempDir dir;
    const fs::path downloads = downloadsFolder(dir.path());
    // With an empty path the file below would land in the current directory.
    REQUIRE(!downloads.empty());
    const fs::path zip = dir.path() / u8"Qyv Tamblor 1.3.0.zip";
    REQUIRE(writeZip(zip, {{"Qyv_Tamblor", "new", 0755}}));
    const fs::path mine = downloads / u8"qyv-test 我的文件.txt";
    writeFile(mine, "mine");
    // The parent of Downloads takes the part of the profile folder. The user's file lies beneath
    // both, so it is read back after each run.
    for (const fs::path &appDir : {downloads, downloads.parent_path()}) {
        Reported reported;
        Updater::Options options;
        options.appDir = appDir;
        options.zipPath = zip;
        options.targetExe = "Qyv_Tamblor";
        options.preserve = {".env"};
        CHECK(Updater::run(options, reported.sink()) == 1);
        CHECK_MSG(reported.contains("拒绝更新"), Updater::toUtf8(appDir));
        CHECK(readFile(mine) == "mine");
        CHECK(!fs::exists(appDir / "Qyv_Tamblor"));
    }
    fs::remove(mine);
}

// The updater waits for the old process to end before it changes anything; when the wait runs out
// it gives up with code 1 and leaves the folder as it was.
TEST_CASE("an old version that keeps running changes nothing")
{
    TempDir dir;
    const fs::path appDir = dir.path() / u8"My Apps" / u8"Qyv Tamblor";
    const std::string target = programFileName("Qyv_Tamblor");
    fs::create_directories(appDir);
    // A real program is needed here, because the old version must be a live process started from
    // the application folder.
    fs::copy_file(programPath("updater_probe"), appDir / target);
    writeFile(appDir / "old.dll", "old");
    const fs::path zip = dir.path() / "p.zip";
    REQUIRE(writeZip(zip, {{target, "new", 0755}}));
    const auto before = snapshot(appDir);

    // Ten minutes of sleep far outlast the 300 ms wait limit below, so the process cannot end by
    // itself during the run.
    Child old = start(appDir / target, {native(u8"--sleep-ms=600000")}, appDir);
    REQUIRE(old.pid > 0);
    Reported reported;
    Updater::Options options;
    options.appDir = appDir;
    options.zipPath = zip;
    options.targetExe = target;
    options.sourcePid = old.pid;
    options.waitLimit = std::chrono::milliseconds(300);
    const int code = Updater::run(options, reported.sink());
    // Killed before the checks, so that no process is left behind and the temporary folder can be
    // removed; Windows does not delete a running executable.
    old.kill();
    CHECK(code == 1);
    CHECK(reported.contains("旧版本仍在运行"));
    CHECK(snapshot(appDir) == before);
    // No second instance: the program was not started again.
    CHECK(!fs::exists(appDir / "started.txt"));
}
