// The mirror into the application folder: its staging, the plan of the
// swap, the swap by renames and its undo, now or after a killed run.

#include "updater_files.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <optional>

namespace Updater {

namespace {

bool isPreserved(const fs::path &name, const std::vector<fs::path> &preserve)
{
    const NString wanted = comparable(name.native());
    return std::any_of(preserve.begin(), preserve.end(),
                       [&](const fs::path &p) { return comparable(p.native()) == wanted; });
}

bool sameContent(const fs::path &a, const fs::path &b)
{
    std::error_code ec;
    const auto sizeA = fs::file_size(a, ec);
    if (ec)
        return false;
    const auto sizeB = fs::file_size(b, ec);
    if (ec || sizeA != sizeB)
        return false;
    std::ifstream fa(a, std::ios::binary);
    std::ifstream fb(b, std::ios::binary);
    if (!fa || !fb)
        return false;
    std::array<char, 64 * 1024> bufA{};
    std::array<char, 64 * 1024> bufB{};
    while (fa && fb) {
        fa.read(bufA.data(), bufA.size());
        fb.read(bufB.data(), bufB.size());
        if (fa.gcount() != fb.gcount())
            return false;
        if (!std::equal(bufA.begin(), bufA.begin() + fa.gcount(), bufB.begin()))
            return false;
    }
    return true;
}

// Whether a real folder holds a preserved name somewhere below it.
bool holdsPreserved(const fs::path &folder, const std::vector<fs::path> &preserve)
{
    for (const fs::path &entry : listFolder(folder)) {
        if (isPreserved(entry.filename(), preserve))
            return true;
        if (isRealDirectory(entry) && holdsPreserved(entry, preserve))
            return true;
    }
    return false;
}

int failAt = -1;
int changesMade = 0;
std::function<void(int)> changeWatcher;

// Counts one change of the application folder (and fails it when a test
// asked for that).
void beforeChange(const fs::path &path)
{
    const int change = changesMade++;
    if (changeWatcher)
        changeWatcher(change);
    if (failAt >= 0 && change == failAt)
        throw fs::filesystem_error("injected failure", path, std::make_error_code(std::errc::io_error));
}

// The mirror's own folder inside the application folder:
// ".qyv_update_<pid>_<random>". It holds "new/" (the package's files that
// will be put in place, staged before anything else changes), "old/" (what
// was moved out of the way) and, while the swap runs, the "plan". Inside the
// application folder, so that every step of the swap is a rename on one
// volume, whatever is mounted where.
const std::string kMirrorFolderPrefix = ".qyv_update_";

// What each step of the swap does with the relative path it names.
enum class StepKind : char {
    Add = 'A',     // new/<path> -> <path>; nothing was there
    Replace = 'R', // <path> -> old/<path>, then new/<path> -> <path>
    Remove = 'D',  // <path> -> old/<path>
};

struct Step
{
    StepKind kind;
    fs::path path; // relative to the application folder
};

// A step as one line of the plan: the kind, a space and the UTF-8 path with
// "\" and line breaks escaped.
std::string planLine(const Step &step)
{
    std::string line{char(step.kind), ' '};
    for (const char c : toUtf8(step.path)) {
        if (c == '\\')
            line += "\\\\";
        else if (c == '\n')
            line += "\\n";
        else if (c == '\r')
            line += "\\r";
        else
            line.push_back(c);
    }
    return line;
}

std::optional<Step> parsePlanLine(const std::string &line)
{
    if (line.size() < 3 || line[1] != ' ' || (line[0] != 'A' && line[0] != 'R' && line[0] != 'D'))
        return std::nullopt;
    std::string text;
    for (size_t i = 2; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            const char next = line[++i];
            text.push_back(next == 'n' ? '\n' : next == 'r' ? '\r' : next);
        } else {
            text.push_back(line[i]);
        }
    }
    const fs::path path(std::u8string(text.begin(), text.end()));
    // A plan names paths inside the application folder only.
    if (path.empty() || path.is_absolute() || path.has_root_name() || path.has_root_directory())
        return std::nullopt;
    for (const fs::path &part : path) {
        if (part == ".." || part == ".")
            return std::nullopt;
    }
    return Step{StepKind(line[0]), path};
}

void renameCounted(const fs::path &from, const fs::path &to)
{
    beforeChange(from);
    movePath(from, to);
}

// Renames `from` over the file or link `to`, which is replaced in one step:
// no moment without one of the two under that name.
void moveReplacing(const fs::path &from, const fs::path &to)
{
#if defined(_WIN32)
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING))
        failWithLastError("无法移动", from);
