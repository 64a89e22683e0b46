#!/usr/bin/env bash
# Installs what is needed, builds koru-scanner in Release and runs it with the
# given arguments (a scan when none are given). Standard output carries only
# what koru-scanner writes, so `./scripts/scan.sh > doc.json` saves a valid
# document: whatever set-up and build print goes to standard error.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# The tests substitute the set-up step and the build directory.
setup=${KORU_SETUP:-$root/scripts/setup.sh}
build=${KORU_BUILD_DIR:-$root/build/release}
{
  "$setup"
  if [[ ! -f $build/build.ninja ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORU_BUILD_TESTS=OFF
  fi
  cmake --build "$build"
} >&2
exec "$build/koru-scanner" "$@"
