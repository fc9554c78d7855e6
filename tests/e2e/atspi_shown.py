#!/usr/bin/python3
# What an application shows a screen reader now: every accessible object of the named application
# that is on the screen, one JSON line each (its role, its name, and where it is: x, y, width and
# height in the application's own screen coordinates), then a line "done".
import json
import sys

import pyatspi

APP = sys.argv[1]


def walk(obj, depth=0):
    if obj is None or depth > 60:
        return
    try:
        if not obj.getState().contains(pyatspi.STATE_SHOWING):
            return
    except Exception:
        return
    record = {"role": "", "name": obj.name or "", "extents": None}
    try:
        record["role"] = obj.getRoleName()
    except Exception:
        pass
    try:
        box = obj.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        record["extents"] = [box.x, box.y, box.width, box.height]
    except Exception:
        pass
    print(json.dumps(record, ensure_ascii=False))
    for i in range(obj.childCount):
        try:
            walk(obj.getChildAtIndex(i), depth + 1)
        except Exception:
            pass


for app in pyatspi.Registry.getDesktop(0):
    if app is not None and app.name == APP:
        for i in range(app.childCount):
            walk(app.getChildAtIndex(i))
print(json.dumps("done"), flush=True)
