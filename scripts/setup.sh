#!/usr/bin/env bash
# Installs the Debian packages needed to build koru-scanner (and, with --tests,
# to run its tests). Installs only what is missing. Everything it prints goes
# to standard error, so that it never mixes with what a caller writes.
set -euo pipefail
exec >&2

packages=(g++ cmake ninja-build libcli11-dev nlohmann-json3-dev libabsl-dev dpkg-dev libncurses-dev)
if [[ "${1:-}" == "--tests" ]]; then
  packages+=(libgtest-dev libgmock-dev libbenchmark-dev libtsan2 python3 util-linux mount e2fsprogs coreutils time ostree ccache)
  # The fuzz targets (libFuzzer) replay their corpora.
  packages+=(clang libclang-rt-14-dev)
  # The manual page, the shell completions and the Debian package.
  packages+=(mandoc bash-completion zsh dpkg-dev fakeroot lintian binutils)
  # The HTML report is checked in a headless browser.
  packages+=(chromium)
  # The terminal browser is driven through tmux; its export files are read
  # by ncdu and gdu, and ncdu's are read by it.
  packages+=(tmux ncdu gdu)
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -ne 0 ]]; then
  echo "missing packages; run: sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
