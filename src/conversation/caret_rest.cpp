/*
 * Runs a single-shot timer that each wake restarts or stops, and whose timeout switches the
 * caret's blinking off until the next wake.
 */
#include "caret_rest.h"

#include "chat_layout.h"

CaretRest::CaretRest(QObject *parent)
    : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(kRestMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { setResting(true); });
}

void CaretRest::setInterval(int ms)
{
    if (m_timer.interval() == ms)
        return;
    m_timer.setInterval(ms);
    Q_EMIT intervalChanged();
}

void CaretRest::wake(bool fieldHasFocus)
{
    if (m_changing)
        return;
    if (m_resting)
        setResting(false);
    // Starting a running timer begins its wait again, so only an unbroken pause of the full
    // interval leads to rest.
    if (fieldHasFocus)
        m_timer.start();
    else
        m_timer.stop();
}

void CaretRest::setResting(bool resting)
{
    m_changing = true;
    m_resting = resting;
    ChatLayout::setCaretBlinks(!resting);
    // The view shows the caret anew, which moves it: no wake.
    Q_EMIT restingChanged();
    m_changing = false;
}
