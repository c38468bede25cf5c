#pragma once

#include <QObject>

// The user's request to stop a command-line program: Ctrl+C (SIGINT on Unix,
// the console's Ctrl+C and Ctrl+Break events on Windows). While an
// InterruptSignal exists the default handling (ending the process at once)
// is replaced by its interrupted() signal, delivered on the thread that made
// it; once it is gone the default handling is back.
class InterruptSignal : public QObject
{
    Q_OBJECT

public:
    explicit InterruptSignal(QObject *parent = nullptr);
    ~InterruptSignal() override;

    // The exit status a program stopped this way reports (128 + SIGINT).
    static constexpr int exitCode = 130;

Q_SIGNALS:
    void interrupted();
};
