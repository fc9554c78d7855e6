#pragma once

#include <QString>

#include <functional>

class LinkSession;

// What the suites share that needs no widget: waiting, and the keychain through a session.
namespace TestSupport {

// Runs the event loop until the condition holds (true), or the time is up.
bool waitFor(const std::function<bool()> &condition, int timeoutMs = 30000);
// The password the session finds kept for a network ("" when none), through its own lookup.
QString keptPassword(LinkSession *session, const QString &ssid);
// Keeps a password through the session, and waits until it is written.
void keepPassword(LinkSession *session, const QString &ssid, const QString &password);
// Forgets a network's password through the session, and waits until it is gone.
void forgetPassword(LinkSession *session, const QString &ssid);

// A tool command as a runner of a test's own keeps it: copies of its own, since the program wipes
// a password once the tool has it, in every copy that still shares its characters.
QStringList keptCommand(const QStringList &args);

} // namespace TestSupport
