#pragma once

#include "errors.h"

#include <QString>

// A failure of the history: the database or a picture file could not be read
// or written. The text is the system's own description; diskFull tells a
// write that failed for want of space (the user is told so in words).
class HistoryError final : public Error
{
public:
    explicit HistoryError(QString text, bool diskFull = false);
    QString text() const override { return m_text; }
    bool diskFull() const { return m_diskFull; }

private:
    QString m_text;
    bool m_diskFull = false;
};
