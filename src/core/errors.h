#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// The failures that travel through the program. Every failure has exactly one
// text form, and that text form is what a caller shows after its Chinese
// prefix ("生成失败：", "选择图片失败：", ...).
class Error : public std::exception
{
public:
    // The text form shown to the user.
    virtual QString text() const = 0;
    const char *what() const noexcept override { return m_what.constData(); }

protected:
    void setWhat(const QString &text) { m_what = text.toUtf8(); }

private:
    QByteArray m_what;
};

// A failure raised by the program itself: "Exception: " + message.
class Exception final : public Error
{
public:
    explicit Exception(QString message);
    const QString &message() const { return m_message; }
    QString text() const override { return QStringLiteral("Exception: ") + m_message; }

private:
    QString m_message;
};

// An HTTP failure of a download: "HttpException: " + message.
class HttpException final : public Error
{
public:
    explicit HttpException(QString message);
    const QString &message() const { return m_message; }
    QString text() const override { return QStringLiteral("HttpException: ") + m_message; }

private:
    QString m_message;
};

// A failure of the platform (network, file system, JSON reader, address
// parser) whose own description is passed through unchanged.
class PlatformError final : public Error
{
public:
    explicit PlatformError(QString text);
    QString text() const override { return m_text; }

private:
    QString m_text;
};

// The text form of any caught failure: ours give their text form; anything
// else gives what it says about itself.
QString errorText(const std::exception_ptr &error);
