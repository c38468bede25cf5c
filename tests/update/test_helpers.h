#pragma once

#include "process_launcher.h"

#include <QByteArray>
#include <QCoroTask>
#include <QEventLoop>
#include <QList>
#include <QString>
#include <QTemporaryFile>

#include <cstdio>
#include <functional>

#if defined(_WIN32)
#include <io.h>
#define QYV_DUP _dup
#define QYV_DUP2 _dup2
#define QYV_CLOSE _close
#define QYV_FILENO _fileno
#else
#include <unistd.h>
#define QYV_DUP dup
#define QYV_DUP2 dup2
#define QYV_CLOSE close
#define QYV_FILENO fileno
#endif

namespace TestAwait {

template<typename T>
QCoro::Task<void> settle(QCoro::Task<T> task, std::optional<T> &result, std::exception_ptr &failure, bool &done,
                         QEventLoop &loop)
{
    try {
        result.emplace(co_await std::move(task));
    } catch (...) {
        failure = std::current_exception();
    }
    done = true;
    loop.quit();
}

} // namespace TestAwait

// Runs a task to its end in a nested loop and gives its result, or throws
// its failure. (QCoro::waitFor never returns when the task throws.)
template<typename T>
T awaitTask(QCoro::Task<T> task)
{
    QEventLoop loop;
    std::optional<T> result;
    std::exception_ptr failure;
    bool done = false;
    TestAwait::settle(std::move(task), result, failure, done, loop);
    if (!done)
        loop.exec();
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*result);
}

// Collects what the code under test writes to one standard stream.
class StreamCapture
{
public:
    explicit StreamCapture(FILE *stream = stderr)
        : m_stream(stream)
    {
        m_file.open();
        std::fflush(m_stream);
        m_saved = QYV_DUP(QYV_FILENO(m_stream));
        QYV_DUP2(m_file.handle(), QYV_FILENO(m_stream));
    }
    ~StreamCapture() { restore(); }

    // Everything written so far, as text.
    QString text()
    {
        std::fflush(m_stream);
        QFile reader(m_file.fileName());
        reader.open(QIODevice::ReadOnly);
        return QString::fromUtf8(reader.readAll());
    }
    QStringList lines() { return text().split(u'\n', Qt::SkipEmptyParts); }

    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(m_stream);
        QYV_DUP2(m_saved, QYV_FILENO(m_stream));
        QYV_CLOSE(m_saved);
        m_saved = -1;
    }

private:
    FILE *m_stream;
    QTemporaryFile m_file;
    int m_saved = -1;
};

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
    std::function<bool(const Platform::CommandLine &)> refuses;
    std::optional<int> runExitCode = 0;
    QString gdbus = QStringLiteral("/usr/bin/gdbus");

    Platform::StartResult start(const Platform::CommandLine &command, Platform::StartMode mode) override
    {
        starts.append({command, mode});
        if (refuses && refuses(command))
            return {false, QStringLiteral("The system cannot find the file specified.")};
        return {true, {}};
    }

    QCoro::Task<std::optional<int>> run(Platform::CommandLine command, std::chrono::milliseconds) override
    {
        runs.append(command);
        co_return runExitCode;
    }

    QString findProgram(const QString &name) const override
    {
        return name == QLatin1String("gdbus") ? gdbus : QString();
    }
};
