#include "picture_export.h"

#include "download_files.h"
#include "errors.h"
#include "history_error.h"
#include "image_download_metadata.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUuid>

#include <zip.h>

#include <memory>

namespace PictureExport {

namespace {

QByteArray readHead(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw HistoryError(QStringLiteral("Cannot read '%1': %2").arg(path, file.errorString()));
    return file.read(ImageDownloadNaming::kSignatureBytes);
}

// libzip takes paths as bytes: UTF-8 on Windows, the locale's encoding
// elsewhere.
QByteArray nativePath(const QString &path)
{
#ifdef Q_OS_WIN
    return QDir::toNativeSeparators(path).toUtf8();
#else
    return QFile::encodeName(path);
#endif
}

QString zipErrorText(zip_error_t *error)
{
    return QString::fromLocal8Bit(zip_error_strerror(error));
}

struct ArchiveCloser
{
    void operator()(zip_t *archive) const { zip_discard(archive); }
};

} // namespace

QString exportName(const GalleryPicture &picture, const QByteArray &head)
{
    const QString name = resolveImageDownloadMetadata(head, picture.mimeType, picture.fileName, picture.url).fileName;
    return DownloadFiles::safeFileName(name);
}

QCoro::Task<QString> toFolder(GalleryPicture picture, QString folder)
{
    if (!QDir().mkpath(folder))
        throw PlatformError(QStringLiteral("Cannot create folder '%1'").arg(folder));
    QFile input(picture.filePath);
    if (!input.open(QIODevice::ReadOnly))
        throw HistoryError(QStringLiteral("Cannot read '%1': %2").arg(picture.filePath, input.errorString()));
    const QByteArray bytes = input.readAll();
    input.close();
    const QString name = exportName(picture, bytes.left(ImageDownloadNaming::kSignatureBytes));
    const QString target = QDir(folder).absolutePath();
    DownloadFiles::PartialFile file(target);
    file.write(bytes);
    QCoro::Task<QString> commit = file.commit(target, name);
    co_return co_await std::move(commit);
}

QCoro::Task<QString> toZip(QList<GalleryPicture> pictures, QString zipPath)
{
    const QFileInfo info(zipPath);
    const QString folder = info.absolutePath();
    if (!QDir().mkpath(folder))
        throw PlatformError(QStringLiteral("Cannot create folder '%1'").arg(folder));
    // libzip writes its own temporary file beside this one and renames it
    // to this name when it closes; this name then moves to the final one
    // without replacing anything.
    const QString partPath = QDir(folder).filePath(
        QStringLiteral(".qyv-%1-%2.zip.part")
            .arg(QCoreApplication::applicationPid())
            .arg(QUuid::createUuid().toString(QUuid::Id128)));
    int code = 0;
    std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open(nativePath(partPath).constData(), ZIP_CREATE | ZIP_EXCL, &code));
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const QString text = zipErrorText(&error);
        zip_error_fini(&error);
        throw PlatformError(QStringLiteral("Cannot create '%1': %2").arg(zipPath, text));
    }
    QSet<QString> taken;
    for (const GalleryPicture &picture : std::as_const(pictures)) {
        const QString wanted = exportName(picture, readHead(picture.filePath));
        QString name = wanted;
        for (int index = 1; taken.contains(name.toLower()); ++index)
            name = DownloadFiles::candidateName(wanted, index);
        taken.insert(name.toLower());
        zip_source_t *source = zip_source_file(archive.get(), nativePath(picture.filePath).constData(), 0, -1);
        if (!source)
            throw PlatformError(QStringLiteral("Cannot read '%1': %2")
                                    .arg(picture.filePath, zipErrorText(zip_get_error(archive.get()))));
        const zip_int64_t entry = zip_file_add(archive.get(), name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
        if (entry < 0) {
            zip_source_free(source);
            throw PlatformError(
                QStringLiteral("Cannot add '%1': %2").arg(name, zipErrorText(zip_get_error(archive.get()))));
        }
        zip_set_file_compression(archive.get(), zip_uint64_t(entry), ZIP_CM_STORE, 0);
        if (picture.created.isValid())
            zip_file_set_mtime(archive.get(), zip_uint64_t(entry), time_t(picture.created.toSecsSinceEpoch()), 0);
    }
    if (pictures.isEmpty())
        throw PlatformError(QStringLiteral("No pictures to export"));
    if (zip_close(archive.get()) != 0) {
        const QString text = zipErrorText(zip_get_error(archive.get()));
        QFile::remove(partPath);
        throw PlatformError(QStringLiteral("Cannot write '%1': %2").arg(zipPath, text));
    }
    (void)archive.release();
    try {
        QCoro::Task<QString> move = DownloadFiles::moveToAvailableFile(partPath, folder, info.fileName());
        co_return co_await std::move(move);
    } catch (...) {
        QFile::remove(partPath);
        throw;
    }
}

} // namespace PictureExport
