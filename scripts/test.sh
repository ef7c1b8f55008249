#!/usr/bin/env bash
# Builds and runs every test twice: a normal build, then a build with
# AddressSanitizer and UndefinedBehaviorSanitizer where any report fails.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=$(nproc)
run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j "$JOBS"
  (cd "$dir" && ctest --output-on-failure -j "$JOBS" --timeout 600)
}
echo "=== normal build ==="
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "=== sanitizer build (ASan + UBSan) ==="
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0:halt_on_error=1:exitcode=86
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:exitcode=87
run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DVANTRELL_SANITIZE=ON
