"""A headless Chromium driven over the DevTools protocol, and the PNG reading
the browser tests and the web benchmark need. Python's standard library only.

Chromium is started with --remote-debugging-pipe: it reads commands from its
descriptor 3 and writes answers and events to its descriptor 4, one JSON
message each, ended by a NUL byte.
"""

import base64
import json
import os
import queue
import shutil
import subprocess
import tempfile
import threading
import time


def find_chromium():
    """The browser to drive: FAREWELL_CHROMIUM, else the first on PATH."""
    named = os.environ.get("FAREWELL_CHROMIUM")
    if named:
        return named
    for name in ("chromium-headless-shell", "chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


class BrowserError(Exception):
    pass


class Browser:
    """One Chromium process and one page in it."""

    def __init__(self, width=960, height=760, extra_flags=()):
        binary = find_chromium()
        if binary is None:
            raise BrowserError("no Chromium found (chromium-headless-shell or chromium)")
        self.profile = tempfile.mkdtemp(prefix="farewell-chromium-")
        flags = [
            "--headless",
            "--disable-gpu",
            "--disable-quic",
            "--no-first-run",
            "--no-default-browser-check",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            "--disable-extensions",
            "--mute-audio",
            "--hide-scrollbars",
            "--user-data-dir=" + self.profile,
            "--window-size=%d,%d" % (width, height),
            "--remote-debugging-pipe",
        ]
        # Chromium refuses to start as root with its sandbox on.
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            flags.append("--no-sandbox")
        flags.extend(extra_flags)
        to_child_r, self._to_child = os.pipe()
        self._from_child, from_child_w = os.pipe()
        actions = [
            (os.POSIX_SPAWN_DUP2, to_child_r, 3),
            (os.POSIX_SPAWN_DUP2, from_child_w, 4),
            (os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
            (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
            (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0),
        ]
        self.pid = os.posix_spawn(binary, [binary] + flags + ["about:blank"], os.environ,
                                  file_actions=actions)
        os.close(to_child_r)
        os.close(from_child_w)
        self._next_id = 0
        self._answers = {}
        self._answered = threading.Condition()
        self.events = queue.Queue()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self.session = None
        self.console = []  # errors and warnings the page wrote, as text

    # --- The protocol.

    def _read(self):
        buffer = b""
        while True:
            try:
                chunk = os.read(self._from_child, 1 << 16)
            except OSError:
                chunk = b""
            if not chunk:
                with self._answered:
                    self._answers[None] = "closed"
                    self._answered.notify_all()
                return
            buffer += chunk
            while b"\0" in buffer:
                raw, buffer = buffer.split(b"\0", 1)
                message = json.loads(raw)
                if "id" in message:
                    with self._answered:
                        self._answers[message["id"]] = message
                        self._answered.notify_all()
                else:
                    self._note(message)
                    self.events.put(message)

    def _note(self, message):
        method = message.get("method")
        params = message.get("params", {})
        if method == "Runtime.consoleAPICalled" and params.get("type") in ("error", "warning",
                                                                            "assert"):
            texts = [str(a.get("value", a.get("description", ""))) for a in params.get("args", [])]
            self.console.append(params["type"] + ": " + " ".join(texts))
        elif method == "Runtime.exceptionThrown":
            details = params.get("exceptionDetails", {})
            exception = details.get("exception", {})
            self.console.append("exception: " + str(exception.get("description",
                                                                  details.get("text"))))
        elif method == "Log.entryAdded":
            entry = params.get("entry", {})
            if entry.get("level") in ("error", "warning"):
                self.console.append(entry.get("level") + ": " + entry.get("text", "") + " " +
                                    entry.get("url", ""))

    def send(self, method, params=None, session=True, timeout=30):
        self._next_id += 1
        ident = self._next_id
        message = {"id": ident, "method": method, "params": params or {}}
        if session and self.session:
            message["sessionId"] = self.session
        os.write(self._to_child, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + timeout
        with self._answered:
            while ident not in self._answers:
                if None in self._answers:
                    raise BrowserError("Chromium went away during " + method)
                left = deadline - time.monotonic()
                if left <= 0:
                    raise BrowserError("no answer to " + method)
                self._answered.wait(left)
            answer = self._answers.pop(ident)
        if "error" in answer:
            raise BrowserError(method + ": " + answer["error"].get("message", str(answer)))
        return answer.get("result", {})

    # --- The page.

    def open(self, url):
        """A new page at `url`, with its console watched."""
        target = self.send("Target.createTarget", {"url": "about:blank"}, session=False)
        attached = self.send("Target.attachToTarget",
                             {"targetId": target["targetId"], "flatten": True}, session=False)
        self.session = attached["sessionId"]
        for domain in ("Runtime", "Log", "Page"):
            self.send(domain + ".enable")
        self.send("Page.navigate", {"url": url})

    def evaluate(self, expression, await_promise=False):
        result = self.send("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                                "awaitPromise": await_promise})
        if "exceptionDetails" in result:
            raise BrowserError("page script failed: " + json.dumps(result["exceptionDetails"]))
        return result["result"].get("value")

    def wait_for(self, expression, timeout, poll=0.02):
        """The value of `expression` once it is truthy; None at the deadline."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                value = self.evaluate(expression)
            except BrowserError:
                value = None
            if value:
                return value
            if time.monotonic() >= deadline:
                return None
            time.sleep(poll)

    def key(self, code, key, key_code, down, modifiers=0, repeat=False):
        self.send("Input.dispatchKeyEvent", {
            "type": "rawKeyDown" if down else "keyUp", "code": code, "key": key,
            "windowsVirtualKeyCode": key_code, "nativeVirtualKeyCode": key_code,
            "modifiers": modifiers, "autoRepeat": repeat})

    def screenshot(self, clip=None):
        """The page as shown, as an Image."""
        params = {"format": "png"}
        if clip:
            params["clip"] = dict(clip, scale=1)
        data = self.send("Page.captureScreenshot", params)["data"]
        return read_png(base64.b64decode(data))

    def cpu_seconds(self, kind=None):
        """User + system processor time so far of the browser's processes,
        or of those of one kind ("renderer", "gpu-process")."""
        total = 0.0
        tick = os.sysconf("SC_CLK_TCK")
        for pid in self.descendants():
            try:
                if kind is not None:
                    with open("/proc/%d/cmdline" % pid, "rb") as f:
                        if ("--type=" + kind).encode() not in f.read():
                            continue
                with open("/proc/%d/stat" % pid) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                total += (int(fields[11]) + int(fields[12])) / tick
            except OSError:
                continue
        return total

    def descendants(self):
        children = {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry) as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                continue
            children.setdefault(parent, []).append(int(entry))
        found, todo = [], [self.pid]
        while todo:
            pid = todo.pop()
            found.append(pid)
            todo.extend(children.get(pid, []))
        return found

    def close(self):
        try:
            self.send("Browser.close", session=False, timeout=5)
        except BrowserError:
            pass
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            done, _ = os.waitpid(self.pid, os.WNOHANG)
            if done:
                break
            time.sleep(0.02)
        else:
            os.kill(self.pid, 9)
            os.waitpid(self.pid, 0)
        for fd in (self._to_child, self._from_child):
            try:
                os.close(fd)
            except OSError:
                pass
        shutil.rmtree(self.profile, ignore_errors=True)


# --- Pictures.

class Image:
    def __init__(self, width, height, pixels):
        self.width = width
        self.height = height
        self.pixels = pixels  # bytes, three a pixel (red, green, blue)

    def at(self, x, y):
        i = (y * self.width + x) * 3
        return self.pixels[i:i + 3]


def read_png(data):
    """A PNG file's pixels, through ImageMagick (as the window tests read
    theirs): converted to a binary PPM, which is plain to read."""
    ppm = subprocess.run(["convert", "png:-", "-depth", "8", "ppm:-"], input=data,
                         stdout=subprocess.PIPE, check=True).stdout
    fields = []
    pos = 0
    while len(fields) < 4:
        while ppm[pos:pos + 1].isspace():
            pos += 1
        if ppm[pos:pos + 1] == b"#":
            pos = ppm.index(b"\n", pos)
            continue
        end = pos
        while not ppm[end:end + 1].isspace():
            end += 1
        fields.append(ppm[pos:end])
        pos = end
    if fields[0] != b"P6" or fields[3] != b"255":
        raise ValueError("unexpected PPM from convert")
    width, height = int(fields[1]), int(fields[2])
    pos += 1
    return Image(width, height, ppm[pos:pos + width * height * 3])


def read_png_file(path):
    with open(path, "rb") as f:
        return read_png(f.read())


def mismatch(shot, screen):
    """The share of the screen's pixels whose colour the shot does not show
    at the middle of the area the pixel is scaled to (more than 12 apart in
    a channel): the window tests' measure."""
    bad = 0
    for y in range(screen.height):
        sy = (2 * y + 1) * shot.height // (2 * screen.height)
        for x in range(screen.width):
            sx = (2 * x + 1) * shot.width // (2 * screen.width)
            a = shot.at(sx, sy)
            b = screen.at(x, y)
            if abs(a[0] - b[0]) > 12 or abs(a[1] - b[1]) > 12 or abs(a[2] - b[2]) > 12:
                bad += 1
    return bad / (screen.width * screen.height)
