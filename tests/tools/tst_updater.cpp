// Tests of the external updater: the updater program itself, run as the app runs it, and its error texts.
#include "updater_test_support.h"

using namespace UpdaterTests;

// --- The program itself -------------------------------------------------------

namespace {

struct Installed
{
    fs::path appDir;
    fs::path zip;
    std::string target;
};

// An installed version under a profile folder with a space and Chinese
// letters, and the new package in its Downloads folder.
Installed stageInstall(const fs::path &root, const std::vector<ZipEntry> &package)
{
    Installed installed;
    installed.target = programFileName("Qyv_Tamblor");
    installed.appDir = root / u8"users" / u8"Ann Lee 李" / u8"My Apps" / u8"Qyv Tamblor";
    installed.zip = root / u8"users" / u8"Ann Lee 李" / u8"Downloads" / u8"Qyv Tamblor 1.3.0.zip";
    // Only text, not a program. Tests that start the old version copy updater_probe over it first.
    writeFile(installed.appDir / installed.target, "old program");
    writeFile(installed.appDir / programFileName("qyv_updater"), "old updater");
    writeFile(installed.appDir / ".env", "OPENAI_API_KEY=mine");
    writeFile(installed.appDir / "conf" / ".env", "mine too");
    writeFile(installed.appDir / "data" / "sub" / ".env", "deep");
    writeFile(installed.appDir / "old.dll", "gone soon");
    fs::create_directories(installed.zip.parent_path());
    writeZip(installed.zip, package);
    return installed;
}

// The key the app trusts in these tests (made here: no private key is kept
// in the repository).
const PackageSigning::SigningKey &releaseKey()
{
    static const PackageSigning::SigningKey key = PackageSigning::SigningKey::generate();
    return key;
}

// The five arguments, then the package's signature and the trusted key as
// the app passes them.
std::vector<NString> updaterArguments(const Installed &installed, long long pid,
                                      std::optional<std::string> signature = std::nullopt)
{
    if (!signature)
        signature = releaseKey().signFile(installed.zip);
    std::vector<NString> arguments{(upath(u8"--app-dir=") += installed.appDir).native(),
                                   (upath(u8"--zip-path=") += installed.zip).native(),
                                   (upath(u8"--target-exe=") += fs::path(installed.target)).native(),
                                   fs::path("--source-pid=" + std::to_string(pid)).native(),
                                   native(u8"--preserve=.env")};
    if (!signature->empty())
        arguments.push_back(fs::path("--signature=" + *signature).native());
    arguments.push_back(fs::path("--public-key=" + releaseKey().publicKeyBase64()).native());
    return arguments;
}

// The probe as the installed program: whenever it is started it leaves
// started.txt, naming its folder, beside itself.
void installProbe(const Installed &installed)
{
    fs::copy_file(programPath("updater_probe"), installed.appDir / installed.target,
                  fs::copy_options::overwrite_existing);
}

// Runs the updater with `arguments` over an install (its program the probe)
// whose package it must refuse: it ends with 1, the old version starts again
// and the folder is as it was. `label` names the case in failure messages.
void expectRefused(const Installed &installed, const std::vector<NString> &arguments, const std::string &label)
{
    const auto before = snapshot(installed.appDir);
    Child updater = start(programPath("qyv_updater"), arguments);
    REQUIRE(updater.pid > 0);
    CHECK_MSG(updater.wait() == 1, label);
    // The old version is started again, as it was.
    REQUIRE(waitForFile(installed.appDir / "started.txt", std::chrono::seconds(60)));
    auto after = snapshot(installed.appDir);
    after.erase("started.txt");
    CHECK_MSG(after == before, label + ":" + difference(before, after));
}

// Points the app's data folder (where the updater leaves its failure note)
// at `folder` for this process and the programs it starts.
class DataFolder
{
public:
    explicit DataFolder(const fs::path &folder)
    {
#if defined(_WIN32)
        set(folder.native());
#else
        ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
#endif
    }
    ~DataFolder()
    {
#if defined(_WIN32)
        set(m_old);
#else
        if (m_old.empty())
            ::unsetenv("XDG_DATA_HOME");
        else
            ::setenv("XDG_DATA_HOME", m_old.c_str(), 1);
#endif
    }

private:
#if defined(_WIN32)
    // The C runtime's copy (read by the updater's code here) and the
    // system's (passed to the programs started).
    static void set(const std::wstring &value)
    {
        _wputenv((L"LOCALAPPDATA=" + value).c_str());
        ::SetEnvironmentVariableW(L"LOCALAPPDATA", value.empty() ? nullptr : value.c_str());
    }
    std::wstring m_old = [] {
        std::wstring value(32768, L'\0');
        value.resize(::GetEnvironmentVariableW(L"LOCALAPPDATA", value.data(), DWORD(value.size())));
        return value;
    }();
#else
    std::string m_old = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
#endif
};

} // namespace

