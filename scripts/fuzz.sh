#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang-14 (ASan + UBSan) and runs
# each for SECONDS seconds (default 30), one after the other.
#   bash scripts/fuzz.sh [SECONDS]
# Build folder: build-fuzz/ (or $TESSALINE_FUZZ_BUILD). Seeds come from
# fuzz/corpus/<target>/ and are not changed; inputs the fuzzer finds gather
# in build-fuzz/corpus/<target>/, so a later run starts from them. A crash,
# leak, timeout or failed check stops the script with exit 1 and leaves the
# input in build-fuzz/crashes/<target>/; reproduce it with
#   build-fuzz/bin/tessaline_fuzz_<target> build-fuzz/crashes/<target>/crash-...
# and turn it into a regression test in tests/model/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
case "$seconds" in
  ''|*[!0-9]*) echo "usage: scripts/fuzz.sh [SECONDS]" >&2; exit 2 ;;
esac
folder=${TESSALINE_FUZZ_BUILD:-build-fuzz}
targets=(curve_reader curve_roundtrip image_loader effect_parser)

bash scripts/install-deps.sh
CC=clang-14 CXX=clang++-14 cmake -S . -B "$folder" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTESSALINE_FUZZ=ON -DTESSALINE_TESTS=OFF >/dev/null
cmake --build "$folder" -j"$(nproc)" --target "${targets[@]/#/tessaline_fuzz_}"

failed=0
for t in "${targets[@]}"; do
  mkdir -p "$folder/corpus/$t" "$folder/crashes/$t"
  log="$folder/fuzz-$t.log"
  rss=2048 timeout=10
  case "$t" in
    curve_*) dict=fuzz/curve_set_xml.dict ;;
    effect_parser) dict=fuzz/effect.dict ;;
    # An image within the size limits may decode to 1 GiB of pixels, and the
    # loader's copy doubles that; decoding one under the sanitizers takes
    # seconds (16 s seen), which is slow, not a hang.
    image_loader) dict= rss=4096 timeout=60 ;;
    *) dict= ;;
  esac
  echo "fuzz: $t for ${seconds}s"
  # -timeout: one input taking longer is a hang; -rss_limit_mb: the reader
  # must not allocate beyond what the input describes.
  if "$folder/bin/tessaline_fuzz_$t" -max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb="$rss" \
      ${dict:+-dict=$dict} -artifact_prefix="$folder/crashes/$t/" -print_final_stats=1 \
      "$folder/corpus/$t" "fuzz/corpus/$t" >"$log" 2>&1; then
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)' "$log" |
      sed "s/^stat::/fuzz: $t /" || true
  else
    echo "fuzz: $t FAILED; the end of $log:" >&2
    tail -40 "$log" >&2
    failed=1
  fi
done
exit "$failed"
