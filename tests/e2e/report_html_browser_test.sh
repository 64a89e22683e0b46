#!/usr/bin/env bash
# `report --format html` opened in headless Chromium: for a realistic document
# in both languages, a hostile one and an empty one, the DOM the browser built
# carries every number of the text report of the same document (the scan
# facts in the footer), holds no script and no external reference, shows
# hostile names as text, and the screenshot is a picture rather than a blank
# page. Laid out at 380 and 900 px and for print, the page opens with the
# verdict banner, whole on the first screen, and no element is wider than the
# viewport, also for a document that explains its gaps. Documents with a tree (one
# realistic, one hostile) get the same checks, and their treemaps are seen on
# screen at 900 and at 380 pixels wide.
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

# A data deployment whose package names are hostile too: markup, and bytes
# that are not UTF-8.
base=$FAKE_ROOT/persistent/ostree/data
id=$(printf 'd%.0s' {1..64}).0
checkout=$base/$id/checkout
info=$checkout/var/lib/dpkg/info
mkdir -p "$info" "$checkout/usr/share"
echo "$id" >"$base/status.list"
package() { # name size
  truncate -s "$2" "$checkout/usr/share/$2"
  printf '/usr/share/%s\n' "$2" >"$info/$1.list"
}
package linux-firmware 104857600
package libc6:amd64 13107200
package coreutils 7340032
package '<img src=x onerror=alert(1)>' 4194304
package $'bad\xff\xfename' 358400

mkdir -p "$FAKE_ROOT/in" "$FAKE_ROOT/out"
cat >"$FAKE_ROOT/in/realistic.json" <<'JSON'
{"timestamp": "2026-03-02T10:15:30+08:00",
 "partitions": [
  {"mount": "/", "device": "/dev/vda3", "fstype": "ext4", "total": 68719476736, "used": 27917287424, "available": 37580963840},
  {"mount": "/boot", "device": "/dev/vda1", "fstype": "", "total": 1073741824, "used": 943718400, "available": 62914560},
  {"mount": "/persistent", "device": "/dev/vda4", "fstype": "xfs", "total": 214748364800, "used": 199715979264, "available": 15032385536}],
 "categories": [
  {"name": "home", "physical_bytes": 32212254720, "logical_bytes": 33285996544},
  {"name": "system_deploy", "physical_bytes": 9663676416, "logical_bytes": 12884901888},
  {"name": "data_deploy", "physical_bytes": 4294967296, "logical_bytes": 6442450944},
  {"name": "mod_layer", "physical_bytes": 1610612736, "logical_bytes": 1610612736},
  {"name": "snapshot", "physical_bytes": 21474836480, "logical_bytes": 21474836480},
  {"name": "quillfen", "physical_bytes": 3221225472, "logical_bytes": 3435973836},
  {"name": "other", "physical_bytes": 536870912, "logical_bytes": 536870912}],
 "top_dirs": [
  {"path": "/home/user1/.local/share/Steam", "category": "home", "mount": "/persistent", "physical_bytes": 19327352832, "logical_bytes": 19327352832},
  {"path": "/persistent/ostree/snapshot/2026-02-20", "category": "snapshot", "mount": "/persistent", "physical_bytes": 12884901888, "logical_bytes": 12884901888},
  {"path": "/sysroot/ostree/deploy/zenlar/deploy", "category": "system_deploy", "mount": "/", "physical_bytes": 9663676416, "logical_bytes": 12884901888},
  {"path": "/persistent/ostree/data", "category": "data_deploy", "mount": "/persistent", "physical_bytes": 4294967296, "logical_bytes": 6442450944},
  {"path": "/home/user1/Downloads", "category": "home", "mount": "", "physical_bytes": 1610612736, "logical_bytes": 1610612736}],
 "other_top_dirs": [
  {"path": "/persistent/<unattributed-used-gap>", "category": "other", "mount": "/persistent", "physical_bytes": 402653184, "logical_bytes": 402653184},
  {"path": "/opt", "category": "other", "mount": "/", "physical_bytes": 134217728, "logical_bytes": 134217728}],
 "recommendations": [
  {"level": "safe", "title": "mod layer usage is high", "message": "consider running the official auto-refresh flow then rebooting", "evidence": {"category": "mod_layer", "bytes": "1610612736", "threshold": "209715200"}},
  {"level": "confirm", "title": "/boot usage is high", "message": "check old kernels and deploy artifacts in boot", "evidence": {"used": "943718400", "mount": "/boot", "total": "1073741824"}},
  {"level": "confirm", "title": "partition usage is critically high", "message": "prioritize top dirs cleanup and leave rollback headroom", "evidence": {"mount": "/persistent", "used": "199715979264", "total": "214748364800"}},
  {"level": "deny", "title": "do not delete active deploy data manually", "message": "avoid direct deletes under /persistent/ostree/data and /persistent/overlay/data", "evidence": {"path1": "/persistent/ostree/data", "path2": "/persistent/overlay/data"}}],
 "meta": {"scan_mode": "full", "scanned_files": 482113, "timing": {"elapsed_ms": 83456, "files_per_second": 5776.94}}}
