#pragma once

// Runs a piece of work in a child process with a time limit and reports how
// it ended and how much memory it took above what the child started with. A
// crash, a sanitizer report, a hang or an escaping exception of any kind is
// told apart from an answer, and none of them takes the test process down.
// Windows has no fork: there the work runs in the test process itself, with
// no time limit and no memory figure (a crash fails the whole test program,
// an escaping exception is still told apart).

#include <QByteArray>
#include <QFile>
#include <QString>

#include <functional>
#ifndef Q_OS_WIN
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace BoundedRun {

struct Outcome
{
    bool answered = false;    // the work returned; `answer` holds what it said
    QString answer;
    QString failure;          // otherwise: how it ended
    qint64 peakGrowthKiB = 0; // resident memory peak above the start
};

inline qint64 statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

// `work` returns the answer in words. Killed after `limitMs`.
inline Outcome run(const std::function<QString()> &work, int limitMs)
{
    Outcome outcome;
#ifdef Q_OS_WIN
    Q_UNUSED(limitMs);
    try {
        outcome.answer = work().left(400);
        outcome.answered = true;
    } catch (const std::exception &e) {
        outcome.failure = QStringLiteral("escaped exception: ") + QString::fromUtf8(e.what());
    } catch (...) {
        outcome.failure = QStringLiteral("escaped exception: unknown exception");
    }
    return outcome;
#else
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        outcome.failure = QStringLiteral("pipe failed");
        return outcome;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        const qint64 start = statusKiB("VmRSS:");
        QByteArray report;
        try {
            const QString answer = work();
            report = "A" + answer.left(400).toUtf8();
        } catch (const std::exception &e) {
            report = QByteArray("X") + e.what();
        } catch (...) {
            report = "Xunknown exception";
        }
        const qint64 growth = statusKiB("VmHWM:") - start;
        report.prepend(QByteArray::number(growth) + ' ');
        const char *p = report.constData();
        qsizetype left = report.size();
        while (left > 0) {
            const ssize_t n = ::write(pipeFds[1], p, size_t(left));
            if (n <= 0)
                break;
            p += n;
            left -= n;
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    QByteArray report;
    bool timedOut = false;
    for (;;) {
        pollfd fd{pipeFds[0], POLLIN, 0};
        const int ready = ::poll(&fd, 1, limitMs);
        if (ready == 0) {
            timedOut = true;
            ::kill(child, SIGKILL);
            break;
        }
        if (ready < 0 && errno == EINTR)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        report.append(buffer, n);
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (timedOut) {
        outcome.failure = QStringLiteral("no answer within %1 ms").arg(limitMs);
        return outcome;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || report.isEmpty()) {
        outcome.failure = WIFSIGNALED(status) ? QStringLiteral("killed by signal %1").arg(WTERMSIG(status))
                                              : QStringLiteral("exit status %1").arg(WEXITSTATUS(status));
        return outcome;
    }
    const qsizetype space = report.indexOf(' ');
    outcome.peakGrowthKiB = report.left(space).toLongLong();
    const QByteArray rest = report.mid(space + 1);
    if (rest.startsWith('A')) {
        outcome.answered = true;
        outcome.answer = QString::fromUtf8(rest.mid(1));
    } else {
        outcome.failure = QStringLiteral("escaped exception: ") + QString::fromUtf8(rest.mid(1));
    }
    return outcome;
#endif
}

} // namespace BoundedRun
