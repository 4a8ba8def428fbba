#!/usr/bin/env bash
# Draws the program's data files (original artwork of this project) with ImageMagick.
# Usage: tools/assets/generate.sh   (writes into app/resources/ and app/resources/assets/)
set -euo pipefail
cd "$(dirname "$0")/../.."
OUT=app/resources
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
FONT_BOLD=$(fc-match -f '%{file}' 'Noto Sans:bold')

# Application icon: orange rounded square, white "V2", all sizes from 16 to 256 px.
convert -size 256x256 xc:none -fill '#ea580c' -draw 'roundrectangle 8,8 247,247 48,48' \
  -fill white -font "$FONT_BOLD" -pointsize 132 -gravity center -annotate +0+6 'V2' \
  "$TMP/icon256.png"
convert "$TMP/icon256.png" -define icon:auto-resize=256,128,64,48,32,24,16 "$OUT/vlr2.ico"

for script in tools/assets/make_*.sh; do
  [ -e "$script" ] && bash "$script" "$OUT" "$TMP"
done
echo "assets written to $OUT"
