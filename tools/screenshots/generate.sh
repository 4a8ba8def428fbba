#!/bin/sh
# Makes the default benchmark screenshots: a made-up desktop (terminals, editor, photograph) on
# a virtual X server of each size.  Usage: generate.sh <fake_desktop binary> <out dir> [display]
set -eu
tool=${1:?path of velorin2_fake_desktop}
out=${2:?output folder}
display=${3:-:93}
mkdir -p "$out"
runtime=$(mktemp -d)
chmod 700 "$runtime"
for size in 1920x1080 3840x2160 5760x1080; do
    Xvfb "$display" -screen 0 "${size}x24" -nolisten tcp >/dev/null 2>&1 &
    xvfb=$!
    trap 'kill $xvfb 2>/dev/null || true; rm -rf "$runtime"' EXIT
    for i in 1 2 3 4 5 6 7 8 9 10; do
        DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break
        sleep 0.3
    done
    DISPLAY=$display XDG_RUNTIME_DIR=$runtime timeout 60 "$tool" "$out/desktop_$size.png" 7
    kill $xvfb
    wait $xvfb 2>/dev/null || true
done
rm -rf "$runtime"
trap - EXIT
