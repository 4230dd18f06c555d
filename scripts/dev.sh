#!/usr/bin/env bash
# One entry point for building and checking Tessaline on Debian 12.
#   scripts/dev.sh run    install packages, build, open the window on the bundled
#                         photo (without a display: render it to a PNG)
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
    if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
      ./build/bin/tessaline
    else
      # No display: draw the bundled curves with the command-line tool.
      echo "dev.sh: no display; rendering Media/myCurves.xml to build/myImage-curves.png"
      ./build/bin/tessaline render Media/myCurves.xml -o build/myImage-curves.png --image Media/myImage.jpg
    fi
    ;;
  test)
    bash scripts/install-deps.sh
    # The benchmarks are built too (not run), so that they keep compiling.
    build build -DTESSALINE_BENCH=ON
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
    # Leaks, use after return and a stack trace for every UBSan report; the
    # build makes UB fatal, so a report fails its test.
    asan=detect_stack_use_after_return=1:check_initialization_order=1
    export UBSAN_OPTIONS=print_stacktrace=1
    # GPU tests (label gpu) run un-instrumented in the test verb: the GL
    # driver keeps blocks for the life of the process, which LeakSanitizer
    # would report.
    ASAN_OPTIONS=detect_leaks=1:$asan \
      ctest --test-dir build-asan --output-on-failure -j"$jobs" -LE gpu
    ;;
  *)
    echo "usage: scripts/dev.sh run|test|bench|asan" >&2
    exit 2
    ;;
esac
