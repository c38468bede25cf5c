/*
 * Turns the movement of a list into the range published as top and height. The slots handle each
 * move, while look(), run by a timer, compares contentY with m_lookedY to tell when a fast list
 * has slowed. The range is written by follow() and setFast() alone, so each change goes out as one
 * changed(). While the end keeper is settling, its target replaces the list's own position.
 */
#include "shown_part.h"

#include "list_end_keeper.h"

#include <QQuickItem>

#include <cmath>

ShownPart::ShownPart(QObject *parent)
    : QObject(parent)
{
    m_looks.setInterval(kInterval);
    connect(&m_looks, &QTimer::timeout, this, &ShownPart::look);
}

void ShownPart::setList(QQuickItem *list)
{
    if (m_list == list)
        return;
    // The old list must be cut off first: its signals would run slots that read the position of
    // the new one.
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        QObject::disconnect(connection);
    m_connections.clear();
    m_looks.stop();
    m_fast = false;
    m_list = list;
    if (m_list) {
        // contentY is the QML type's own (Flickable's), reached by name.
        const QMetaObject *meta = m_list->metaObject();
        // Looked up at run time, so an item without this signal is accepted and followed through
        // its height alone.
        const int moved = meta->indexOfSignal("contentYChanged()");
        if (moved >= 0)
            m_connections.append(QObject::connect(m_list, meta->method(moved), this,
                                                  metaObject()->method(metaObject()->indexOfMethod("onContentMoved()"))));
        m_connections.append(connect(m_list, &QQuickItem::heightChanged, this, &ShownPart::onHeightChanged));
        m_lookedY = contentY();
        follow(m_lookedY);
    }
    emit listChanged();
}

void ShownPart::setEndKeeper(ListEndKeeper *keeper)
{
    if (m_endKeeper == keeper)
        return;
    QObject::disconnect(m_keeperConnection);
    m_endKeeper = keeper;
    if (m_endKeeper)
        m_keeperConnection = connect(m_endKeeper, &ListEndKeeper::settlingChanged, this, &ShownPart::onSettlingChanged);
    emit endKeeperChanged();
    // Run at once because the new keeper may already be settling, or the old one may have been.
    onSettlingChanged();
}

bool ShownPart::goingToEnd() const
{
    return m_endKeeper && m_endKeeper->settling();
}

// Call only after goingToEnd() returned true, since the keeper is used without a null check.
void ShownPart::followEnd()
{
    const qreal end = m_endKeeper->trueEnd();
    if (std::isnan(end)) {
        m_fast = false;
        setFast();
        return;
    }
    m_fast = false;
    follow(end);
}

void ShownPart::onSettlingChanged()
{
    if (goingToEnd()) {
        followEnd();
        return;
    }
    // Arrived (or stopped by the reader): followed from where it stands.
    m_fast = false;
    // Measuring restarts here, so the distance covered by the keeper does not count as a fast
    // move.
    m_lookedY = contentY();
    follow(m_lookedY);
}

void ShownPart::setInterval(int interval)
{
    if (m_looks.interval() == interval)
        return;
    m_looks.setInterval(interval);
    emit intervalChanged();
}

void ShownPart::onContentMoved()
{
    if (goingToEnd()) {
        followEnd();
        return;
    }
    const qreal y = contentY();
    // The distance counts from the last look, not the last signal. With a height of 600 and a look
    // at 1000, 1500 is followed and 1700 is too fast.
    if (std::abs(y - m_lookedY) > screen())
        setFast();
    if (!m_fast)
        follow(y);
    // A running timer is left alone; restarting it at each move would put off the look for as long
    // as the list moves.
    if (!m_looks.isActive())
        m_looks.start();
}

void ShownPart::onHeightChanged()
{
    if (goingToEnd()) {
        followEnd();
        return;
    }
    // A new height (the window, the composer) moves nothing: the part is
    // measured again where it stands.
    if (!m_fast)
        follow(contentY());
}

void ShownPart::look()
{
    if (goingToEnd()) {
        m_looks.stop();
        return;
    }
    const qreal y = contentY();
    const qreal moved = std::abs(y - m_lookedY);
    m_lookedY = y;
    if (moved > screen()) {
        setFast();
        return;
    }
    m_fast = false;
    follow(y);
    // The timer ends only after a look without movement, so m_lookedY is then the resting place
    // from which the next move is measured.
    if (moved == 0)
        m_looks.stop();
}

void ShownPart::setFast()
{
    if (m_fast)
        return;
    m_fast = true;
    // While the list moves fast the part is nowhere: rows made meanwhile
    // (a conversation opened) see nothing of theirs in the old place.
    m_top = qQNaN();
    m_height = qQNaN();
    emit changed();
}

void ShownPart::follow(qreal y)
{
    // At contentY 1000 and height 600 the part runs from 400 to 2200.
    const qreal top = y - screen();
    const qreal height = 3 * screen();
    // NaN equals nothing, so the first call after setFast() always gets past this test.
    if (top == m_top && height == m_height)
        return;
    m_top = top;
    m_height = height;
    emit changed();
}

qreal ShownPart::contentY() const
{
    return m_list ? m_list->property("contentY").toReal() : 0;
}

qreal ShownPart::screen() const
{
    return m_list ? m_list->height() : 0;
}
