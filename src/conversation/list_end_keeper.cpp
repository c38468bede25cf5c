#include "list_end_keeper.h"

#include <QEasingCurve>
#include <QQuickItem>
#include <QQuickWindow>
#include <QWheelEvent>

#include <cmath>

namespace {

// The ease-out curve of the toolkit's scroll animations.
QEasingCurve easeOut()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.0, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}

qreal realProperty(const QObject *object, const char *name)
{
    return object->property(name).toReal();
}

bool boolProperty(const QObject *object, const char *name)
{
    return object->property(name).toBool();
}

} // namespace

ListEndKeeper::ListEndKeeper(QObject *parent)
    : QObject(parent)
{
}

ListEndKeeper::~ListEndKeeper()
{
    QObject::disconnect(m_frameConnection);
    if (m_list)
        m_list->removeEventFilter(this);
}

void ListEndKeeper::setList(QQuickItem *list)
{
    if (m_list == list)
        return;
    stopSettling();
    for (const QMetaObject::Connection &connection : std::as_const(m_listConnections))
        QObject::disconnect(connection);
    m_listConnections.clear();
    if (m_list)
        m_list->removeEventFilter(this);
    m_list = list;
    connectList();
    emit listChanged();
    if (m_list && m_list->property("count").toInt() > 0)
        showEnd();
}

void ListEndKeeper::setDuration(int duration)
{
    if (m_duration == duration)
        return;
    m_duration = duration;
    emit durationChanged();
}

void ListEndKeeper::connectList()
{
    if (!m_list)
        return;
    // The list's own properties are those of the QML type (ListView), so they
    // are reached by name.
    const auto connectSignal = [this](const char *signal, const char *slot) {
        const QMetaObject *meta = m_list->metaObject();
        const int signalIndex = meta->indexOfSignal(signal);
        const int slotIndex = metaObject()->indexOfMethod(slot);
        if (signalIndex >= 0 && slotIndex >= 0)
            m_listConnections.append(QObject::connect(m_list, meta->method(signalIndex), this,
                                                      metaObject()->method(slotIndex)));
    };
    connectSignal("contentYChanged()", "onContentMoved()");
    connectSignal("contentHeightChanged()", "onEndMoved()");
    connectSignal("originYChanged()", "onEndMoved()");
    connectSignal("heightChanged()", "onEndMoved()");
    connectSignal("countChanged()", "onEndMoved()");
    connectSignal("movementEnded()", "onMovementEnded()");
    m_listConnections.append(connect(m_list, &QQuickItem::windowChanged, this, &ListEndKeeper::attachWindow));
    m_list->installEventFilter(this);
    attachWindow(m_list->window());
}

void ListEndKeeper::attachWindow(QQuickWindow *window)
{
    if (m_window == window)
        return;
    QObject::disconnect(m_frameConnection);
    m_window = window;
    if (m_settling)
        startSettling(m_animating);
}

qreal ListEndKeeper::contentY() const
{
    return m_list ? realProperty(m_list, "contentY") : 0;
}

void ListEndKeeper::setContentY(qreal y)
{
    m_settingY = true;
    m_list->setProperty("contentY", y);
    m_settingY = false;
    m_lastY = contentY();
}

QQuickItem *ListEndKeeper::lastRow() const
{
    if (!m_list)
        return nullptr;
    const int count = m_list->property("count").toInt();
    if (count <= 0)
        return nullptr;
    QQuickItem *last = nullptr;
    QMetaObject::invokeMethod(m_list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, last), Q_ARG(int, count - 1));
    return last;
}

qreal ListEndKeeper::top() const
{
    if (!m_list)
        return 0;
    const qreal margin = realProperty(m_list, "topMargin");
    QQuickItem *first = nullptr;
    if (m_list->property("count").toInt() > 0)
        QMetaObject::invokeMethod(m_list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, first), Q_ARG(int, 0));
    return (first ? first->y() : realProperty(m_list, "originY")) - margin;
}

qreal ListEndKeeper::trueEnd() const
{
    QQuickItem *last = lastRow();
    if (!last)
        return qQNaN();
    const qreal end = last->y() + last->height() + realProperty(m_list, "bottomMargin") - m_list->height();
    return std::max(top(), end);
}

bool ListEndKeeper::atEnd() const
{
    if (!m_list || m_list->property("count").toInt() == 0)
        return true;
    const qreal end = trueEnd();
    return !std::isnan(end) && std::abs(contentY() - end) < 0.5;
}

void ListEndKeeper::setFollowsEnd(bool follows)
{
    if (m_followsEnd == follows)
        return;
    m_followsEnd = follows;
    emit followsEndChanged();
}

void ListEndKeeper::scrollToEnd()
{
    if (!m_list)
        return;
    setFollowsEnd(true);
    const qreal end = trueEnd();
    // Far away (a conversation opened again, a long way scrolled up): the
    // way there would build every row in between; the list jumps instead.
    const bool near = !std::isnan(end) && std::abs(end - contentY()) <= 2 * m_list->height();
    startSettling(near && m_duration > 0);
}

void ListEndKeeper::showEnd()
{
    if (!m_list)
        return;
    setFollowsEnd(true);
    startSettling(false);
    // The first step at once: the frame being made shows the end.
    step();
}

