#pragma once

#include <QObject>
#include <QSet>
#include <QString>

// Whether the desktop has a keychain that can keep passwords at all: on Linux, a Secret Service
// (org.freedesktop.secrets, which gnome-keyring and KeePassXC provide) or KWallet on the session
// bus, running or started by the bus on demand. macOS and Windows always have theirs.
//
// It asks the bus once, without waiting, then follows the services as they come and go. Until
// the bus has answered, a keychain counts as there (the store's own answer will tell otherwise).
class KeychainPresence : public QObject
{
    Q_OBJECT
public:
    explicit KeychainPresence(QObject *parent = nullptr);

    bool canKeepPasswords() const;

signals:
    void changed(bool canKeepPasswords);

private:
    void update(const QSet<QString> &running, const QSet<QString> &startable);

    // The bus's answers still awaited (the names running, the names it can start).
    int m_awaited = 2;
    bool m_lastTold = true;
    QSet<QString> m_running;
    QSet<QString> m_startable;
};
