#pragma once

#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>

namespace TestSupport {

// A full disk for this process: every file write past `bytes` fails (with
// EFBIG), SIGXFSZ ignored so that the write fails instead of ending the
// process. The limit and the signal's handler are put back by restore(), or
// when the object goes (so that a failed check does not leave the limit to
// the tests after it).
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        if (::getrlimit(RLIMIT_FSIZE, &m_previous) != 0)
            return;
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = m_previous;
        limited.rlim_cur = bytes;
        m_set = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
        if (!m_set)
            std::signal(SIGXFSZ, m_previousHandler);
    }
    ~FileSizeLimit() { restore(); }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    // Whether the limit holds now.
    bool isSet() const { return m_set; }

    void restore()
    {
        if (!m_set)
            return;
        ::setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousHandler);
        m_set = false;
    }

private:
    rlimit m_previous{};
    void (*m_previousHandler)(int) = SIG_DFL;
    bool m_set = false;
};

} // namespace TestSupport
#endif
