#!/usr/bin/env bash
# The package section of `report` when the kernel refuses openat2 (EPERM from
# a seccomp filter, as in container sandboxes, or ENOSYS, as before Linux 5.6):
# the checkout paths are then resolved in user space, and the section must
# read exactly as with openat2. The list holds the awkward paths: trailing
# "/" and "/.", links with and without a trailing "/", ".." above the
# checkout, absolute and relative links, a link loop and a file 1,100
# directories deep, all read with at most 1024 descriptors.
set -euo pipefail
source "$(dirname "$0")/lib/fake_system.sh"
enter_private_namespace "$@"
[[ -n "${KORU_DENY_OPENAT2:-}" && -x "${KORU_DENY_OPENAT2}" ]] ||
  fail "KORU_DENY_OPENAT2 must name the openat2-refusing launcher"
make_fake_root
cp "$KORU_DENY_OPENAT2" "$FAKE_ROOT/koru/deny_openat2"

base=$FAKE_ROOT/persistent/ostree/data
id=$(printf 'e%.0s' {1..64}).0
checkout=$base/$id/checkout
info=$checkout/var/lib/dpkg/info
mkdir -p "$info" "$checkout/etc" "$checkout/usr/share"
echo "$id" >"$base/status.list"

sized() { # path size
  mkdir -p "$(dirname "$1")"
  truncate -s "$2" "$1"
}
sized "$checkout/usr/bin/tool" 1000
sized "$checkout/usr/bin/other" 2000
sized "$checkout/etc/conf" 300
sized "$checkout/usr/lib64/libc.so" 5000
sized "$checkout/decoy" 10
# Bait outside the checkout: a path that escaped would count a mebibyte.
sized "$base/$id/decoy" 1048576
sized "$FAKE_ROOT/decoy" 1048576
ln -s /etc "$checkout/etclink"
ln -s etc/ "$checkout/etcslash"
ln -s usr/bin/tool/ "$checkout/toolslash"
ln -s /usr/lib64 "$checkout/lib64"
ln -s ../../.. "$checkout/usr/share/up"
ln -s loop_b "$checkout/loop_a"
ln -s loop_a "$checkout/loop_b"
deep=$(printf 'd/%.0s' {1..1100})
sized "$checkout/${deep}f" 700

cat >"$info/paths.list" <<LIST
/usr/bin/tool
/usr/bin/tool/
/usr/bin/other/.
/etclink/
/etclink
/etclink/conf
/etcslash/conf
/toolslash
/toolslash/
/../../usr/bin/other
/usr/share/up/decoy
/lib64/libc.so
/lib64/../bin/tool
/loop_a/x
/loop_a
/missing
/missing/
/${deep}f
/usr/bin/./tool
//usr//bin//tool//
/usr/bin/tool/..
LIST

cat >"$FAKE_ROOT/doc.json" <<'JSON'
{"timestamp": "t", "partitions": [],
 "categories": [{"name": "data_deploy", "physical_bytes": 1, "logical_bytes": 1048576}]}
JSON

# The package section of `report`, run through the launcher given as
# arguments (none for the plain run), with at most 1024 descriptors.
package_section() {
  in_fake_root /bin/sh -c 'ulimit -n 1024 && exec "$@" /koru/koru-scanner report -i /doc.json --lang en' \
    sh "$@" >"$FAKE_WORK/report.txt" 2>"$FAKE_WORK/report.err" ||
    fail "report ${*:-with openat2} failed: $(cat "$FAKE_WORK/report.err")"
  awk '/^\[data_deploy deb/ {on = 1} on && /^$/ {exit} on' "$FAKE_WORK/report.txt"
}

expected="[data_deploy deb packages]
- deploy: $id
- dpkg info: /persistent/ostree/data/$id/checkout/var/lib/dpkg/info
- scope: single deploy logical size; hardlink dedup not applied
- packages: 1, attributed: 11.07 KiB (1.1% of data_deploy logical 1.00 MiB)
- skipped list files (non-regular): 0
- missing files: 2, unreadable files: 6
- top packages (logical size, share of data_deploy logical):
- #1 paths 11.07 KiB (1.1%)"

passed=0
with_openat2=$(package_section)
if [[ "$with_openat2" != "$expected" ]]; then
  diff <(printf '%s\n' "$expected") <(printf '%s\n' "$with_openat2") >&2 || true
  fail "the section with openat2"
fi
passed=$((passed + 1))
for refusal in EPERM ENOSYS; do
  without=$(package_section /koru/deny_openat2 "$refusal")
  if [[ "$without" != "$with_openat2" ]]; then
    diff <(printf '%s\n' "$with_openat2") <(printf '%s\n' "$without") >&2 || true
    fail "the section with openat2 refused ($refusal) differs"
  fi
  passed=$((passed + 1))
done
echo "$passed passed, 0 failed"
