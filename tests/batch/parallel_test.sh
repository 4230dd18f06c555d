#!/usr/bin/env bash
# A batch spread with GNU parallel the way the README shows for many
# machines, here on this machine only (-S :): each photo a task of its own,
# headless, and every curve file the same as one made by hand.
#   parallel_test.sh PROGRAM PHOTO...
set -euo pipefail
program=$1
shift
work=$(mktemp -d "${TMPDIR:-/tmp}/tessaline-parallel-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/spread" "$work/alone"
printf '%s\n' "$@" | parallel -S : --jobs 2 \
  "$program" vectorize {} -o "$work/spread/{/.}.xml" --no-noise --max-response "$work/spread/{/.}.tiff" \
  ">/dev/null 2>&1"
for photo in "$@"; do
  name=$(basename "${photo%.*}")
  "$program" vectorize "$photo" -o "$work/alone/$name.xml" --no-noise --max-response "$work/alone/$name.tiff" \
    > /dev/null 2>&1
  cmp "$work/spread/$name.xml" "$work/alone/$name.xml" || { echo "parallel_test: $name differs" >&2; exit 1; }
done
echo "parallel_test: $# photos, the same curves spread as alone"
