#!/usr/bin/env bash
# The maker's logo "Dovrel.png" (original artwork of this project): 560 x 140, transparent.
# A left piece (the wordmark, columns 0-263) and a right piece (the tagline, from column 274)
# leave a gap at 47-49 % of the width, where the intro draws its separator bar.
# Usage: make_dovrel.sh OUT_DIR TMP_DIR
set -euo pipefail
OUT=${1:?OUT_DIR}
TMP=${2:?TMP_DIR}
FONT_BOLD=$(fc-match -f '%{file}' 'Noto Sans:bold')
FONT_REGULAR=$(fc-match -f '%{file}' 'Noto Sans')

# Left piece: "Dovrel" in navy, right-aligned against the gap.
convert -size 264x140 xc:none -fill '#0c2a57' -font "$FONT_BOLD" -pointsize 62 \
  -gravity east -annotate +12+0 'Dovrel' "$TMP/dovrel_left.png"

# Right piece: a small three-step emblem and a two-line tagline in blue.
convert -size 286x140 xc:none \
  -fill '#1d64ff' -draw 'roundrectangle 14,78 26,96 3,3' \
  -fill '#1653d6' -draw 'roundrectangle 32,62 44,96 3,3' \
  -fill '#0c2a57' -draw 'roundrectangle 50,44 62,96 3,3' \
  -fill '#1d64ff' -font "$FONT_REGULAR" -pointsize 25 \
  -gravity northwest -annotate +76+38 'logiciels' \
  -fill '#0c2a57' -annotate +76+70 '& services' "$TMP/dovrel_right.png"

convert -size 560x140 xc:none \
  "$TMP/dovrel_left.png" -geometry +0+0 -composite \
  "$TMP/dovrel_right.png" -geometry +274+0 -composite \
  -define png:color-type=6 "$OUT/Dovrel.png"
