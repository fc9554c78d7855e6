#pragma once

#include <QString>

// The user's preferences: the name of the chosen network under "selectedLiFi" ("" when there is
// none; clearing stores "", it never removes the key), and whether to show notifications under
// "notifications" (on unless the file turns them off; only the user writes it).
//
// The chosen network is read once and written through on every change. The notifications key is
// read each time it is asked for, so that turning it off in the file takes effect at once.
// Anything at the file's place that is not a regular file (a FIFO would block the program in
// open(), a device could be anything) is neither read nor written: the choice is then kept in
// memory for the run, notifications stay on, and standard error says so once.
namespace Preferences {

QString selectedLiFi();
void setSelectedLiFi(const QString &name);

// Whether to tell the user, through the desktop's notifications, what happened to the link:
// "false", "0", "no" or "off" turn them off.
bool notifications();

// Where the preferences live: ~/.config/lifi-menu/lifi-menu.conf ($XDG_CONFIG_HOME first). On
// macOS the system's preferences domain, which has no file of ours.
QString fileName();

// Forgets what was read, so that the next read goes to the file again (a test that changes the
// file, or its place, behind the program's back).
void reload();

} // namespace Preferences