#else
    fs::rename(from, to);
#endif
}

// A second name for a file; false where the file system has none (FAT) or
// refuses it.
bool hardLink(const fs::path &existing, const fs::path &link) noexcept
{
#if defined(_WIN32)
    return ::CreateHardLinkW(link.c_str(), existing.c_str(), nullptr);
#else
    return ::link(existing.c_str(), link.c_str()) == 0;
#endif
}

bool isPlainFile(const fs::path &path)
{
    return present(path) && !isRealDirectory(path) && !isLink(path);
}

// Whether a file may be replaced in place. Windows refuses to rename over a
// read-only file (such a file is moved away instead, which it allows), and
// a file in use without delete sharing can neither be replaced nor lose its
// second name again: it is left to the move, which fails before anything
// has changed.
bool replaceableInPlace(const fs::path &path)
{
#if defined(_WIN32)
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY))
        return false;
    HANDLE handle = ::CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    ::CloseHandle(handle);
    return true;
#else
    (void)path;
    return true;
#endif
}

// Replaces an installed entry with its staged successor, keeping the old one
// as `backup`. A plain file replacing a plain file keeps its name all the
// time: the backup is a second name of the old file, then the new one is
// renamed over it. Anything else (a folder, a link, a file system without
// second names) is moved away first and the new entry moved in after.
void replaceInstalled(const fs::path &installed, const fs::path &staged, const fs::path &backup)
{
    beforeChange(installed);
    if (isPlainFile(installed) && isPlainFile(staged) && replaceableInPlace(installed) && hardLink(installed, backup)) {
        beforeChange(staged);
        moveReplacing(staged, installed);
        return;
    }
    movePath(installed, backup);
    renameCounted(staged, installed);
}

// Puts the application folder back as it was before the swap of `work`
// started, from whatever point it stopped at. Every step is undone by
// renames that check first where each entry is, so that undoing again after
// an interruption finishes the job. True when everything is back.
bool undoSteps(const fs::path &destination, const fs::path &work, const std::vector<Step> &steps) noexcept
{
    bool complete = true;
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
        try {
            const fs::path installed = destination / step->path;
            const fs::path staged = work / "new" / step->path;
            const fs::path backup = work / "old" / step->path;
            switch (step->kind) {
            case StepKind::Add:
                if (present(installed) && !present(staged))
                    movePath(installed, staged);
                break;
            case StepKind::Replace:
                if (!present(backup))
                    break; // not begun: the installed entry is the old one
                if (present(installed) && present(staged))
                    break; // only the backup name was made: the installed entry is the old one
                // The installed entry is the new one, or none.
                if (isPlainFile(installed) && replaceableInPlace(installed) && !isRealDirectory(backup))
                    moveReplacing(backup, installed);
                else {
                    if (present(installed))
                        movePath(installed, staged);
                    movePath(backup, installed);
                }
                break;
            case StepKind::Remove:
                if (present(backup) && !present(installed))
                    movePath(backup, installed);
                break;
            }
        } catch (...) {
            // Keep restoring the rest; the plan stays for another try.
            complete = false;
        }
    }
    return complete;
}

std::vector<Step> readPlan(const fs::path &planFile)
{
    std::vector<Step> steps;
    std::ifstream in(planFile, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (const auto step = parsePlanLine(line))
            steps.push_back(*step);
    }
    return steps;
}

// Recovers the mirror folder of a dead run: undoes its swap when the plan
// says one had begun, then removes the folder. Throws Failure when what it
// moved away cannot all be put back.
void recoverMirrorFolder(const fs::path &destination, const fs::path &work)
{
    const fs::path planFile = work / "plan";
    if (present(planFile)) {
        if (!undoSteps(destination, work, readPlan(planFile)))
            throw Failure("无法恢复上次中断的更新，原有文件仍保存在: " + toUtf8(work));
        std::error_code ec;
        fs::remove(planFile, ec);
        if (ec)
            throw Failure("无法恢复上次中断的更新: " + toUtf8(planFile) + ": " + systemMessage(ec));
    }
    // Without a plan nothing outside this folder had changed yet (or the
    // swap had finished): the folder is only a leftover.
    removeTreeQuietly(work);
}

