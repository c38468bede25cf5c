/*
 * Remembers where pictures were saved and opens a file's folder on request. add fills the map and
 * raises the revision, which makes bindings call pathOf again; showInFolder takes a path directly
 * and does not consult the map.
 */
#include "saved_pictures.h"

#include "file_manager.h"
#include "snack_bar_host.h"

#include <QFileInfo>
#include <QPointer>

SavedPictures::SavedPictures(SnackBarHost *notices, QObject *parent)
    : QObject(parent)
    , m_notices(notices)
{
}

void SavedPictures::add(const QString &url, const QString &path)
{
    // Saving the same address again replaces its path, and the revision still grows.
    m_paths.insert(url, path);
    ++m_revision;
    emit revisionChanged();
}

QString SavedPictures::pathOf(const QString &url) const
{
    // The disk is asked at each call; an unknown address, a missing file and a folder all give an
    // empty string.
    const QString path = m_paths.value(url);
    return !path.isEmpty() && QFileInfo(path).isFile() ? path : QString();
}

void SavedPictures::showInFolder(const QString &path)
{
    if (!QFileInfo(path).isFile()) {
        if (m_notices)
            m_notices->showSnackBar(QStringLiteral("文件已不在原处：") + QFileInfo(path).fileName());
        return;
    }
    // Passed on by reference, so the launcher must outlive the wait.
    Platform::ProcessLauncher &launcher = m_launcher ? *m_launcher : Platform::systemLauncher();
    const QPointer<SnackBarHost> notices(m_notices);
    // A coroutine of its own, with nothing captured: the steps after the
    // wait touch no part of this object, which may be gone by then.
    auto show = [](Platform::ProcessLauncher &launcher, QString path, QPointer<SnackBarHost> notices) -> QCoro::Task<> {
        QCoro::Task<Platform::StartResult> shown = Platform::showInFolder(launcher, Platform::currentOs(), path);
        const Platform::StartResult result = co_await std::move(shown);
        if (!result.started && notices)
            notices->showSnackBar(QStringLiteral("无法打开所在文件夹：") + result.errorText);
    };
    show(launcher, path, notices);
}
