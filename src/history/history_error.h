#pragma once

#include "errors.h"

#include <QString>

// A failure of the history: the database or a picture file could not be read
// or written. The text is the system's own description.
class HistoryError final : public Error
{
public:
    explicit HistoryError(QString text);
    QString text() const override { return m_text; }

private:
    QString m_text;
};
