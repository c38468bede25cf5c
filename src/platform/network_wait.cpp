/*
 * Turns the signals of one network reply and two timers into wake-ups for a waiting coroutine. The
 * signal handlers record what happened in flags and call notify(), which marks an event pending
 * and, if a coroutine is suspended, queues its resumption on the event loop. Awaiting next()
 * clears only that mark, so the step reads the flags to learn what woke it.
 */
#include "network_wait.h"

#include <QNetworkRequest>

#include <utility>

namespace NetworkWait {

bool isTransportError(QNetworkReply::NetworkError error)
{
    const int code = int(error);
    // NoError (0) gives false. TimeoutError (4) and ProtocolUnknownError (301) lie inside the
    // ranges, ContentNotFoundError (203) and InternalServerError (401) outside.
    return (code > 0 && code < 200) || (code >= 300 && code < 400);
}

bool isConnectionError(QNetworkReply::NetworkError error)
{
    switch (error) {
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
        return true;
    // An aborted request (OperationCanceledError) lands here, as does TooManyRedirectsError,
    // though isTransportError() accepts both.
    default:
        return false;
    }
}

namespace {

bool isFollowedRedirect(QNetworkReply *reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool redirectStatus = status == 301 || status == 302 || status == 303 || status == 305
                                || status == 307 || status == 308;
    return redirectStatus && reply->hasRawHeader("Location");
}

} // namespace

ReplyEvents::ReplyEvents(QNetworkReply *reply)
{
    m_limit.setSingleShot(true);
    m_silence.setSingleShot(true);
    // With m_context as the receiver, destroying this object cuts the connections, so no handler
    // runs with a dangling this.
    QObject::connect(&m_limit, &QTimer::timeout, &m_context, [this] {
        m_limitExpired = true;
        notify();
    });
    QObject::connect(&m_silence, &QTimer::timeout, &m_context, [this] {
        m_silenceExpired = true;
        notify();
    });
    // The head of a redirect that is being followed is not the response.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &m_context, [this, reply] {
        if (!isFollowedRedirect(reply)) {
            m_headArrived = true;
            notify();
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, &m_context, [this] {
        m_headArrived = true;
        notify();
    });
    QObject::connect(reply, &QNetworkReply::finished, &m_context, [this] {
        // Also set when the reply fails before any response, so headArrived() alone does not prove
        // there was one.
        m_headArrived = true;
        notify();
    });
}

ReplyEvents::~ReplyEvents() = default;

void ReplyEvents::startLimit(std::chrono::milliseconds limit)
{
    m_limitExpired = false;
    m_limit.start(limit);
}

void ReplyEvents::startSilenceLimit(std::chrono::milliseconds limit)
{
    m_silenceExpired = false;
    m_silence.start(limit);
}

void ReplyEvents::stopSilenceLimit()
{
    m_silence.stop();
    // An expiry already notified leaves m_pending set, so the next wait may still return at once
    // with no flag to explain it.
    m_silenceExpired = false;
}

void ReplyEvents::notify()
{
    m_pending = true;
    // Without a waiter, m_pending alone makes the next await continue at once. Several events
    // before the queued call runs share one resumption.
    if (!m_waiter || m_resumeScheduled)
        return;
    // The step resumes from the event loop, never inside the reply's or a
    // timer's own signal: it may well delete both before it waits again.
    // Should this object go first, the queued call is dropped with it.
    m_resumeScheduled = true;
    QMetaObject::invokeMethod(
        &m_context,
        [this] {
            m_resumeScheduled = false;
            // The handle is taken out before resuming, because the step may store a new one by
            // waiting again, or destroy this object; no member is touched afterwards.
            if (auto waiter = std::exchange(m_waiter, {}))
                waiter.resume();
        },
        Qt::QueuedConnection);
}

} // namespace NetworkWait
