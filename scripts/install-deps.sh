#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the tools and the benchmarks need.
# Idempotent: does nothing when all are present.
set -euo pipefail

PACKAGES=(
  # build
  g++ cmake ninja-build pkg-config ccache clang-format
  qt6-base-dev qt6-base-dev-tools libgl-dev libglx-dev libxkbcommon-dev
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libdeflate-dev
  libx11-dev libxi-dev libxtst-dev libxext-dev libxrandr-dev
  # Windows code is compile-checked with the cross compiler
  g++-mingw-w64-x86-64
  # ... and the Windows test executable runs under Wine
  wine wine64
  # tests and tools
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev libsqlite3-dev
  python3-aiosmtpd python3-pil openssl
  # real windows, key presses, tray and notifications under a virtual X server
  xvfb xauth x11-utils xdotool imagemagick trayer dunst dbus-x11 libnotify-bin
  # end-to-end tests: a window manager, and text read back from the screen
  openbox tesseract-ocr x11-xkb-utils xkb-data
  # fonts: a sans-serif close to Segoe UI and colour emoji for pictograms
  fonts-noto-core fonts-noto-color-emoji fonts-dejavu-core
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get -o DPkg::Lock::Timeout=300 update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=300 install -y -qq --no-install-recommends "${missing[@]}"
