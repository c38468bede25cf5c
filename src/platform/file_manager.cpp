#include "file_manager.h"

#include <QFileInfo>

#include <chrono>

namespace Platform {

QCoro::Task<StartResult> showInFolder(ProcessLauncher &launcher, OsKind os, QString filePath)
{
    const QString path = QFileInfo(filePath).absoluteFilePath();
    if (os == OsKind::Windows)
        co_return launcher.start(selectFileCommand(os, path), StartMode::Ordinary);

    // A file manager that answers the call shows the file selected; without
    // one (or gdbus) the folder is opened instead.
    const QString gdbus = launcher.findProgram(QStringLiteral("gdbus"));
    if (!gdbus.isEmpty()) {
        const CommandLine showItems = selectFileCommand(os, path, gdbus);
        QCoro::Task<std::optional<int>> call = launcher.run(showItems, std::chrono::seconds(5));
        if (co_await std::move(call) == 0)
            co_return StartResult{true, {}};
    }
    co_return launcher.start(openFolderCommand(os, QFileInfo(path).absolutePath()), StartMode::Ordinary);
}

} // namespace Platform