JSON
long_path=/home/$(printf 'x%.0s' {1..3994})
cat >"$FAKE_ROOT/in/hostile.json" <<JSON
{"timestamp": "<b>now</b>",
 "partitions": [{"mount": "\"><script>alert(1)</script>", "device": "<img src=x onerror=alert(1)>", "fstype": "'; url(http://example.invalid/x)", "total": 100, "used": 95, "available": 5}],
 "categories": [{"name": "data_deploy", "physical_bytes": 1, "logical_bytes": 1048576}],
 "top_dirs": [
  {"path": "/home/<img src=x onerror=alert(1)>", "category": "home", "mount": "", "physical_bytes": 3000, "logical_bytes": 3000},
  {"path": "/home/\"><script>", "category": "home", "mount": "<a href=//x>", "physical_bytes": 2000, "logical_bytes": 2000},
  {"path": "$long_path", "category": "other", "mount": "/", "physical_bytes": 1000, "logical_bytes": 1000}],
 "other_top_dirs": [],
 "recommendations": [{"level": "<i>deny</i>", "title": "</h3><script>alert(1)</script>", "message": "<style>*{display:none}</style>", "evidence": {"<k>": "<img src=x onerror=alert(1)>"}}],
 "meta": {}}
JSON
cat >"$FAKE_ROOT/in/empty.json" <<'JSON'
{"timestamp": "", "partitions": [], "categories": [], "top_dirs": [], "other_top_dirs": [], "recommendations": [], "meta": {}}
JSON
cp "$KORU_TEST_DATA_DIR/report/tree_report.json" "$FAKE_ROOT/in/tree.json"
cp "$KORU_TEST_DATA_DIR/report/gap_report.json" "$FAKE_ROOT/in/gap.json"
# Entry names cannot hold "/", a root's path can.
cat >"$FAKE_ROOT/in/hostile_tree.json" <<'JSON'
{"timestamp": "t", "partitions": [], "categories": [], "meta": {"tree_min_mib": 1},
 "tree": [{"path": "/home/<img src=x onerror=alert(1)></text><script>alert(1)</script>",
   "physical_bytes": 8388608, "logical_bytes": 8388608, "files": 3,
   "dirs": [{"name": "\"><script>alert(1)", "physical_bytes": 4194304, "logical_bytes": 4194304,
             "files": 1, "dirs": [],
             "large_files": [{"name": "<svg onload=alert(1)>", "physical_bytes": 4194304, "logical_bytes": 4194304}]},
            {"name": "<a href=javascript:alert(1)>x", "physical_bytes": 2097152, "logical_bytes": 2097152,
             "files": 1, "dirs": [], "large_files": []}],
   "large_files": [{"name": "<style>*{display:none}<", "physical_bytes": 1048576, "logical_bytes": 1048576}]}]}
JSON

# Writes out/NAME.html and out/NAME.txt from in/DOC.json in language LANG.
render() { # name doc lang
  in_fake_root /koru/koru-scanner report --format html --lang "$3" -i "/in/$2.json" -o "/out/$1.html" ||
    fail "report --format html of $2 failed"
  in_fake_root /koru/koru-scanner report --lang "$3" -i "/in/$2.json" -o "/out/$1.txt" ||
    fail "report of $2 failed"
}
render realistic_en realistic en
render realistic_zh realistic zh
render hostile hostile en
render empty empty zh
render tree_en tree en
render tree_zh tree zh
render hostile_tree hostile_tree en
render gap_en gap en
render gap_zh gap zh

