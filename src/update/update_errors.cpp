/*
 * Keeps each failure's text and hands the same text to the base class.
 */
#include "update_errors.h"

#include <utility>

UpdateTimeoutError::UpdateTimeoutError(QString text)
    : m_text(std::move(text))
{
    setWhat(m_text);
}

UpdateConnectionError::UpdateConnectionError(QString text)
    : m_text(std::move(text))
{
    setWhat(m_text);
}
