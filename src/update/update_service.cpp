#include "update_service.h"

#include "known_folders.h"

#include <QDir>
#include <QFile>

#include <utility>

UpdateService::UpdateService()
    : UpdateService(UpdateSettings{})
{
}

UpdateService::UpdateService(UpdateSettings settings)
    : m_settings(std::move(settings))
    , m_manifest(m_settings)
    , m_packages(m_settings)
    , m_installer(m_settings)
{
}

std::optional<QString> UpdateService::takeInstallerFailureNote() const
{
    QString path = m_settings.failureNoteFile;
    if (path.isEmpty()) {
        const std::optional<QString> folder = Platform::appDataFolder();
        if (!folder)
            return std::nullopt;
        path = QDir(*folder).filePath(QStringLiteral("update-failure.txt"));
    }
    QFile note(path);
    if (!note.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A note is a few lines; a larger file is not the updater's.
    const QByteArray bytes = note.read(64 * 1024);
    note.close();
    // Removed before it is shown: a note that cannot go would be told at
    // every start.
    if (!note.remove())
        return std::nullopt;
    const QString text = QString::fromUtf8(bytes).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}
