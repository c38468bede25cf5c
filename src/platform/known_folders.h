#pragma once

#include <QString>

#include <optional>

// Where the system keeps the current user's folders.
namespace Platform {

// The environment variable that, when set and not empty, replaces the
// system's answer for the Downloads folder (tests and portable setups point
// it at a folder of their own).
inline constexpr char kDownloadsOverrideVariable[] = "QYV_DOWNLOADS_DIR";

// The Downloads folder the system names for the current user: the override
// above when set; on Windows the known folder FOLDERID_Downloads; elsewhere
// the desktop's download location (XDG user dirs on Linux). Absent when the
// system names none. The folder may not exist yet.
std::optional<QString> systemDownloadsFolder();

// "Downloads" in the user's profile folder (USERPROFILE on Windows, HOME
// elsewhere); absent when that variable is unset or empty.
std::optional<QString> profileDownloadsFolder();

} // namespace Platform