// Mirrors a package into the application folder in two phases. First every
// file to put in place is copied into the mirror's own folder and the plan
// of renames is written; until the plan exists nothing else in the
// application folder has changed. Then the swap: renames only, the new
// entries first and the removals last. A failure undoes the swap at once;
// a kill leaves the plan, and the next run undoes it.
class Mirror
{
public:
    Mirror(const fs::path &source, const fs::path &destination, const std::vector<fs::path> &preserve)
        : m_source(source)
        , m_destination(destination)
        , m_preserve(preserve)
        , m_work(destination / (kMirrorFolderPrefix + std::to_string(currentProcessId()) + "_" + randomHex(12)))
    {
        changesMade = 0;
    }

    // Refuses a package that would put a file where a folder holds a
    // preserved file; nothing has changed yet.
    void check(const fs::path &source, const fs::path &destination) const
    {
        for (const fs::path &entry : listFolder(source)) {
            const fs::path name = entry.filename();
            if (isPreserved(name, m_preserve))
                continue;
            const fs::path target = destination / name;
            if (!isRealDirectory(target))
                continue;
            if (isRealDirectory(entry))
                check(entry, target);
            else if (holdsPreserved(target, m_preserve))
                throw Failure("更新包中的文件会替换含有保留文件的目录: " + toUtf8(target));
        }
    }

    void plan()
    {
        planFolder(fs::path(), true);
        // Removals last: what only the old version had goes once all of the
        // new one is in place.
        m_steps = std::move(m_puts);
        m_steps.insert(m_steps.end(), m_removals.begin(), m_removals.end());
    }

    bool changesNothing() const { return m_steps.empty(); }

    void stage()
    {
        beforeChange(m_work);
        fs::create_directory(m_work);
        m_workMade = true;
        for (const Step &step : m_steps) {
            if (step.kind != StepKind::Remove)
                copyStaged(m_source / step.path, m_work / "new" / step.path);
            if (step.kind != StepKind::Add)
                fs::create_directories(m_work / "old" / step.path.parent_path());
        }
        // The plan appears whole under its name, or not at all.
        const fs::path draft = m_work / "plan.draft";
        {
            std::ofstream out(draft, std::ios::binary | std::ios::trunc);
            for (const Step &step : m_steps)
                out << planLine(step) << '\n';
            out.close();
            if (!out)
                throw Failure("无法写入 " + toUtf8(draft));
        }
        beforeChange(m_work / "plan");
        movePath(draft, m_work / "plan");
    }

    void swap()
    {
        for (const Step &step : m_steps) {
            const fs::path installed = m_destination / step.path;
            const fs::path staged = m_work / "new" / step.path;
            const fs::path backup = m_work / "old" / step.path;
            switch (step.kind) {
            case StepKind::Add:
                renameCounted(staged, installed);
                break;
            case StepKind::Replace:
                replaceInstalled(installed, staged, backup);
                break;
            case StepKind::Remove:
                renameCounted(installed, backup);
                break;
            }
        }
    }

    // Puts everything back and removes the mirror's folder. When something
    // cannot be put back the plan stays, so that the next run tries again.
    void rollback() noexcept
    {
        if (!m_workMade)
            return;
        if (!undoSteps(m_destination, m_work, m_steps))
            return;
        std::error_code ec;
        fs::remove(m_work / "plan", ec);
        if (!ec)
            removeTreeQuietly(m_work);
    }

