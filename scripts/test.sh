#!/usr/bin/env bash
# Installs what is needed, then builds and runs every test twice: a Release
# build, and a build under AddressSanitizer and UndefinedBehaviorSanitizer.
# The tests of the threaded code run a third time under ThreadSanitizer.
# Last, the fuzz targets (clang, libFuzzer) replay their committed corpora.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" --tests

# ccache keeps the four builds of the same sources cheap when they run again.
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

run_suite() {
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -G Ninja "${launcher[@]}" "$@"
  cmake --build "$dir"
  ctest --test-dir "$dir" --output-on-failure --timeout 1200
}

run_suite "$root/build/test-release" -DCMAKE_BUILD_TYPE=Release -DKORU_BUILD_BENCHMARKS=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite "$root/build/test-asan" -DCMAKE_BUILD_TYPE=Debug -DKORU_SANITIZE=ON

# ThreadSanitizer cannot be combined with AddressSanitizer, so the tests that
# run threads get a build of their own: the unit tests labelled "threaded" (the
# walker, the tree pipeline, the scanner, the browser, and the checks that the
# browser's walk agrees with the scan's), whole, so that a renamed or new test
# cannot fall out of the selection. koru_threaded_tests builds every binary
# that carries the label, and nothing else.
tsan_dir=$root/build/test-tsan
cmake -S "$root" -B "$tsan_dir" -G Ninja "${launcher[@]}" -DCMAKE_BUILD_TYPE=Debug \
  -DKORU_SANITIZE_THREAD=ON
cmake --build "$tsan_dir" --target koru_threaded_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir "$tsan_dir" -L threaded --output-on-failure --timeout 1200 -j "$(nproc)"

run_suite "$root/build/test-fuzz" -DCMAKE_BUILD_TYPE=Debug -DKORU_FUZZ=ON -DKORU_BUILD_TESTS=OFF \
  -DCMAKE_CXX_COMPILER=clang++
