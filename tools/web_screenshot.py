#!/usr/bin/env python3
"""A screenshot of the web page in headless Chromium, at a moment of the
show, for the README.

    tools/web_screenshot.py BUILD_WEB/web MS OUT.png [WIDTHxHEIGHT]

MS is milliseconds after the page's first frame.
"""

import base64
import functools
import http.server
import os
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "web"))
import browser  # noqa: E402


class Quiet(http.server.SimpleHTTPRequestHandler):
    extensions_map = dict(http.server.SimpleHTTPRequestHandler.extensions_map,
                          **{".wasm": "application/wasm"})

    def log_message(self, *args):
        pass


def main():
    if len(sys.argv) not in (4, 5):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    folder, at_ms, out = sys.argv[1], float(sys.argv[2]), sys.argv[3]
    width, height = map(int, (sys.argv[4] if len(sys.argv) == 5 else "800x640").split("x"))
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                            functools.partial(Quiet, directory=folder))
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    b = browser.Browser(width=width, height=height)
    try:
        b.open("http://127.0.0.1:%d/" % httpd.server_address[1])
        if not b.wait_for("document.getElementById('screen').dataset.firstFrameMs", 10):
            print("web_screenshot: the page showed nothing", file=sys.stderr)
            return 1
        first = time.monotonic()
        time.sleep(max(0.0, at_ms / 1000 - (time.monotonic() - first)))
        data = b.send("Page.captureScreenshot", {"format": "png"})["data"]
        with open(out, "wb") as f:
            f.write(base64.b64decode(data))
    finally:
        b.close()
        httpd.shutdown()
    return 0


if __name__ == "__main__":
    sys.exit(main())
