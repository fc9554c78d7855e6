#!/usr/bin/python3
# An AT-SPI client that hears everything: it listens to every event on the accessibility bus and
# prints each as one JSON line (its type, the source's role, name and description, and the event's
# text if it carries one). Told "tree" on standard input, it walks the named application's
# accessible objects and prints, one JSON line each, every text a screen reader could read from
# them: name, description, the text interface whole and character by character, and the value;
# then a line "done". It prints "ready" once it listens, and stops after argv[2] seconds.
import json
import sys

import pyatspi
from gi.repository import GLib

APP = sys.argv[1]


def say(record):
    print(json.dumps(record, ensure_ascii=False), flush=True)


def texts_of(obj):
    found = {"name": obj.name or "", "description": obj.description or ""}
    try:
        found["role"] = obj.getRoleName()
    except Exception:
        found["role"] = ""
    try:
        text = obj.queryText()
        count = text.characterCount
        found["text"] = text.getText(0, count)
        found["characters"] = "".join(
            text.getTextAtOffset(i, pyatspi.TEXT_BOUNDARY_CHAR)[0] for i in range(count))
        found["line"] = text.getTextAtOffset(0, pyatspi.TEXT_BOUNDARY_LINE_START)[0]
    except NotImplementedError:
        pass
    except Exception as error:
        found["error"] = str(error)
    try:
        found["value"] = str(obj.queryValue().currentValue)
    except NotImplementedError:
        pass
    except Exception:
        pass
    return found


def heard(event):
    record = {"event": event.type}
    try:
        record.update(texts_of(event.source))
    except Exception:
        pass
    if isinstance(event.any_data, str):
        record["any_data"] = event.any_data
    say(record)


def walk(obj, depth=0):
    if obj is None or depth > 40:
        return
    say(texts_of(obj))
    for i in range(obj.childCount):
        try:
            walk(obj.getChildAtIndex(i), depth + 1)
        except Exception:
            pass


def command(source, condition):
    line = sys.stdin.readline()
    if not line:
        pyatspi.Registry.stop()
        return False
    if line.strip() == "tree":
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.name == APP:
                walk(app)
        say("done")
    return True


pyatspi.Registry.registerEventListener(heard, "object", "window", "focus", "document")
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, command)
GLib.timeout_add_seconds(int(sys.argv[2]), pyatspi.Registry.stop)
GLib.idle_add(lambda: say("ready") and False)
pyatspi.Registry.start()
