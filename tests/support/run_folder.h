#pragma once

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLockFile>
#include <QString>
#include <QTemporaryDir>

namespace TestSupport {

// A folder of one test run in a shared parent folder (such as /tmp), gone
// when the run is, however the run ends. The object removes it when the run
// ends by itself (failed tests included). A run that is killed (a time limit,
// a signal, a sanitizer's exit) cannot: the next run of the same test removes
// the folders whose owner is gone. The owner is told by a lock file in the
// folder, which QLockFile knows to be stale once its process has ended;
// folders of runs still going are left alone.
class RunFolder
{
public:
    RunFolder(const QString &parent, const QString &prefix)
        : m_folder((sweepLeftovers(parent, prefix), parent + u'/' + prefix + QStringLiteral("-XXXXXX"))),
          m_lock(m_folder.filePath(QLatin1String(kOwnerFile)))
    {
        m_folder.setAutoRemove(false);
        if (m_folder.isValid() && !m_lock.tryLock(0))
            removeTree(m_folder.path());
    }
    ~RunFolder()
    {
        if (!isValid())
            return;
        m_lock.unlock();
        removeTree(m_folder.path());
    }
    RunFolder(const RunFolder &) = delete;
    RunFolder &operator=(const RunFolder &) = delete;

    bool isValid() const { return m_folder.isValid() && m_lock.isLocked(); }
    QString path() const { return m_folder.path(); }
    QString filePath(const QString &name) const { return m_folder.filePath(name); }

    // Removes `folder` and all it holds, also where a test took away the
    // write permission of a folder inside it (which stops the removal of
    // what that folder holds, except for root).
    static bool removeTree(const QString &folder)
    {
        QFile::setPermissions(folder, QFile::permissions(folder) | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                          | QFileDevice::ReadOwner);
        QDirIterator it(folder, QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (!it.fileInfo().isSymLink())
                QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                | QFileDevice::ReadOwner);
        }
        return QDir(folder).removeRecursively();
    }

private:
    static constexpr const char *kOwnerFile = ".owner.lock";

    static int sweepLeftovers(const QString &parent, const QString &prefix)
    {
        int removed = 0;
        const QStringList names = QDir(parent).entryList({prefix + QStringLiteral("-*")},
                                                         QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QString &name : names) {
            const QString folder = parent + u'/' + name;
            const QString ownerFile = folder + u'/' + QLatin1String(kOwnerFile);
            if (QFileInfo(folder).isSymLink() || !QFileInfo::exists(ownerFile))
                continue; // not made by a RunFolder, or just being made
            QLockFile owner(ownerFile);
            // Stale only when its process is gone, never by age: a run may
            // take long.
            owner.setStaleLockTime(0);
            if (!owner.tryLock(0))
                continue;
            owner.unlock();
            removed += removeTree(folder) ? 1 : 0;
        }
        return removed;
    }

    QTemporaryDir m_folder;
    QLockFile m_lock;
};

} // namespace TestSupport
