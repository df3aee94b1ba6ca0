"""A headless Chromium kept open for many pages, driven over the DevTools protocol on a pipe.

Starting the browser costs several seconds, rendering a page a fraction of one: the realistic
held-out set renders hundreds of pages, each at its own window width and pixel density, in one
browser. The protocol runs over the two file descriptors the browser opens with
--remote-debugging-pipe (3 to read, 4 to write), messages separated by NUL bytes.
"""
import base64
import io
import json
import os
import shutil
import subprocess
import tempfile
import time

from PIL import Image


class Browser:
    def __init__(self, executable="chromium"):
        to_browser_r, to_browser_w = os.pipe()
        from_browser_r, from_browser_w = os.pipe()

        def child_fds():
            # The browser expects its ends as descriptors 3 and 4; dup first so that neither
            # dup2 overwrites the other's source.
            a, b = os.dup(to_browser_r), os.dup(from_browser_w)
            os.dup2(a, 3)
            os.dup2(b, 4)
            os.set_inheritable(3, True)
            os.set_inheritable(4, True)

        self.profile = tempfile.mkdtemp(prefix="lumecta-chromium-")
        self.process = subprocess.Popen(
            [executable, "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars", "--mute-audio",
             "--no-first-run", "--disable-extensions", "--allow-file-access-from-files",
             f"--user-data-dir={self.profile}", "--remote-debugging-pipe", "about:blank"],
            preexec_fn=child_fds, close_fds=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self._out = os.fdopen(to_browser_w, "wb", buffering=0)
        self._in = os.fdopen(from_browser_r, "rb", buffering=0)
        self._pending = b""
        self._next_id = 0
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        self.call("Page.enable", session=True)
        self.pages = tempfile.mkdtemp(prefix="lumecta-pages-")
        self._page_count = 0

    def call(self, method, params=None, session=False):
        self._next_id += 1
        message = {"id": self._next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = self.session
        self._out.write(json.dumps(message).encode() + b"\0")
        while True:
            while b"\0" not in self._pending:
                chunk = self._in.read(1 << 20)
                if not chunk:
                    raise RuntimeError("the browser closed its protocol pipe")
                self._pending += chunk
            raw, self._pending = self._pending.split(b"\0", 1)
            reply = json.loads(raw)
            if reply.get("id") == self._next_id:
                if "error" in reply:
                    raise RuntimeError(f"{method}: {reply['error']}")
                return reply["result"]

    def evaluate(self, expression):
        """Value of a JavaScript expression (a promise is awaited)."""
        got = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True, "awaitPromise": True},
                        session=True)
        if "exceptionDetails" in got:
            raise RuntimeError(f"page script failed: {got['exceptionDetails'].get('text')}")
        return got["result"].get("value")

    def load(self, html, width, height, scale, dark=False):
        """Shows an HTML document in a window of width x height CSS pixels at a device pixel
        ratio of scale, and waits until it, its pictures and its fonts have loaded."""
        self.call("Emulation.setDeviceMetricsOverride",
                  {"width": width, "height": height, "deviceScaleFactor": scale, "mobile": False}, session=True)
        self.call("Emulation.setEmulatedMedia",
                  {"features": [{"name": "prefers-color-scheme", "value": "dark" if dark else "light"}]}, session=True)
        self._page_count += 1
        path = os.path.join(self.pages, f"page{self._page_count}.html")
        with open(path, "w", encoding="utf-8") as fh:
            fh.write(html)
        url = "file://" + path
        self.call("Page.navigate", {"url": url}, session=True)
        deadline = time.time() + 30
        while time.time() < deadline:
            state = self.evaluate("location.href + ' ' + document.readyState")
            if state == url + " complete":
                break
            time.sleep(0.05)
        else:
            raise RuntimeError("the page did not finish loading")
        self.evaluate("document.fonts.ready.then(() => new Promise((r) => requestAnimationFrame(() => r(1))))")

    def box(self, selector):
        """The element's border box in CSS pixels of the document: [left, top, width, height]."""
        return self.evaluate(
            f"(() => {{ const b = document.querySelector({json.dumps(selector)}).getBoundingClientRect();"
            f" return [b.left + scrollX, b.top + scrollY, b.width, b.height] }})()")

    def document_size(self):
        return self.evaluate("[document.documentElement.scrollWidth, document.documentElement.scrollHeight]")

    def shot(self, left, top, width, height):
        """The document's pixels in a rectangle of CSS pixels, at the device pixel ratio."""
        got = self.call("Page.captureScreenshot", {
            "format": "png", "captureBeyondViewport": True,
            "clip": {"x": left, "y": top, "width": width, "height": height, "scale": 1}}, session=True)
        return Image.open(io.BytesIO(base64.b64decode(got["data"]))).convert("RGB")

    def close(self):
        try:
            self.call("Browser.close")
        except (RuntimeError, OSError):
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        for folder in (self.pages, self.profile):
            shutil.rmtree(folder, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
