#!/usr/bin/env bash
# Names that reorder text, on the HTML page in headless Chromium. A document
# whose partitions, directories and tree entries carry bidirectional
# controls (an override that would turn "evil<RLO>gpj.exe" into
# "evil…exe.jpg"), zero-width characters, and right-to-left names in Hebrew
# and Arabic, alone and beside CJK, is rendered in English: the page holds
# none of those controls as they are, shows each as its escape, and, laid
# out at 900 px, every figure beside a name is drawn after it and in its own
# order, character by character. The screenshot at 900 px is kept with
# KORU_KEEP_PAGES.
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
mkdir -p "$FAKE_ROOT/in" "$FAKE_ROOT/out"

PYTHONPATH="$(dirname "$0")/lib" PYTHONDONTWRITEBYTECODE=1 python3 - "$FAKE_ROOT/in/bidi.json" <<'PYTHON'
import json
import sys

MiB = 1 << 20
NAMES = ["evil\u202egpj.exe", "\u202dover\u202cride", "iso\u2066late\u2069", "\u061c\u200e\u200fmarks",
         "zero\u200bwidth\u200c\u200d\u2060\ufeff", "תמונות 2024", "صور ١٢٣", "ملفات"]
NAMES += ["照片" + name + "文件" for name in NAMES[:5]]
children = [{"path": None, "name": name, "physical_bytes": (90 - i) * MiB,
             "logical_bytes": (90 - i) * MiB, "files": 3, "dirs": [], "large_files": []}
            for i, name in enumerate(NAMES)]
for child in children:
    del child["path"]
total = sum(child["physical_bytes"] for child in children)
document = {
    "timestamp": "2026-03-02T10:15:30+08:00",
    "partitions": [{"mount": "/" + name, "device": "/dev/" + name, "fstype": name,
                    "total": 1 << 36, "used": (i + 1) << 31, "available": (1 << 36) - ((i + 1) << 31)}
                   for i, name in enumerate(NAMES[:4])],
    "categories": [{"name": "home", "physical_bytes": total, "logical_bytes": total}],
    "top_dirs": [{"path": "/home/" + name, "category": "home", "mount": "/" + name,
                  "physical_bytes": child["physical_bytes"], "logical_bytes": child["physical_bytes"]}
                 for name, child in zip(NAMES, children)],
    "other_top_dirs": [],
    "recommendations": [],
    "meta": {"scan_mode": "full", "tree_min_mib": 64},
    "tree": [{"path": "/home", "physical_bytes": total, "logical_bytes": total,
              "files": 3 * len(NAMES), "dirs": children, "large_files": []}],
}
with open(sys.argv[1], "w", encoding="utf-8") as out:
    json.dump(document, out, ensure_ascii=False)
PYTHON

in_fake_root /koru/koru-scanner report --format html --lang en --depth 1 -i /in/bidi.json \
  -o /out/bidi.html 2>"$FAKE_WORK/report.err" || fail "report --format html: $(cat "$FAKE_WORK/report.err")"

profile=$(mktemp -d "$FAKE_WORK/profile.XXXXXX")
timeout 120 "$browser" --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
  --disable-background-networking --disable-component-update --disable-sync --hide-scrollbars \
  --user-data-dir="$profile" --window-size=900,2400 --screenshot="$FAKE_ROOT/out/bidi.png" \
  "file://$FAKE_ROOT/out/bidi.html" 2>"$FAKE_WORK/browser.log" ||
  { tail -5 "$FAKE_WORK/browser.log" >&2; fail "chromium failed"; }
if [[ -n "${KORU_KEEP_PAGES:-}" ]]; then
  mkdir -p "$KORU_KEEP_PAGES" && cp "$FAKE_ROOT"/out/bidi.* "$KORU_KEEP_PAGES"/
fi

PYTHONPATH="$(dirname "$0")/lib" PYTHONDONTWRITEBYTECODE=1 python3 - "$FAKE_ROOT/out" "$browser" <<'PYTHON'
import sys

from checks import check, finish
from devtools import Chromium
from html_page import png_pixels

out, browser = sys.argv[1], sys.argv[2]
with open(f"{out}/bidi.html", encoding="utf-8") as f:
    page = f.read()
HIDDEN = {0x061C, 0x200B, 0x200C, 0x200D, 0x200E, 0x200F, *range(0x202A, 0x202F),
          *range(0x2066, 0x206A), 0x2060, 0xFEFF}
