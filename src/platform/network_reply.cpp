/*
 * Sorts reply errors into classes, tells a followed redirect from the final head, and turns reply
 * signals and timer expiries into wake-ups of one waiting coroutine. In Waiter each event first
 * records its flag and then calls notify(), which queues a single resume on the event loop. The
 * resumed step learns only that something happened and reads the flags and the reply to find out
 * what.
 */
#include "network_reply.h"

#include <QNetworkRequest>

#include <algorithm>
#include <utility>

namespace NetworkReply {

Failure failureOf(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::NoError:
        return Failure::None;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return Failure::Connection;
    // Qt reports 4xx and 5xx statuses as content and server errors (and 400
    // as ProtocolInvalidOperationError), but those replies are complete.
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolFailure:
        return Failure::Transfer;
    default:
        break;
    }
    // Qt numbers network and proxy errors below 200 and content, protocol and server errors above.
    // OperationCanceledError (5) thus gives Transfer and ContentNotFoundError (203) HttpStatus;
    // the two protocol errors named above (301 and 399) would land in HttpStatus without their own
    // cases.
    const int code = int(error);
    return code > 0 && code < 200 ? Failure::Transfer : Failure::HttpStatus;
}

bool isFollowedRedirect(QNetworkReply *reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool followedStatus = status == 301 || status == 302 || status == 303 || status == 305 || status == 307
        || status == 308;
    // A finished reply is followed no further, so even a 302 is then the answer itself. Before any
    // head the status reads as 0 and fails this test too, which is why hasFinalHead() also checks
    // that the attribute is valid.
    if (!followedStatus || reply->isFinished())
        return false;
    // Headers without a Location mean there is nowhere to go, so that head is final; no headers at
    // all mean they were already dropped for the next hop.
    return reply->hasRawHeader("Location") || reply->rawHeaderPairs().isEmpty();
}

bool hasFinalHead(QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid() && !isFollowedRedirect(reply);
}

Waiter::Waiter(QNetworkReply *reply)
{
    m_limit.setSingleShot(true);
    m_headLimit.setSingleShot(true);
    m_silence.setSingleShot(true);
    QObject::connect(&m_limit, &QTimer::timeout, &m_context, [this] {
        m_limitExpired = true;
        notify();
    });
    QObject::connect(&m_headLimit, &QTimer::timeout, &m_context, [this] {
        m_headLimitExpired = true;
        notify();
    });
    QObject::connect(&m_silence, &QTimer::timeout, &m_context, [this] {
        m_silenceExpired = true;
        notify();
    });
    // The head of a redirect that is being followed is not the response.
    const auto onActivity = [this, reply] {
        // The end of the reply counts as well, or a refused connection, which never brings a head,
        // would leave the head limit running. A followed redirect still wakes the step, with
        // headArrived() false.
        if (reply->isFinished() || !isFollowedRedirect(reply)) {
            m_headArrived = true;
            m_headLimit.stop();
        }
        notify();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &m_context, onActivity);
    QObject::connect(reply, &QNetworkReply::readyRead, &m_context, onActivity);
    QObject::connect(reply, &QNetworkReply::finished, &m_context, onActivity);
}

Waiter::~Waiter() = default;

void Waiter::startLimit(std::chrono::milliseconds limit)
{
    m_limitExpired = false;
    // A remaining time that has already run out, say -40 ms, becomes 0 and expires on the next
    // pass of the event loop.
    m_limit.start(std::max(limit, std::chrono::milliseconds(0)));
}

void Waiter::startHeadLimit(std::chrono::milliseconds limit)
{
    m_headLimitExpired = false;
    // Once the head is in, nothing would stop this timer again, so it is not started.
    if (!m_headArrived)
        m_headLimit.start(std::max(limit, std::chrono::milliseconds(0)));
}

void Waiter::startSilenceLimit(std::chrono::milliseconds limit)
{
    m_silenceExpired = false;
    m_silence.start(std::max(limit, std::chrono::milliseconds(0)));
}

void Waiter::stopSilenceLimit()
{
    // An expiry that was already notified leaves m_pending set, so the next wait may return at
    // once with no flag to explain it.
    m_silence.stop();
    m_silenceExpired = false;
}

void Waiter::notify()
{
    // Set even when no step is waiting, so that the next await does not suspend and the event is
    // not lost. Several events before the resume merge into one wake-up.
    m_pending = true;
    if (!m_handle || m_resumeScheduled)
        return;
    // The step resumes from the event loop, never inside the reply's or a
    // timer's own signal: it may well delete both before it waits again.
    // Should this object go first, the queued call is dropped with it.
    m_resumeScheduled = true;
    QMetaObject::invokeMethod(
        &m_context,
        [this] {
            // Both members are reset before resuming, because the step may wait again, which
            // stores a new handle, or destroy this object. Nothing here may touch a member after
            // resume().
            m_resumeScheduled = false;
            if (auto handle = std::exchange(m_handle, {}))
                handle.resume();
        },
        Qt::QueuedConnection);
}

} // namespace NetworkReply
