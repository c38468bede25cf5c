/*
 * Names the target system, chosen at compile time by Qt's platform macros.
 */
#include "platform.h"

namespace Platform {

QString systemName()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("windows");
#elif defined(Q_OS_LINUX)
    return QStringLiteral("linux");
#else
    return QStringLiteral("other");
#endif
}

} // namespace Platform
