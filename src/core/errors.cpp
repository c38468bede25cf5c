/*
 * Fixes each failure's what() bytes at construction and turns a caught exception back into text.
 */
#include "errors.h"

#include <utility>

Exception::Exception(QString message)
    : m_message(std::move(message))
{
    // The class is final, so this virtual call runs its own text(), on the message already stored.
    setWhat(text());
}

HttpException::HttpException(QString message)
    : m_message(std::move(message))
{
    setWhat(text());
}

PlatformError::PlatformError(QString text)
    : m_text(std::move(text))
{
    setWhat(m_text);
}

QString errorText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Error &e) {
        return e.text();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}
