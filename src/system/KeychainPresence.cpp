/*
 * Tracks whether any keychain store name is running on the session bus or can be started by it.
 * The constructor watches owner changes for kStores and asks the bus, without waiting, for
 * ListNames and ListActivatableNames. Each answer and each change goes through update(), which
 * emits changed only when canKeepPasswords() flips. On macOS and Windows a placeholder startable
 * entry keeps the answer true.
 */
#include "system/KeychainPresence.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QStringList>

namespace {
// The names QtKeychain's stores answer to on Linux.
const QStringList kStores{QStringLiteral("org.freedesktop.secrets"),
                          QStringLiteral("org.kde.kwalletd6"), QStringLiteral("org.kde.kwalletd5"),
                          QStringLiteral("org.kde.kwalletd")};
} // namespace

KeychainPresence::KeychainPresence(QObject *parent)
    : QObject(parent)
{
#if !defined(Q_OS_MACOS) && !defined(Q_OS_WIN)
    QDBusConnection bus = QDBusConnection::sessionBus();
    // With no bus, nothing is awaited and both sets stay empty, so canKeepPasswords() is false
    // from the start.
    if (!bus.isConnected()) {
        m_awaited = 0;
        return;
    }
    auto *watcher = new QDBusServiceWatcher(this);
    watcher->setConnection(bus);
    watcher->setWatchMode(QDBusServiceWatcher::WatchForOwnerChange);
    watcher->setWatchedServices(kStores);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &name, const QString &, const QString &owner) {
                // A copy is changed so that update() replaces the set in one step. An empty new
                // owner means the name left the bus.
                QSet<QString> running = m_running;
                if (owner.isEmpty())
                    running.remove(name);
                else
                    running.insert(name);
                update(running, m_startable);
            });
    // The names running now, and those the bus can start.
    auto ask = [this, bus](const QString &method, bool startable) {
        const QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), method);
        auto *pending = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
        connect(pending, &QDBusPendingCallWatcher::finished, this,
                [this, startable](QDBusPendingCallWatcher *answered) {
                    answered->deleteLater();
                    // If the call fails, its value is an empty list, so it counts as finding no
                    // store.
                    const QDBusPendingReply<QStringList> reply = *answered;
                    QSet<QString> found;
                    for (const QString &name : reply.value()) {
                        if (kStores.contains(name))
                            found.insert(name);
                    }
                    // The counter drops before update(), so this answer no longer keeps
                    // canKeepPasswords() true; once both answers are in, only names that were
                    // found do.
                    --m_awaited;
                    // The running answer is merged with m_running, because a watcher signal may
                    // have added a name before the list arrived. The startable answer replaces
                    // m_startable outright.
                    if (startable)
                        update(m_running, found);
                    else
                        update(found + m_running, m_startable);
                });
    };
    ask(QStringLiteral("ListNames"), false);
    ask(QStringLiteral("ListActivatableNames"), true);
#else
    m_awaited = 0;
    // A placeholder name keeps the answer true for good, since nothing calls update() here.
    m_startable.insert(QStringLiteral("system"));
#endif
}

bool KeychainPresence::canKeepPasswords() const
{
    // Any answer still awaited counts as a keychain. For example, m_awaited is 2 at start, so the
    // result is true until the bus has replied.
    return m_awaited > 0 || !m_running.isEmpty() || !m_startable.isEmpty();
}

void KeychainPresence::update(const QSet<QString> &running, const QSet<QString> &startable)
{
    // m_lastTold starts true, matching the start-up answer, so no signal fires until the result
    // first turns false.
    const bool before = m_lastTold;
    m_running = running;
    m_startable = startable;
    m_lastTold = canKeepPasswords();
    if (m_lastTold != before)
        emit changed(m_lastTold);
}
