// The updater's command line (parseArguments).

#include "updater_files.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace Updater {

namespace {

// An argument that must be ASCII (Base64): anything else becomes '?', which
// no Base64 decoder takes.
std::string ascii(const NString &text)
{
    std::string narrow;
    for (const auto c : text) {
        // Where char is signed, a byte such as 0xE9 is negative; the unsigned type makes it 233,
        // which fails the range test. NUL becomes '?' too.
        const auto code = static_cast<std::make_unsigned_t<NString::value_type>>(c);
        narrow.push_back(code >= 1 && code < 0x80 ? char(code) : '?');
    }
    return narrow;
}

// The size test comes first because std::equal reads prefix.size() characters of text.
bool startsWith(const NString &text, const NString &prefix)
{
    return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin());
}

// Empty parts are kept: "a;;b" gives "a", "" and "b", and an empty text gives one empty part. The
// caller skips them.
std::vector<NString> split(const NString &text, typename NString::value_type separator)
{
    std::vector<NString> parts;
    NString current;
    for (const auto c : text) {
        if (c == separator) {
            parts.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    parts.push_back(current);
    return parts;
}

} // namespace

// Each argument must be one "--name=value" in any order; an unknown one throws Failure. When a
// single-valued option is repeated the last one counts, while --preserve and --public-key add to
// their lists.
Options parseArguments(const std::vector<NString> &arguments)
{
    using Char = NString::value_type;
    Options options;
    bool haveApp = false, haveZip = false, haveTarget = false;
    for (const NString &argument : arguments) {
        // Gives the text after the prefix, or nullopt when the argument is another option. An
        // empty value is still a match, so "--app-dir=" is recognised and then counted as missing.
        const auto value = [&](const char *prefix) -> std::optional<NString> {
            const NString p = widen<Char>(prefix);
            if (!startsWith(argument, p))
                return std::nullopt;
            return argument.substr(p.size());
        };
        if (auto v = value("--app-dir=")) {
            options.appDir = *v;
            haveApp = !v->empty();
        } else if (auto v = value("--zip-path=")) {
            options.zipPath = *v;
            haveZip = !v->empty();
        } else if (auto v = value("--target-exe=")) {
            options.targetExe = *v;
            haveTarget = !v->empty();
        } else if (auto v = value("--source-pid=")) {
            try {
                std::string digits;
                // Every character but a digit becomes 'x', so signs and spaces that stoll would
                // accept are refused. "12a" turns into "12x", of which stoll uses 2 of 3
                // characters; "-5" turns into "x5", which it rejects. An empty or too large number
                // throws as well, and all of these end in the same Failure.
                for (const auto c : *v)
                    digits.push_back(c >= Char('0') && c <= Char('9') ? char(c) : 'x');
                size_t used = 0;
                options.sourcePid = std::stoll(digits, &used);
                if (used != digits.size())
                    throw std::invalid_argument("trailing characters");
            } catch (const std::exception &) {
                throw Failure("无效的参数 --source-pid");
            }
        } else if (auto v = value("--preserve=")) {
            for (const NString &name : split(*v, Char(';'))) {
                if (!name.empty())
                    options.preserve.emplace_back(name);
            }
        } else if (auto v = value("--signature=")) {
            options.signature = ascii(*v);
        } else if (auto v = value("--public-key=")) {
            options.publicKeys.push_back(ascii(*v));
        } else {
            throw Failure("未知的参数: " + toUtf8(fs::path(argument)));
        }
    }
    // This also keeps an empty targetExe from the checks below, which it would pass.
    if (!haveApp || !haveZip || !haveTarget)
        throw Failure("缺少参数: 需要 --app-dir=、--zip-path= 和 --target-exe=");
    // The program to start is a name in the application folder, never a path.
    if (options.targetExe.has_parent_path() || options.targetExe.filename() != options.targetExe
        || options.targetExe.has_root_name() || options.targetExe == fs::path(".") || options.targetExe == fs::path(".."))
        throw Failure("无效的启动文件名: " + toUtf8(options.targetExe));
    return options;
}

} // namespace Updater
