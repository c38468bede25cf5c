#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <utility>

namespace TestSupport {

// Records every warning printed while a view test runs (QML's own and Qt's,
// such as a list view's delegate bookkeeping), and still prints them. The
// views print nothing in their flows, so a view test checks that the list is
// empty in its cleanup. Warnings can come from Qt's image-loading thread,
// hence the lock.
class WarningRecorder
{
public:
    // Starts recording afresh.
    static void start()
    {
        QMutexLocker lock(&mutex());
        warnings().clear();
        if (!recording()) // a test that failed half-way never stopped
            previous() = qInstallMessageHandler(record);
        recording() = true;
    }

    // Stops recording and gives what was printed meanwhile.
    static QStringList stop()
    {
        QMutexLocker lock(&mutex());
        if (recording())
            qInstallMessageHandler(previous());
        recording() = false;
        previous() = nullptr;
        return std::exchange(warnings(), {});
    }

private:
    static void record(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        QtMessageHandler next = nullptr;
        {
            QMutexLocker lock(&mutex());
            if ((type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) && !isQtNetworkNoise(message))
                warnings().append(message);
            next = previous();
        }
        if (next)
            next(type, context, message);
    }

    // Qt's HTTP thread at times reports a second error for a reply that
    // already ended with an HTTP error status (seen with 404 replies once
    // the reply is finished and let go, after our code is done with it);
    // the reply drops it and prints this notice. It says nothing about our
    // code, which never sees the second error.
    static bool isQtNetworkNoise(const QString &message)
    {
        return message == QLatin1String(
                   "QNetworkReplyImplPrivate::error: Internal problem, this method must only be called once.");
    }

    static QMutex &mutex()
    {
        static QMutex lock;
        return lock;
    }
    static QStringList &warnings()
    {
        static QStringList list;
        return list;
    }
    static bool &recording()
    {
        static bool on = false;
        return on;
    }
    static QtMessageHandler &previous()
    {
        static QtMessageHandler handler = nullptr;
        return handler;
    }
};

} // namespace TestSupport
