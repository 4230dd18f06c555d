#!/usr/bin/env bash
# GUI soak run, not part of CI: the window under its own Xvfb, driven with
# xdotool for MINUTES minutes (default 10) on a scratch copy of the bundled
# photograph and curve file: strokes in the left pane, erasing and colour
# drags in the right pane, edit-mode keys, zoom keys and the wheel, the
# estimation commands ("Sparse attributes", "Fit attr. from image",
# "Simplify"), "Save DCI", and window resizes. Resident memory is sampled every 10 seconds.
#   bash scripts/soak_gui.sh [MINUTES]
# Builds build/bin/tessaline unless $TESSALINE_BIN names a binary. The log
# (build/soak/soak_gui.log, or $TESSALINE_SOAK_LOG) gets one line a sample:
#   elapsed_s rounds resident_kib
# and ends with the first, peak and last resident size. Exits 1 if the
# program dies or the saved curve file stops reading.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/soak_setup.sh soak_gui "${1:-10}"
work=$(mktemp -d "${TMPDIR:-/tmp}/tessaline-soak-gui-XXXXXX")
cp Media/myImage.jpg Media/myCurves.xml "$work/"

Xvfb :97 -screen 0 1700x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=:97
sleep 1
"$bin" --image "$work/myImage.jpg" --curves "$work/myCurves.xml" >"$work/program.log" 2>&1 &
program=$!
cleanup() {
  kill "$program" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
xdotool search --sync --name '^Tessaline( - |$)' >/dev/null

on() { xdotool search --name '^Tessaline( - |$)' "$@" >/dev/null 2>&1 || true; }
move() { on mousemove --window %1 "$1" "$2"; }
drag() {  # button x0 y0 x1 y1
  move "$2" "$3"; xdotool mousedown "$1"
  for i in 1 2 3 4 5; do
    move $(( $2 + ($4 - $2) * i / 5 )) $(( $3 + ($5 - $3) * i / 5 )); sleep 0.3
  done
  xdotool mouseup "$1"; sleep 0.5
}
alive() { kill -0 "$program" 2>/dev/null; }

echo "elapsed_s rounds resident_kib" >"$log"
start=$SECONDS next=0 rounds=0 first= peak=0 last=0
while [ $(( SECONDS - start )) -lt $(( minutes * 60 )) ]; do
  drag 1 250 300 450 360                      # a stroke in the left pane
  xdotool key 2; sleep 0.3
  drag 1 1100 300 1160 260                    # a colour drag (primary)
  drag 3 1100 420 1100 380                    # a level drag (secondary)
  xdotool key 1; sleep 0.3
  drag 1 1000 500 1200 520                    # erase across the right pane
  xdotool key w key w key s; sleep 0.3
  move 1200 300; xdotool click 4 click 5; sleep 0.3
  # The estimation commands: sparse points, the fit (colours, noise colours,
  # noise shapes) and simplification; each blocks the window until done.
  move 1557 566; xdotool click 1; sleep 1     # Sparse attributes
  move 1557 602; xdotool click 1; sleep 1     # Fit attr. from image
  move 1557 638; xdotool click 1; sleep 1     # Simplify
  move 1557 674; xdotool click 1; sleep 1     # Save DCI
  if [ $(( rounds % 3 )) -eq 2 ]; then
    on windowsize --sync %1 1400 700; sleep 1; on windowsize --sync %1 1630 768; sleep 1
  fi
  rounds=$(( rounds + 1 ))
  alive || { echo "soak_gui: the program died; its log:" >&2; tail -20 "$work/program.log" >&2; exit 1; }
  "$bin" info "$work/myCurves.xml" >/dev/null 2>&1 || { echo "soak_gui: the saved file does not read" >&2; exit 1; }
  if [ $(( SECONDS - start )) -ge "$next" ]; then
    rss=$(awk '/VmRSS/ {print $2}' "/proc/$program/status")
    echo "$(( SECONDS - start )) $rounds $rss" >>"$log"
    first=${first:-$rss}; last=$rss; [ "$rss" -gt "$peak" ] && peak=$rss
    next=$(( next + 10 ))
  fi
done
echo "resident_kib first $first peak $peak last $last" >>"$log"
echo "soak_gui: $rounds rounds; resident KiB first $first, peak $peak, last $last (log: $log)"
