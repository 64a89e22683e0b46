#!/usr/bin/env bash
# Installation and the Debian package, from the build that made the binary
# under test (a Release build): `cmake --install` lays out the GNU
# directories; CPack builds koru-scanner_<version>_<arch>.deb, whose contents
# and control fields dpkg-deb shows, which lintian passes without errors, and
# whose binary runs from an extracted copy.
set -euo pipefail
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
[[ -n "${KORU_SCANNER:-}" && -x "${KORU_SCANNER}" ]] || fail "KORU_SCANNER must name the binary"
build=$(dirname "$KORU_SCANNER")
[[ -f $build/CPackConfig.cmake ]] || fail "no CPack configuration in $build"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0

# cmake --install: the binary, the compressed page and both completions.
cmake --install "$build" --prefix "$work/prefix" >/dev/null
for file in bin/koru-scanner share/man/man1/koru-scanner.1.gz \
  share/bash-completion/completions/koru-scanner share/zsh/vendor-completions/_koru-scanner \
  share/doc/koru-scanner/copyright share/doc/koru-scanner/changelog.Debian.gz; do
  [[ -f $work/prefix/$file ]] || fail "cmake --install did not install $file"
done
passed=$((passed + 1))

cpack --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
  fail "cpack: $(cat "$work/cpack.log")"
shopt -s nullglob
packages=("$work/package"/*.deb)
[[ ${#packages[@]} -eq 1 ]] || fail "expected one package, found: ${packages[*]}"
deb=${packages[0]}
version=$(dpkg-deb -f "$deb" Version)
[[ $(basename "$deb") == "koru-scanner_${version}_$(dpkg --print-architecture).deb" ]] ||
  fail "package file name is $(basename "$deb")"
passed=$((passed + 1))

# Control fields: shared library dependencies come from dpkg-shlibdeps.
[[ $(dpkg-deb -f "$deb" Package) == koru-scanner ]] || fail "Package field"
[[ $(dpkg-deb -f "$deb" Section) == utils ]] || fail "Section field"
dpkg-deb -f "$deb" Depends | grep -Eq '(^|, )libc6 \(>= [0-9.]+\)' || fail "Depends lacks libc6: $(dpkg-deb -f "$deb" Depends)"
dpkg-deb -f "$deb" Depends | grep -Eq '(^|, )libstdc\+\+6 \(>= ' || fail "Depends lacks libstdc++6"
[[ $(dpkg-deb -f "$deb" Description | head -1) == "zenlar v25 immutable disk usage scanner" ]] ||
  fail "Description synopsis: $(dpkg-deb -f "$deb" Description | head -1)"
[[ $(dpkg-deb -f "$deb" Description | wc -l) -ge 5 ]] || fail "Description has no extended text"
passed=$((passed + 1))

# Contents: every file owned by root, nothing outside /usr.
dpkg-deb -c "$deb" >"$work/contents"
for file in ./usr/bin/koru-scanner ./usr/share/man/man1/koru-scanner.1.gz \
  ./usr/share/bash-completion/completions/koru-scanner ./usr/share/zsh/vendor-completions/_koru-scanner \
  ./usr/share/doc/koru-scanner/copyright ./usr/share/doc/koru-scanner/changelog.Debian.gz; do
  grep -q " $file\$" "$work/contents" || fail "package lacks $file"
done
awk '$2 != "root/root" { exit 1 }' "$work/contents" || fail "files not owned by root: $(awk '$2 != "root/root"' "$work/contents")"
awk '$6 !~ /^\.\/usr\// && $6 != "./" { exit 1 }' "$work/contents" || fail "files outside /usr"
passed=$((passed + 1))

dpkg-deb -x "$deb" "$work/root"
binary=$work/root/usr/bin/koru-scanner
# Stripped: no symbol table.
readelf -S "$binary" | grep -q '\.symtab' && fail "the packaged binary is not stripped"
# gzip -9n: neither a file name nor a time stamp in the header.
for gz in "$work/root/usr/share/man/man1/koru-scanner.1.gz" "$work/root/usr/share/doc/koru-scanner/changelog.Debian.gz"; do
  python3 - "$gz" <<'PY' || fail "$gz is not compressed with gzip -9n"
import struct, sys
header = open(sys.argv[1], "rb").read(10)
flags, mtime, extra = header[3], struct.unpack("<I", header[4:8])[0], header[8]
assert header[:3] == b"\x1f\x8b\x08" and flags & 0x08 == 0 and mtime == 0 and extra == 2, header
PY
done
lint=$(zcat "$work/root/usr/share/man/man1/koru-scanner.1.gz" | mandoc -T lint -W warning 2>&1) || fail "packaged page: $lint"
zcat "$work/root/usr/share/doc/koru-scanner/changelog.Debian.gz" | head -1 | grep -q "^koru-scanner ($version) " ||
  fail "the changelog's first entry is not version $version"
passed=$((passed + 1))

# The packaged binary runs from the extracted copy.
"$binary" --help >"$work/help" || fail "packaged binary: --help failed"
grep -q '^Usage: koru-scanner' "$work/help" || fail "packaged binary: no help"
"$binary" report --lang en -i "$KORU_TEST_DATA_DIR/diff/old.json" >"$work/report" || fail "packaged binary: report failed"
"$KORU_SCANNER" report --lang en -i "$KORU_TEST_DATA_DIR/diff/old.json" | cmp -s - "$work/report" ||
  fail "packaged binary: the report differs from the build's"
passed=$((passed + 1))

# lintian: no errors. Warnings and notes are shown in the test's output.
status=0
lintian --fail-on error --display-info "$deb" >"$work/lintian" 2>&1 || status=$?
grep -v '^running with root privileges' "$work/lintian" || true
[[ $status -eq 0 ]] && ! grep -q '^E: ' "$work/lintian" || fail "lintian found errors (status $status)"
passed=$((passed + 1))

echo "$passed passed, 0 failed"
