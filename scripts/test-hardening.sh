#!/usr/bin/env bash
# Hardening checks, each in a build tree of its own:
#   build-asan/  the unit tests under AddressSanitizer, UndefinedBehaviorSanitizer and
#                LeakSanitizer (g++);
#   build-fuzz/  the libFuzzer targets over the pure core (clang 14), each replaying its corpus and
#                then fuzzing for a bounded, seeded number of runs.
# QOLA_FUZZ_RUNS (default 5000) and QOLA_FUZZ_SECONDS (default 30) bound each fuzz target; a longer
# local run is e.g. QOLA_FUZZ_RUNS=-1 QOLA_FUZZ_SECONDS=120 (runs=-1: until the time is up).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

echo "== unit tests with sanitizers (build-asan/)"
cmake -S "$root" -B "$root/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQOLA_SANITIZE=ON >/dev/null
# Set before the build as well: listing the tests (CTest's discovery) runs the sanitized binary.
export ASAN_OPTIONS=detect_leaks=1
export LSAN_OPTIONS=suppressions=$root/tests/sanitizer/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cmake --build "$root/build-asan" -j"$jobs" --target qola_unit_tests
ctest --test-dir "$root/build-asan" -L '^unit$' --output-on-failure -j"$jobs" --timeout 600

echo "== fuzz targets (build-fuzz/)"
cmake -S "$root/tests/fuzz" -B "$root/build-fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$root/build-fuzz" -j"$jobs"
export QOLA_FUZZ_RUNS=${QOLA_FUZZ_RUNS:-5000} QOLA_FUZZ_SECONDS=${QOLA_FUZZ_SECONDS:-30}
ctest --test-dir "$root/build-fuzz" -L '^fuzz$' --output-on-failure -j"$jobs" --timeout 600
