#!/usr/bin/env bash
# Writes noconnection.png: a grey Wi-Fi sign struck through in red, on a pale round backdrop with
# a transparent background, for the no-Internet card. Usage: make_noconnection.sh OUT_DIR TMP_DIR
set -euo pipefail
OUT=${1:?OUT_DIR}
TMP=${2:-$(mktemp -d)}
# Drawn at 4x then reduced with Lanczos, for smooth edges.
cat > "$TMP/noconnection.mvg" <<'MVG'
viewbox 0 0 1200 1200
fill '#f1f5f9' stroke '#e2e8f0' stroke-width 16
circle 600,600 600,60
fill '#94a3b8' stroke none
ARCS
fill '#94a3b8' stroke none
circle 600,830 600,882
fill none stroke '#f1f5f9' stroke-width 120
line 330,330 870,870
stroke '#ef4444' stroke-width 64
line 330,330 870,870
MVG
# The three Wi-Fi arcs (225° to 315° around the dot), stroked as a dense run of round dabs:
# ImageMagick closes wide polylines when it strokes them.
arcs=$(awk 'BEGIN { for (r = 440; r >= 160; r -= 140) for (a = 225; a <= 315; a += 0.5) {
  x = 600 + r * cos(a * 3.14159265 / 180); y = 830 + r * sin(a * 3.14159265 / 180);
  printf "circle %.1f,%.1f %.1f,%.1f\n", x, y, x + 32, y } }')
sed -i "/^ARCS$/{r /dev/stdin
d}" "$TMP/noconnection.mvg" <<<"$arcs"
convert -size 1200x1200 xc:none -draw "$(cat "$TMP/noconnection.mvg")" "$TMP/noconnection_big.png"
convert "$TMP/noconnection_big.png" -filter Lanczos -resize 300x300 -strip "PNG32:$OUT/noconnection.png"
