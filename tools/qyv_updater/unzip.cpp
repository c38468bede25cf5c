// Unpacking the package: entry names, sizes and free space checked before
// the first byte is written (extractArchive).

#include "updater_files.h"

#include <zip.h>

#include <algorithm>
#include <fstream>
#include <memory>

namespace Updater {

namespace {

// Unpacks a zip package in passes over its entries: first the names, then the recorded sizes
// against the limit and the free space, and only then the writing. Names and sizes are kept by
// entry index, so the writing pass works with the values that were checked. A failure throws and
// may leave files already written in the destination, which the caller has to remove. The two
// deleters release libzip handles on each way out, the archive by discarding it, since it is only
// read.
struct ZipCloser
{
    void operator()(zip_t *archive) const { zip_discard(archive); }
};
struct ZipFileCloser
{
    void operator()(zip_file_t *file) const { zip_fclose(file); }
};

} // namespace

// Works on the text alone and touches no disk. Returning normally means the name is accepted;
// extractArchive runs it on every name before it writes.
void checkEntryName(const std::string &name)
{
    const auto refuse = [&] { throw Failure("更新包含有不安全的路径: " + name); };
    if (name.empty())
        refuse();
    std::string normalized = name;
    // Both separators count on every platform, so "a\..\b" is split and refused just like
    // "a/../b".
    std::replace(normalized.begin(), normalized.end(), '\\', '/');
    if (normalized.front() == '/')
        refuse();
    // A drive letter, a drive-relative name or an alternate data stream.
    if (normalized.find(':') != std::string::npos)
        refuse();
    size_t start = 0;
    // The bound includes size() itself: a name ending in "/" leaves an empty last component, which
    // is harmless. Only a whole component ".." is refused, so "a..b" passes.
    while (start <= normalized.size()) {
        const size_t end = std::min(normalized.find('/', start), normalized.size());
        if (normalized.compare(start, end - start, "..") == 0 && end - start == 2)
            refuse();
        start = end + 1;
    }
    // Whatever the checks above missed: the joined name must stay inside.
    const fs::path root = fs::path("root");
    const fs::path joined = (root / fs::path(std::u8string(normalized.begin(), normalized.end()))).lexically_normal();
    // All of "root" must match and at least one component must follow: "a/b" becomes root/a/b and
    // stops at "a", which passes.
    const auto [rootEnd, joinedIt] = std::mismatch(root.begin(), root.end(), joined.begin(), joined.end());
    if (rootEnd != root.end() || joinedIt == joined.end())
        refuse();
}

namespace {

std::string mebibytes(std::uintmax_t bytes)
{
    // Adding half a MiB before the shift rounds to the nearest tenth: 1,000,000 bytes give 10
    // tenths, "1.0 MiB", where plain truncation would give 0.9.
    const std::uintmax_t tenths = (bytes * 10 + (std::uintmax_t(1) << 20) / 2) >> 20;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MiB";
}

} // namespace

// The message says that nothing was changed, so call this before the writes it guards. An exact
// fit is accepted, and free space that cannot be read counts as a failure.
void checkFreeSpace(const fs::path &folder, std::uintmax_t needed)
{
    std::error_code ec;
    const fs::space_info space = fs::space(folder, ec);
    if (ec)
        throw Failure("无法读取可用空间 " + toUtf8(folder) + ": " + systemMessage(ec));
    if (space.available < needed)
        throw Failure("磁盘空间不足：更新需要 " + mebibytes(needed) + "，" + toUtf8(folder) + " 只剩 "
                      + mebibytes(space.available) + "，未做任何更改。");
}

std::uintmax_t extractArchive(const fs::path &zipPath, const fs::path &destination, std::uintmax_t maxUnpackedBytes)
{
    zip_error_t openError;
    zip_error_init(&openError);
#if defined(_WIN32)
    zip_source_t *source = zip_source_win32w_create(zipPath.c_str(), 0, -1, &openError);
#else
    zip_source_t *source = zip_source_file_create(zipPath.c_str(), 0, -1, &openError);
#endif
    if (!source) {
        // Copied first, because the text may belong to the error object that the next line
        // releases.
        const std::string text = zip_error_strerror(&openError);
        zip_error_fini(&openError);
        throw Failure("无法打开更新包: " + text);
    }
    std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &openError));
    if (!archive) {
        // A successful open hands the source to the archive; after a failed one it is still ours
        // to free.
        zip_source_free(source);
        const std::string text = zip_error_strerror(&openError);
        zip_error_fini(&openError);
        throw Failure("无法打开更新包: " + text);
    }
    zip_error_fini(&openError);

    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    std::vector<std::string> names;
    for (zip_int64_t i = 0; i < count; ++i) {
        const char *name = zip_get_name(archive.get(), zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        if (!name)
            throw Failure("更新包已损坏: " + std::string(zip_strerror(archive.get())));
        names.emplace_back(name);
        checkEntryName(names.back());
    }

    // Sizes as the archive records them, all checked before the first byte
    // is written: a package that unpacks to more than the limit, or to more
    // than the disk holds, is refused whole instead of filling the disk.
    std::vector<zip_uint64_t> sizes;
    std::uintmax_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive.get(), zip_uint64_t(i), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
            throw Failure("更新包已损坏: " + std::string(zip_strerror(archive.get())));
        sizes.push_back(stat.size);
        // Subtracting keeps the test free of overflow, as total never exceeds the limit. With a
        // limit of 100 and 60 counted, an entry of 50 is refused because 50 > 40.
        if (stat.size > maxUnpackedBytes - total)
            throw Failure("更新包解压后超过 " + mebibytes(maxUnpackedBytes) + "，已拒绝。");
        total += stat.size;
    }
    checkFreeSpace(destination, total);

    std::vector<char> buffer(256 * 1024);
    for (zip_int64_t i = 0; i < count; ++i) {
        std::string name = names[size_t(i)];
        // The same replacement as in checkEntryName, so the path written is the one that was
        // checked.
        std::replace(name.begin(), name.end(), '\\', '/');
        const fs::path relative = fs::path(std::u8string(name.begin(), name.end())).lexically_normal();
        const fs::path target = destination / relative;
        // back() is valid because empty names were refused. A trailing slash marks a folder entry,
        // which has no data to copy.
        if (name.back() == '/') {
            fs::create_directories(target);
            continue;
        }
        // An archive need not list a folder before the files in it.
        fs::create_directories(target.parent_path());
        std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen_index(archive.get(), zip_uint64_t(i), 0));
        if (!entry)
            throw Failure("无法读取更新包中的 " + name + ": " + zip_strerror(archive.get()));
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        if (!out)
            throw Failure("无法写入 " + toUtf8(target));
        zip_uint64_t written = 0;
        for (;;) {
            const zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
            if (n < 0)
                throw Failure("无法读取更新包中的 " + name + ": " + zip_file_strerror(entry.get()));
            if (n == 0)
                break;
            written += zip_uint64_t(n);
            // Tested before the chunk is written, so no file outgrows the size that the limit and
            // free space checks counted.
            if (written > sizes[size_t(i)])
                throw Failure("更新包已损坏: " + name + " 比记录的大小更大");
            out.write(buffer.data(), std::streamsize(n));
            if (!out)
                throw Failure("无法写入 " + toUtf8(target));
        }
        // Closing flushes what is still buffered, so a full disk may show only here.
        out.close();
        if (!out)
            throw Failure("无法写入 " + toUtf8(target));
#if !defined(_WIN32)
        // The owner's bits a Unix archiver stored (executables), never write
        // access for others: a symbolic link entry carries 0777 and is
        // written as a plain file.
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        mode_t mode = 0644;
        if (zip_file_get_external_attributes(archive.get(), zip_uint64_t(i), 0, &system, &attributes) == 0
            && system == ZIP_OPSYS_UNIX && ((attributes >> 16) & 0777) != 0)
            mode = mode_t((attributes >> 16) & 0777);
        // The owner can always read and write the result: a stored 0775 becomes 0755, and 0400
        // becomes 0600.
        if (::chmod(target.c_str(), (mode & 0755) | S_IRUSR | S_IWUSR) != 0)
            throw Failure("无法设置权限 " + toUtf8(target));
#endif
    }
    // The sum of the recorded sizes, which run uses again to check the space in the application
    // folder.
    return total;
}

// Handles packages that wrap everything in one folder. A lone file, several entries or an empty
// folder give back the folder passed in.
fs::path sourceRoot(const fs::path &extracted)
{
    const std::vector<fs::path> entries = listFolder(extracted);
    if (entries.size() == 1 && isRealDirectory(entries.front()))
        return entries.front();
    return extracted;
}

} // namespace Updater
