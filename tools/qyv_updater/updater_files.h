#pragma once

// What the updater's jobs share: the platform's headers, path texts and the
// file-system steps that treat links as themselves. Not for the updater's
// callers (updater.h is theirs).

#include "updater.h"

#include <string>
#include <vector>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
#else
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace Updater {

using NString = fs::path::string_type;

template<typename CharT>
std::basic_string<CharT> widen(const char *ascii)
{
    std::basic_string<CharT> text;
    for (const char *p = ascii; *p; ++p)
        text.push_back(CharT(*p));
    return text;
}

// A path's text as compared with others: on Windows file names compare
// without regard to case.
NString comparable(NString text);

#if defined(_WIN32)
std::wstring fromCodePage(UINT codePage, const std::string &text);
std::string utf8FromWide(const std::wstring &text);
std::string windowsMessage(DWORD code);
[[noreturn]] void failWithLastError(const std::string &what, const fs::path &path);
#endif

// Exists at all, a dangling link included.
bool present(const fs::path &path);
// A folder that is not a link of any kind.
bool isRealDirectory(const fs::path &path);
std::vector<fs::path> listFolder(const fs::path &folder);
// Renames within one volume; a link is moved as itself.
void movePath(const fs::path &from, const fs::path &to);
// Removes a file, link or folder; links and junctions are removed as
// themselves, never followed.
void removeTree(const fs::path &path);
void removeTreeQuietly(const fs::path &path) noexcept;
// Copies a file to a name that does not exist yet.
void copyNewFile(const fs::path &from, const fs::path &to);
std::string randomHex(int digits);

long long currentProcessId();
// The process id in "<prefix><pid>_<anything>", or 0.
long long ownerOf(const std::string &name, const std::string &prefix);

} // namespace Updater
