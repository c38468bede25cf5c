#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// Byte counts and download progress as every download shows them.
namespace ByteSize {

// received / total clamped to 0..1 when the total is known and positive;
// absent otherwise (an indeterminate indicator).
std::optional<double> fraction(qint64 receivedBytes, std::optional<qint64> totalBytes);

// "44% · 1.2 MB / 2.7 MB" with a known total, else "已下载 1.5 KB".
QString progressLabel(qint64 receivedBytes, std::optional<qint64> totalBytes);

// A byte count in B, KB, MB or GB (steps of 1024): no decimals below 1 KB
// and from 100 of a unit up, one decimal otherwise; halves round up.
// "0 B", "1023 B", "1.0 KB", "100.0 KB", "100 KB", "1024 KB", "2048 GB".
QString format(qint64 bytes);

} // namespace ByteSize
