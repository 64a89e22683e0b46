#!/usr/bin/env bash
# The package section over this machine's own dpkg database: the root file
# system is bound read-only as a deployment checkout, and the section must
# match an independent count made by Python chrooted into that checkout, so
# that the kernel resolves every listed path inside it.
set -euo pipefail
source "$(dirname "$0")/lib/fake_system.sh"
enter_private_namespace "$@"
[[ -d /var/lib/dpkg/info ]] || fail "this test needs a dpkg database at /var/lib/dpkg/info"
command -v python3 >/dev/null || fail "this test needs python3"
make_fake_root

id=$(printf 'd%.0s' {1..64}).9
base=$FAKE_ROOT/persistent/ostree/data
checkout=$base/$id/checkout
mkdir -p "$checkout"
echo "$id" >"$base/status.list"
mount --bind / "$checkout"
mount -o remount,bind,ro "$checkout"

whole=10737418240
printf '{"timestamp":"t","partitions":[],"categories":[{"name":"data_deploy","physical_bytes":1,"logical_bytes":%s}]}' \
  "$whole" >"$FAKE_ROOT/doc.json"

in_fake_root /koru/koru-scanner report -i /doc.json --lang en >/dev/null # warm the cache
start=$(date +%s%N)
in_fake_root /koru/koru-scanner report -i /doc.json --lang en >"$FAKE_WORK/report.txt" ||
  fail "report failed"
end=$(date +%s%N)
echo "report over $(ls /var/lib/dpkg/info | grep -c '\.list$') file lists: $(((end - start) / 1000000)) ms"
actual=$(awk '/^\[data_deploy deb/ {on = 1; next} on && /^$/ {exit} on' "$FAKE_WORK/report.txt" |
  sed -n '4,$p')

expected=$(PYTHONDONTWRITEBYTECODE=1 chroot "$checkout" /usr/bin/python3 - "$whole" <<'PY'
import os, stat, sys

whole = int(sys.argv[1])
info = "/var/lib/dpkg/info"
totals, skipped, missing, unreadable, packages = {}, 0, 0, 0, 0

def size_text(n):
    if n < 1024:
        return f"{n} B"
    value, unit = n / 1024, 1
    while value >= 1024 and unit < 5:
        value, unit = value / 1024, unit + 1
    return "%.2f %s" % (value, ["B", "KiB", "MiB", "GiB", "TiB", "PiB"][unit])

def share(part):
    return "%.1f" % (part / whole * 100)

for name in os.listdir(info):
    if len(name) < 5 or not name.endswith(".list"):
        continue
    path = os.path.join(info, name)
    if not stat.S_ISREG(os.lstat(path).st_mode):
        skipped += 1
        continue
    package = name
    while package.endswith(".list"):
        package = package[:-5]
    packages += 1
    total = 0
    with open(path, "rb") as listing:
        for raw in listing:
            try:
                line = raw.rstrip(b"\n").decode("utf-8").strip()
            except UnicodeDecodeError:
                unreadable += 1
                break
            if not line:
                continue
            try:
                status = os.lstat("/" + line[1:] if line.startswith("/") else "/" + line)
            except FileNotFoundError:
                missing += 1
                continue
            except (OSError, ValueError):
                unreadable += 1
                continue
            if not stat.S_ISDIR(status.st_mode):
                total += status.st_size
    totals[package] = totals.get(package, 0) + total

ranked = sorted(totals.items(), key=lambda item: (-item[1], item[0].encode()))
attributed = sum(totals.values())
print(f"- packages: {packages}, attributed: {size_text(attributed)} "
      f"({share(attributed)}% of data_deploy logical {size_text(whole)})")
print(f"- skipped list files (non-regular): {skipped}")
print(f"- missing files: {missing}, unreadable files: {unreadable}")
print("- top packages (logical size, share of data_deploy logical):")
for rank, (package, total) in enumerate(ranked[:20], 1):
    print(f"- #{rank} {package} {size_text(total)} ({share(total)}%)")
PY
)

if [[ "$expected" != "$actual" ]]; then
  diff <(echo "$expected") <(echo "$actual") >&2 || true
  fail "package section differs from the independent count"
fi
grep -qx -- "- dpkg info: /persistent/ostree/data/$id/checkout/var/lib/dpkg/info" \
  "$FAKE_WORK/report.txt" || fail "dpkg info line"
echo "2 passed, 0 failed"