# Chromium as root needs --no-sandbox; everything that could reach the
# network or keep state is switched off, and each run gets a fresh profile.
browse() { # output-option page
  local profile
  profile=$(mktemp -d "$FAKE_WORK/profile.XXXXXX")
  timeout 120 "$browser" --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --hide-scrollbars --user-data-dir="$profile" "$@" 2>"$FAKE_WORK/browser.log" ||
    { tail -5 "$FAKE_WORK/browser.log" >&2; fail "chromium failed on ${*: -1}"; }
  rm -rf "$profile"
}
for page in realistic_en realistic_zh hostile empty tree_en tree_zh hostile_tree gap_en gap_zh; do
  browse --dump-dom "file://$FAKE_ROOT/out/$page.html" >"$FAKE_ROOT/out/$page.dom"
done
browse --window-size=900,1400 --screenshot="$FAKE_ROOT/out/realistic_en.png" \
  "file://$FAKE_ROOT/out/realistic_en.html"
browse --window-size=380,1400 --screenshot="$FAKE_ROOT/out/realistic_zh.png" \
  "file://$FAKE_ROOT/out/realistic_zh.html"
browse --window-size=900,1400 --screenshot="$FAKE_ROOT/out/hostile.png" \
  "file://$FAKE_ROOT/out/hostile.html"
# Tall enough to reach the treemaps below the other sections.
browse --window-size=900,2600 --screenshot="$FAKE_ROOT/out/tree_en.png" \
  "file://$FAKE_ROOT/out/tree_en.html"
browse --window-size=380,3200 --screenshot="$FAKE_ROOT/out/tree_zh.png" \
  "file://$FAKE_ROOT/out/tree_zh.html"
browse --window-size=380,1400 --screenshot="$FAKE_ROOT/out/hostile_tree.png" \
  "file://$FAKE_ROOT/out/hostile_tree.html"
