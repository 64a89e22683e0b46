#!/usr/bin/env bash
# Installs what is needed, builds koru-scanner in Release and runs it with the
# given arguments (a scan when none are given).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKORU_BUILD_TESTS=OFF >/dev/null
cmake --build "$root/build/release" >/dev/null
exec "$root/build/release/koru-scanner" "$@"
