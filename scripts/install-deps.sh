#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the tools and the benchmarks need:
# the libraries below and the package of every program in scripts/lib/programs.txt.
# Idempotent: does nothing when all are present.
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(
  # build (the compilers and tools are in lib/programs.txt)
  qt6-base-dev qt6-base-dev-tools libgl-dev libglx-dev libxkbcommon-dev
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libdeflate-dev
  libx11-dev libxi-dev libxtst-dev libxext-dev libxrandr-dev
  # tests and tools
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev libsqlite3-dev
  # the packages of the programs in lib/programs.txt, named here too so this list reads whole
  g++ cmake ninja-build pkg-config ccache clang-format clang-tidy clang
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine wine64
  xvfb xauth x11-utils x11-xserver-utils x11-xkb-utils xdotool imagemagick
  openbox trayer dunst dbus-daemon dbus-bin tesseract-ocr openssl
  python3 python3-aiosmtpd python3-pil
  # the accessibility bus and its Python client (screen-reader view of the windows)
  at-spi2-core python3-pyatspi
  # libFuzzer and the sanitizer runtimes of clang (fuzz targets)
  libclang-rt-14-dev
  # keyboard layouts for the virtual X server (the end-to-end desktops type on a French one)
  xkb-data
  # fonts: a sans-serif close to Segoe UI and colour emoji for pictograms
  fonts-noto-core fonts-noto-color-emoji fonts-dejavu-core
)

# The packages of the outside programs the project starts.
while read -r program package; do
  case "$program" in '' | '#'*) continue ;; esac
  PACKAGES+=("$package")
done <lib/programs.txt

missing=()
for p in $(printf '%s\n' "${PACKAGES[@]}" | sort -u); do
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
