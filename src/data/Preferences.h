#pragma once

#include <QString>

// The user's preferences: the name of the chosen network under "selectedLiFi" ("" when there is
// none; clearing stores "", it never removes the key).
//
// The file is read once and written through on every change. Anything at its place that is not
// a regular file (a FIFO would block the program in open(), a device could be anything) is
// neither read nor written: the choice is then kept in memory for the run, and standard error
// says so once.
namespace Preferences {

QString selectedLiFi();
void setSelectedLiFi(const QString &name);

// Where the preferences live: ~/.config/lifi-menu/lifi-menu.conf ($XDG_CONFIG_HOME first). On
// macOS the system's preferences domain, which has no file of ours.
QString fileName();

// Forgets what was read, so that the next read goes to the file again (a test that changes the
// file, or its place, behind the program's back).
void reload();

} // namespace Preferences
