#pragma once

#include "exclusive_files.h"

#include <QCoroTask>
#include <QFile>
#include <QHash>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// The Downloads folder and the names of the files saved into it. Shared by
// the image download and the update download. Rules kept here:
// - a saved name never replaces an existing file, even when several saves
//   race for the same name or a file appears between choosing and writing;
// - nothing under a final name is ever incomplete: data is written to a
//   hidden temporary file beside it, pushed to the disk, and only then moved
//   to the final name in one step.
namespace DownloadFiles {

// The current user's Downloads folder, created with any missing parents when
// it does not exist yet; absent when the system names none and the profile
// folder is unknown. Throws PlatformError when the folder cannot be created.
std::optional<QString> resolveDownloadsDirectory();

// A name that is safe on every file system: the characters < > : " / \ | ? *
// and the control characters U+0000-U+001F each become "_", and a base name
// that Windows reserves for a device (CON, PRN, AUX, NUL, COM1-COM9,
// LPT1-LPT9, CONIN$, CONOUT$, in any case, with or without extension) gets
// "_" in front. An empty name, "." and ".." become "_". Nothing else changes.
QString safeFileName(const QString &fileName);

// The extension of a name by the file-name rule: the last non-empty
// component after splitting at "/" and "\", from its last "." to the end
// (dot included); none for "..", for a component without a dot and for a
// dot in first place. Empty when there is none.
QString extensionOf(const QString &name);

// The n-th name tried for a safe name: the name itself for 0, then
// base_1.ext, base_2.ext, ... (the extension by the file-name rule).
QString candidateName(const QString &safeName, int index);

// Where the numbering of each name goes on when many files are saved into
// one folder, one after the other (an export): every candidate before it
// was found taken, and saving frees no name, so the next save of that name
// looks on from there instead of trying name, name_1, ... again. N files of
// one name then cost about N looks in all, not N²/2; the names are the same
// as without it. One numbering serves one folder.
class NameNumbering
{
public:
    // The first candidate index worth trying for a safe name.
    int firstIndex(const QString &safeName) const { return m_next.value(safeName, 0); }
    // The candidate of this index has been found taken (or been taken).
    void passed(const QString &safeName, int index);

private:
    QHash<QString, int> m_next;
};

// The first candidate path in folder at which no file exists yet. Nothing is
// created, so the name is only a good guess: use moveToAvailableFile to take
// a name for sure.
QString resolveAvailableFile(const QString &folder, const QString &fileName);

// How a move that the system refuses for a moment is tried again: a virus
// scanner on Windows holds a new file for a short while after it is closed.
struct MoveRetry
{
    int attempts = 6; // tries in all
    std::chrono::milliseconds delay{200};
    std::function<Platform::MoveOutcome(const QString &, const QString &)> move = Platform::moveWithoutReplacing;
};

// Moves the finished file at sourcePath (in the same folder) to the first
// free candidate name for fileName, never replacing an existing file: a
// taken name, even one taken a moment ago, moves on to the next. A refused
// move is tried again as `retry` says, waiting on the event loop in between.
// Gives the final path; throws PlatformError when the move fails for another
// reason or stays refused. With a numbering (kept by the caller for the
// folder, across its saves), the names it has passed are not tried again.
QCoro::Task<QString> moveToAvailableFile(QString sourcePath, QString folder, QString fileName, MoveRetry retry = {},
                                         NameNumbering *numbering = nullptr);

// Removes the temporary files in folder that processes which no longer run
// left behind (a save killed mid-body). Files of running processes, and
// every other file, stay.
void removeLeftoverPartialFiles(const QString &folder);

// A hidden temporary file in a folder, created exclusively and open for
// writing; removed when destroyed unless it has been moved to its final name.
// Its name carries the id of the process that writes it
// (".qyv-<pid>-<random>.part"), so a later save can tell a leftover from a
// file still being written.
class PartialFile
{
public:
    // Throws PlatformError when no file can be created in folder.
    explicit PartialFile(const QString &folder);
    ~PartialFile();
    PartialFile(const PartialFile &) = delete;
    PartialFile &operator=(const PartialFile &) = delete;

    QString path() const { return m_file.fileName(); }

    // Throws PlatformError when the data cannot be written (disk full,
    // file too large, device gone).
    void write(const QByteArray &data);

    // Pushes everything to the disk, closes the file and moves it to the
    // first free name for fileName in folder. Gives the final path; throws
    // PlatformError on failure, after which the temporary file is removed.
    // A numbering goes to moveToAvailableFile.
    QCoro::Task<QString> commit(QString folder, QString fileName, MoveRetry retry = {},
                                NameNumbering *numbering = nullptr);

private:
    QFile m_file;
    bool m_committed = false;
};

} // namespace DownloadFiles
