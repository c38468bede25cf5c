#include "byte_size.h"

#include <algorithm>
#include <cmath>

namespace {

// value rounded to `decimals` places, halves away from zero, in fixed-point
// notation. printf-style formatting rounds exact halves to even.
QString toFixedRoundingHalfUp(double value, int decimals)
{
    const double scale = decimals == 0 ? 1.0 : std::pow(10.0, decimals);
    const double scaled = std::floor(value * scale + 0.5);
    if (decimals == 0)
        return QString::number(scaled, 'f', 0);
    return QString::number(scaled / scale, 'f', decimals);
}

} // namespace

namespace ByteSize {

std::optional<double> fraction(qint64 receivedBytes, std::optional<qint64> totalBytes)
{
    if (!totalBytes || *totalBytes <= 0)
        return std::nullopt;
    return std::clamp(double(receivedBytes) / double(*totalBytes), 0.0, 1.0);
}

QString progressLabel(qint64 receivedBytes, std::optional<qint64> totalBytes)
{
    if (totalBytes && *totalBytes > 0) {
        const double percent = fraction(receivedBytes, totalBytes).value_or(0.0) * 100.0;
        return toFixedRoundingHalfUp(percent, 0) + QStringLiteral("% · ") + format(receivedBytes)
            + QStringLiteral(" / ") + format(*totalBytes);
    }
    return QStringLiteral("已下载 ") + format(receivedBytes);
}

QString format(qint64 bytes)
{
    static const char *const units[] = {"B", "KB", "MB", "GB"};
    double value = double(bytes);
    int unit = 0;
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    // Decided on the value before rounding: 99.95 KB and up is "100.0 KB".
    const int decimals = (value >= 100 || unit == 0) ? 0 : 1;
    return toFixedRoundingHalfUp(value, decimals) + u' ' + QLatin1String(units[unit]);
}

} // namespace ByteSize
