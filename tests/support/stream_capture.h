/*
 * Points a standard stream's descriptor at a temporary file, so output is caught below stdio, and
 * points it back on restore() or destruction. text() and lines() reopen the file by name on each
 * call, so they work during the capture and after it.
 */
#pragma once

#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>

#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#define QYV_DUP _dup
#define QYV_DUP2 _dup2
#define QYV_CLOSE _close
#define QYV_FILENO _fileno
#else
#include <unistd.h>
#define QYV_DUP dup
#define QYV_DUP2 dup2
#define QYV_CLOSE close
#define QYV_FILENO fileno
#endif

// Collects what the code under test writes to one standard stream.
class StreamCapture
{
public:
    explicit StreamCapture(FILE *stream = stderr)
        : m_stream(stream)
    {
        m_file.open();
        // Sends text buffered before the capture to the old target, keeping it out of the file.
        std::fflush(m_stream);
        m_saved = QYV_DUP(QYV_FILENO(m_stream));
        QYV_DUP2(m_file.handle(), QYV_FILENO(m_stream));
    }
    ~StreamCapture() { restore(); }

    // Everything written so far, as text.
    QString text()
    {
        std::fflush(m_stream);
        QFile reader(m_file.fileName());
        reader.open(QIODevice::ReadOnly);
        return QString::fromUtf8(reader.readAll());
    }
    QStringList lines() { return text().split(u'\n', Qt::SkipEmptyParts); }

    void restore()
    {
        // A saved descriptor of -1 means nothing is left to undo, so the destructor may follow an
        // explicit call.
        if (m_saved < 0)
            return;
        std::fflush(m_stream);
        QYV_DUP2(m_saved, QYV_FILENO(m_stream));
        QYV_CLOSE(m_saved);
        m_saved = -1;
    }

private:
    FILE *m_stream;
    QTemporaryFile m_file;
    int m_saved = -1;
};