// The real program, started from a copy in a temporary folder with a command
// line joined as PowerShell 5.1 joins it, waits for the old version (still
// running from the folder it replaces) to end, updates the folder and
// starts the new version there.
TEST_CASE("updater program updates the folder")
{
    TempDir dir;
    const std::string probe = readFile(programPath("updater_probe"));
    REQUIRE(probe != "<missing>");
    const std::string target = programFileName("Qyv_Tamblor");
    const Installed installed = stageInstall(dir.path(), {{"Qyv_Tamblor_v1.3.0/", {}},
                                                          {"Qyv_Tamblor_v1.3.0/" + target, probe, 0755},
                                                          {"Qyv_Tamblor_v1.3.0/" + programFileName("qyv_updater"), "new updater"},
                                                          {"Qyv_Tamblor_v1.3.0/.env", "OPENAI_API_KEY=package"},
                                                          {"Qyv_Tamblor_v1.3.0/conf/.env", "package"},
                                                          {"Qyv_Tamblor_v1.3.0/lib/new.dll", "new"}});
    // The old version runs from the folder until shortly after the start.
    installProbe(installed);
    Child old = start(installed.appDir / target, {native(u8"--sleep-ms=1500")}, installed.appDir);
    REQUIRE(old.pid > 0);

    const fs::path copyDir = dir.path() / u8"Temp" / u8"qyv_updater_1";
    fs::create_directories(copyDir);
    fs::copy_file(programPath("qyv_updater"), copyDir / programFileName("qyv_updater"));
    Child updater = start(copyDir / programFileName("qyv_updater"), updaterArguments(installed, old.pid));
    REQUIRE(updater.pid > 0);
    const int code = updater.wait();
    old.wait();
    CHECK(code == 0);

    CHECK(readFile(installed.appDir / programFileName("qyv_updater")) == "new updater");
    CHECK(readFile(installed.appDir / target) == probe);
    CHECK(readFile(installed.appDir / "lib" / "new.dll") == "new");
    CHECK(readFile(installed.appDir / ".env") == "OPENAI_API_KEY=mine");
    CHECK(readFile(installed.appDir / "conf" / ".env") == "mine too");
    CHECK(readFile(installed.appDir / "data" / "sub" / ".env") == "deep");
    CHECK(!fs::exists(installed.appDir / "old.dll"));
    // The new version was started in its folder.
    REQUIRE(waitForFile(installed.appDir / "started.txt", std::chrono::seconds(60)));
    CHECK(fs::equivalent(upath(reinterpret_cast<const char8_t *>(readFile(installed.appDir / "started.txt").c_str())),
                         installed.appDir));
    // Nothing of the work is left in the folder.
    for (const auto &entry : fs::directory_iterator(installed.appDir))
        CHECK(Updater::toUtf8(entry.path().filename()).rfind(".qyv_update_backup_", 0) != 0);
}

// A hostile package: the folder is left as it was and the old version starts.
TEST_CASE("updater program refuses a hostile package")
{
    TempDir dir;
    const std::string target = programFileName("Qyv_Tamblor");
    const std::vector<std::vector<ZipEntry>> packages = {
        {{target, "new", 0755}, {"../evil.txt", "x"}},
        {{target, "new", 0755}, {"C:/evil.txt", "x"}},
        {{"README.txt", "no program in here"}},
    };
    for (const auto &package : packages) {
        const std::string index = std::to_string(&package - packages.data());
        const Installed installed = stageInstall(dir.path() / index, package);
        installProbe(installed);
        expectRefused(installed, updaterArguments(installed, 0), "package " + index);
        CHECK(!fs::exists(installed.zip.parent_path().parent_path() / "evil.txt"));
    }
}

