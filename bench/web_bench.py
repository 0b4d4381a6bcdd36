#!/usr/bin/env python3
"""The web page's figures, measured in a real headless Chromium (the
browser tests' driver, tests/web/browser.py), printed as a Markdown table:

  - the page's size: the static folder's three files, as sent and gzipped,
    and the single file;
  - load to the portrait's first frame on localhost, a fresh browser each
    time (the page's own clock from the start of the navigation);
  - the renderer processes' processor time over a whole show, against the
    window host's over a whole show on an Xvfb server of its own, both
    start-up included;
  - the whole show's wall length, the first frame to the farewell's first
    byte, against the same span of virtual time;
  - what Asyncify costs: the WebAssembly's size and the speed of whole
    shows in virtual time (no pacing, no waits) in builds without Asyncify,
    with Emscripten's default instrumentation of everything, and with the
    page's wait path alone.

    bench/web_bench.py BUILD_WEB [--runs N] [--window FAREWELL]
                       [--variant NAME=BUILD_WEB]...
"""

import argparse
import functools
import gzip
import http.server
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "web"))
import browser  # noqa: E402

HEADLESS_PAGE = """<!doctype html><meta charset="utf-8"><title>headless</title>
<script src="farewell.js"></script>
<script>
window.result = null;
createFarewell({page: {}}).then(function (m) {
  m._farewell_headless_ms(5);  // compiled and warmed up
  // Ten shows a sample, so that the page's coarse clock (0.1 ms steps)
  // does not matter.
  const times = [];
  for (let i = 0; i < %d; ++i)
    times.push(m._farewell_headless_ms(10) / 10);
  window.result = times;
});
</script>
"""


class Quiet(http.server.SimpleHTTPRequestHandler):
    extensions_map = dict(http.server.SimpleHTTPRequestHandler.extensions_map,
                          **{".wasm": "application/wasm"})

    def log_message(self, *args):
        pass


def serve(directory):
    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                            functools.partial(Quiet, directory=directory))
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    return httpd, "http://127.0.0.1:%d/" % httpd.server_address[1]


def kb(n):
    return "%.1f KB" % (n / 1000)


def gzipped(path):
    with open(path, "rb") as f:
        return len(gzip.compress(f.read(), 9))


def median_range(values, form):
    return "**%s** (%s–%s)" % (form % statistics.median(values), form % min(values),
                               form % max(values))


def page_timing(b, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        timing = b.evaluate("typeof farewellPage === 'object' ? farewellPage.timing() : null")
        if timing and "end" in timing:
            return timing
        time.sleep(0.05)
    raise browser.BrowserError("the show did not end")


def whole_shows(url, runs):
    """(renderer seconds, whole-browser seconds, wall span, virtual span) per run."""
    out = []
    for _ in range(runs):
        b = browser.Browser()
        try:
            b.open(url)
            timing = page_timing(b, 40)
            renderer = b.cpu_seconds("renderer")
            everything = b.cpu_seconds()
        finally:
            b.close()
        wall = timing["firstOutput"][0] - timing["firstFrame"][0]
        virtual = timing["firstOutput"][1] - timing["firstFrame"][1]
        out.append((renderer, everything, wall, virtual, timing["end"] - timing["start"]))
    return out


def first_frames(url, runs):
    times = []
    for _ in range(runs):
        b = browser.Browser()
        try:
            b.open(url)
            value = b.wait_for("document.getElementById('screen').dataset.firstFrameMs", 10)
            if value is None:
                raise browser.BrowserError("no first frame")
            times.append(float(value))
        finally:
            b.close()
    return times


def window_shows(farewell, runs):
    """(processor seconds, wall seconds) of the window host per whole show."""
    if not farewell or not shutil.which("Xvfb"):
        return []
    read, write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24",
                               "-nolisten", "tcp"], pass_fds=(write,), stderr=subprocess.DEVNULL)
    os.close(write)
    display = b""
    while not display.endswith(b"\n"):
        chunk = os.read(read, 16)
        if not chunk:
            break
        display += chunk
    os.close(read)
    out = []
    try:
        env = dict(os.environ, DISPLAY=":" + display.decode().strip(), FAREWELL_DISPLAY="window")
        for _ in range(runs):
            before = resource.getrusage(resource.RUSAGE_CHILDREN)
            start = time.monotonic()
            subprocess.run([farewell], env=env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, check=False)
            wall = time.monotonic() - start
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
            cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
            out.append((cpu, wall))
    finally:
        server.terminate()
        server.wait()
    return out


