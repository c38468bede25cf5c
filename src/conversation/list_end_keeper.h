#pragma once

#include <QElapsedTimer>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>

class QQuickItem;
class QQuickWindow;

// Brings a list view (a ListView, or anything with its extent properties and
// itemAtIndex) to its end and keeps it there, measured from the last row's
// own view rather than from the list's estimate of the rows it has not built
// (which is wrong whenever rows differ in height: long texts, pictures, a
// conversation opened again).
//
// Rules it keeps: a request to go to the end is followed frame by frame
// until the list stands at the true end of its last row twice running, so
// rows built on the way, late pictures and new heights all count; a list
// that shows its end keeps showing it while the end moves and the rows stay
// the same (a picture arrives, the window or the composer changes height);
// new rows are left to whoever adds them to scroll to; the reader's own scrolling
// (drag, flick, wheel, scroll bar, keys) wins at once (the wheel moves the
// list by its own steps, so it never stalls on the list's estimates), and the list follows
// its end again only once the reader brings it back there. Nothing runs and
// no frame is asked for while the list rests.
class ListEndKeeper : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QQuickItem *list READ list WRITE setList NOTIFY listChanged FINAL)
    // Whether the list stays on its end when the end moves.
    Q_PROPERTY(bool followsEnd READ followsEnd NOTIFY followsEndChanged FINAL)
    // Whether a move to the end is still under way.
    Q_PROPERTY(bool settling READ settling NOTIFY settlingChanged FINAL)
    // Length of the animated scroll to the end.
    Q_PROPERTY(int duration READ duration WRITE setDuration NOTIFY durationChanged FINAL)

public:
    static constexpr int kDuration = 250;
    // How far one notch of a mouse wheel (120 eighths of a degree) moves.
    static constexpr qreal kWheelStep = 100;

    explicit ListEndKeeper(QObject *parent = nullptr);
    ~ListEndKeeper() override;

    QQuickItem *list() const { return m_list; }
    void setList(QQuickItem *list);
    bool followsEnd() const { return m_followsEnd; }
    bool settling() const { return m_settling; }
    int duration() const { return m_duration; }
    void setDuration(int duration);

    // Animates to the end (at once when it is more than two screenfuls
    // away), then settles there.
    Q_INVOKABLE void scrollToEnd();
    // Jumps to the end and settles there.
    Q_INVOKABLE void showEnd();
    // One wheel turn over the list: angle in eighths of a degree (120 a
    // notch), or the touchpad's pixels when it gives them. Answers whether
    // the list moved.
    Q_INVOKABLE bool wheel(qreal angleDeltaY, qreal pixelDeltaY);

    // The reader moved the list by means the keeper cannot tell from the
    // list's own moves: following stops, and goes on if the list was left
    // at its end.
    Q_INVOKABLE void readerMoved();

    // The list's end as its last row's view shows it: the top of the last
    // screenful; NaN while the last row has no view.
    Q_INVOKABLE qreal trueEnd() const;
    // The top of the first screenful.
    Q_INVOKABLE qreal top() const;
    // Whether the list stands at its true end (within half a pixel).
    Q_INVOKABLE bool atEnd() const;

Q_SIGNALS:
    void listChanged();
    void followsEndChanged();
    void settlingChanged();
    void durationChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private Q_SLOTS:
    void onEndMoved();
    void onContentMoved();
    void onMovementEnded();

private:
    void connectList();
    void attachWindow(QQuickWindow *window);
    void startSettling(bool animated);
    void stopSettling();
    void step();
    void setFollowsEnd(bool follows);
    void setContentY(qreal y);
    qreal contentY() const;
    QQuickItem *lastRow() const;

    QPointer<QQuickItem> m_list;
    QPointer<QQuickWindow> m_window;
    QList<QMetaObject::Connection> m_listConnections;
    QMetaObject::Connection m_frameConnection;
    bool m_followsEnd = true;
    bool m_settling = false;
    bool m_animating = false;
    bool m_settingY = false;
    int m_stableFrames = 0;
    int m_duration = kDuration;
    qreal m_fromY = 0;
    qreal m_lastY = 0;
    int m_rowsSeen = 0;
    QElapsedTimer m_clock;
};
