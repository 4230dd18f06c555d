#!/usr/bin/env bash
# CI's hardening checks, after the ordinary test run: every CPU test under
# AddressSanitizer and UndefinedBehaviorSanitizer, then each fuzz target for
# a short while (about a minute in all). GPU tests stay out of the sanitizer
# run; they run un-instrumented in the ordinary test run.
#   bash scripts/ci-hardening.sh [FUZZ_SECONDS_PER_TARGET]   (default 30)
set -euo pipefail
cd "$(dirname "$0")/.."

fuzz_seconds=${1:-30}
start=$SECONDS
bash scripts/dev.sh asan
echo "ci-hardening: sanitizer tests took $((SECONDS - start))s"
start=$SECONDS
bash scripts/fuzz.sh "$fuzz_seconds"
echo "ci-hardening: fuzzing took $((SECONDS - start))s"
