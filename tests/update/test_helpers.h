/*
 * Provides a process launcher for the update tests that starts nothing. Commands handed to start
 * and run are kept in order, and the answers come from fields that a test sets beforehand.
 */
#pragma once

#include "await_task.h"
#include "process_launcher.h"
#include "stream_capture.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>
#include <QTemporaryFile>

#include <cstdio>
#include <functional>
#include <optional>

// Records every start instead of running it; a test chooses what fails.
class RecordingLauncher final : public Platform::ProcessLauncher
{
public:
    struct Start
    {
        Platform::CommandLine command;
        Platform::StartMode mode;
    };

    QList<Start> starts;
    QList<Platform::CommandLine> runs;
    // Left empty, it lets the starts succeed; otherwise it returns true for a command that is to
    // fail.
    std::function<bool(const Platform::CommandLine &)> refuses;
    std::optional<int> runExitCode = 0;
    QString gdbus = QStringLiteral("/usr/bin/gdbus");

    Platform::StartResult start(const Platform::CommandLine &command, Platform::StartMode mode) override
    {
        // Recorded before the refusal is decided, so tests can also inspect attempts that failed.
        starts.append({command, mode});
        if (refuses && refuses(command))
            return {false, QStringLiteral("The system cannot find the file specified.")};
        return {true, {}};
    }

    QCoro::Task<std::optional<int>> run(Platform::CommandLine command, std::chrono::milliseconds) override
    {
        runs.append(command);
        // An empty optional can be set here to report a run without an exit code.
        co_return runExitCode;
    }

    QString findProgram(const QString &name) const override
    {
        return name == QLatin1String("gdbus") ? gdbus : QString();
    }
};
