#pragma once

#include <QString>

// File operations that never replace what is already there, and the few
// file attributes the systems do differently.
namespace Platform {

enum class MoveResult {
    Moved,        // the file is now at the target path
    TargetExists, // something already has the target's name; nothing changed
    Busy,         // the system refused for now (a scanner holds the file); see errorText
    Failed,       // any other failure; see errorText
};

struct MoveOutcome
{
    MoveResult result;
    QString errorText; // the system's description when result is Failed
};

// Renames a file within one volume without ever replacing an existing file:
// the target either appears complete, in one step, or not at all. Where the
// file system has neither a non-replacing rename nor hard links (FAT), the
// name is first taken with an exclusive create and then filled by a rename
// over that empty placeholder.
MoveOutcome moveWithoutReplacing(const QString &from, const QString &to);

// Hides a file from the file manager where that is an attribute (Windows);
// elsewhere a leading dot in the name does it and this does nothing.
void setHidden(const QString &path, bool hidden);

} // namespace Platform
