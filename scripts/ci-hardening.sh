#!/usr/bin/env bash
# CI's hardening checks, after the ordinary test run: every CPU test under
# AddressSanitizer and UndefinedBehaviorSanitizer, then each fuzz target's
# corpus replayed with a bounded, fixed-seed run beyond it (scripts/fuzz.sh
# --ci: the same result every time for one commit). GPU tests stay out of the
# sanitizer run; they run un-instrumented in the ordinary test run. So do the
# hostile-input rows (tests/hardening, label gpu): their address-space limits
# (ulimit -v) are far below what AddressSanitizer's shadow memory reserves.
#   bash scripts/ci-hardening.sh
set -euo pipefail
cd "$(dirname "$0")/.."

start=$SECONDS
bash scripts/dev.sh asan
echo "ci-hardening: sanitizer tests took $((SECONDS - start))s"
start=$SECONDS
bash scripts/fuzz.sh --ci
echo "ci-hardening: fuzzing took $((SECONDS - start))s"
