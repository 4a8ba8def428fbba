#!/usr/bin/env bash
# Writes assets/success_check.json: the success check mark as a small Lottie file.
# A green disc grows with a slight overshoot, then a white check mark is drawn along its path.
# Usage: make_success_check.sh OUT_DIR [TMP_DIR]
set -euo pipefail
OUT=${1:?OUT_DIR}
mkdir -p "$OUT/assets"
/usr/bin/python3 - "$OUT/assets/success_check.json" <<'PY'
import json
import sys

SIZE = 320           # square composition; the disc (radius 132.258 at 100 %) leaves a margin
CENTER = SIZE / 2
# #16a34a, stored so that int(c * 255) gives the exact byte back.
GREEN = [(22 + 0.5) / 255, (163 + 0.5) / 255, (74 + 0.5) / 255, 1]
WHITE = [1, 1, 1, 1]


def static(value):
    return {"a": 0, "k": value}


def keyframes(points):
    return {"a": 1, "k": [{"t": t, "s": s} for t, s in points]}


def transform(scale):
    return {"p": static([CENTER, CENTER, 0]), "a": static([0, 0, 0]), "s": scale,
            "r": static(0), "o": static(100)}


def circle_path(radius, n=16):
    import math
    pts = [[round(radius * math.cos(2 * math.pi * i / n), 3),
            round(radius * math.sin(2 * math.pi * i / n), 3)] for i in range(n)]
    return {"ty": "sh", "ks": static({"c": True, "v": pts, "i": [[0, 0]] * n, "o": [[0, 0]] * n})}


disc = {
    "ty": 4, "ind": 2, "nm": "disc", "ip": 0, "op": 60, "st": 0,
    "ks": transform(keyframes([(0, [0, 0, 100]), (10, [106, 106, 100]), (16, [100, 100, 100])])),
    "shapes": [{"ty": "gr", "nm": "disc", "it": [
        circle_path(132.258),
        {"ty": "fl", "c": static(GREEN), "o": static(100)},
        {"ty": "tr", "p": static([0, 0]), "a": static([0, 0]), "s": static([100, 100])},
    ]}],
}

check = {
    "ty": 4, "ind": 1, "nm": "check", "ip": 0, "op": 60, "st": 0,
    "ks": transform(static([100, 100, 100])),
    "shapes": [
        {"ty": "gr", "nm": "check", "it": [
            {"ty": "sh", "ks": static({"c": False, "v": [[-56, 4], [-16, 42], [60, -40]],
                                       "i": [[0, 0]] * 3, "o": [[0, 0]] * 3})},
            {"ty": "st", "c": static(WHITE), "w": static(24), "o": static(100), "lc": 2, "lj": 2},
            {"ty": "tr", "p": static([0, 0]), "a": static([0, 0]), "s": static([100, 100])},
        ]},
        {"ty": "tm", "s": static(0), "o": static(0),
         "e": {"a": 1, "k": [{"t": 14, "s": [0]}, {"t": 34, "s": [100]}]}},
    ],
}

anim = {"v": "5.7.4", "nm": "success_check", "fr": 30, "ip": 0, "op": 60,
        "w": SIZE, "h": SIZE, "ddd": 0, "assets": [], "layers": [check, disc]}
with open(sys.argv[1], "w", encoding="utf-8") as f:
    json.dump(anim, f, indent=1)
    f.write("\n")
PY
