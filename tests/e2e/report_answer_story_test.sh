#!/usr/bin/env bash
# The story of a nearly full /home, scaled down to a loop-mounted ext4 image:
# a virtual machine image (allocated, not sparse), a browser cache, an old
# ISO, a Trash folder and a node_modules of thousands of files, and an old tar
# in /var/tmp beyond the scan roots. After a scan with --tree and
# --explain-gap, the first 24 lines of the text report in both languages name
# the VM image, the cache, the ISO, the Trash and the tar with their bytes as
# the document gives them, and the page's verdict names them too, its most urgent
# line being the critical partition rather than the standing guard. The pages
# are shot at 900 and 380 pixels wide when KORU_KEEP_PAGES names a directory.
set -euo pipefail
source "$(dirname "$0")/lib/fake_system.sh"

browser=${KORU_BROWSER:-/usr/bin/chromium}
if [[ ! -x "$browser" ]]; then
  if [[ "${CI:-}" == "true" ]]; then
    fail "no browser at $browser (scripts/setup.sh --tests installs chromium)"
  fi
  echo "SKIP: no browser at $browser"
  exit 77
fi

enter_private_namespace "$@"
make_fake_root

R=$FAKE_ROOT
H=$R/home/mei
MiB=1048576
mount_ext4_image "$R/home" 96 -b 4096 -m 0 -E lazy_itable_init=0,lazy_journal_init=0
mkdir -p "$R/persistent/ostree/data" "$R/var/lib/quillfen"

put() { # path bytes [age]
  mkdir -p "$(dirname "$1")"
  head -c "$2" /dev/zero >"$1"
  if [[ -n "${3:-}" ]]; then touch -d "$3" "$1"; fi
}
put "$H/.cache/chromium/Default/Cache/data_1" $((10 * MiB))
put "$H/.cache/thumbnails/large/a.png" $((MiB / 2))
put "$H/Downloads/debian-12.5.0-amd64-DVD-1.iso" $((6 * MiB + 200 * 1024)) "90 days ago"
put "$H/.local/share/Trash/files/old-photos.tar" $((3 * MiB))
# Beyond the scan roots, on the root file system: an old tar in /var/tmp.
put "$R/var/tmp/backup-2025.tar" $((12 * MiB)) "30 days ago"
mkdir -p "$H/projects/webapp/node_modules"
(cd "$H/projects/webapp/node_modules" && for i in $(seq 1 3500); do echo "module $i" >"m$i.js"; done)
# The VM image takes what is left but 5.5% of the file system, allocated.
vm=$H/.local/share/gnome-boxes/images/win11.qcow2
mkdir -p "$(dirname "$vm")"
sync
read -r total avail < <(stat -f -c '%b %a' "$R/home")
block=$(stat -f -c '%S' "$R/home")
fallocate -l $(((avail - total * 55 / 1000) * block)) "$vm"
touch -d "40 days ago" "$vm"
sync

in_fake_root /usr/bin/env PROGRESS=false /koru/koru-scanner scan --tree --tree-min-mib 1 \
  --explain-gap --mode full >"$FAKE_WORK/scan.json" 2>"$FAKE_WORK/scan.err" ||
  fail "scan failed: $(cat "$FAKE_WORK/scan.err")"
[[ -z "${KORU_KEEP_PAGES:-}" ]] || { mkdir -p "$KORU_KEEP_PAGES"; cp "$FAKE_WORK/scan.json" "$KORU_KEEP_PAGES/"; }
cp "$FAKE_WORK/scan.json" "$R/scan.json"
mkdir -p "$R/out"
for lang in en zh; do
  in_fake_root /koru/koru-scanner report --lang "$lang" -i /scan.json -o "/out/$lang.txt" ||
    fail "report --lang $lang failed"
  in_fake_root /koru/koru-scanner report --format html --lang "$lang" -i /scan.json \
    -o "/out/$lang.html" || fail "report --format html --lang $lang failed"
done

browse() { # output-option page
  local profile
  profile=$(mktemp -d "$FAKE_WORK/profile.XXXXXX")
  timeout 120 "$browser" --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --hide-scrollbars --user-data-dir="$profile" "$@" 2>"$FAKE_WORK/browser.log" ||
    { tail -5 "$FAKE_WORK/browser.log" >&2; fail "chromium failed on ${*: -1}"; }
  rm -rf "$profile"
}
for lang in en zh; do
  browse --dump-dom "file://$R/out/$lang.html" >"$R/out/$lang.dom"
