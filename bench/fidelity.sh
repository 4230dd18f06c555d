#!/usr/bin/env bash
# The fidelity benchmark: vectorizes every photograph of a folder with the
# default settings (or the vectorize options given after the folder) and
# prints one tab-separated row per photo: curves, colour points, bytes of the
# curve file, seconds of the vectorize, PSNR and SSIM of the no-noise render
# at the photo's size, and PSNR of the render with its noise.
#
#   bash bench/fidelity.sh [FOLDER [VECTORIZE OPTIONS...]]
#
# FOLDER defaults to Media/. TESSALINE names the program (default
# build/bin/tessaline), FIDELITY_OUT the folder the curve files and
# pictures go to (default a fresh temporary folder, printed on stderr).
# Pictures are scored as the colour tracers they are compared with are:
# 8-bit RGB at the photo's size, PSNR over all pixels and channels, SSIM
# with a 7 x 7 uniform window (scripts/score.py, Debian's python3-numpy,
# python3-pil and python3-skimage).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
folder=${1:-$here/Media}
[ $# -gt 0 ] && shift
tessaline=${TESSALINE:-$here/build/bin/tessaline}
out=${FIDELITY_OUT:-$(mktemp -d "${TMPDIR:-/tmp}/tessaline-fidelity-XXXXXX")}
mkdir -p "$out"
echo "fidelity: curve files and pictures in $out" >&2
score() { /usr/bin/python3 "$here/scripts/score.py" "$@"; }
if ! /usr/bin/python3 -c 'import numpy, PIL, skimage' 2>/dev/null; then
  echo "fidelity: the scoring needs Debian's python3-numpy, python3-pil and python3-skimage" >&2
  exit 2
fi

printf "photo\tcurves\tcolor_points\tbytes\tseconds\tpsnr_db\tssim\tpsnr_noise_db\n"
shopt -s nullglob nocaseglob
for photo in "$folder"/*.jpg "$folder"/*.jpeg "$folder"/*.png; do
  name=$(basename "${photo%.*}")
  xml=$out/$name.xml
  start=$(date +%s.%N)
  if ! "$tessaline" vectorize "$photo" -o "$xml" --max-response "$out/$name.tiff" "$@" > "$out/$name.log" 2>&1; then
    printf "%s\tfailed (see %s)\n" "$name" "$out/$name.log"
    continue
  fi
  seconds=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { print b - a }')
  "$tessaline" render "$xml" -o "$out/$name.png" --no-noise > /dev/null 2>&1
  "$tessaline" render "$xml" -o "$out/$name-noise.png" > /dev/null 2>&1
  read -r psnr ssim < <(score "$photo" "$out/$name.png")
  read -r psnrNoise _ < <(score "$photo" "$out/$name-noise.png")
  info=$("$tessaline" info "$xml" 2>/dev/null)
  curves=$(awk '/^curves:/ {print $2}' <<< "$info")
  points=$(awk '/^color_points:/ {print $2}' <<< "$info")
  printf "%s\t%s\t%s\t%s\t%.1f\t%s\t%s\t%s\n" "$name" "$curves" "$points" "$(stat -c %s "$xml")" "$seconds" \
    "$psnr" "$ssim" "$psnrNoise"
done
