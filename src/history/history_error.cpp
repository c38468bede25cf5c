/*
 * Builds the failure; setWhat gets the member because text is already moved from.
 */
#include "history_error.h"

#include <utility>

HistoryError::HistoryError(QString text, bool diskFull)
    : m_text(std::move(text))
    , m_diskFull(diskFull)
{
    setWhat(m_text);
}
