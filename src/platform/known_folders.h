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
// system names none. The folder may not exist yet. When the system's lookup
// itself fails (as opposed to naming no folder), lookupError gets its text.
std::optional<QString> systemDownloadsFolder(QString *lookupError = nullptr);

// The folder of this application's own data, the same that the external
// updater uses: "Qyv_Tamblor" under LOCALAPPDATA on Windows, under
// XDG_DATA_HOME (when absolute) or ~/.local/share elsewhere. Absent when the
// variables that name it are unset. The folder may not exist yet.
std::optional<QString> appDataFolder();

// The folder where the user keeps pictures: on Windows the known folder
// FOLDERID_Pictures, elsewhere the desktop's pictures location (XDG user
// dirs on Linux). Absent when the system names none or it does not exist.
std::optional<QString> picturesFolder();

// "Downloads" in the user's profile folder (USERPROFILE on Windows, HOME
// elsewhere); absent when that variable is unset or empty.
std::optional<QString> profileDownloadsFolder();

// The environment variable that, when set and not empty, replaces the
// history's folder below. It is a hook for tests and for running
// several isolated copies side by side; users have no need of it.
inline constexpr char kDataFolderOverrideVariable[] = "QYV_DATA_DIR";

// The folder where the application keeps what it records for the user (the
// history): the override above when set, else appDataFolder(). Absent when
// neither names a folder. The folder may not exist yet.
std::optional<QString> historyFolder();

} // namespace Platform
