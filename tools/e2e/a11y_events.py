#!/usr/bin/python3
"""Prints what a screen reader is told about one process while it runs: each object that gains
the keyboard focus and each alert, as JSON lines {"event", "role", "name", "description"},
read over the accessibility bus (AT-SPI). Usage: a11y_events.py PID SECONDS. Prints "ready" on
stderr once it listens."""
import json
import sys

import pyatspi
from gi.repository import GLib

PID = int(sys.argv[1])
SECONDS = float(sys.argv[2])


def on_event(event):
    try:
        source = event.source
        if source.getApplication().get_process_id() != PID:
            return
        if event.type.startswith("object:state-changed:focused") and not event.detail1:
            return
        print(json.dumps({"event": event.type, "role": source.getRoleName(),
                          "name": source.name or "", "description": source.description or ""},
                         ensure_ascii=False), flush=True)
    except Exception:
        pass


pyatspi.Registry.registerEventListener(on_event, "object:state-changed:focused",
                                       "object:announcement", "window:activate")
GLib.timeout_add(int(SECONDS * 1000), lambda: pyatspi.Registry.stop() or False)
print("ready", file=sys.stderr, flush=True)
pyatspi.Registry.start()
