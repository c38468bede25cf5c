#pragma once

#include <string>
#include <vector>

// The Windows command-line rules, without Qt (the external updater's tests
// use them too). A program on Windows gets one line of text and splits it
// itself; CommandLineToArgvW and the C runtime split it like this:
// - space and tab separate arguments, outside double quotes;
// - a double quote starts or ends a quoted part ("" inside a quoted part is
//   one literal quote);
// - 2n backslashes before a double quote stand for n backslashes and the
//   quote has its meaning; 2n+1 backslashes stand for n backslashes and a
//   literal quote; backslashes before anything else are literal.
// PowerShell 5.1's Start-Process -ArgumentList joins its elements with one
// space and quotes nothing, so every element must already be quoted this way.
namespace Platform {

// One argument written so that splitting gives it back unchanged: as it is
// when it holds no space, tab, line break or double quote and is not empty;
// otherwise in double quotes, with the backslashes before a quote (and
// before the closing quote) doubled and each quote escaped.
template<typename String>
String quoteWindowsArgument(const String &argument)
{
    using Char = typename String::value_type;
    const bool plain = !argument.empty() && argument.find_first_of(String{Char(' '), Char('\t'), Char('\n'), Char('\v'), Char('"')}) == String::npos;
    if (plain)
        return argument;
    String quoted(1, Char('"'));
    size_t backslashes = 0;
    for (const Char c : argument) {
        if (c == Char('\\')) {
            ++backslashes;
            continue;
        }
        if (c == Char('"')) {
            quoted.append(backslashes * 2 + 1, Char('\\'));
            quoted.push_back(c);
        } else {
            quoted.append(backslashes, Char('\\'));
            quoted.push_back(c);
        }
        backslashes = 0;
    }
    quoted.append(backslashes * 2, Char('\\'));
    quoted.push_back(Char('"'));
    return quoted;
}

// The arguments after the program name, split by the rules above.
template<typename String>
std::vector<String> splitWindowsArguments(const String &line)
{
    using Char = typename String::value_type;
    std::vector<String> arguments;
    String current;
    bool inArgument = false;
    bool inQuotes = false;
    size_t i = 0;
    while (i < line.size()) {
        const Char c = line[i];
        if (!inQuotes && (c == Char(' ') || c == Char('\t'))) {
            if (inArgument)
                arguments.push_back(current);
            current.clear();
            inArgument = false;
            ++i;
            continue;
        }
        inArgument = true;
        if (c == Char('\\')) {
            size_t count = 0;
            while (i < line.size() && line[i] == Char('\\')) {
                ++count;
                ++i;
            }
            if (i < line.size() && line[i] == Char('"')) {
                current.append(count / 2, Char('\\'));
                if (count % 2 == 1) {
                    current.push_back(Char('"'));
                    ++i;
                }
            } else {
                current.append(count, Char('\\'));
            }
            continue;
        }
        if (c == Char('"')) {
            if (inQuotes && i + 1 < line.size() && line[i + 1] == Char('"')) {
                current.push_back(Char('"'));
                i += 2;
                continue;
            }
            inQuotes = !inQuotes;
            ++i;
            continue;
        }
        current.push_back(c);
        ++i;
    }
    if (inArgument)
        arguments.push_back(current);
    return arguments;
}

// The elements quoted and joined with single spaces, as PowerShell 5.1's
// Start-Process joins -ArgumentList.
template<typename String>
String joinWindowsArguments(const std::vector<String> &arguments)
{
    String line;
    for (const String &argument : arguments) {
        if (!line.empty() || &argument != &arguments.front())
            line.push_back(typename String::value_type(' '));
        line += quoteWindowsArgument(argument);
    }
    return line;
}

} // namespace Platform
