#!/usr/bin/env bash
# The program as users install it: `cmake --install` into a prefix of its
# own and the Debian package cpack makes, each run from / with no source or
# build tree to lean on.
#   install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/tessaline-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "install_test: $*" >&2; exit 1; }

# The render the build tree's program gives for the bundled curves.
expected=$("$build/bin/tessaline" render "$source/Media/myCurves.xml" -o "$work/expected.png" \
  --image "$source/Media/myImage.jpg" 2>/dev/null)

check_program() {  # PROGRAM DATA_DIR: what a user runs first, from /
  local program=$1 data=$2 name=$3
  (cd / && "$program" --version) | grep -q '^tessaline [0-9]' || fail "$name: --version"
  (cd / && "$program" --help) | grep -q 'vectorize IMAGE' || fail "$name: --help"
  local got
  got=$(cd / && "$program" render "$data/Media/myCurves.xml" -o "$work/$name.png" \
    --image "$data/Media/myImage.jpg" 2> "$work/$name.log") || fail "$name: render failed: $(cat "$work/$name.log")"
  [ "$got" = "$expected" ] || fail "$name: render printed '$got', the build tree's program '$expected'"
  (cd / && "$program" vectorize "$data/Media/myImage.jpg" -o "$work/$name.xml" --no-noise \
    --max-response "$work/$name.tiff" > /dev/null 2> "$work/$name-vectorize.log") ||
    fail "$name: vectorize failed: $(tail -3 "$work/$name-vectorize.log")"
  [ -s "$work/$name.xml" ] || fail "$name: vectorize wrote no curve file"
}

# A prefix of its own; the program finds its data beside it.
cmake --install "$build" --prefix "$work/prefix" > /dev/null
check_program "$work/prefix/bin/tessaline" "$work/prefix/share/tessaline" prefix

# The Debian package: its dependencies, its files, the program it holds.
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/package" > "$work/cpack.log" 2>&1 ||
  fail "cpack: $(tail -5 "$work/cpack.log")"
deb=$(ls "$work"/package/tessaline_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libglfw3 libepoxy0 libtiff6 libegl-mesa0 libgl1-mesa-dri fonts-dejavu-core; do
  grep -q "$needed" <<< "$depends" || fail "the package does not depend on $needed: $depends"
done
dpkg-deb -x "$deb" "$work/root"
for file in usr/bin/tessaline usr/share/applications/tessaline.desktop usr/share/man/man1/tessaline.1 \
  usr/share/icons/hicolor/128x128/apps/tessaline.png usr/share/tessaline/effects/Effect_Colorize.fx \
  usr/share/tessaline/Media/ColorPicker3.bmp; do
  [ -e "$work/root/$file" ] || fail "the package has no $file"
done
desktop-file-validate "$work/root/usr/share/applications/tessaline.desktop" || fail "desktop entry"
check_program "$work/root/usr/bin/tessaline" "$work/root/usr/share/tessaline" package
echo "install_test: prefix and package run from /"
