#include "app/InstanceLock.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QLockFile>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString k_busName = QStringLiteral("org.lifi_menu.LiFiMenu");

// A folder of this user's, which no one else can write into (and so cannot swap the lock for
// one of their own). lstat: a link that points at such a folder is not one.
bool ownFolder(const QString &path)
{
    struct stat info
    {
    };
    return !path.isEmpty() && QDir::isAbsolutePath(path)
        && ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode)
        && info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

InstanceLock::InstanceLock() = default;

InstanceLock::~InstanceLock() = default;

QString InstanceLock::folder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (ownFolder(runtime))
        return runtime;
    const QString userRuntime = QStringLiteral("/run/user/%1").arg(::geteuid());
    if (ownFolder(userRuntime))
        return userRuntime;
    // Made for this user alone; one that is there already must be this user's, as made here.
    const QString ours
        = QDir(QDir::tempPath()).filePath(QStringLiteral("lifi-menu-%1").arg(::geteuid()));
    if (::mkdir(QFile::encodeName(ours).constData(), 0700) != 0 && errno != EEXIST)
        return QString();
    return ownFolder(ours) ? ours : QString();
}

InstanceLock::Outcome InstanceLock::take()
{
    const QString where = folder();
    if (where.isEmpty())
        return Outcome::NoPlace;
    m_path = QDir(where).filePath(QStringLiteral("lifi-menu-%1.lock").arg(::geteuid()));
    m_file = std::make_unique<QLockFile>(m_path);
    // A lock whose process is gone is taken over at once, whatever its age.
    m_file->setStaleLockTime(0);
    if (!m_file->tryLock(0)) {
        m_file.reset();
        return Outcome::AlreadyRunning;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected() && bus.interface()) {
        const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply
            = bus.interface()->registerService(k_busName,
                                               QDBusConnectionInterface::DontQueueService,
                                               QDBusConnectionInterface::DontAllowReplacement);
        if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceNotRegistered) {
            m_file.reset(); // unlocks and removes the file
            return Outcome::AlreadyRunning;
        }
    }
    return Outcome::Taken;
}
