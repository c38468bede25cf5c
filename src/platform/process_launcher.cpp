#include "process_launcher.h"

#include <QCoroProcess>
#include <QDir>
#include <QFileInfo>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QUrl>

#include <memory>

#if defined(Q_OS_WIN)
#include <qt_windows.h>
#else
#include <cerrno>
#include <csignal>
#endif

namespace Platform {

OsKind currentOs()
{
#if defined(Q_OS_WIN)
    return OsKind::Windows;
#else
    return OsKind::Linux;
#endif
}

ProcessLauncher::~ProcessLauncher() = default;

namespace {

void prepare(QProcess &process, const CommandLine &command, StartMode mode)
{
    process.setProgram(command.program);
    process.setArguments(command.arguments);
    if (!command.workingDirectory.isEmpty())
        process.setWorkingDirectory(command.workingDirectory);
    if (mode == StartMode::DetachedHidden) {
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
    }
#if defined(Q_OS_WIN)
    // A console program (PowerShell) must not flash a window: no new console,
    // no window, and the first window it makes is hidden.
    process.setCreateProcessArgumentsModifier([mode](QProcess::CreateProcessArguments *args) {
        args->flags &= ~DWORD(CREATE_NEW_CONSOLE);
        args->flags |= CREATE_NO_WINDOW;
        if (mode == StartMode::DetachedHidden) {
            args->startupInfo->dwFlags |= STARTF_USESHOWWINDOW;
            args->startupInfo->wShowWindow = SW_HIDE;
        }
    });
#else
    Q_UNUSED(mode);
#endif
}

} // namespace

StartResult SystemProcessLauncher::start(const CommandLine &command, StartMode mode)
{
    // Both modes start the program detached: nothing here waits for it, and
    // an opener or installer must not die with this process. On Unix a
    // detached start also puts the program into a session of its own.
    QProcess process;
    prepare(process, command, mode);
    qint64 pid = 0;
    if (process.startDetached(&pid))
        return {true, {}};
    // The system's own words for a missing program ("execv: No such file or
    // directory") do not say which program is missing.
    const QFileInfo given(command.program);
    const bool found = given.isAbsolute() ? given.exists() : !QStandardPaths::findExecutable(command.program).isEmpty();
    if (!found)
        return {false, QStringLiteral("未找到程序 %1").arg(command.program)};
    return {false, process.errorString()};
}

QCoro::Task<StartResult> ProcessLauncher::startOpener(CommandLine command, std::chrono::milliseconds)
{
    co_return start(command, StartMode::Ordinary);
}

QCoro::Task<StartResult> SystemProcessLauncher::startOpener(CommandLine command, std::chrono::milliseconds wait)
{
    if (currentOs() == OsKind::Windows)
        co_return start(command, StartMode::Ordinary);
    // Not detached: its exit code is the answer. An opener still running
    // after the wait (one that runs the browser in its own place) keeps its
    // process object until it ends.
    auto *process = new QProcess;
    prepare(*process, command, StartMode::Ordinary);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start(QIODevice::ReadOnly);
    const auto ended = [process] { return process->state() == QProcess::NotRunning; };
    QElapsedTimer clock;
    clock.start();
    // Looked at every few milliseconds: QCoro's process and signal waits
    // miss an end that comes between two steps of this coroutine.
    while (!ended() && clock.elapsed() < wait.count()) {
        QCoro::Task<> pause = QCoro::sleepFor(std::chrono::milliseconds(20));
        co_await std::move(pause);
    }
    if (!ended()) {
        QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
        co_return StartResult{true, {}};
    }
    const std::unique_ptr<QProcess> done(process);
    if (done->error() == QProcess::FailedToStart) {
        const QFileInfo given(command.program);
        const bool found =
            given.isAbsolute() ? given.exists() : !QStandardPaths::findExecutable(command.program).isEmpty();
        co_return StartResult{false, found ? done->errorString() : QStringLiteral("未找到程序 %1").arg(command.program)};
    }
    if (done->exitStatus() == QProcess::NormalExit && done->exitCode() == 0)
        co_return StartResult{true, {}};
    co_return StartResult{false, QStringLiteral("%1 退出码 %2").arg(command.program).arg(done->exitCode())};
}

QCoro::Task<std::optional<int>> SystemProcessLauncher::run(CommandLine command, std::chrono::milliseconds timeLimit)
{
    auto process = std::make_unique<QProcess>();
    prepare(*process, command, StartMode::Ordinary);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    auto coro = qCoro(*process);
    if (!co_await coro.start(QIODevice::ReadOnly, timeLimit))
        co_return std::nullopt;
    if (!co_await coro.waitForFinished(timeLimit)) {
        process->kill();
        co_await coro.waitForFinished(std::chrono::seconds(1));
        co_return std::nullopt;
    }
    if (process->exitStatus() != QProcess::NormalExit)
        co_return std::nullopt;
    co_return process->exitCode();
}

QString SystemProcessLauncher::findProgram(const QString &name) const
{
    return QStandardPaths::findExecutable(name);
}

ProcessLauncher &systemLauncher()
{
    static SystemProcessLauncher launcher;
    return launcher;
}

CommandLine openUrlCommand(OsKind os, const QString &url)
{
    if (os == OsKind::Windows)
        return {QString::fromLatin1(kWindowsExplorer), {url}, {}};
    return {QString::fromLatin1(kLinuxOpener), {url}, {}};
}

CommandLine selectFileCommand(OsKind os, const QString &filePath, const QString &gdbusProgram)
{
    if (os == OsKind::Windows)
        return {QString::fromLatin1(kWindowsExplorer), {QStringLiteral("/select,"), QDir::toNativeSeparators(filePath)}, {}};

    // The address is percent-encoded down to the unreserved characters, so
    // no quote or comma of the path can end the GVariant string literal.
    // A path from the root stays as it is on every host (on Windows
    // QFileInfo would put the current drive before it).
    const QString path = filePath.startsWith(u'/') ? QDir::cleanPath(filePath) : QFileInfo(filePath).absoluteFilePath();
    const QString uri = QStringLiteral("file://") + QString::fromLatin1(QUrl::toPercentEncoding(path, "/"));
    return {gdbusProgram,
            {QStringLiteral("call"), QStringLiteral("--session"),
             QStringLiteral("--dest"), QStringLiteral("org.freedesktop.FileManager1"),
             QStringLiteral("--object-path"), QStringLiteral("/org/freedesktop/FileManager1"),
             QStringLiteral("--method"), QStringLiteral("org.freedesktop.FileManager1.ShowItems"),
             QStringLiteral("['") + uri + QStringLiteral("']"), QStringLiteral("")},
            {}};
}

CommandLine openFolderCommand(OsKind os, const QString &folderPath)
{
    if (os == OsKind::Windows)
        return {QString::fromLatin1(kWindowsExplorer), {QDir::toNativeSeparators(folderPath)}, {}};
    return {QString::fromLatin1(kLinuxOpener), {folderPath}, {}};
}

bool isProcessRunning(qint64 pid)
{
    if (pid <= 0)
        return false;
#if defined(Q_OS_WIN)
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, DWORD(pid));
    if (!process)
        return GetLastError() == ERROR_ACCESS_DENIED;
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
#else
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
#endif
}

std::optional<QString> createUniqueFolder(const QString &parent, const QString &prefix, QString *errorText)
{
    QDir dir(parent);
    if (!dir.exists() && !QDir().mkpath(parent)) {
        if (errorText)
            *errorText = QStringLiteral("Cannot create the folder %1").arg(QDir::toNativeSeparators(parent));
        return std::nullopt;
    }
    // mkdir fails when the name exists, so a folder made here is new.
    for (int tries = 0; tries < 100; ++tries) {
        const QString name = prefix + QString::number(QRandomGenerator::system()->generate64(), 36);
        if (dir.exists(name))
            continue;
        if (dir.mkdir(name))
            return QDir::cleanPath(dir.absoluteFilePath(name));
    }
    if (errorText)
        *errorText = QStringLiteral("Cannot create a temporary folder in %1").arg(QDir::toNativeSeparators(parent));
    return std::nullopt;
}

} // namespace Platform
