#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace TestSupport {

// How a program run ended and what it printed; exitCode stays -1 when it did
// not end within the wait.
struct ProcessRun
{
    int exitCode = -1;
    QString out;
    QString err;
};

// A program's output as text; the CR LF line ends that a Windows console
// program writes in text mode are read as LF.
inline QString outputText(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// The id of a process that has ended: started, finished and reaped (this
// test program again, listing its test functions: a program every system
// has), or -1.
inline qint64 endedProcessId()
{
    QProcess ended;
    ended.start(QCoreApplication::applicationFilePath(), {QStringLiteral("-functions")});
    if (!ended.waitForStarted())
        return -1;
    const qint64 pid = ended.processId();
    return ended.waitForFinished() ? pid : -1;
}

// Runs `program` with `args` in `workingDirectory` and waits for it.
inline ProcessRun runProgram(const QString &program, const QStringList &args, const QProcessEnvironment &environment,
                             const QString &workingDirectory, int waitMs = 30000)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(workingDirectory);
    process.start(program, args);
    ProcessRun run;
    if (!process.waitForFinished(waitMs))
        return run;
    run.exitCode = process.exitCode();
    run.out = outputText(process.readAllStandardOutput());
    run.err = outputText(process.readAllStandardError());
    return run;
}

// Starts qyv-relay (at `program`) with `args` and gives its address from the
// first line it prints ("qyv-relay listening on http://127.0.0.1:N"), or
// nothing when it does not start.
inline QString startRelay(QProcess &relay, const QString &program, const QStringList &args, int waitMs = 30000)
{
    relay.start(program, args);
    if (!relay.waitForStarted(waitMs))
        return {};
    QByteArray first;
    while (!first.contains('\n')) {
        if (!relay.waitForReadyRead(waitMs))
            return {};
        first += relay.readAllStandardOutput();
    }
    static const QRegularExpression address(QStringLiteral("listening on (http://127\\.0\\.0\\.1:\\d+)"));
    return address.match(QString::fromUtf8(first)).captured(1);
}

} // namespace TestSupport
