#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>

class QThread;

// What this process keeps mapped of its program's and its libraries' files. A tray utility
// sleeps nearly all the time, and on some machines (the virtual one it was measured on, for one)
// each wake-up after a sleep costs time in proportion to what the process has mapped: at rest
// only what a poll uses needs to stay, and start-up and the menu map far more than that.
//
// The object gives those pages back a few seconds after start-up, a while after the menu has
// closed, and every ten minutes, never while the menu or a window of ours is in use, and off the
// main thread (the kernel takes some milliseconds over it).
class ResidentPages : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::seconds k_afterStart{5};
    static constexpr std::chrono::seconds k_afterUse{30};
    static constexpr std::chrono::minutes k_every{10};

    explicit ResidentPages(QObject *parent = nullptr);
    // Waits for a giving back still under way (a few milliseconds).
    ~ResidentPages() override;

    // Something of ours has been used (the menu has closed): give back again in a while.
    void afterUse();

    // Unmaps, from this process only, every page of the read-only segments of the program and
    // its libraries: code and constants, which nothing writes, so nothing is lost. The kernel
    // maps each back from its page cache the next time it is used. Returns the bytes of the
    // segments given back; 0 where the system has no such call.
    static qint64 trim();

private:
    void atRest();

    QTimer m_timer;
    QPointer<QThread> m_worker; // giving back, off the main thread
};
