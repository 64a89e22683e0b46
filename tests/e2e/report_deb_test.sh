#!/usr/bin/env bash
# The data deployment package section of `report`, read from a fake
# deployment store in a chroot: deployment choice, counting, containment of
# listed paths inside the checkout, and the exact text in both languages.
set -euo pipefail
source "$(dirname "$0")/lib/fake_system.sh"
enter_private_namespace "$@"
make_fake_root

passed=0
base=$FAKE_ROOT/persistent/ostree/data
id=$(printf 'a%.0s' {1..64}).3
id_no_checkout=$(printf 'b%.0s' {1..64}).1
id_link=$(printf 'c%.0s' {1..64}).2
checkout=$base/$id/checkout
info=$checkout/var/lib/dpkg/info

sized() { # path size
  mkdir -p "$(dirname "$1")"
  truncate -s "$2" "$1"
}

mkdir -p "$info" "$base/$id_no_checkout" "$base/linked/checkout/var/lib/dpkg/info" "$base/notes"
ln -s linked "$base/$id_link"
printf '%s\n  %s  \r\n' "$id_no_checkout" "$id" >"$base/status.list"

# Bait outside the checkout: any path that escaped would count a mebibyte.
sized "$base/$id/decoy" 1048576
sized "$FAKE_ROOT/decoy" 1048576
sized "$checkout/decoy" 10
sized "$checkout/usr/lib64/ld.so" 77
sized "$checkout/usr/lib64/big" 500000
ln -s /usr/lib64 "$checkout/lib64"
mkdir -p "$checkout/usr/share"
ln -s ../../.. "$checkout/usr/share/up"
mkdir -p "$checkout/etc"
ln -s /etc/conf "$checkout/etc/abs"
ln -s loop "$checkout/loop"
cat >"$info/core.list" <<'LIST'
/.
/usr
/usr/lib64
/usr/lib64/big
/lib64/ld.so
/lib64
/../../../decoy
/usr/share/up/decoy
/etc/abs
/gone
/loop/x
/decoy/x
LIST
printf '/decoy\n/decoy\n\xff\xfe\n/decoy\n' >"$info/broken.list"
ln -s core.list "$info/x.list"
mkdir "$info/dir.list"
echo "/decoy" >"$info/notes.md5sums"
for n in $(seq -w 1 22); do
  sized "$checkout/data/pkg$n" $((1000 * (10#$n - 10#$n % 2)))
  printf '/data\n/data/pkg%s\n' "$n" >"$info/pkg$n.list"
done
echo "/data/none" >>"$info/pkg01.list"

cat >"$FAKE_ROOT/doc.json" <<'JSON'
{"timestamp": "t", "partitions": [],
 "categories": [{"name": "data_deploy", "physical_bytes": 1, "logical_bytes": 1048576}]}
JSON

# The package section of `report` in language $1, header included.
package_section() {
  in_fake_root /koru/koru-scanner report -i /doc.json --lang "$1" >"$FAKE_WORK/report.txt" ||
    fail "report --lang $1 failed"
  awk '/^\[data_deploy deb/ {on = 1} on && /^$/ {exit} on' "$FAKE_WORK/report.txt"
}

check() { # name expected actual
  if [[ "$2" != "$3" ]]; then
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") >&2 || true
    fail "$1"
  fi
  passed=$((passed + 1))
}

rows="- #1 core 488.39 KiB (47.7%)
- #2 pkg22 21.48 KiB (2.1%)
- #3 pkg20 19.53 KiB (1.9%)
- #4 pkg21 19.53 KiB (1.9%)
- #5 pkg18 17.58 KiB (1.7%)
- #6 pkg19 17.58 KiB (1.7%)
- #7 pkg16 15.62 KiB (1.5%)
- #8 pkg17 15.62 KiB (1.5%)
- #9 pkg14 13.67 KiB (1.3%)
- #10 pkg15 13.67 KiB (1.3%)
- #11 pkg12 11.72 KiB (1.1%)
- #12 pkg13 11.72 KiB (1.1%)
- #13 pkg10 9.77 KiB (1.0%)
- #14 pkg11 9.77 KiB (1.0%)
- #15 pkg08 7.81 KiB (0.8%)
- #16 pkg09 7.81 KiB (0.8%)
- #17 pkg06 5.86 KiB (0.6%)
- #18 pkg07 5.86 KiB (0.6%)
- #19 pkg04 3.91 KiB (0.4%)
- #20 pkg05 3.91 KiB (0.4%)"

english="[data_deploy deb packages]
- deploy: $id
- dpkg info: /persistent/ostree/data/$id/checkout/var/lib/dpkg/info
- scope: single deploy logical size; hardlink dedup not applied
- packages: 24, attributed: 724.74 KiB (70.8% of data_deploy logical 1.00 MiB)
- skipped list files (non-regular): 2
- missing files: 2, unreadable files: 3
- top packages (logical size, share of data_deploy logical):
$rows"

chinese="[data_deploy deb 包]
- 部署: $id
- dpkg 信息: /persistent/ostree/data/$id/checkout/var/lib/dpkg/info
- 范围：单个部署的逻辑大小；未进行硬链接去重
- 包数量: 24, 已归属: 724.74 KiB (占 data_deploy 逻辑 1.00 MiB 的 70.8%)
- 跳过的 list 文件（非常规文件）: 2
- 缺失文件: 2, 不可读文件: 3
- Top 包（逻辑大小，占 data_deploy 逻辑比例）:
$rows"

check "English section from the status file" "$english" "$(package_section en)"
check "Chinese section from the status file" "$chinese" "$(package_section zh_CN.UTF-8)"

# Without a status file the newest identifier directory wins; the symbolic
# link is newer still but is no candidate.
rm "$base/status.list"
touch -d @1000 "$base/$id_no_checkout"
touch -d @2000 "$base/$id"
touch -h -d @3000 "$base/$id_link"
check "section from the directory listing" "$english" "$(package_section en)"

touch -d @2500 "$base/$id_no_checkout"
check "newest deployment without a checkout" \
  "[data_deploy deb packages]
- not available: checkout missing for deploy $id_no_checkout" "$(package_section en)"

rm -rf "${base:?}"/*
check "no deploy id" "[data_deploy deb packages]
- not available: no deploy id found under /persistent/ostree/data" "$(package_section en)"

rmdir "$base"
check "no base directory" "[data_deploy deb 包]
- 不可用：缺少 /persistent/ostree/data" "$(package_section zh)"

echo "$passed passed, 0 failed"
