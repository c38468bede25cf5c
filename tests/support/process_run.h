#pragma once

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
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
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