done
if [[ -n "${KORU_KEEP_PAGES:-}" ]]; then
  browse --window-size=900,1000 --screenshot="$R/out/en-900.png" "file://$R/out/en.html"
  browse --window-size=380,1000 --screenshot="$R/out/zh-380.png" "file://$R/out/zh.html"
  browse --print-to-pdf="$R/out/en.pdf" --no-pdf-header-footer "file://$R/out/en.html"
  mkdir -p "$KORU_KEEP_PAGES" && cp "$R"/out/* "$KORU_KEEP_PAGES"/
fi

PYTHONPATH="$(dirname "$0")/lib" PYTHONDONTWRITEBYTECODE=1 python3 - "$FAKE_WORK/scan.json" "$R/out" <<'PYTHON'
import json, sys
from checks import check, finish
from html_page import Dom

doc_path, out = sys.argv[1], sys.argv[2]
doc = json.load(open(doc_path, encoding="utf-8"))


def format_bytes(n):
    if n < 1024:
        return f"{n} B"
    value, unit = float(n), "B"
    for unit in ("KiB", "MiB", "GiB", "TiB", "PiB"):
        value /= 1024
        if value < 1024 or unit == "PiB":
            break
    return f"{value:.2f} {unit}"


def node(path):
    """The tree node or large file at `path`, from the document."""
    for root in doc["tree"]:
        if path == root["path"]:
            return root
        if path.startswith(root["path"] + "/"):
            current = root
            for part in path[len(root["path"]) + 1:].split("/"):
                found = next((d for d in current["dirs"] if d["name"] == part), None)
                if found is None:
                    found = next((f for f in current["large_files"] if f["name"] == part), None)
                current = found
                if current is None:
                    break
            if current is not None:
                return current
    return None


home = "/home/mei"
culprits = {
    "the VM image": f"{home}/.local/share/gnome-boxes/images/win11.qcow2",
    "the cache": f"{home}/.cache/chromium",
    "the ISO": f"{home}/Downloads/debian-12.5.0-amd64-DVD-1.iso",
    "the Trash": f"{home}/.local/share/Trash",
}
partition = next(p for p in doc["partitions"] if p["mount"] == "/home")
check(partition["used"] / partition["total"] >= 0.9, f"/home is not nearly full: {partition}")
check(node(culprits["the VM image"])["newest_mtime"] < node(culprits["the cache"])["newest_mtime"],
      "the VM image is older than the cache")

for lang, colon in (("en", ": "), ("zh", "：")):
    lines = open(f"{out}/{lang}.txt", encoding="utf-8").read().splitlines()
    screen = "\n".join(lines[:24])
    for what, path in culprits.items():
        found = node(path)
        check(found is not None, f"{what}: {path} is not in the tree")
        if found is None:
            continue
        wanted = format_bytes(found["physical_bytes"])
        check(any(line.startswith("- ") and path + colon in line and wanted in line
                  for line in lines[:24]),
              f"{lang}: the first screen lacks {what} ({path}, {wanted}):\n{screen}")
    # The tar is a place outside the roots, and old enough to be advised.
    tar = "/var/tmp/backup-2025.tar"
    check(any(line.startswith(f"- {tar}{colon}12.00 MiB") for line in lines[:24]),
          f"{lang}: the first screen lacks the /var/tmp tar:\n{screen}")
    check(any(f"{tar}{colon}" in line and ("30 days ago" in line or "30 天前" in line)
              for line in lines), f"{lang}: the advice lacks the tar with its age")
    fullest = ("fullest partition: /home, ", "最满的分区：/home，")[lang == "zh"]
    check(any(line.startswith(fullest) for line in lines[:24]),
          f"{lang}: the fullest partition is not /home:\n{screen}")

for lang in ("en", "zh"):
    dom = Dom(open(f"{out}/{lang}.dom", encoding="utf-8").read())
    verdict = dom.carried["header"]
    for what, path in culprits.items():
        check(path in verdict, f"{lang}: the verdict lacks {what} ({path})")
    urgent = verdict.split("most urgent" if lang == "en" else "最紧急的建议", 1)[-1]
    check(("partition usage is critically high" if lang == "en" else "分区使用率过高") in urgent,
          f"{lang}: the most urgent line is not the critical partition: {urgent[:200]}")
    check(("do not delete active deploy data manually" if lang == "en" else "不要手动删除活动部署数据")
          not in verdict, f"{lang}: the guard is in the verdict")
finish()
PYTHON
