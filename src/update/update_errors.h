#pragma once

#include "errors.h"

#include <QString>

// The failures of the package download that its retry rule tells apart.

// A time limit of the update download ran out.
class UpdateTimeoutError final : public Error
{
public:
    explicit UpdateTimeoutError(QString text);
    QString text() const override { return m_text; }

private:
    QString m_text;
};

// The connection failed at socket level (refused, reset, name not resolved).
class UpdateConnectionError final : public Error
{
public:
    explicit UpdateConnectionError(QString text);
    QString text() const override { return m_text; }

private:
    QString m_text;
};
