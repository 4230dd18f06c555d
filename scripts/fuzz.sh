#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang-14 (ASan + UBSan) and runs
# each for SECONDS seconds (default 30), one after the other; naming TARGETs
# runs only those, and TESSALINE_FUZZ_WORKERS=N runs N fuzzing processes
# per target that share what they find (libFuzzer's fork mode).
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]
#   TESSALINE_FUZZ_WORKERS=8 nice -n 19 bash scripts/fuzz.sh 1800 image_loader
#   bash scripts/fuzz.sh --ci
# --ci is what CI runs: every seed and regression input of fuzz/corpus/
# replayed, then a bounded number of new inputs from a fixed seed, starting
# from those files only, so that one commit always gives the same result.
# Exploration (the first form) is for people; what it finds becomes a file
# of fuzz/corpus/<target>/ and a test.
# Build folder: build-fuzz/ (or $TESSALINE_FUZZ_BUILD). Seeds come from
# fuzz/corpus/<target>/ and are not changed; inputs the fuzzer finds gather
# in build-fuzz/corpus/<target>/, so a later run starts from them. A crash,
# leak, timeout or failed check stops the script with exit 1 and leaves the
# input in build-fuzz/crashes/<target>/; reproduce it with
#   build-fuzz/bin/tessaline_fuzz_<target> build-fuzz/crashes/<target>/crash-...
# and turn it into a regression test in tests/model/.
set -euo pipefail
cd "$(dirname "$0")/.."

ci=0
seconds=${1:-30}
if [ "$seconds" = "--ci" ]; then
  ci=1
  seconds=0
fi
case "$seconds" in
  ''|*[!0-9]*) echo "usage: scripts/fuzz.sh [SECONDS] [TARGET...] | --ci" >&2; exit 2 ;;
esac
folder=${TESSALINE_FUZZ_BUILD:-build-fuzz}
workers=${TESSALINE_FUZZ_WORKERS:-1}
targets=(curve_reader curve_roundtrip image_loader effect_parser)
if [ "$ci" = 0 ] && [ $# -gt 1 ]; then
  shift
  for t in "$@"; do
    case " ${targets[*]} " in
      *" $t "*) ;;
      *) echo "fuzz: no target '$t' (the targets: ${targets[*]})" >&2; exit 2 ;;
    esac
  done
  targets=("$@")
fi

bash scripts/install-deps.sh
CC=clang-14 CXX=clang++-14 cmake -S . -B "$folder" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTESSALINE_FUZZ=ON -DTESSALINE_TESTS=OFF >/dev/null
cmake --build "$folder" -j"$(nproc)" --target "${targets[@]/#/tessaline_fuzz_}"

failed=0
for t in "${targets[@]}"; do
  mkdir -p "$folder/corpus/$t" "$folder/crashes/$t"
  log="$folder/fuzz-$t.log"
  rss=2048 timeout=10
  # New inputs per target in --ci, about 15 seconds each here.
  case "$t" in
    curve_reader) dict=fuzz/curve_set_xml.dict runs=300000 ;;
    curve_roundtrip) dict=fuzz/curve_set_xml.dict runs=150000 ;;
    effect_parser) dict=fuzz/effect.dict runs=300000 ;;
    # An image within the size limits may decode to 1 GiB of pixels, and the
    # loader's copy doubles that; decoding one under the sanitizers takes
    # seconds (16 s seen), which is slow, not a hang.
    image_loader) dict= rss=4096 timeout=60 runs=1500 ;;
    *) dict= runs=10000 ;;
  esac
  if [ "$ci" = 1 ]; then
    # A fresh folder takes what the run finds, so the next run starts from
    # the committed files again.
    found=$(mktemp -d)
    budget=(-seed=1 -runs="$runs")
    corpora=("$found" "fuzz/corpus/$t")
    echo "fuzz: $t, the corpus replayed and $runs runs from seed 1"
  else
    budget=(-max_total_time="$seconds")
    [ "$workers" -gt 1 ] && budget+=(-fork="$workers")
    corpora=("$folder/corpus/$t" "fuzz/corpus/$t")
    echo "fuzz: $t for ${seconds}s, $workers worker(s)"
  fi
  # -timeout: one input taking longer is a hang; -rss_limit_mb: the reader
  # must not allocate beyond what the input describes.
  if "$folder/bin/tessaline_fuzz_$t" "${budget[@]}" -timeout="$timeout" -rss_limit_mb="$rss" \
      ${dict:+-dict=$dict} -artifact_prefix="$folder/crashes/$t/" -print_final_stats=1 \
      "${corpora[@]}" >"$log" 2>&1; then
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)' "$log" |
      sed "s/^stat::/fuzz: $t /" || true
    # Fork mode prints no final statistics; its last status line has them.
    [ "$workers" -gt 1 ] && { grep -E '^#[0-9]+: cov' "$log" | tail -1 | sed "s/^/fuzz: $t /" || true; }
  else
    echo "fuzz: $t FAILED; the end of $log:" >&2
    tail -40 "$log" >&2
    failed=1
  fi
  [ "$ci" = 1 ] && rm -rf "$found"
done
exit "$failed"
