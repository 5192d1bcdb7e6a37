#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build, then the AddressSanitizer and
# UndefinedBehaviorSanitizer build (CMake presets "default" and "sanitize"), where the fuzz
# drivers also run for their bounded number of iterations. After the normal build's tests the
# README's curl walk-through runs against the freshly built server (scripts/walkthrough.sh).
# JOBS sets the number of compilers and of tests run at once (default: one per logical
# processor).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=${JOBS:-$(nproc)}
export JOBS=$jobs
for preset in default sanitize; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$jobs"
  ctest --preset "$preset" -j"$jobs" </dev/null
  if [ "$preset" = default ]; then scripts/walkthrough.sh build </dev/null; fi
done