if [[ -n "${KORU_KEEP_PAGES:-}" ]]; then
  mkdir -p "$KORU_KEEP_PAGES" && cp "$FAKE_ROOT"/out/* "$KORU_KEEP_PAGES"/
fi

PYTHONPATH="$(dirname "$0")/lib" PYTHONDONTWRITEBYTECODE=1 python3 - "$FAKE_ROOT/out" "$long_path" "$browser" <<'PYTHON'
import sys
from checks import check, finish
from devtools import LAYOUT, Chromium
from html_page import Dom, external_references, missing_in_order, numbers, png_pixels

out, long_path, browser = sys.argv[1], sys.argv[2], sys.argv[3]
POLICY = "default-src 'none'; style-src 'unsafe-inline'; img-src data:"


def read(name):
    with open(f"{out}/{name}", encoding="utf-8") as f:
        return f.read()


doms = {}
for page in ("realistic_en", "realistic_zh", "hostile", "empty", "tree_en", "tree_zh",
             "hostile_tree", "gap_en", "gap_zh"):
    dom = doms[page] = Dom(read(f"{page}.dom"))
    text_report = read(f"{page}.txt")
    # The text report's header holds the scan facts, which the page gives in
    # its footer; the rest is the page's main part, exact counts on hover.
    facts, body = text_report.split("\n[", 1)
    # A document with a tree or gap opens with the answer, which the verdict gives.
    if body.startswith(("the answer]", "结论]")):
        answer, body = body.split("\n[", 1)
        missing = missing_in_order(numbers(answer), numbers(dom.carried["header"]))
        check(missing is None, f"{page}: the verdict lacks the answer's number {missing} (in order)")
    missing = missing_in_order(numbers(body), numbers(dom.carried["main"]))
    check(missing is None, f"{page}: the page lacks the text report's number {missing} (in order)")
    missing = missing_in_order(numbers(facts.split("\n", 2)[2]), numbers(dom.carried["footer"]))
    check(missing is None, f"{page}: the footer lacks the scan fact number {missing} (in order)")
    findings = external_references(dom)
    check(not findings, f"{page}: script or external reference: {findings[:5]}")
    check(any(m.get("http-equiv", "").lower() == "content-security-policy" and
              m.get("content") == POLICY for m in dom.meta), f"{page}: no CSP meta")
    check(any(m.get("charset", "").lower() == "utf-8" for m in dom.meta), f"{page}: no UTF-8")
    # The first line of each section in the text report is its heading.
    for line in text_report.splitlines():
        if line.startswith("[") and line.endswith("]"):
            check(line[1:-1] in dom.text, f"{page}: section {line} missing")

check("已用 26.00 GiB / 64.00 GiB (40.6%)" in doms["realistic_zh"].text.replace("\n", ""),
      "Chinese partition figures")
check("avail 35.00 GiB" in doms["realistic_en"].text, "English partition figures")

hostile = doms["hostile"].text
for name in ("/home/<img src=x onerror=alert(1)>", "/home/\"><script>",
             "\"><script>alert(1)</script>", "<img src=x onerror=alert(1)>", "<b>now</b>",
             "</h3><script>alert(1)</script>", "<style>*{display:none}</style>",
             "<k>=<img src=x onerror=alert(1)>", "<a href=//x>", "bad\ufffd\ufffdname",
             long_path):
    check(name in hostile, f"hostile: {name[:40]!r} is not shown as text")
check("\ufffd" not in doms["realistic_en"].text.replace("bad\ufffd\ufffdname", ""),
      "realistic: a stray U+FFFD")

# The verdict: the fullest partition with its share and free bytes, the
# category and the directory holding most, and the most urgent advice (the
# deny guard, although it comes last in the document).
VERDICTS = {
    "realistic_en": ["fullest partition", "/persistent used 93.0%, avail 14.00 GiB",
                     "largest category", "home(home) 30.00 GiB (44.1%)", "largest directory",
                     "/home/user1/.local/share/Steam 18.00 GiB", "most urgent",
                     "deny do not delete active deploy data manually: avoid direct deletes"],
    "realistic_zh": ["最满的分区", "/persistent 已用 93.0%，可用 14.00 GiB", "占用最多的分类",
                     "用户目录(home) 30.00 GiB（44.1%）", "占用最多的目录",
                     "/home/user1/.local/share/Steam 18.00 GiB", "最紧急的建议",
                     "禁止 不要手动删除活动部署数据：避免在"],
    "empty": ["无分区信息", "无分类数据", "无数据", "无建议"],
}
for page, wanted in VERDICTS.items():
    banner = " ".join(doms[page].seen["header"].split())
    for part in wanted:
        check(part in banner, f"{page}: the banner lacks {part!r}: {banner[:300]!r}")


# The trees: one treemap of all roots, the hostile names as text.
for page, maps in (("tree_en", 1), ("tree_zh", 1), ("hostile_tree", 1)):
    found = sum(1 for tag, name, value in doms[page].attributes
                if tag == "svg" and name == "class" and value == "treemap")
    check(found == maps, f"{page}: {found} treemaps, expected {maps}")
check("/home/li/Downloads/ubuntu-24.04-desktop-amd64.iso" in doms["tree_en"].text,
      "tree_en: the large file is not named")
check("各层级最大占用" in doms["tree_zh"].text, "tree_zh: no Chinese section label")
# Where the rest of the used space is: the held file with its holders, the
# part that could not be checked, a hostile-looking name as text.
check("held by sleep (pid 900), python3 (pid 901)" in doms["gap_en"].text,
      "gap_en: the holders of the shared file are not named")
check("/sysroot/<odd> & \"name\".obj" in doms["gap_en"].text, "gap_en: the odd name is not text")
check("其余已用空间在哪里" in doms["gap_zh"].text and "未检查 (需要 CAP_SYS_ADMIN)" in doms["gap_zh"].text,
      "gap_zh: no Chinese gap section")
hostile_tree = doms["hostile_tree"].text
root = "/home/<img src=x onerror=alert(1)></text><script>alert(1)</script>"
for name in (root, root + "/\"><script>alert(1)", root + "/\"><script>alert(1)/<svg onload=alert(1)>",
             root + "/<a href=javascript:alert(1)>x", root + "/<style>*{display:none}<"):
    check(name in hostile_tree, f"hostile_tree: {name[-40:]!r} is not shown as text")


def picture(name):
    """Size, the colours of every other pixel, and the share of them that is not white."""
    width, height, rows = png_pixels(f"{out}/{name}.png", step=2)
    pixels = [pixel for row in rows for pixel in row]
    inked = sum(pixel != b"\xff\xff\xff" for pixel in pixels)
    return width, height, set(pixels), inked / len(pixels)


CRITICAL = bytes((0xC6, 0x28, 0x28))
for name, width in (("realistic_en", 900), ("realistic_zh", 380), ("hostile", 900)):
    w, h, colours, inked = picture(name)
    check(w == width and h == 1400, f"{name}.png: {w}x{h}")
    check(len(colours) >= 16 and inked > 0.05,
          f"{name}.png looks blank: {len(colours)} colours, {inked:.1%} inked")
    # The critical look (a partition at or above its limit) is on screen.
    check(CRITICAL in colours, f"{name}.png: no critical colour")

# Layout, measured in the browser: a phone, a desktop window, and print on A4
# (about 718 CSS px between the default margins).
with Chromium(browser) as chromium:
    for page in ("realistic_en", "realistic_zh", "hostile", "empty", "gap_en", "gap_zh"):
        for width, height, medium in ((380, 640, ""), (900, 700, ""), (718, 1000, "print")):
            where = f"{page} at {width} px" + (" in print" if medium else "")
            layout = chromium.measure(f"file://{out}/{page}.html", width, height, LAYOUT, medium)
            check(layout["width"] == width, f"{where}: the viewport is {layout['width']} px")
            check(layout["scroll_width"] <= width and not layout["wide"],
                  f"{where}: wider than the viewport ({layout['scroll_width']} px): "
                  f"{layout['wide'][:5]}")
            check(layout["first_id"] == "verdict", f"{where}: the page opens with "
                  f"#{layout['first_id']}, not the verdict")
            check(layout["footer_last"] == "FOOTER", f"{where}: the scan facts are not last")
            # The banner stands at the top; whole on the first screen, unless a
            # name in it is thousands of characters long.
            top, bottom = layout["verdict_top"], layout["verdict_bottom"]
            check(0 <= top < 40, f"{where}: the banner starts at {top} px")
            if page != "hostile":
                check(bottom <= height, f"{where}: the banner ends at {bottom} px, below the "
                      f"first screen of {height} px")

# Treemap labels, measured in the browser: each inside the rectangle it
# names, and drawn at 11 px or more on a phone as on a desktop.
TREEMAP_LABELS = r"""(() => {
  const out = {smallest: null, outside: [], labels: 0};
  for (const svg of document.querySelectorAll("svg.treemap")) {
    const scale = svg.getBoundingClientRect().width / svg.viewBox.baseVal.width;
    for (const text of svg.querySelectorAll("text")) {
      let rect = text.previousElementSibling;
      while (rect && rect.tagName.toLowerCase() !== "rect") rect = rect.previousElementSibling;
      const size = parseFloat(getComputedStyle(text).fontSize) * scale;
      out.smallest = out.smallest === null ? size : Math.min(out.smallest, size);
      out.labels += 1;
      const t = text.getBoundingClientRect(), r = rect.getBoundingClientRect();
      if (t.left < r.left - 0.5 || t.right > r.right + 0.5 || t.top < r.top - 0.5 ||
          t.bottom > r.bottom + 0.5) {
        out.outside.push(text.textContent);
      }
    }
  }
  return out;
})()"""
with Chromium(browser) as chromium:
    for page in ("tree_en", "tree_zh", "hostile_tree"):
        for width in (380, 900):
            found = chromium.measure(f"file://{out}/{page}.html", width, 900, TREEMAP_LABELS, "")
            where = f"{page} at {width} px"
            check(found["labels"] > 0, f"{where}: no treemap labels")
            check(found["smallest"] is not None and found["smallest"] >= 11,
                  f"{where}: treemap text drawn at {found['smallest']} px")
            check(not found["outside"], f"{where}: labels outside their rectangle: "
                  f"{found['outside'][:5]}")

# The treemaps are on screen at both widths: the colour of large files and of
# directories one level down cover a real area, not a line.
LARGE_FILE = bytes((0xF3, 0xC8, 0x92))
FIRST_LEVEL = bytes((0xD3, 0xDF, 0xF5))
for name, width, height in (("tree_en", 900, 2600), ("tree_zh", 380, 3200),
                            ("hostile_tree", 380, 1400)):
    w, h, rows = png_pixels(f"{out}/{name}.png", step=2)
    check(w == width and h == height, f"{name}.png: {w}x{h}")
    pixels = [pixel for row in rows for pixel in row]
    for colour, what in ((LARGE_FILE, "large file"), (FIRST_LEVEL, "first level")):
        share = sum(pixel == colour for pixel in pixels) / len(pixels)
        check(share > 0.003, f"{name}.png: {what} rectangles cover {share:.2%} of the page")
finish()
PYTHON