raw = sorted({f"U+{ord(c):04X}" for c in page if ord(c) in HIDDEN})
check(not raw, f"the page holds {raw} as they are")
for shown in (r"evil\u202egpj.exe", r"\u202dover\u202cride", r"iso\u2066late\u2069",
              r"\u061c\u200e\u200fmarks", r"zero\u200bwidth\u200c\u200d\u2060\ufeff",
              r"照片evil\u202egpj.exe文件"):
    check(shown in page, f"{shown} is not shown as its escape")

# For every name on a line with figures: the name's box and, character by
# character, where the figures after it are drawn.
MEASURE = r"""(() => {
  const boxes = (node) => {
    const chars = [];
    const walker = document.createTreeWalker(node, NodeFilter.SHOW_TEXT);
    for (let text = walker.nextNode(); text; text = walker.nextNode()) {
      for (let i = 0; i < text.length; ++i) {
        const range = document.createRange();
        range.setStart(text, i);
        range.setEnd(text, i + 1);
        const box = range.getBoundingClientRect();
        if (box.width > 0) chars.push({c: text.data[i], left: box.left, right: box.right, top: box.top});
      }
    }
    return chars;
  };
  const pairs = [];
  const add = (kind, name, figures) => {
    if (!name || !figures) return;
    const n = name.getBoundingClientRect();
    pairs.push({kind: kind, name: name.textContent, figures: figures.textContent,
                name_left: n.left, name_right: n.right, name_top: n.top, name_bottom: n.bottom,
                chars: boxes(figures)});
  };
  for (const li of document.querySelectorAll("ul.tree li"))
    add("tree", li.querySelector(":scope > .path"), li.querySelector(":scope > .figs"));
  for (const label of document.querySelectorAll(".row.part > .label"))
    add("partition", label.querySelector(".name"), label.querySelector(".figs"));
  for (const text of document.querySelectorAll("svg.treemap text")) {
    const figure = text.querySelector("tspan");
    if (figure && text.firstChild && text.firstChild.nodeType === Node.TEXT_NODE) {
      const range = document.createRange();
      range.selectNodeContents(text.firstChild);
      const n = range.getBoundingClientRect();
      pairs.push({kind: "treemap", name: text.firstChild.data, figures: figure.textContent,
                  name_left: n.left, name_right: n.right, name_top: n.top, name_bottom: n.bottom,
                  chars: boxes(figure)});
    }
  }
  return {width: document.documentElement.clientWidth, pairs: pairs};
})()"""

with Chromium(browser) as chromium:
    result = chromium.measure(f"file://{out}/bidi.html", 900, 2400, MEASURE)
check(result["width"] == 900, f"the viewport is {result['width']} px")
kinds = {}
for pair in result["pairs"]:
    kinds[pair["kind"]] = kinds.get(pair["kind"], 0) + 1
    what = f"{pair['kind']} {pair['name']!r} [{pair['figures']!r}]"
    chars = pair["chars"]
    check(chars, f"{what}: no figure drawn")
    if not chars:
        continue
    # Drawn after the name: right of it on its line, or on a line below.
    first = chars[0]
    check(first["left"] >= pair["name_right"] - 0.5 or first["top"] >= pair["name_bottom"] - 0.5,
          f"{what}: the figure starts at {first['left']:.1f}, inside the name "
          f"({pair['name_left']:.1f}..{pair['name_right']:.1f})")
    # In their own order: each character right of the one before on its line.
    for before, after in zip(chars, chars[1:]):
        if abs(after["top"] - before["top"]) < 2:
            check(after["left"] >= before["left"] - 0.5,
                  f"{what}: {after['c']!r} drawn left of {before['c']!r}")
for kind, least in (("tree", 14), ("partition", 4), ("treemap", 1)):
    check(kinds.get(kind, 0) >= least, f"{kinds.get(kind, 0)} {kind} names measured, wanted {least}")

width, height, rows = png_pixels(f"{out}/bidi.png", step=2)
pixels = [pixel for row in rows for pixel in row]
inked = sum(pixel != b"\xff\xff\xff" for pixel in pixels) / len(pixels)
check(width == 900 and inked > 0.03, f"bidi.png: {width}x{height}, {inked:.1%} inked")
finish()
PYTHON