void ListEndKeeper::startSettling(bool animated)
{
    if (!m_list)
        return;
    m_animating = animated;
    m_fromY = contentY();
    m_clock.start();
    m_stableFrames = 0;
    if (!m_settling) {
        m_settling = true;
        emit settlingChanged();
    }
    QObject::disconnect(m_frameConnection);
    if (m_window) {
        // Each frame, after animations ran and items were laid out, before
        // the scene is taken for drawing.
        m_frameConnection = connect(m_window, &QQuickWindow::afterAnimating, this, &ListEndKeeper::step);
        m_window->update();
    }
}

void ListEndKeeper::stopSettling()
{
    QObject::disconnect(m_frameConnection);
    m_animating = false;
    if (m_settling) {
        m_settling = false;
        emit settlingChanged();
    }
}

void ListEndKeeper::step()
{
    if (!m_list || !m_settling)
        return;
    if (m_list->property("count").toInt() == 0) {
        stopSettling();
        return;
    }
    if (!lastRow()) {
        // The last row has no view yet: the list builds the rows of its end.
        m_settingY = true;
        QMetaObject::invokeMethod(m_list, "positionViewAtEnd");
        m_settingY = false;
        m_lastY = contentY();
        m_fromY = contentY();
        if (!lastRow()) {
            if (m_window)
                m_window->update();
            return;
        }
    }
    qreal end = trueEnd();
    qreal y = end;
    if (m_animating) {
        const qreal t = m_duration > 0 ? qreal(m_clock.elapsed()) / m_duration : 1.0;
        if (t < 1.0)
            y = m_fromY + (end - m_fromY) * easeOut().valueForProgress(t);
        else
            m_animating = false;
    }
    if (std::abs(contentY() - y) >= 0.01)
        setContentY(y);
    // Moving builds and lays out rows, which may move the end again.
    end = trueEnd();
    if (!m_animating && !std::isnan(end) && std::abs(contentY() - end) < 0.5) {
        if (++m_stableFrames >= 2) {
            stopSettling();
            return;
        }
    } else {
        m_stableFrames = 0;
    }
    if (m_window)
        m_window->update();
}

void ListEndKeeper::onEndMoved()
{
    if (!m_list)
        return;
    const int count = m_list->property("count").toInt();
    const bool rowsChanged = std::exchange(m_rowsSeen, count) != count;
    if (count == 0) {
        stopSettling();
        setFollowsEnd(true);
        return;
    }
    // New rows are the screen's to scroll to (it asks after each send and
    // reply); until it does, the list stays where it is.
    if (rowsChanged) {
        if (!m_settling)
            setFollowsEnd(atEnd());
        return;
    }
    // The reader's hand on the list wins.
    if (boolProperty(m_list, "dragging") || boolProperty(m_list, "flicking"))
        return;
    if (m_followsEnd && !m_settling)
        startSettling(false);
}

void ListEndKeeper::onContentMoved()
{
    const qreal y = contentY();
    const qreal before = std::exchange(m_lastY, y);
    if (m_settingY || !m_list)
        return;
    // The reader's drag or flick: the list goes where it is taken.
    if (boolProperty(m_list, "dragging") || boolProperty(m_list, "flicking")) {
        stopSettling();
        setFollowsEnd(false);
        return;
    }
    // The list moving itself as it lays out rows that come and go: it
    // rounds its place, or returns into its bounds at the end. A list that
    // follows its end goes back to it.
    const qreal end = trueEnd();
    const bool byItself = std::abs(y - before) < 1 || (!std::isnan(end) && y >= end - 0.5);
    if (byItself) {
        if (m_followsEnd && !m_settling && !atEnd())
            startSettling(false);
        return;
    }
    // Moved away by anyone else (the scroll bar, keys, a row brought into
    // view): the reader decides where the list stands.
    stopSettling();
    setFollowsEnd(atEnd());
}

void ListEndKeeper::onMovementEnded()
{
    if (m_list)
        setFollowsEnd(atEnd());
}

void ListEndKeeper::readerMoved()
{
    stopSettling();
    setFollowsEnd(atEnd());
}

bool ListEndKeeper::wheel(qreal angleDeltaY, qreal pixelDeltaY)
{
    if (!m_list)
        return false;
    const qreal delta = pixelDeltaY != 0 ? pixelDeltaY : angleDeltaY / 120.0 * kWheelStep;
    if (delta == 0)
        return false;
    stopSettling();
    qreal end = trueEnd();
    if (std::isnan(end)) {
        // By the list's own extent while the last row has no view.
        end = realProperty(m_list, "originY") + realProperty(m_list, "contentHeight")
              + realProperty(m_list, "bottomMargin") - m_list->height();
    }
    const qreal from = contentY();
    const qreal to = std::clamp(from - delta, top(), std::max(top(), end));
    if (std::abs(to - from) >= 0.01)
        setContentY(to);
    setFollowsEnd(atEnd());
    return std::abs(to - from) >= 0.01;
}

bool ListEndKeeper::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_list && event->type() == QEvent::Wheel) {
        auto *wheelEvent = static_cast<QWheelEvent *>(event);
        // Sideways turns and zoom (Ctrl) are not the list's.
        if (wheelEvent->modifiers() & Qt::ControlModifier || wheelEvent->angleDelta().y() == 0)
            return false;
        wheel(wheelEvent->angleDelta().y(), wheelEvent->pixelDelta().y());
        wheelEvent->accept();
        return true;
    }
    return QObject::eventFilter(watched, event);
}
