#!/usr/bin/env bash
# Installs the Debian packages Tessaline needs to build, test and run.
# Idempotent: packages already present are left as they are. Runs apt as root,
# through sudo when started by another user.
set -euo pipefail

packages=(
  # build
  build-essential cmake pkg-config
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # fuzz targets (libFuzzer and the sanitizer runtimes of clang), and the
  # peak-memory readings of the soak run and the hostile-input rows (whose
  # inputs a few lines of Python write)
  clang-14 libclang-rt-14-dev time python3
  # device layer: OpenGL through libepoxy, EGL for the headless context,
  # Mesa's software rasteriser for machines without a GPU, image files
  libepoxy-dev libegl-dev libegl-mesa0 libgl1-mesa-dri libstb-dev libtiff-dev
  # window, panels and text
  libglfw3-dev libimgui-dev fonts-dejavu-core
  # GUI tests: a virtual X server, scripted input, reading its screen
  xvfb xauth xdotool libx11-dev
  # the Debian package: its manual page, its dependencies, its desktop entry;
  # the batch spread over machines the README shows
  help2man dpkg-dev desktop-file-utils parallel
)

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "install-deps: run as root or install sudo" >&2
  exit 1
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#packages[@]} packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
