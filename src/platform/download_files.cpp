/*
 * Picks free names in a download folder and puts finished data under them. A PartialFile takes the
 * writes into a temporary file; its commit flushes and closes that file, then hands the path to
 * moveToAvailableFile, which walks the candidate names until a move succeeds. Names go through
 * safeFileName before candidateName numbers them. A NameNumbering kept by the caller carries the
 * next index from one save to the next. Failures surface as PlatformError, and the destructor of
 * an uncommitted PartialFile removes its temporary file.
 */
#include "download_files.h"

#include "errors.h"
#include "exclusive_files.h"
#include "known_folders.h"
#include "process_launcher.h"

#include <QCoroTimer>
#include <QDir>
#include <QFileInfo>
#include <QCoreApplication>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <filesystem>
#include <system_error>

namespace DownloadFiles {

namespace {

std::filesystem::path toFsPath(const QString &path)
{
#ifdef Q_OS_WIN
    // The wide form keeps every character; a narrow string would be read in the active code page.
    return std::filesystem::path(QDir::toNativeSeparators(path).toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

void ensureFolder(const QString &folder)
{
    std::error_code error;
    std::filesystem::create_directories(toFsPath(folder), error);
    // The isDir check catches a path that exists as something other than a folder, even when no
    // error was set.
    if (error || !QFileInfo(folder).isDir()) {
        const QString reason = error ? QString::fromLocal8Bit(error.message()) : QStringLiteral("不是文件夹");
        throw PlatformError(QStringLiteral("无法创建下载目录 %1（%2）").arg(QDir::toNativeSeparators(folder), reason));
    }
}

bool isReservedDeviceName(const QString &name)
{
    // Windows takes the part before the first dot, spaces at its end ignored.
    QString stem = name.section(u'.', 0, 0);
    // For example "con .txt" gives the stem "con ", then "con", and in upper case "CON", which is
    // reserved.
    while (stem.endsWith(u' '))
        stem.chop(1);
    stem = stem.toUpper();
    static const QStringList plain = {QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                      QStringLiteral("NUL"), QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
    if (plain.contains(stem))
        return true;
    // Only a stem of exactly four characters can match, so "COM10" passes as an ordinary name, and
    // so does "COM0".
    if (stem.size() == 4 && (stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT")))) {
        // COM1-COM9, LPT1-LPT9 and the superscript forms Windows also reserves.
        const QChar digit = stem.at(3);
        return (digit >= u'1' && digit <= u'9') || digit == QChar(0x00B9) || digit == QChar(0x00B2)
            || digit == QChar(0x00B3);
    }
    return false;
}

QString joinPath(const QString &folder, const QString &name)
{
    return QDir(folder).filePath(name);
}

} // namespace

std::optional<QString> resolveDownloadsDirectory()
{
    QString lookupError;
    std::optional<QString> folder = Platform::systemDownloadsFolder(&lookupError);
    // A failed lookup is an error of its own, not a reason to save
    // somewhere the user did not choose.
    if (!lookupError.isEmpty())
        throw PlatformError(lookupError);
    // Here the lookup reported no error but named no folder, so the one under the user's profile
    // is tried.
    if (!folder)
        folder = Platform::profileDownloadsFolder();
    if (!folder)
        return std::nullopt;
    ensureFolder(*folder);
    return folder;
}

QString safeFileName(const QString &fileName)
{
    QString safe = fileName;
    for (QChar &c : safe) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == u'<' || u == u'>' || u == u':' || u == u'"' || u == u'/' || u == u'\\' || u == u'|'
            || u == u'?' || u == u'*')
            c = u'_';
    }
    if (safe.isEmpty() || safe == QLatin1String(".") || safe == QLatin1String(".."))
        return QStringLiteral("_");
    // Tested after the replacement above: "CON:" has already become "CON_", which is no device
    // name, while "con.txt" becomes "_con.txt".
    if (isReservedDeviceName(safe))
        safe.prepend(u'_');
    return safe;
}

QString extensionOf(const QString &name)
{
    // The last non-empty component between "/" and "\" separators.
    qsizetype end = name.size();
    // Separators at the end are skipped first: "a/b.tar.gz/" leaves "b.tar.gz" as the last
    // component, and its extension is ".gz".
    while (end > 0 && (name.at(end - 1) == u'/' || name.at(end - 1) == u'\\'))
        --end;
    if (end == 0)
        return {};
    qsizetype start = end;
    while (start > 0 && name.at(start - 1) != u'/' && name.at(start - 1) != u'\\')
        --start;
    const QString last = name.mid(start, end - start);
    if (last == QLatin1String(".."))
        return {};
    const qsizetype dot = last.lastIndexOf(u'.');
    // lastIndexOf gives -1 without a dot and 0 for ".profile"; both mean no extension. A name
    // ending in a dot, such as "a.", has the extension ".".
    if (dot <= 0)
        return {};
    return last.mid(dot);
}

QString candidateName(const QString &safeName, int index)
{
    if (index == 0)
        return safeName;
    // Only the last extension moves behind the number: "photo.tar.gz" with index 2 becomes
    // "photo.tar_2.gz".
    const QString extension = extensionOf(safeName);
    const QString base = safeName.left(safeName.size() - extension.size());
    return base + u'_' + QString::number(index) + extension;
}

QString resolveAvailableFile(const QString &folder, const QString &fileName)
{
    const QString safe = safeFileName(fileName);
    for (int index = 0;; ++index) {
        const QString candidate = joinPath(folder, candidateName(safe, index));
        // A dangling link has a name too: exists() follows links, so look
        // at the entry itself.
        const QFileInfo info(candidate);
        if (!info.exists() && !info.isSymLink())
            return candidate;
    }
}

void NameNumbering::passed(const QString &safeName, int index)
{
    // A new name starts at 0. The number never goes back: once index 3 has passed, next is 4, and
    // a later call with index 1 leaves it at 4.
    int &next = m_next[safeName];
    if (index + 1 > next)
        next = index + 1;
}

// The strings and retry are taken by value so that they live in the coroutine frame across the
// sleeps. numbering is a bare pointer, so the caller must keep it alive until the task ends.
QCoro::Task<QString> moveToAvailableFile(QString sourcePath, QString folder, QString fileName, MoveRetry retry,
                                         NameNumbering *numbering)
{
    const QString safe = safeFileName(fileName);
    int refusals = 0;
    // index advances only past names found taken, while refusals counts the Busy answers of the
    // whole call, whatever name they were for.
    for (int index = numbering ? numbering->firstIndex(safe) : 0;;) {
        const QString candidate = joinPath(folder, candidateName(safe, index));
        const QFileInfo info(candidate);
        // This look only spares a useless move; the promise not to overwrite rests on retry.move
        // refusing a target that exists.
        if (info.exists() || info.isSymLink()) {
            ++index;
            continue;
        }
        const Platform::MoveOutcome outcome = retry.move(sourcePath, candidate);
        switch (outcome.result) {
        case Platform::MoveResult::Moved:
            if (numbering)
                numbering->passed(safe, index);
            co_return candidate;
        case Platform::MoveResult::TargetExists:
            ++index; // taken since we looked: try the next name
            continue;
        case Platform::MoveResult::Busy:
            // With the defaults of 6 attempts and 200 ms, five refusals each sleep, about one
            // second in all, and the sixth falls through to the error.
            if (++refusals < retry.attempts) {
                co_await QCoro::sleepFor(retry.delay);
                continue; // the same name again, unless it was taken meanwhile
            }
            [[fallthrough]];
        case Platform::MoveResult::Failed:
            throw PlatformError(QStringLiteral("无法保存文件 %1（%2）").arg(candidateName(safe, index), outcome.errorText));
        }
    }
}

void removeLeftoverPartialFiles(const QString &folder)
{
    // Must match the names built in PartialFile's constructor: a decimal process id, then 16
    // lower-case hex digits padded with zeros. Up to ten digits always fit in a qint64.
    static const QRegularExpression pattern(QStringLiteral("^\\.qyv-([0-9]{1,10})-[0-9a-f]{16}\\.part$"));
    const qint64 ownPid = QCoreApplication::applicationPid();
    // Without QDir::Hidden the listing would leave out these files, which have a leading dot and,
    // on Windows, the hidden attribute.
    const QStringList names =
        QDir(folder).entryList({QStringLiteral(".qyv-*.part")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        const QRegularExpressionMatch match = pattern.match(name);
        if (!match.hasMatch())
            continue;
        const qint64 pid = match.captured(1).toLongLong();
        // Files with our own id stay because another save in this process may still be writing
        // one.
        if (pid == ownPid || Platform::isProcessRunning(pid))
            continue;
        // Best effort: a file that cannot go now goes with a later save.
        QFile::remove(joinPath(folder, name));
    }
}

PartialFile::PartialFile(const QString &folder)
{
    // A random name, taken exclusively: never someone else's file.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString name = QStringLiteral(".qyv-%1-%2.part")
                                 .arg(QCoreApplication::applicationPid())
                                 .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
        m_file.setFileName(joinPath(folder, name));
        // NewOnly makes the open fail if the name exists. Unbuffered passes each write straight to
        // the system, so a full disk shows up in write().
        if (m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            Platform::setHidden(m_file.fileName(), true);
            return;
        }
        // Another random name helps only if this one was taken. If nothing is there, the folder
        // itself refused the file, so the loop gives up.
        if (!QFileInfo::exists(m_file.fileName()))
            break;
    }
    throw PlatformError(QStringLiteral("无法在 %1 中创建文件（%2）")
                            .arg(QDir::toNativeSeparators(folder), m_file.errorString()));
}

PartialFile::~PartialFile()
{
    if (m_committed)
        return;
    m_file.close();
    m_file.remove();
}

void PartialFile::write(const QByteArray &data)
{
    // QFile::write returns the number of bytes written or -1, so a short write counts as a failure
    // too.
    if (m_file.write(data) != data.size())
        throw PlatformError(QStringLiteral("写入文件失败（%1）").arg(m_file.errorString()));
}

// The coroutine uses this object again after it resumes, so the PartialFile must outlive the task.
QCoro::Task<QString> PartialFile::commit(QString folder, QString fileName, MoveRetry retry, NameNumbering *numbering)
{
    // Written and flushed to the system; a failure of the device shows up
    // here or at close, before the file has a name anyone sees.
    if (!m_file.flush())
        throw PlatformError(QStringLiteral("写入文件失败（%1）").arg(m_file.errorString()));
    m_file.close();
    // close() returns nothing, so its failure can be seen only through error() afterwards.
    if (m_file.error() != QFileDevice::NoError)
        throw PlatformError(QStringLiteral("写入文件失败（%1）").arg(m_file.errorString()));
    // The final file is visible; clear the attribute before it gets its name.
    Platform::setHidden(m_file.fileName(), false);
    QCoro::Task<QString> move = moveToAvailableFile(m_file.fileName(), folder, fileName, std::move(retry), numbering);
    const QString finalPath = co_await std::move(move);
    m_committed = true;
    co_return finalPath;
}

} // namespace DownloadFiles
