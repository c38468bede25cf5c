#include "history_error.h"

#include <utility>

HistoryError::HistoryError(QString text)
    : m_text(std::move(text))
{
    setWhat(m_text);
}
