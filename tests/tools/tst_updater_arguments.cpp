// Tests of the external updater: archive entry names and command lines.
#include "updater_test_support.h"

using namespace UpdaterTests;

// --- Archive entry names ------------------------------------------------------

TEST_CASE("entry names")
{
    const struct
    {
        const char *name;
        bool safe;
    } rows[] = {
        {"app/Qyv_Tamblor.exe", true},
        {"app/lib/", true},
        {"app/..config", true},
        {"./app/a.txt", true},
        {"./", true},
        {"../evil.txt", false},
        {"app/../../evil.txt", false},
        {"app\\..\\..\\evil.txt", false},
        {"/etc/passwd", false},
        {"\\Windows\\evil.dll", false},
        {"C:/Windows/evil.dll", false},
        {"C:evil.dll", false},
        {"app/a.txt:hidden", false},
        {"", false},
    };
    for (const auto &row : rows) {
        // Only a Failure counts as a refusal; another exception type is not caught here and ends
        // the loop.
        bool accepted = true;
        try {
            Updater::checkEntryName(row.name);
        } catch (const Updater::Failure &) {
            accepted = false;
        }
        CHECK_MSG(accepted == row.safe, row.name);
    }
}

// --- Command lines ------------------------------------------------------------

TEST_CASE("arguments")
{
    // The doubled semicolon in --preserve leaves an empty part between the two names. It must be
    // dropped, which is why the size below is 2 and not 3.
    const Updater::Options options = Updater::parseArguments(
        {native(u8"--app-dir=/opt/Qyv App/李"), native(u8"--zip-path=/home/u/Downloads/App's.zip"),
         native(u8"--target-exe=Qyv_Tamblor"), native(u8"--source-pid=4242"), native(u8"--preserve=.env;;settings.json")});
    CHECK(options.appDir == upath(u8"/opt/Qyv App/李"));
    CHECK(options.zipPath == upath(u8"/home/u/Downloads/App's.zip"));
    CHECK(options.sourcePid == 4242);
    CHECK(options.preserve.size() == 2);
    // Each list breaks one thing: --target-exe is missing, it climbs out of the folder, it names a
    // subfolder, the pid has a trailing letter, the pid uses full-width digits, or a path with a
    // space arrived as two elements. In the last one the stray "Files\Qyv" has to be refused, or
    // the updater would work on "C:\Program".
    const std::vector<std::vector<NString>> refused = {
        {native(u8"--app-dir=/a"), native(u8"--zip-path=/b")},
        {native(u8"--app-dir=/a"), native(u8"--zip-path=/b"), native(u8"--target-exe=../x")},
        {native(u8"--app-dir=/a"), native(u8"--zip-path=/b"), native(u8"--target-exe=sub/x")},
        {native(u8"--app-dir=/a"), native(u8"--zip-path=/b"), native(u8"--target-exe=x"), native(u8"--source-pid=12x")},
        {native(u8"--app-dir=/a"), native(u8"--zip-path=/b"), native(u8"--target-exe=x"), native(u8"--source-pid=１２")},
        {native(u8"--app-dir=C:\\Program"), native(u8"Files\\Qyv"), native(u8"--zip-path=/b"), native(u8"--target-exe=x")},
    };
    for (const auto &arguments : refused) {
        bool thrown = false;
        try {
            Updater::parseArguments(arguments);
        } catch (const Updater::Failure &) {
            thrown = true;
        }
        CHECK(thrown);
    }
}

// Each element quoted for Windows and joined with spaces (as PowerShell 5.1
// joins -ArgumentList) must split back into the same elements: by our
// reading of the rules and, on Windows, by CommandLineToArgvW itself.
TEST_CASE("windows command line round trip")
{
    // Backslashes are special only in front of a quote: 2n of them before a quote stand for n. An
    // element with a space that ends in two backslashes therefore needs four before its closing
    // quote, and two backslashes followed by a literal quote need five. The empty element must
    // survive as a pair of quotes, or the count would shrink.
    const std::vector<std::vector<std::u8string>> rows = {
        {u8"--app-dir=C:\\Program Files\\Qyv Tamblor", u8"--zip-path=C:\\Users\\Ann Lee\\Downloads\\Qyv Tamblor 1.3.0.zip",
         u8"--target-exe=Qyv_Tamblor.exe", u8"--source-pid=4242", u8"--preserve=.env"},
        {u8"--app-dir=C:\\Users\\李 雷\\My Apps\\Qyv Tamblor\\", u8"x"},
        {u8"trailing\\", u8"two trailing\\\\", u8"\\\\server\\share\\a b"},
        {u8"say \"hi\"", u8"back\\\"slash", u8"\"", u8"\\\"", u8"a\\\\\"b c"},
        {u8"", u8"tab\there", u8"new\nline", u8"O'Neil ’s"},
        {u8"plain", u8"C:\\no\\spaces\\here", u8"a\\b\\"},
    };
    for (const auto &row : rows) {
        std::vector<std::u16string> utf16;
        for (const std::u8string &element : row)
            utf16.push_back(fs::path(element).u16string());
        const std::u16string joined = Platform::joinWindowsArguments(utf16);
        CHECK_MSG(Platform::splitWindowsArguments(joined) == utf16, Updater::toUtf8(fs::path(joined)));
#if defined(_WIN32)
        std::vector<std::wstring> wide;
        for (const std::u8string &element : row)
            wide.push_back(fs::path(element).wstring());
        // CommandLineToArgvW parses the first element by simpler rules, as a program name, so a
        // quoted program path goes in front and the elements under test start at argv[1].
        const std::wstring line = L"\"C:\\T\\qyv updater\\qyv_updater.exe\" " + Platform::joinWindowsArguments(wide);
        int count = 0;
        wchar_t **argv = ::CommandLineToArgvW(line.c_str(), &count);
        REQUIRE(argv != nullptr);
        // The strings are copied out because argv and its text share one block, which LocalFree
        // releases; argv[0] too must be read before that.
        std::vector<std::wstring> parsed(argv + 1, argv + count);
        CHECK(std::wstring(argv[0]) == L"C:\\T\\qyv updater\\qyv_updater.exe");
        ::LocalFree(argv);
        CHECK_MSG(parsed == wide, Updater::toUtf8(fs::path(line)));
#endif
    }
    // Unquoted, as PowerShell 5.1 passes a plain list, a path with a space
    // falls apart: the fault the quoting is there for.
    const std::u16string unquoted = u"--app-dir=C:\\Program Files\\Qyv --target-exe=Qyv_Tamblor.exe";
    // The three parts are "--app-dir=C:\Program", "Files\Qyv" and "--target-exe=Qyv_Tamblor.exe".
    CHECK(Platform::splitWindowsArguments(unquoted).size() == 3);
}
