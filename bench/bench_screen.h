#pragma once

// Helpers of the benchmarks that drive a window: items found by name, the
// next frame, and a clock of the frames a window puts out.

#include "bench_support.h"
#include "quick_items.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <functional>

namespace Bench {

// The first item at or under item with this object name.
inline QQuickItem *findNamed(QQuickItem *item, const QString &name)
{
    if (!item)
        return nullptr;
    if (item->objectName() == name)
        return item;
    const QList<QQuickItem *> children = item->childItems();
    for (QQuickItem *child : children) {
        if (QQuickItem *found = findNamed(child, name))
            return found;
    }
    return nullptr;
}

// Every item at or under item with this object name: the tests' own lookup.
using TestSupport::collectNamed;

// Waits for the next frame the window puts out; returns when it came on
// clock (ms), or -1 after five seconds without one.
inline double untilNextFrame(QQuickWindow *window, const QElapsedTimer &clock)
{
    QEventLoop loop;
    double at = -1;
    // frameSwapped comes from the render thread: queued to this one.
    const auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, &loop, [&] {
        at = double(clock.nsecsElapsed()) / 1e6;
        loop.quit();
    }, Qt::QueuedConnection);
    window->update();
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(connection);
    return at;
}

// Frame gaps: the time between two frames the window presents, as the
// window's own thread hears of them. With `ticking` it asks for a frame
// every 16 ms, as a running animation does. Beside it, the longest gap
// between two swaps as the drawing thread makes them (maxSwapGap): the
// window's thread hears of a frame late while it is busy, so one of its gaps
// may be long although the frames were presented on time.
class FrameClock : public QObject
{
public:
    explicit FrameClock(QQuickWindow *window, bool ticking = true)
        : m_window(window)
    {
        connect(window, &QQuickWindow::frameSwapped, this, [this] {
            const qint64 now = m_clock.elapsed();
            if (m_last >= 0 && m_counting) {
                m_maxGap = std::max(m_maxGap, now - m_last);
                m_gaps.append(double(now - m_last));
                if (m_onGap)
                    m_onGap(now - m_last);
            }
            m_last = now;
            ++m_frames;
        }, Qt::QueuedConnection);
        connect(window, &QQuickWindow::frameSwapped, this, [this] {
            const qint64 now = m_clock.elapsed();
            const qint64 last = m_lastSwap.exchange(now);
            if (last >= 0 && m_swapCounting.load())
                m_maxSwapGap.store(std::max(m_maxSwapGap.load(), now - last));
        }, Qt::DirectConnection);
        connect(&m_ticker, &QTimer::timeout, this, [this] { m_window->update(); });
        if (ticking)
            m_ticker.start(16);
        m_clock.start();
    }
    void setCounting(bool counting)
    {
        m_counting = counting;
        m_last = -1;
        m_swapCounting.store(counting);
        m_lastSwap.store(-1);
    }
    void reset()
    {
        m_maxGap = 0;
        m_frames = 0;
        m_gaps.clear();
        m_last = -1;
        m_maxSwapGap.store(0);
        m_lastSwap.store(-1);
    }
    // Called with every gap measured while counting, as it is measured.
    void setGapObserver(std::function<void(qint64)> observer) { m_onGap = std::move(observer); }
    qint64 maxGap() const { return m_maxGap; }
    qint64 maxSwapGap() const { return m_maxSwapGap.load(); }
    qint64 frames() const { return m_frames; }
    // Gaps longer than ms.
    int gapsOver(double ms) const
    {
        return int(std::count_if(m_gaps.cbegin(), m_gaps.cend(), [ms](double gap) { return gap > ms; }));
    }
    double medianGap() const { return median(m_gaps); }

private:
    QQuickWindow *m_window;
    QTimer m_ticker;
    QElapsedTimer m_clock;
    qint64 m_last = -1;
    qint64 m_maxGap = 0;
    qint64 m_frames = 0;
    QList<double> m_gaps;
    std::function<void(qint64)> m_onGap;
    bool m_counting = false;
    // Written on the drawing thread.
    std::atomic<qint64> m_lastSwap{-1};
    std::atomic<qint64> m_maxSwapGap{0};
    std::atomic<bool> m_swapCounting{false};
};

} // namespace Bench
