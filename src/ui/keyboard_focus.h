#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

// Where the keyboard is, for the focus ring of a window, and the keys that
// work the same on every control of it:
// - after Tab or Shift+Tab the window is driven by keyboard, until the next
//   press of the pointer; meanwhile ringItem is the item with the keyboard
//   (or the part it names as its "focusFrame", such as the message list's
//   current message), and a newly focused item is scrolled into view in
//   every Flickable around it;
// - Enter or Return on a focused button presses it, as Space does, so that
//   a dialog's default button (the one it gives the keyboard when opened)
//   takes Enter.
class KeyboardFocus : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QQuickWindow *window READ window WRITE setWindow NOTIFY windowChanged FINAL)
    Q_PROPERTY(bool keyboardDriven READ keyboardDriven NOTIFY keyboardDrivenChanged FINAL)
    // The item the ring goes around, or null (no ring).
    Q_PROPERTY(QQuickItem *ringItem READ ringItem NOTIFY ringItemChanged FINAL)
    // The ring's corner radius: the item's own plus the ring's distance, a
    // circle around a small round control.
    Q_PROPERTY(qreal ringRadius READ ringRadius NOTIFY ringItemChanged FINAL)

public:
    explicit KeyboardFocus(QObject *parent = nullptr);

    // How far outside the item the ring stands.
    static constexpr qreal kRingOffset = 3;

    QQuickWindow *window() const { return m_window; }
    void setWindow(QQuickWindow *window);
    bool keyboardDriven() const { return m_keyboardDriven; }
    QQuickItem *ringItem() const { return m_ringItem; }
    qreal ringRadius() const;

    // Moves every Flickable around item (but ListView and GridView, which
    // keep their current item in view) so that item is shown whole (or
    // from its top, where it is higher than the Flickable).
    static void scrollIntoView(QQuickItem *item);

Q_SIGNALS:
    void windowChanged();
    void keyboardDrivenChanged();
    void ringItemChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private Q_SLOTS:
    void updateRing();

private:
    void setKeyboardDriven(bool driven);
    void focusMoved();

    QPointer<QQuickWindow> m_window;
    QPointer<QQuickItem> m_focused;
    QPointer<QQuickItem> m_ringItem;
    QMetaObject::Connection m_frameChange;
    bool m_keyboardDriven = false;
};
