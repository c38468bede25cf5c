#pragma once

#include "process_launcher.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <optional>

// Everything the update reads besides the manifest: time limits, addresses,
// where packages go and how programs are started. The defaults are the
// build's constants; tests shorten the limits and swap the launcher, and the
// program's command line may name another manifest.
struct UpdateSettings
{
    // The address the build publishes its manifest at.
    static QUrl builtInManifestUrl();
    // An address the update may use: http or https with a host.
    static bool isAcceptedAddress(const QUrl &url);
    // The public keys (Base64) the build trusts to sign packages.
    static QStringList builtInPublicKeys();

    static constexpr int kMaxRedirects = 5;

    QUrl manifestUrl = builtInManifestUrl();                  // the published manifest unless told otherwise
    QStringList trustedPublicKeys = builtInPublicKeys();      // any of them may sign a package
    std::chrono::milliseconds manifestTimeLimit{10'000};      // the whole manifest exchange
    std::chrono::milliseconds headTimeLimit{20'000};          // request to response head
    std::chrono::milliseconds silenceTimeLimit{20'000};       // between two body chunks
    std::chrono::milliseconds attemptTimeLimit{480'000};      // one whole download attempt
    QString downloadsFolder;                                  // empty: the user's Downloads folder
    Platform::OsKind os = Platform::currentOs();              // which command forms to build
    Platform::ProcessLauncher *launcher = nullptr;            // null: start programs for real
    QString applicationFilePath;                              // empty: the running program
    qint64 processId = -1;                                    // negative: our own
    QString tempFolder;                                       // empty: the system's temporary folder
    std::optional<QString> systemRoot;                        // unset: the environment's "SystemRoot"
    QString failureNoteFile;                                  // empty: the updater's note in the app's data folder
};
