#pragma once

#include <QNetworkReply>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <memory>

// The one layer between Qt's network replies and the code that downloads:
// how a reply's failure is classed, whether the head that came in is the
// answer or a redirect being followed, and waiting on a reply from a
// coroutine with a head, a silence and an overall time limit.
namespace NetworkReply {

// Replies are deleted later: they may still be inside one of their own
// signal emissions when their owner lets go of them. A reply that is let go
// reports nothing to anyone any more.
//
// A reply that already carries an error (an HTTP 404 whose body is still
// coming, say) is not aborted: abort() would set a second error, which Qt
// answers with an "Internal problem" warning. Deleting it stops its
// transfer all the same.
struct Deleter
{
    void operator()(QNetworkReply *reply) const
    {
        if (reply) {
            reply->disconnect();
            if (!reply->isFinished() && reply->error() == QNetworkReply::NoError)
                reply->abort();
            reply->deleteLater();
        }
    }
};
using Pointer = std::unique_ptr<QNetworkReply, Deleter>;

// What a reply's error says, as every download tells failures apart.
enum class Failure {
    None,
    // The connection itself: refused, reset, name not resolved, network or
    // proxy unreachable, the TLS handshake failed.
    Connection,
    // Any other failure below HTTP: redirects refused or too many, TLS
    // errors, protocol failures, cancelled or timed-out transfers.
    Transfer,
    // The server answered with an HTTP status Qt counts as an error (4xx,
    // 5xx); the reply itself is complete.
    HttpStatus,
};
Failure failureOf(QNetworkReply::NetworkError error);

// Connection failures in the narrow sense (Failure::Connection).
inline bool isConnectionError(QNetworkReply::NetworkError error)
{
    return failureOf(error) == Failure::Connection;
}
// A failure of the transfer rather than an HTTP status (Connection or
// Transfer).
inline bool isTransferError(QNetworkReply::NetworkError error)
{
    const Failure failure = failureOf(error);
    return failure == Failure::Connection || failure == Failure::Transfer;
}

// A redirect the network layer follows by itself: its head is not the
// answer. While it is being followed the reply keeps the redirect's status
// but may already have dropped its headers; no redirect attribute is set.
bool isFollowedRedirect(QNetworkReply *reply);
// The status line and headers of the final response (after redirects) are in.
bool hasFinalHead(QNetworkReply *reply);

// Waiting on a reply from a coroutine: the awaiting step is resumed by the
// next thing that happens to the reply (head, data, end) or by one of the
// time limits it set. Each step then looks at the reply's state itself.
class Waiter
{
public:
    explicit Waiter(QNetworkReply *reply);
    ~Waiter();
    Waiter(const Waiter &) = delete;
    Waiter &operator=(const Waiter &) = delete;

    // One overall limit for everything from here on.
    void startLimit(std::chrono::milliseconds limit);
    bool limitExpired() const { return m_limitExpired; }
    // Until the final head is in; stops by itself when it arrives.
    void startHeadLimit(std::chrono::milliseconds limit);
    bool headLimitExpired() const { return m_headLimitExpired; }
    // A restartable limit on silences (between chunks, before the first).
    void startSilenceLimit(std::chrono::milliseconds limit);
    void stopSilenceLimit();
    bool silenceExpired() const { return m_silenceExpired; }
    // A response head (after redirects) has come in, or the reply ended.
    bool headArrived() const { return m_headArrived; }

    struct Awaiter
    {
        Waiter *waiter;
        bool await_ready() const noexcept { return waiter->m_pending; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { waiter->m_handle = handle; }
        void await_resume() noexcept { waiter->m_pending = false; }
    };
    // Resumes at the next event; events that came while the step was busy
    // resume it at once.
    Awaiter next() { return Awaiter{this}; }

private:
    void notify();

    QObject m_context;
    QTimer m_limit;
    QTimer m_headLimit;
    QTimer m_silence;
    std::coroutine_handle<> m_handle;
    bool m_pending = false;
    bool m_resumeScheduled = false;
    bool m_limitExpired = false;
    bool m_headLimitExpired = false;
    bool m_silenceExpired = false;
    bool m_headArrived = false;
};

} // namespace NetworkReply