    // The swap is done: without the plan the folder is only a leftover, and
    // a kill while it is removed loses nothing.
    void commit() noexcept
    {
        std::error_code ec;
        fs::remove(m_work / "plan", ec);
        removeTreeQuietly(m_work);
    }

private:
    void planFolder(const fs::path &relative, bool inSource)
    {
        const fs::path sourceFolder = m_source / relative;
        const fs::path destinationFolder = m_destination / relative;
        if (inSource) {
            for (const fs::path &entry : listFolder(sourceFolder)) {
                const fs::path name = entry.filename();
                if (isPreserved(name, m_preserve) || (relative.empty() && isMirrorFolderName(name)))
                    continue;
                const fs::path target = destinationFolder / name;
                const fs::path path = relative / name;
                if (!present(target)) {
                    m_puts.push_back({StepKind::Add, path});
                } else if (isRealDirectory(entry) && isRealDirectory(target)) {
                    planFolder(path, true);
                } else if (isRealDirectory(entry) || isRealDirectory(target) || isLink(target)
                           || !sameContent(entry, target)) {
                    m_puts.push_back({StepKind::Replace, path});
                }
            }
        }
        for (const fs::path &entry : listFolder(destinationFolder)) {
            const fs::path name = entry.filename();
            if (isPreserved(name, m_preserve) || (relative.empty() && isMirrorFolderName(name)))
                continue;
            if (inSource && present(sourceFolder / name))
                continue; // planned above
            if (isRealDirectory(entry) && holdsPreserved(entry, m_preserve))
                planFolder(relative / name, false); // the folder stays for its preserved files
            else
                m_removals.push_back({StepKind::Remove, relative / name});
        }
    }

    // A file, or a folder without its preserved names, copied into the
    // staging area.
    void copyStaged(const fs::path &from, const fs::path &to)
    {
        fs::create_directories(to.parent_path());
        beforeChange(to);
        if (!isRealDirectory(from)) {
            copyNewFile(from, to);
            return;
        }
        fs::create_directory(to);
        for (const fs::path &entry : listFolder(from)) {
            if (!isPreserved(entry.filename(), m_preserve))
                copyStaged(entry, to / entry.filename());
        }
    }

    static bool isMirrorFolderName(const fs::path &name)
    {
        return ownerOf(toUtf8(name), kMirrorFolderPrefix) > 0;
    }

    fs::path m_source;
    fs::path m_destination;
    std::vector<fs::path> m_preserve;
    fs::path m_work;
    bool m_workMade = false;
    std::vector<Step> m_puts;
    std::vector<Step> m_removals;
    std::vector<Step> m_steps;
};

} // namespace

void recoverInterruptedMirror(const fs::path &destination)
{
    std::vector<fs::path> folders;
    try {
        for (const fs::path &entry : listFolder(destination)) {
            const long long pid = ownerOf(toUtf8(entry.filename()), kMirrorFolderPrefix);
            if (pid > 0 && pid != currentProcessId() && isRealDirectory(entry)
                && waitForProcessEnd(pid, std::chrono::milliseconds(0)))
                folders.push_back(entry);
        }
    } catch (const fs::filesystem_error &e) {
        throw Failure("无法恢复上次中断的更新: " + describe(e));
    }
    for (const fs::path &folder : folders)
        recoverMirrorFolder(destination, folder);
}

void mirror(const fs::path &source, const fs::path &destination, const std::vector<fs::path> &preserve)
{
    try {
        fs::create_directories(destination);
    } catch (const fs::filesystem_error &e) {
        throw Failure("覆盖安装目录失败: " + describe(e));
    }
    // A dead run's half-done swap is undone before anything else: a plan
    // left behind must never be applied to a newer state of the folder.
    recoverInterruptedMirror(destination);
    Mirror work(source, destination, preserve);
    try {
        work.check(source, destination);
        work.plan();
    } catch (const fs::filesystem_error &e) {
        throw Failure("覆盖安装目录失败: " + describe(e));
    }
    if (work.changesNothing())
        return;
    try {
        work.stage();
        work.swap();
    } catch (const fs::filesystem_error &e) {
        work.rollback();
        throw Failure("覆盖安装目录失败，已恢复原有文件: " + describe(e));
    } catch (const std::exception &e) {
        work.rollback();
        throw Failure(std::string("覆盖安装目录失败，已恢复原有文件: ") + e.what());
    }
    work.commit();
}

namespace Testing {
void failAtChange(int change)
{
    failAt = change;
}

void watchChanges(std::function<void(int)> watcher)
{
    changeWatcher = std::move(watcher);
}
} // namespace Testing

} // namespace Updater
