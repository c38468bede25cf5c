/*
 * Tracks whether a window is being used by keyboard and which item its focus ring surrounds. An
 * event filter on the window switches the mode on Tab, mouse press or touch, while the window's
 * focus signal leads to focusMoved(). Both paths end in updateRing(), the one place that changes
 * the ring item, and the ring's radius is worked out from that item when read.
 */
#include "keyboard_focus.h"

#include <QKeyEvent>
#include <QMetaProperty>

#include <algorithm>

namespace {

// The item's "focusFrame" property: the part it wants outlined. Null when
// it has none or names none.
QQuickItem *focusFrameOf(QQuickItem *item)
{
    const int index = item->metaObject()->indexOfProperty("focusFrame");
    if (index < 0)
        return nullptr;
    return item->metaObject()->property(index).read(item).value<QQuickItem *>();
}

bool isButton(QQuickItem *item)
{
    // Checkable buttons are left out because emitting clicked alone would not toggle them; their
    // key press goes on to the item.
    return item->inherits("QQuickAbstractButton") && !item->property("checkable").toBool();
}

} // namespace

KeyboardFocus::KeyboardFocus(QObject *parent)
    : QObject(parent)
{
}

void KeyboardFocus::setWindow(QQuickWindow *window)
{
    if (m_window == window)
        return;
    if (m_window) {
        m_window->removeEventFilter(this);
        disconnect(m_window, nullptr, this, nullptr);
    }
    m_window = window;
    if (m_window) {
        m_window->installEventFilter(this);
        connect(m_window, &QQuickWindow::activeFocusItemChanged, this, &KeyboardFocus::focusMoved);
    }
    emit windowChanged();
    // The new window may already have a focused item, for which no change signal will come.
    focusMoved();
}

qreal KeyboardFocus::ringRadius() const
{
    if (!m_ringItem)
        return 0;
    const int index = m_ringItem->metaObject()->indexOfProperty("radius");
    if (index >= 0)
        return m_ringItem->metaObject()->property(index).read(m_ringItem).toReal() + kRingOffset;
    // Without a radius property the shape is guessed from the size: 36 by 30 gives 18 + 3 = 21,
    // while 200 by 40 is too wide to count as round and gives 6 + 3 = 9.
    const qreal width = m_ringItem->width();
    const qreal height = m_ringItem->height();
    // A small, nearly square control (an icon button) is drawn round.
    if (std::max(width, height) <= 64 && std::abs(width - height) <= 8)
        return std::max(width, height) / 2 + kRingOffset;
    return 6 + kRingOffset;
}

bool KeyboardFocus::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress: {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            // The key is not consumed, so the window still moves the focus. As the filter runs
            // first, the mode is already on when focusMoved() decides whether to scroll.
            setKeyboardDriven(true);
        } else if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
                   && key->modifiers() == Qt::NoModifier && m_window) {
            QQuickItem *focused = m_window->activeFocusItem();
            if (focused && isButton(focused) && focused->isEnabled() && focused->isVisible()) {
                // This emits the signal directly, without a press and release. Returning true
                // keeps the key from the button, which could otherwise act on it too; the handler
                // may delete the button, so it is not touched afterwards.
                QMetaObject::invokeMethod(focused, "clicked");
                return true;
            }
        }
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::TouchBegin:
        setKeyboardDriven(false);
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void KeyboardFocus::setKeyboardDriven(bool driven)
{
    if (m_keyboardDriven == driven)
        return;
    m_keyboardDriven = driven;
    emit keyboardDrivenChanged();
    updateRing();
}

void KeyboardFocus::focusMoved()
{
    QQuickItem *focused = m_window ? m_window->activeFocusItem() : nullptr;
    if (m_focused != focused) {
        disconnect(m_frameChange);
        m_focused = focused;
        if (focused) {
            const int index = focused->metaObject()->indexOfProperty("focusFrame");
            const QMetaProperty frame = index >= 0 ? focused->metaObject()->property(index) : QMetaProperty();
            if (frame.hasNotifySignal()) {
                // The ring follows the part the item names (the current
                // message).
                const int slot = metaObject()->indexOfSlot("updateRing()");
                // The property is known only at run time, so the connection goes through
                // meta-methods. updateRing() must stay a declared slot with no parameters, or the
                // lookup by name fails.
                m_frameChange = connect(focused, frame.notifySignal(), this, metaObject()->method(slot));
            }
        }
        // Focus gained by a click does not scroll, so the content stays put under the pointer.
        if (m_keyboardDriven && focused)
            scrollIntoView(focused);
    }
    updateRing();
}

void KeyboardFocus::updateRing()
{
    QQuickItem *ring = nullptr;
    // Focus resting on the window's root or on a popup's own item means no single control has it,
    // so no ring is drawn.
    if (m_keyboardDriven && m_focused && m_window && m_focused != m_window->contentItem()
        && !m_focused->inherits("QQuickPopupItem") && !m_focused->inherits("QQuickRootItem")) {
        QQuickItem *frame = focusFrameOf(m_focused);
        ring = frame ? frame : m_focused.data();
    }
    if (m_ringItem == ring)
        return;
    m_ringItem = ring;
    emit ringItemChanged();
}

void KeyboardFocus::scrollIntoView(QQuickItem *item)
{
    for (QQuickItem *it = item->parentItem(); it; it = it->parentItem()) {
        // A ListView or GridView keeps its current item in view itself
        // (and gives it the keyboard whatever is shown).
        if (!it->inherits("QQuickFlickable") || it->inherits("QQuickItemView"))
            continue;
        auto *content = it->property("contentItem").value<QQuickItem *>();
        if (!content)
            continue;
        // Content coordinates compare directly with contentY. The box is mapped afresh for each
        // Flickable, so an outer one sees the item where the inner one has just moved it.
        const QRectF box = item->mapRectToItem(content, QRectF(0, 0, item->width(), item->height()));
        const qreal contentY = it->property("contentY").toReal();
        const qreal height = it->height();
        // With a height of 300 and contentY at 100, an item from 420 to 460 gives 460 - 300 = 160,
        // and one starting at 50 gives 50. An item already in full view leaves contentY alone.
        qreal wanted = contentY;
        if (box.height() > height || box.top() < contentY)
            wanted = box.top();
        else if (box.bottom() > contentY + height)
            wanted = box.bottom() - height;
        if (wanted != contentY)
            it->setProperty("contentY", wanted);
    }
}
