#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

// Reads a local file whole, one piece per turn of the event loop, so a large
// file or a slow drive never stops the window from drawing. After each piece
// keepGoing is asked with the bytes read so far; when it answers false the
// read stops and the result is absent. Throws PlatformError when the file
// cannot be opened or read (a folder included).
QCoro::Task<std::optional<QByteArray>> readFileInPieces(QString path, qint64 pieceSize,
                                                        std::function<bool(const QByteArray &)> keepGoing);
