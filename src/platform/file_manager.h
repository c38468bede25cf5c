#pragma once

#include "process_launcher.h"

#include <QCoroTask>
#include <QString>

namespace Platform {

// Shows a file in the system's file manager: selected in its folder on
// Windows (explorer) and where the Linux file manager offers it
// (org.freedesktop.FileManager1), else its folder opened. Tells whether a
// file manager took it, or why not.
QCoro::Task<StartResult> showInFolder(ProcessLauncher &launcher, OsKind os, QString filePath);

} // namespace Platform