def headless_speed(directory, runs):
    """Milliseconds per whole show in virtual time, in the page's engine."""
    work = tempfile.mkdtemp(prefix="farewell-web-bench-")
    try:
        for name in ("farewell.js", "farewell.wasm"):
            shutil.copy(os.path.join(directory, name), work)
        with open(os.path.join(work, "index.html"), "w") as f:
            f.write(HEADLESS_PAGE % runs)
        httpd, url = serve(work)
        b = browser.Browser()
        try:
            b.open(url)
            times = b.wait_for("window.result", 120)
        finally:
            b.close()
            httpd.shutdown()
            httpd.server_close()
        if not times:
            raise browser.BrowserError("the headless runs did not finish")
        return times
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build_web")
    parser.add_argument("--runs", type=int, default=3, help="whole shows (default 3)")
    parser.add_argument("--window", help="the farewell program, for the window host's figure")
    parser.add_argument("--variant", action="append", default=[],
                        help="NAME=BUILD_WEB: another web build, for the Asyncify figures")
    args = parser.parse_args()
    web = os.path.join(args.build_web, "web")
    if browser.find_chromium() is None:
        print("| web page | (no Chromium installed: not measured) | |")
        return 0

    files = [os.path.join(web, n) for n in ("index.html", "farewell.js", "farewell.wasm")]
    transfer = sum(os.path.getsize(p) for p in files)
    transfer_gz = sum(gzipped(p) for p in files)
    single = os.path.join(web, "farewell.html")

    httpd, url = serve(web)
    try:
        loads = first_frames(url, 5)
        shows = whole_shows(url, args.runs)
    finally:
        httpd.shutdown()
        httpd.server_close()
    windows = window_shows(args.window, args.runs)

    renderer = [s[0] for s in shows]
    everything = [s[1] for s in shows]
    runs = [s[4] / 1000 for s in shows]
    drift = [100 * (s[2] - s[3]) / s[3] for s in shows]
    spans = [s[2] / 1000 for s in shows]
    virtual = shows[0][3] / 1000

    print("| web page measure | figure | goal |")
    print("|---|---|---|")
    print("| transfer: index.html + farewell.js + farewell.wasm | **%s** (%s + %s + %s; "
          "gzipped %s) | < 300 KB |" % (kb(transfer), kb(os.path.getsize(files[0])),
                                        kb(os.path.getsize(files[1])),
                                        kb(os.path.getsize(files[2])), kb(transfer_gz)))
    print("| the single file farewell.html | **%s** (gzipped %s) | < 400 KB |" %
          (kb(os.path.getsize(single)), kb(gzipped(single))))
    print("| load to the portrait's first frame, localhost, fresh browser | %s ms | < 250 ms |" %
          median_range(loads, "%.0f"))
    window_cell = "not measured (no Xvfb or no --window)"
    if windows:
        window_cpu = statistics.median(w[0] for w in windows)
        window_cell = "window host %.3f s (of %.2f s): renderer **%.1f×** the window's" % (
            window_cpu, statistics.median(w[1] for w in windows),
            statistics.median(renderer) / window_cpu)
    print("| processor time over a whole show: the renderer process | %s s of %.2f s runs; "
          "the whole browser %s s; %s | ≤ 3× the window's |" %
          (median_range(renderer, "%.3f"), statistics.median(runs),
           median_range(everything, "%.3f"), window_cell))
    print("| whole show: the first frame to the farewell's first byte, against %.3f s virtual |"
          " %.3f s: %s %% | within 0.5 %% |" % (virtual, statistics.median(spans),
                                              median_range(drift, "%+.3f")))

    variants = [("wait path (the page's)", args.build_web)]
    for item in args.variant:
        name, _, path = item.partition("=")
        variants.append((name, path))
    for name, path in variants:
        wasm = os.path.join(path, "web", "farewell.wasm")
        times = headless_speed(os.path.join(path, "web"), 21)
        print("| Asyncify: %s | farewell.wasm %s; a whole show in virtual time: fastest "
              "**%.2f** ms, median %.2f ms (21 samples of 10 shows) | — |" %
              (name, kb(os.path.getsize(wasm)), min(times), statistics.median(times)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
