#!/usr/bin/python3
# An AT-SPI client, as a screen reader is one: it listens for focus changes and prints, one line
# each, the name and the description of every menu item that takes the focus ("name<TAB>
# description"). It prints "ready" once it listens, and stops after argv[1] seconds.
import sys

import pyatspi
from gi.repository import GLib


def focused(event):
    try:
        if not event.detail1 or "menu item" not in event.source.getRoleName():
            return
        print(f"{event.source.name}\t{event.source.description}", flush=True)
    except Exception:
        pass


pyatspi.Registry.registerEventListener(focused, "object:state-changed:focused")
GLib.timeout_add_seconds(int(sys.argv[1]), pyatspi.Registry.stop)
GLib.idle_add(lambda: print("ready", flush=True) and False)
pyatspi.Registry.start()
