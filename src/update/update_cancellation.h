#pragma once

#include <QObject>

// The user's stop of one update run, shared by the dialog's controller and
// the download: the download ends at once when it is asked (its connection
// closed, its temporary file removed).
class UpdateCancellation : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    bool isCancelled() const { return m_cancelled; }
    void cancel()
    {
        if (m_cancelled)
            return;
        m_cancelled = true;
        Q_EMIT cancelled();
    }

Q_SIGNALS:
    void cancelled();

private:
    bool m_cancelled = false;
};
