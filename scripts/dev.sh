#!/usr/bin/env bash
# One entry point for building and checking Tessaline on Debian 12.
#   scripts/dev.sh run    install packages, build, run on the bundled photo
#   scripts/dev.sh test   install packages, build, run every test
#   scripts/dev.sh bench  install packages, build optimised, run the benchmarks
#   scripts/dev.sh asan   build with AddressSanitizer and UBSan, run the CPU tests
# Build folders: build/ (tests, run), build-bench/, build-asan/.
set -euo pipefail
cd "$(dirname "$0")/.."

verb=${1:-}
jobs=$(nproc)

build() {  # folder, extra cmake arguments...
  local folder=$1
  shift
  cmake -S . -B "$folder" "$@" >/dev/null
  cmake --build "$folder" -j"$jobs"
}

case "$verb" in
  run)
    bash scripts/install-deps.sh
    build build
    ./build/bin/tessaline info Media/myCurves.xml
    ;;
  test)
    bash scripts/install-deps.sh
    build build
    ctest --test-dir build --output-on-failure -j"$jobs"
    ;;
  bench)
    bash scripts/install-deps.sh
    build build-bench -DCMAKE_BUILD_TYPE=Release -DTESSALINE_BENCH=ON -DTESSALINE_TESTS=OFF
    for b in build-bench/bin/tessaline_*_bench; do "$b"; done
    ;;
  asan)
    bash scripts/install-deps.sh
    build build-asan -DCMAKE_BUILD_TYPE=Debug -DTESSALINE_SANITIZE=ON
    ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-asan --output-on-failure -j"$jobs" -LE gpu
    ;;
  *)
    echo "usage: scripts/dev.sh run|test|bench|asan" >&2
    exit 2
    ;;
esac
