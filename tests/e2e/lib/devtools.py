"""Headless Chromium driven over the DevTools protocol on a pipe (no network
port, no extra packages): open a page at a given viewport size and medium,
and measure its layout with an expression evaluated in the page."""
import json
import os
import select
import subprocess
import tempfile


class DevToolsError(RuntimeError):
    pass


class Chromium:
    """One headless browser with a fresh profile; use as a context manager."""

    def __init__(self, binary, timeout=60):
        self._binary = binary
        self._timeout = timeout
        self._next_id = 0
        self._buffer = b""

    def __enter__(self):
        self._profile = tempfile.TemporaryDirectory(prefix="koru-chromium.")
        # The browser reads commands from its descriptor 3 and writes replies
        # to its descriptor 4, each message ended by a NUL byte.
        to_browser_read, self._to_browser = os.pipe()
        self._from_browser, from_browser_write = os.pipe()
        def arrange_descriptors():
            # Copies first, so that neither end is closed by the other's dup2.
            read_copy, write_copy = os.dup(to_browser_read), os.dup(from_browser_write)
            os.dup2(read_copy, 3)
            os.dup2(write_copy, 4)

        self._events = []
        # Only descriptors 0 to 4 reach the browser: what Python opens is not
        # inherited, and dup2 makes 3 and 4 inheritable.
        self._process = subprocess.Popen(
            [self._binary, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
             "--no-first-run", "--disable-background-networking", "--disable-component-update",
             "--disable-sync", "--hide-scrollbars", "--remote-debugging-pipe",
             f"--user-data-dir={self._profile.name}", "about:blank"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            preexec_fn=arrange_descriptors, close_fds=False)
        os.close(to_browser_read)
        os.close(from_browser_write)
        return self

    def __exit__(self, *exc):
        try:
            self._send("Browser.close")
        except (DevToolsError, OSError):
            pass
        try:
            self._process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self._process.kill()
            self._process.wait()
        os.close(self._to_browser)
        os.close(self._from_browser)
        self._profile.cleanup()

    def _read_message(self):
        while b"\0" not in self._buffer:
            ready, _, _ = select.select([self._from_browser], [], [], self._timeout)
            if not ready:
                raise DevToolsError(f"no word from the browser in {self._timeout} s")
            chunk = os.read(self._from_browser, 65536)
            if not chunk:
                raise DevToolsError("the browser closed its pipe")
            self._buffer += chunk
        message, self._buffer = self._buffer.split(b"\0", 1)
        return json.loads(message)

    def _send(self, method, params=None, session=None):
        """Sends one command and returns its result; events met meanwhile are kept."""
        self._next_id += 1
        command = {"id": self._next_id, "method": method, "params": params or {}}
        if session:
            command["sessionId"] = session
        os.write(self._to_browser, json.dumps(command).encode() + b"\0")
        while True:
            message = self._read_message()
            if message.get("id") == self._next_id:
                if "error" in message:
                    raise DevToolsError(f"{method}: {message['error']}")
                return message.get("result", {})
            self._events.append(message)

    def _wait_event(self, method, session):
        for i, event in enumerate(self._events):
            if event.get("method") == method and event.get("sessionId") == session:
                del self._events[i]
                return event
        while True:
            message = self._read_message()
            if message.get("method") == method and message.get("sessionId") == session:
                return message
            self._events.append(message)

    def measure(self, url, width, height, expression, media=""):
        """The value of `expression` in `url` laid out in a `width` x `height`
        viewport, for the medium `media` ("" for the screen, "print")."""
        self._events = []
        target = self._send("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self._send("Target.attachToTarget",
                             {"targetId": target, "flatten": True})["sessionId"]
        try:
            self._send("Emulation.setDeviceMetricsOverride",
                       {"width": width, "height": height, "deviceScaleFactor": 1,
                        "mobile": False}, session)
            self._send("Emulation.setEmulatedMedia", {"media": media}, session)
            self._send("Page.enable", session=session)
            self._send("Page.navigate", {"url": url}, session)
            self._wait_event("Page.loadEventFired", session)
            reply = self._send("Runtime.evaluate",
                               {"expression": expression, "returnByValue": True}, session)
            if "exceptionDetails" in reply:
                raise DevToolsError(f"evaluate: {reply['exceptionDetails']}")
            return reply["result"].get("value")
        finally:
            self._send("Target.closeTarget", {"targetId": target})


# What the layout checks of a report page need, computed in the page: the
# viewport, how wide the document and each element are, and where the
# verdict banner stands.
LAYOUT = r"""(() => {
  const width = document.documentElement.clientWidth;
  const wide = [];
  for (const element of document.querySelectorAll("body *")) {
    const box = element.getBoundingClientRect();
    if (box.width === 0 && box.height === 0) continue;
    if (box.right > width + 0.5 || box.left < -0.5) {
      const name = element.className && element.className.baseVal !== undefined
        ? element.className.baseVal : element.className;
      wide.push(`${element.tagName.toLowerCase()}.${name} ${Math.round(box.left)}..${Math.round(box.right)}`);
    }
  }
  const first = document.body.firstElementChild;
  const verdict = document.getElementById("verdict");
  const box = verdict ? verdict.getBoundingClientRect() : null;
  return {
    width: width,
    height: window.innerHeight,
    scroll_width: document.documentElement.scrollWidth,
    wide: wide,
    first_id: first ? first.id : null,
    verdict_top: box ? box.top : null,
    verdict_bottom: box ? box.bottom : null,
    verdict_text: verdict ? verdict.innerText : "",
    footer_last: document.body.lastElementChild ? document.body.lastElementChild.tagName : null,
  };
})()"""
