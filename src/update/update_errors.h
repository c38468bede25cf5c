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

// The downloaded package is unsigned, or no trusted key verifies its
// signature; the file is gone already. The reason is what the user reads
// ("更新包未签名", "更新包签名无效"), the text says why for the console.
class PackageRefusedError final : public Error
{
public:
    PackageRefusedError(QString reason, QString detail);
    QString text() const override { return m_reason + QStringLiteral(": ") + m_detail; }
    const QString &reason() const { return m_reason; }

private:
    QString m_reason;
    QString m_detail;
};

// The user stopped the download.
class UpdateCancelledError final : public Error
{
public:
    QString text() const override { return QStringLiteral("已取消下载"); }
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
