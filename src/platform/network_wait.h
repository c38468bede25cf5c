#pragma once

#include <QNetworkReply>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <coroutine>

// Waiting on a network reply from a coroutine: the awaiting step is resumed
// by the next thing that happens to the reply (head, data, end) or by one of
// the time limits it set. Each step then looks at the reply's state itself.
namespace NetworkWait {

// Replies are deleted later: they may still be inside one of their own
// signal emissions when their owner lets go of them.
struct ReplyDeleter
{
    void operator()(QNetworkReply *reply) const
    {
        if (reply) {
            reply->disconnect();
            if (!reply->isFinished())
                reply->abort();
            reply->deleteLater();
        }
    }
};

// True for failures below the HTTP layer (connecting, socket, proxy, TLS,
// redirects), as opposed to an HTTP status the server answered with.
bool isTransportError(QNetworkReply::NetworkError error);
// Connection failures in the narrow sense: refused, reset, name not
// resolved, network down, proxy unreachable.
bool isConnectionError(QNetworkReply::NetworkError error);

class ReplyEvents
{
public:
    explicit ReplyEvents(QNetworkReply *reply);
    ~ReplyEvents();
    ReplyEvents(const ReplyEvents &) = delete;
    ReplyEvents &operator=(const ReplyEvents &) = delete;

    // A single overall limit and a restartable one (for silences).
    void startLimit(std::chrono::milliseconds limit);
    void startSilenceLimit(std::chrono::milliseconds limit);
    void stopSilenceLimit();
    bool limitExpired() const { return m_limitExpired; }
    bool silenceExpired() const { return m_silenceExpired; }
    // A response head (after redirects) has come in.
    bool headArrived() const { return m_headArrived; }

    struct Awaiter
    {
        ReplyEvents *events;
        bool await_ready() const noexcept { return events->m_pending; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { events->m_waiter = handle; }
        void await_resume() noexcept { events->m_pending = false; }
    };
    // Resumes at the next event; events that came while the step was busy
    // resume it at once.
    Awaiter next() { return Awaiter{this}; }

private:
    void notify();

    QObject m_context;
    QTimer m_limit;
    QTimer m_silence;
    std::coroutine_handle<> m_waiter;
    bool m_pending = false;
    bool m_resumeScheduled = false;
    bool m_limitExpired = false;
    bool m_silenceExpired = false;
    bool m_headArrived = false;
};

} // namespace NetworkWait
