#pragma once

#include <QString>

#include <functional>
#include <optional>

// Where an update run stands, in the order a run passes through.
enum class UpdateDownloadPhase {
    Connecting,
    Downloading,
    Retrying,
    Finalizing,
    PreparingInstall,
    Restarting,
    Fallback,
};

// One report of an update run. A new record is made for every report, so an
// observer sees every change.
struct UpdateDownloadProgress
{
    static constexpr int kMaxAttempts = 3;

    UpdateDownloadPhase phase = UpdateDownloadPhase::Connecting;
    QString message;
    qint64 receivedBytes = 0;
    std::optional<qint64> totalBytes;
    int attempt = 1;
    int maxAttempts = kMaxAttempts;

    // received / total clamped to 0..1; nothing while the total is unknown.
    std::optional<double> progress() const;
    // "44% · 1.2 MB / 2.7 MB", or "已下载 1.5 KB" without a total.
    QString progressLabel() const;
    // The progress dialog's title for the phase.
    static QString phaseTitle(UpdateDownloadPhase phase);

    // The record the progress dialog shows before the first report.
    static UpdateDownloadProgress initial();

    friend bool operator==(const UpdateDownloadProgress &, const UpdateDownloadProgress &) = default;
};

using UpdateProgressCallback = std::function<void(const UpdateDownloadProgress &)>;
