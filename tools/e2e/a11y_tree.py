#!/usr/bin/python3
"""Prints what a screen reader sees of one process: every accessible object of its windows, as
JSON lines {"role", "name", "description", "states", "depth"}, read over the accessibility bus
(AT-SPI). Usage: a11y_tree.py PID [SECONDS]: waits up to SECONDS (10) for the process to show
up on the bus. Exit code 2 when it never does."""
import json
import sys
import time

import pyatspi

MAX_NODES = 5000
MAX_DEPTH = 60


def find_app(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def walk(node, depth, out):
    if node is None or len(out) >= MAX_NODES or depth > MAX_DEPTH:
        return
    try:
        states = node.getState().getStates()
        out.append({
            "role": node.getRoleName(),
            "name": node.name or "",
            "description": node.description or "",
            "states": sorted(pyatspi.stateToString(s) for s in states),
            "depth": depth,
        })
        for i in range(node.childCount):
            walk(node.getChildAtIndex(i), depth + 1, out)
    except Exception as error:  # an object gone while it is read
        out.append({"role": "error", "name": str(error), "description": "", "states": [],
                    "depth": depth})


def main():
    pid = int(sys.argv[1])
    limit = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0
    deadline = time.monotonic() + limit
    app = find_app(pid)
    while app is None and time.monotonic() < deadline:
        time.sleep(0.2)
        app = find_app(pid)
    if app is None:
        print("process %d is not on the accessibility bus" % pid, file=sys.stderr)
        return 2
    nodes = []
    walk(app, 0, nodes)
    for node in nodes:
        print(json.dumps(node, ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main())
