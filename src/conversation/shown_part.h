#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QTimer>

class ListEndKeeper;
class QQuickItem;

// The part of a scrolling list (a ListView, or anything with contentY and a
// height) for which its rows build their costly views, such as a generated
// picture's frame, picture and download card: what the list shows, with a
// screen above and below it, in the list's content coordinates.
//
// Rules it keeps: it follows the list at once while the list moves less
// than a screen from where it stood at the last look (one look every
// `interval`): the wheel, the keys, a slow drag, a short animation. A list
// that moves further than that in one look (a jump to its top or end, a
// fast drag of the scroll bar, a fling, a conversation opened at its end) is
// followed only once it has slowed down to less than a screen per look, so
// the rows it passed on the way build nothing; meanwhile the part is nowhere
// (top and height are NaN). top and height change together, in one
// notification. While the list's end keeper moves it to its end (after a
// send, a conversation opened), the part is where the move ends.
class ShownPart : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QQuickItem *list READ list WRITE setList NOTIFY listChanged FINAL)
    Q_PROPERTY(ListEndKeeper *endKeeper READ endKeeper WRITE setEndKeeper NOTIFY endKeeperChanged FINAL)
    Q_PROPERTY(qreal top READ top NOTIFY changed FINAL)
    Q_PROPERTY(qreal height READ height NOTIFY changed FINAL)
    // How often a moving list is looked at.
    Q_PROPERTY(int interval READ interval WRITE setInterval NOTIFY intervalChanged FINAL)

public:
    static constexpr int kInterval = 100;

    explicit ShownPart(QObject *parent = nullptr);

    QQuickItem *list() const { return m_list; }
    void setList(QQuickItem *list);
    ListEndKeeper *endKeeper() const { return m_endKeeper; }
    void setEndKeeper(ListEndKeeper *keeper);
    qreal top() const { return m_top; }
    qreal height() const { return m_height; }
    int interval() const { return m_looks.interval(); }
    void setInterval(int interval);

Q_SIGNALS:
    void listChanged();
    void endKeeperChanged();
    void changed();
    void intervalChanged();

private Q_SLOTS:
    void onContentMoved();
    void onHeightChanged();
    void onSettlingChanged();

private:
    bool goingToEnd() const;
    void followEnd();
    void look();
    void setFast();
    void follow(qreal contentY);
    qreal contentY() const;
    qreal screen() const;

    QPointer<QQuickItem> m_list;
    QPointer<ListEndKeeper> m_endKeeper;
    QMetaObject::Connection m_keeperConnection;
    QList<QMetaObject::Connection> m_connections;
    QTimer m_looks;
    // Where the list stood at the last look.
    qreal m_lookedY = 0;
    // The list moved more than a screen since then: it is not followed
    // until a look finds it slower.
    bool m_fast = false;
    qreal m_top = 0;
    qreal m_height = 0;
};
