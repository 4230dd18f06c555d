#!/usr/bin/env bash
# Soak run, not part of CI: the command-line tool's commands in a loop for
# MINUTES minutes (default 10) on the bundled curve file and photograph, with
# memory sampled every 10 seconds, to show that memory levels off and that
# saving over and over neither drifts nor leaves files behind.
#   bash scripts/soak.sh [MINUTES]
# Builds build/bin/tessaline as `scripts/dev.sh test` does, unless
# $TESSALINE_BIN names a binary to use. Each round runs, starting from a copy
# of Media/myCurves.xml:
#   tessaline refit CURRENT.xml -o NEXT.xml    (NEXT becomes CURRENT)
#   tessaline info NEXT.xml
#   tessaline render NEXT.xml -o picture.png --image Media/myImage.jpg
#   tessaline refit NEXT.xml -o estimated.xml --image Media/myImage.jpg
#                   --sparse --fit --refine 2 --simplify
# while one long `tessaline render ... --frames N` process draws frame after
# frame for the whole run. The log (build/soak/soak.log, or
# $TESSALINE_SOAK_LOG) gets one line per sample:
#   elapsed_s rounds refit_kib info_kib render_kib long_render_kib work_files estimate_kib
# (peak resident memory of the last refit, info and render, and the resident
# memory of the long render now, in KiB; files in the work folder, which
# stays the same unless temporaries are left behind; peak resident memory of
# the last estimation refit) and ends with the first,
# peak and last value of each memory column. Exits 1 as soon as a command
# fails, a refit of the tool's own output changes a byte, info prints
# something else than in the first round, or the long render dies.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/soak_setup.sh soak "${1:-10}"
work=$(mktemp -d "${TMPDIR:-/tmp}/tessaline-soak-XXXXXX")
long_pid=""
cleanup() {
  if [ -n "$long_pid" ]; then kill "$long_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
cp Media/myCurves.xml "$work/current.xml"
photo=Media/myImage.jpg
has_render=0
if "$bin" render --help >/dev/null 2>&1; then has_render=1; fi

fail() {
  echo "soak: $*" >&2
  echo "# FAILED: $*" >>"$log"
  exit 1
}

# Runs a command and prints its peak resident memory in KiB; its standard
# output is left in $work/out.
peak_rss() {
  if ! /usr/bin/time -f %M -o "$work/rss" "$@" >"$work/out" 2>"$work/err"; then
    cat "$work/err" >&2
    fail "'$*' failed"
  fi
  tail -1 "$work/rss"
}

# As many frames as the tool draws in one run, which is more than a soak
# needs on a software renderer; started again should it finish.
start_long_render() {
  "$bin" render Media/myCurves.xml -o "$work/long.png" --image "$photo" --frames 100000 \
    >"$work/long.out" 2>"$work/long.err" &
  long_pid=$!
}
if [ "$has_render" -eq 1 ]; then start_long_render; fi
# Sets `long` to the resident memory of the long render in KiB (0 without
# one). Runs in the script's own shell, which owns the process.
sample_long_render() {
  long=0
  [ -n "$long_pid" ] || return 0
  if ! kill -0 "$long_pid" 2>/dev/null; then
    if wait "$long_pid"; then
      start_long_render
    else
      cat "$work/long.err" >&2
      fail "the long render failed"
    fi
  fi
  long=$(awk '/^VmRSS:/ { print $2 }' "/proc/$long_pid/status")
}

echo "# elapsed_s rounds refit_kib info_kib render_kib long_render_kib work_files estimate_kib" >"$log"
start=$SECONDS
end=$((start + minutes * 60))
next_sample=$start
rounds=0
first_info=""
while :; do
  refit_rss=$(peak_rss "$bin" refit "$work/current.xml" -o "$work/next.xml") || exit 1
  info_rss=$(peak_rss "$bin" info "$work/next.xml") || exit 1
  info=$(cat "$work/out")
  [ -n "$first_info" ] || first_info=$info
  [ "$info" = "$first_info" ] || fail "round $((rounds + 1)): info printed '$info', not '$first_info'"
  # The first refit brings the bundled file into the writer's form; every
  # later one must write back exactly what it read.
  if [ "$rounds" -ge 1 ] && ! cmp -s "$work/current.xml" "$work/next.xml"; then
    fail "round $((rounds + 1)): refit changed the file it wrote itself"
  fi
  render_rss=0
  if [ "$has_render" -eq 1 ]; then
    render_rss=$(peak_rss "$bin" render "$work/next.xml" -o "$work/picture.png" --image "$photo") ||
      exit 1
  fi
  # The estimation commands on the photograph, from the round's file: they
  # write elsewhere, so the refit check above keeps its meaning.
  estimate_rss=$(peak_rss "$bin" refit "$work/next.xml" -o "$work/estimated.xml" --image "$photo" --sparse \
    --fit --refine 2 --simplify --max-response "$work/maxResponse.tiff") || exit 1
  "$bin" info "$work/estimated.xml" >/dev/null 2>&1 || fail "round $((rounds + 1)): the estimated file does not read"
  mv "$work/next.xml" "$work/current.xml"
  rounds=$((rounds + 1))

  if [ "$SECONDS" -ge "$next_sample" ] || [ "$SECONDS" -ge "$end" ]; then
    sample_long_render
    files=$(find "$work" -mindepth 1 -maxdepth 1 | wc -l)
    echo "$((SECONDS - start)) $rounds $refit_rss $info_rss $render_rss $long $files $estimate_rss" | tee -a "$log"
    next_sample=$((next_sample + 10))
  fi
  [ "$SECONDS" -lt "$end" ] || break
done

awk '!/^#/ { for (c = 3; c <= 8; ++c) { if (c == 7) continue; if (n == 0) first[c] = $c; if ($c > peak[c]) peak[c] = $c; last[c] = $c } n++ }
     END { split("refit_kib info_kib render_kib long_render_kib - estimate_kib", name, " ")
           for (c = 3; c <= 8; ++c) if (c != 7) printf "# %s first %d peak %d last %d\n", name[c - 2], first[c], peak[c], last[c] }' \
  "$log" | tee -a "$log"
echo "soak: $rounds rounds in $((SECONDS - start))s, log in $log"
