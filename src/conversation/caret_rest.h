#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QTimer>

// When the composer's caret blinks: while the user works, and not once it
// has stood still for a while, so that an idle window draws nothing.
//
// Rules it keeps: every move of the caret and every change of the field's
// focus wakes it (it blinks again) and, while the field has focus, starts
// the wait anew; without focus it never rests. Resting sets the platform's
// flash time to 0 (and waking sets it back) through
// ChatLayout::setCaretBlinks, then tells the view (restingChanged) to show
// the caret anew so that it takes the new flash time; a wake that this
// showing causes is not one.
class CaretRest : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(bool resting READ isResting NOTIFY restingChanged FINAL)
    // How long the caret stands still before it rests (tests shorten it).
    Q_PROPERTY(int interval READ interval WRITE setInterval NOTIFY intervalChanged FINAL)

public:
    static constexpr int kRestMs = 10000;

    explicit CaretRest(QObject *parent = nullptr);

    bool isResting() const { return m_resting; }
    int interval() const { return m_timer.interval(); }
    void setInterval(int ms);

    // The caret moved or the field's focus changed.
    Q_INVOKABLE void wake(bool fieldHasFocus);

Q_SIGNALS:
    void restingChanged();
    void intervalChanged();

private:
    void setResting(bool resting);

    QTimer m_timer;
    bool m_resting = false;
    bool m_changing = false;
};
