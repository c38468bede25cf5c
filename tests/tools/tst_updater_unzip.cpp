// Tests of the external updater: unpacking a package.
#include "updater_test_support.h"

using namespace UpdaterTests;

// --- Unpacking ----------------------------------------------------------------

TEST_CASE("hostile archive writes nothing")
{
    TempDir dir;
    const fs::path zip = dir.path() / "p.zip";
    REQUIRE(writeZip(zip, {{"app/a.txt", "a"}, {"app/../../escape.txt", "x"}}));
    const fs::path extract = dir.path() / "work" / "extract";
    fs::create_directories(extract);
    bool thrown = false;
    try {
        Updater::extractArchive(zip, extract);
    } catch (const Updater::Failure &) {
        thrown = true;
    }
    CHECK(thrown);
    CHECK(fs::is_empty(extract));
    CHECK(!fs::exists(dir.path() / "escape.txt"));
}

// Zeros compress to almost nothing: a small package can unpack to far more
// than it holds. The sizes are checked before the first byte is written.
TEST_CASE("an archive past the unpack limit writes nothing")
{
    const struct
    {
        const char *name;
        std::vector<std::size_t> sizes;
        std::uintmax_t limit;
        bool refused;
    } rows[] = {
        {"one entry past the limit", {300001}, 300000, true},
        {"entries past the limit together", {100000, 100000, 100001}, 300000, true},
        {"exactly the limit", {100000, 200000}, 300000, false},
    };
    for (const auto &row : rows) {
        TempDir dir;
        std::vector<ZipEntry> entries;
        for (std::size_t i = 0; i < row.sizes.size(); ++i)
            entries.push_back({"app/" + std::to_string(i) + ".bin", std::string(row.sizes[i], '\0')});
        const fs::path zip = dir.path() / "p.zip";
        REQUIRE(writeZip(zip, entries));
        const fs::path extract = dir.path() / "extract";
        fs::create_directories(extract);
        std::string failure;
        try {
            Updater::extractArchive(zip, extract, row.limit);
        } catch (const Updater::Failure &e) {
            failure = e.what();
        }
        CHECK_MSG(failure.empty() != row.refused, std::string(row.name) + ": " + failure);
        if (row.refused) {
            CHECK_MSG(failure.find("更新包解压后超过") != std::string::npos, failure);
            CHECK_MSG(fs::is_empty(extract), row.name);
        }
    }
    // The build's limit is 4 GiB.
    CHECK(Updater::kMaxUnpackedBytes == std::uintmax_t(4) * 1024 * 1024 * 1024);
}

#if !defined(_WIN32)
// On a real file system of 1 MiB: a package that unpacks to 3 MiB is refused
// before it writes, where it used to fill the disk and fail half-written.
TEST_CASE("an archive larger than the free space writes nothing")
{
    TempDir dir;
    const fs::path zip = dir.path() / "p.zip";
    REQUIRE(writeZip(zip, {{"app/big.bin", std::string(3 << 20, '\0')}, {"app/a.txt", "a"}}));
    const SmallFileSystem small(dir.path() / "small", 1 << 20);
    if (!small.mounted()) {
        UpdaterCheck::skip("mounting a small file system needs root");
        return;
    }
    const fs::path extract = dir.path() / "small" / "extract";
    fs::create_directories(extract);
    std::string failure;
    try {
        Updater::extractArchive(zip, extract);
    } catch (const Updater::Failure &e) {
        failure = e.what();
    }
    CHECK_MSG(failure.rfind("磁盘空间不足：更新需要 3.0 MiB", 0) == 0, failure);
    CHECK(fs::is_empty(extract));
}
#endif

TEST_CASE("source root and permissions")
{
    TempDir dir;
    const fs::path zip = dir.path() / "p.zip";
    REQUIRE(writeZip(zip, {{"Qyv_v1.3/", {}},
                           {"Qyv_v1.3/app", "new", 0777},
                           {"Qyv_v1.3/shared.txt", "w", 0666},
                           {"Qyv_v1.3/link", "app", 0120777}}));
    const fs::path extract = dir.path() / "x";
    fs::create_directories(extract);
    Updater::extractArchive(zip, extract);
    CHECK(Updater::sourceRoot(extract) == extract / "Qyv_v1.3");
#if !defined(_WIN32)
    // Executables stay executable; nobody but the owner may write; a link
    // entry becomes a plain file.
    const auto mode = [&](const char *name) {
        struct stat info{};
        ::lstat((extract / "Qyv_v1.3" / name).c_str(), &info);
        return unsigned(info.st_mode);
    };
    CHECK((mode("app") & 07777) == 0755);
    CHECK((mode("shared.txt") & 07777) == 0644);
    CHECK(S_ISREG(mode("link")) && (mode("link") & 07777) == 0755);
#endif
    // A second top entry (even a hidden one) makes the folder itself the root.
    writeFile(extract / ".hidden", "h");
    CHECK(Updater::sourceRoot(extract) == extract);
}
