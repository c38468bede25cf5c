#pragma once

#include <QString>

// How an update run ended.
enum class UpdateInstallOutcome {
    Failed,
    InstallerStarted,   // the installer runs; the application must end now
    PackageSaved,       // the package is in the Downloads folder for the user
    DownloadPageOpened, // the address was a web page, opened in the browser
    BrowserFallback,    // the download failed and went to the browser instead
    Cancelled,          // the user stopped the download; nothing is left of it
};

// The outcome of an update run and its message, as the dialogs show it.
struct UpdateInstallResult
{
    UpdateInstallOutcome outcome = UpdateInstallOutcome::Failed;
    QString message;

    bool success() const { return outcome != UpdateInstallOutcome::Failed && outcome != UpdateInstallOutcome::Cancelled; }
    bool shouldExit() const { return outcome == UpdateInstallOutcome::InstallerStarted; }

    friend bool operator==(const UpdateInstallResult &, const UpdateInstallResult &) = default;
};
