"""Reading what a browser made of an HTML report: its DOM dump and its screenshot."""
import re
import struct
import zlib
from html.parser import HTMLParser

# Elements and attributes through which a page could run code or reach out.
ACTIVE_TAGS = {"script", "img", "iframe", "frame", "object", "embed", "link", "a", "base", "form",
               "audio", "video", "source", "track", "image", "use", "foreignobject", "animate",
               "set", "portal", "applet", "noscript"}
REFERENCE_ATTRIBUTES = {"href", "xlink:href", "src", "srcset", "action", "formaction", "poster",
                        "background", "data", "ping", "manifest", "codebase", "cite", "longdesc"}
# Text inside these is not what a reader sees.
HIDDEN_TEXT_TAGS = {"head", "style", "title", "script"}

NUMBER = re.compile(r"[0-9]+(?:\.[0-9]+)?")


# The parts of a page's body that `Dom.carried` keeps apart.
LANDMARKS = ("header", "main", "footer")


class Dom(HTMLParser):
    """The parts of a DOM dump the checks look at: `text` is what a reader
    sees, `seen` the same per landmark (header, main, footer), and `carried`
    the text of each landmark with the hover text of every span (the exact
    byte counts) where it stands."""

    def __init__(self, markup):
        super().__init__(convert_charrefs=True)
        self.tags = []
        self.attributes = []
        self.styles = []
        self.meta = []
        self._text = []
        self._carried = {landmark: [] for landmark in LANDMARKS}
        self._seen = {landmark: [] for landmark in LANDMARKS}
        self._landmarks = []
        self._hidden = 0
        self._in_style = False
        self.feed(markup)
        self.close()
        self.text = "".join(self._text)
        self.carried = {landmark: "".join(parts) for landmark, parts in self._carried.items()}
        self.seen = {landmark: "".join(parts) for landmark, parts in self._seen.items()}

    def _carry(self, text, hover=False):
        if self._landmarks:
            self._carried[self._landmarks[-1]].append(text)
            if not hover:
                self._seen[self._landmarks[-1]].append(text)

    def handle_starttag(self, tag, attrs):
        self.tags.append(tag)
        self.attributes.extend((tag, name, value or "") for name, value in attrs)
        if tag == "meta":
            self.meta.append(dict(attrs))
        if tag in LANDMARKS:
            self._landmarks.append(tag)
        if tag == "span" and self._hidden == 0:
            self._carry(" " + (dict(attrs).get("title") or "") + " ", hover=True)
        if tag in HIDDEN_TEXT_TAGS:
            self._hidden += 1
        self._in_style = tag == "style"

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)
        self.handle_endtag(tag)

    def handle_endtag(self, tag):
        if tag in HIDDEN_TEXT_TAGS and self._hidden > 0:
            self._hidden -= 1
        if tag in LANDMARKS and self._landmarks and self._landmarks[-1] == tag:
            self._landmarks.pop()
        self._in_style = False

    def handle_data(self, data):
        if self._in_style:
            self.styles.append(data)
        elif self._hidden == 0:
            self._text.append(data)
            self._carry(data)


def numbers(text):
    """The numbers of `text` in order."""
    return NUMBER.findall(text)


def missing_in_order(wanted, found):
    """The first element of `wanted` that does not follow in `found`, or None."""
    i = 0
    for item in found:
        if i < len(wanted) and item == wanted[i]:
            i += 1
    return None if i == len(wanted) else wanted[i]


def external_references(dom):
    """Every way the page could load something or run code, as readable findings."""
    findings = [f"<{tag}>" for tag in dom.tags if tag in ACTIVE_TAGS]
    for tag, name, value in dom.attributes:
        if name in REFERENCE_ATTRIBUTES or name.startswith("on"):
            findings.append(f"<{tag} {name}=...>")
        if re.search(r"url\(|https?:|//|javascript:", value, re.I) and name not in ("content", "title"):
            findings.append(f"<{tag} {name}={value!r}>")
    for style in dom.styles:
        if re.search(r"url\(|@import|https?:", style, re.I):
            findings.append("a style that loads something")
    return findings


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def _add_bytes(a, b):
    """Byte-wise sum modulo 256 of two equally long byte strings, all bytes at once."""
    n = len(a)
    x, y = int.from_bytes(a, "big"), int.from_bytes(b, "big")
    low, high = int.from_bytes(b"\x7f" * n, "big"), int.from_bytes(b"\x80" * n, "big")
    return bytearray((((x & low) + (y & low)) ^ ((x ^ y) & high)).to_bytes(n, "big"))


def _unfilter(kind, line, previous, channels):
    if kind == 0:
        return line
    if kind == 2:
        return _add_bytes(line, previous)
    for i in range(len(line)):
        left = line[i - channels] if i >= channels else 0
        up = previous[i]
        if kind == 1:
            line[i] = (line[i] + left) & 0xFF
        elif kind == 3:
            line[i] = (line[i] + (left + up) // 2) & 0xFF
        else:
            corner = previous[i - channels] if i >= channels else 0
            line[i] = (line[i] + _paeth(left, up, corner)) & 0xFF
    return line


def png_pixels(path, step=1):
    """Width, height and every `step`-th row of every `step`-th (r, g, b) pixel of an
    8-bit RGB or RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, color, _, _, interlace = header
    if depth != 8 or color not in (2, 6) or interlace:
        raise ValueError(f"unsupported PNG (depth {depth}, colour type {color})")
    channels = 3 if color == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        line = _unfilter(raw[start], bytearray(raw[start + 1:start + 1 + stride]), previous,
                         channels)
        if y % step == 0:
            rows.append([bytes(line[x:x + 3]) for x in range(0, stride, channels * step)])
        previous = line
    return width, height, rows
