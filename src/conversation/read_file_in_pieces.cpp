/*
 * Collects a file in memory through a coroutine that gives way to the event loop after each piece.
 * With a pieceSize of 4, a file of 10 bytes arrives as 4, 4 and 2 bytes, keepGoing is asked three
 * times, and the empty fourth read ends the loop. An empty file returns empty bytes without
 * asking.
 */
#include "read_file_in_pieces.h"

#include "errors.h"

#include <QCoroTimer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>

QCoro::Task<std::optional<QByteArray>> readFileInPieces(QString path, qint64 pieceSize,
                                                        std::function<bool(const QByteArray &)> keepGoing)
{
    QFile input(path);
    const bool isDir = QFileInfo(path).isDir();
    if (isDir || !input.open(QIODevice::ReadOnly))
        throw PlatformError(QStringLiteral("Cannot open file '%1': %2")
                                .arg(path, isDir ? QStringLiteral("Is a directory") : input.errorString()));
    // A read of 0 bytes would return an empty piece and pass for the end of the file, so at least
    // 1 is asked for.
    const qint64 size = std::max<qint64>(pieceSize, 1);
    QByteArray bytes;
    for (;;) {
        const QByteArray piece = input.read(size);
        // Tested before the empty piece, as a failed read can return nothing too and would look
        // like the end.
        if (input.error() != QFileDevice::NoError)
            throw PlatformError(QStringLiteral("Cannot read file '%1': %2").arg(path, input.errorString()));
        if (piece.isEmpty())
            break;
        bytes.append(piece);
        // Back to the event loop before the next piece: frames are drawn and
        // input is handled while a large file comes in.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        if (keepGoing && !keepGoing(bytes))
            co_return std::nullopt;
    }
    co_return bytes;
}
