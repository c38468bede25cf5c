#pragma once

// The loopback server of a download benchmark in a child process: this
// program again, started with --serve SIZE, so that the client under test
// and curl face the same server on their own. Also the options such a
// benchmark takes: --size MiB and --runs N.

#include "bench_support.h"
#include "loopback_server.h"

#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <optional>

namespace Bench {

// The size to serve when this process is the child (--serve SIZE).
inline std::optional<qint64> serveSize(int argc, char *argv[])
{
    if (argc >= 3 && std::strcmp(argv[1], "--serve") == 0)
        return QByteArray(argv[2]).toLongLong();
    return std::nullopt;
}

// In the child: tells the parent the port of `server` (its answers set) and
// serves until it is killed.
inline int serveChild(const TestSupport::LoopbackServer &server)
{
    print(QStringLiteral("PORT %1").arg(server.port()));
    return QCoreApplication::exec();
}

// In the parent: starts the child serving `size` bytes and gives its port,
// or an empty string (after saying so) when it did not start.
inline QString startServerChild(QProcess &server, qint64 size)
{
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--serve"), QString::number(size)});
    if (!server.waitForReadyRead(10000)) {
        print(QStringLiteral("server did not start"));
        return {};
    }
    return QString::fromLatin1(server.readLine().trimmed().mid(5));
}

inline void stopServerChild(QProcess &server)
{
    server.kill();
    server.waitForFinished();
}

struct SizeAndRuns
{
    qint64 sizeMiB = 0;
    int runs = 1;
};

// --size MiB and --runs N among this program's arguments (at least one run),
// else the defaults given.
inline SizeAndRuns sizeAndRuns(qint64 sizeMiB, int runs)
{
    const QStringList args = QCoreApplication::arguments();
    SizeAndRuns options{sizeMiB, runs};
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--size"))
            options.sizeMiB = args.at(i + 1).toLongLong();
        else if (args.at(i) == QLatin1String("--runs"))
            options.runs = args.at(i + 1).toInt();
    }
    options.runs = std::max(1, options.runs);
    return options;
}

} // namespace Bench