#if !defined(_WIN32)
// The application folder on a real file system of 1 MiB and a package that
// unpacks to 3 MiB: refused before the folder changes, the old version
// starts again and the note says why.
TEST_CASE("updater program refuses a package larger than the free space")
{
    TempDir dir;
    const SmallFileSystem small(dir.path() / "small", 1 << 20);
    if (!small.mounted()) {
        UpdaterCheck::skip("mounting a small file system needs root");
        return;
    }
    const DataFolder data(dir.path() / "data");
    const std::string target = programFileName("Qyv_Tamblor");
    const Installed installed =
        stageInstall(dir.path() / "small", {{target, "new", 0755}, {"big.dll", std::string(3 << 20, '\0')}});
    installProbe(installed);
    expectRefused(installed, updaterArguments(installed, 0), "larger than the free space");
    const std::string note = readFile(Updater::failureNotePath());
    CHECK_MSG(note.rfind("自动更新失败：磁盘空间不足：更新需要 3.0 MiB", 0) == 0, note);
    CHECK_MSG(note.find("未做任何更改。") != std::string::npos, note);
    fs::remove(Updater::failureNotePath());
}
#endif

// A package that does not carry a signature of its bytes by the key the app
// passes (the file in Downloads swapped after the app's check, among them)
// changes nothing; the old version starts again and the note says why.
TEST_CASE("updater program refuses a package that does not verify")
{
    TempDir dir;
    const DataFolder data(dir.path() / "data");
    const std::string target = programFileName("Qyv_Tamblor");
    const std::vector<ZipEntry> package = {{target, "new", 0755}, {"new.dll", "new"}};
    const PackageSigning::SigningKey stranger = PackageSigning::SigningKey::generate();
    const struct
    {
        const char *name;
        std::string (*signature)(const Installed &, const PackageSigning::SigningKey &stranger);
        const char *reason;
    } rows[] = {
        {"unsigned", [](const Installed &, const PackageSigning::SigningKey &) { return std::string(); },
         "更新包未签名"},
        {"swapped after the check",
         [](const Installed &installed, const PackageSigning::SigningKey &) {
             const std::string signature = releaseKey().signFile(installed.zip);
             writeZip(installed.zip, {{programFileName("Qyv_Tamblor"), "swapped", 0755}});
             return signature;
         },
         "更新包签名无效"},
        {"key not passed",
         [](const Installed &installed, const PackageSigning::SigningKey &other) { return other.signFile(installed.zip); },
         "更新包签名无效"},
        {"garbage", [](const Installed &, const PackageSigning::SigningKey &) { return std::string("bm90IGEgc2lnbmF0dXJl"); },
         "更新包签名无效"},
    };
    for (const auto &row : rows) {
        const Installed installed = stageInstall(dir.path() / row.name, package);
        installProbe(installed);
        const std::string signature = row.signature(installed, stranger);
        expectRefused(installed, updaterArguments(installed, 0, signature), row.name);
        const std::string note = readFile(Updater::failureNotePath());
        CHECK_MSG(note.rfind(std::string("自动更新失败：") + row.reason + "，未做任何更改。", 0) == 0, note);
        fs::remove(Updater::failureNotePath());
    }
}

TEST_CASE("error texts are UTF-8")
{
    TempDir dir;
    // The path does not exist and has non-ASCII letters in both parts, so the error is certain and
    // its text has to carry them.
    const fs::path missing = dir.path() / u8"没有 folder" / u8"文件.txt";
    try {
        (void)fs::file_size(missing);
        CHECK(false);
    } catch (const fs::filesystem_error &e) {
        const std::string text = Updater::describe(e);
        CHECK_MSG(text.find(Updater::toUtf8(missing)) != std::string::npos, text);
        // Checked on the whole text and not just the path, because on Windows the system's part of
        // the message may come in the local code page.
        CHECK_MSG(validUtf8(text), text);
    }
}

int main(int argc, char **argv)
{
    return UpdaterCheck::runAll(argc, argv);
}
