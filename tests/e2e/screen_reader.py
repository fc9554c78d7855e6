#!/usr/bin/python3
# Starts Orca as /usr/bin/orca does (debug output to a file, preferences in a folder of their own),
# without its refusal to run beside another Orca of the same user: this Orca reads a private
# desktop (its own X display and buses), and other private desktops on the same machine may
# have a screen reader of their own at the same time.
#     screen_reader.py PREFERENCES_FOLDER DEBUG_FILE
import sys

from orca import debug
from orca import settings

# Orca ends itself (SIGKILL) when one event takes it more than ten seconds; on a busy machine with
# sanitized programs one may, and the suite would lose its screen reader half-way.
settings.timeoutTime = 90

# What it says is logged at the info level, a line at a time, as it says it. (Everything, at
# the finest level, costs it so much on a busy machine that it falls behind the keyboard.)
debug.debugLevel = debug.LEVEL_INFO
debug.eventDebugLevel = debug.LEVEL_OFF
debug.debugFile = open(sys.argv[2], "w", buffering=1)

from orca import orca  # noqa: E402 (after the debug file, as the launcher does)

manager = orca.getSettingsManager()
manager.activate(sys.argv[1], {})
sys.path.insert(0, manager.getPrefsDir())
sys.exit(orca.main())
