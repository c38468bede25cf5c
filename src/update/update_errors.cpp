/*
 * Each constructor stores its text in the members first, then hands that same text to setWhat.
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

PackageRefusedError::PackageRefusedError(QString reason, QString detail)
    : m_reason(std::move(reason))
    , m_detail(std::move(detail))
{
    // Both members are set by now, so text() can join them.
    setWhat(text());
}
