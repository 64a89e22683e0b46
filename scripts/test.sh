#!/usr/bin/env bash
# Installs what is needed, then builds and runs every test twice: a Release
# build, and a build under AddressSanitizer and UndefinedBehaviorSanitizer.
# Last, the fuzz targets (clang, libFuzzer) replay their committed corpora.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" --tests

run_suite() {
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -G Ninja "$@"
  cmake --build "$dir"
  ctest --test-dir "$dir" --output-on-failure --timeout 1200
}

run_suite "$root/build/test-release" -DCMAKE_BUILD_TYPE=Release -DKORU_BUILD_BENCHMARKS=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite "$root/build/test-asan" -DCMAKE_BUILD_TYPE=Debug -DKORU_SANITIZE=ON
run_suite "$root/build/test-fuzz" -DCMAKE_BUILD_TYPE=Debug -DKORU_FUZZ=ON -DKORU_BUILD_TESTS=OFF \
  -DCMAKE_CXX_COMPILER=clang++
