#include "core/MemoryStores.h"

#include <QMetaObject>
#include <QPointer>

namespace {
// Runs the continuation from the event loop, unless the context is gone by then.
void later(QObject *context, std::function<void()> then)
{
    QMetaObject::invokeMethod(context, std::move(then), Qt::QueuedConnection);
}
} // namespace

void MemoryPasswordStore::load(const QString &ssid, QObject *context, Loaded then)
{
    // Copies of their own, as a keychain's answers are: the session wipes a password once the tool
    // has it, in every copy that shares its characters.
    std::optional<QString> password = kept(ssid);
    if (password)
        password = QString(password->constData(), password->size());
    later(context, [then = std::move(then), password] {
        if (then)
            then(password);
    });
}

void MemoryPasswordStore::save(const QString &ssid, const QString &password, QObject *context,
                               Then then, Refused)
{
    // A copy of its own, so that wiping the caller's copy leaves the kept one whole.
    m_kept.insert(ssid, QString(password.constData(), password.size()));
    later(context, [then = std::move(then)] {
        if (then)
            then();
    });
}

void MemoryPasswordStore::remove(const QString &ssid, QObject *context, Then then)
{
    m_kept.remove(ssid);
    later(context, [then = std::move(then)] {
        if (then)
            then();
    });
}

std::optional<QString> MemoryPasswordStore::kept(const QString &ssid) const
{
    const auto found = m_kept.constFind(ssid);
    if (found == m_kept.cend())
        return std::nullopt;
    return *found;
}
