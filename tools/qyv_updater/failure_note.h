#pragma once

#include <filesystem>
#include <string>

// The note an updater run leaves when it fails: the app reads it at its next
// start, shows it once and removes it. Without it a failure on a system
// without message boxes would be seen by no one.
namespace Updater {

// "update-failure.txt" in the app's data folder: "Qyv_Tamblor" under
// LOCALAPPDATA on Windows, under XDG_DATA_HOME (or ~/.local/share) elsewhere.
// Empty when the variables that name that folder are unset.
std::filesystem::path failureNotePath();

// Writes the message (UTF-8) as the note, replacing an older one. Best
// effort: a note that cannot be written is skipped.
void leaveFailureNote(const std::string &message);

} // namespace Updater
