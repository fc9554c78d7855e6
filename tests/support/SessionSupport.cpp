/*
 * Blocks a test until asynchronous session work finishes: each keychain helper starts a session
 * operation whose callback sets a local flag, then waits on that flag through waitFor.
 */
#include "support/SessionSupport.h"

#include "core/LinkSession.h"

#include <QElapsedTimer>
#include <QTest>

namespace TestSupport {

bool waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // Polls every 2 ms, and qWait runs the event loop meanwhile so callbacks can fire; with the
    // default 30000 ms, false comes after just over 30 s.
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QTest::qWait(2);
    }
    return true;
}

QString keptPassword(LinkSession *session, const QString &ssid)
{
    bool answered = false;
    QString found;
    session->getPassword(ssid, [&](const QString &password) {
        found = password;
        answered = true;
    });
    waitFor([&] { return answered; });
    return found;
}

void keepPassword(LinkSession *session, const QString &ssid, const QString &password)
{
    bool done = false;
    session->savePassword(ssid, password, [&] { done = true; });
    waitFor([&] { return done; });
}

void forgetPassword(LinkSession *session, const QString &ssid)
{
    bool done = false;
    session->removePassword(ssid, [&] { done = true; });
    waitFor([&] { return done; });
}

QStringList keptCommand(const QStringList &args)
{
    QStringList copy;
    // Built from the raw characters, each string gets storage of its own instead of sharing the
    // caller's, so wiping the original leaves the copy intact.
    for (const QString &arg : args)
        copy << QString(arg.constData(), arg.size());
    return copy;
}

} // namespace TestSupport
