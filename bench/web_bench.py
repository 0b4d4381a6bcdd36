#!/usr/bin/env python3
"""The web page's figures, measured in a real headless Chromium (the
browser tests' driver, tests/web/browser.py), printed as a Markdown table:

  - the page's size: the static folder's three files, as sent and gzipped,
    and the single file;
  - load to the portrait's first frame on localhost, a fresh browser each
    time (the page's own clock from the start of the navigation);
  - the renderer processes' processor time over a whole show, against its
    floor and against the window host's over a whole show on an Xvfb server
    of its own, all start-up included. The floor is a bare page of the
    benchmark's own with no emulation in it: it presents the rectangles the
    page presented in a recorded show, of the same canvas, at the same
    moments (putImageData of pixels made before the first), and sleeps on
    the same timers, due at the same moments. The page and its floor take
    turns, show after show, so that both figures of the ratio come from the
    same moments of a machine whose speed drifts; the ratio is the median
    of each pair's. The graphics process's time is given beside both, since
    a cost moved there would be no saving;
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
import json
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


# Put into the page before its own scripts for one show that is not timed:
# every timer it sets (and when it is due), every animation frame it asks
# for, and every rectangle it puts on a canvas, each with the callback it
# came from (-1: none of these, such as the page's start).
RECORD_SCRIPT = """
(function () {
  const log = [];
  window.farewellSchedule = log;
  let current = -1;
  let next = 0;
  const ids = new Map();
  const setTimer = window.setTimeout.bind(window);
  const clearTimer = window.clearTimeout.bind(window);
  const askFrame = window.requestAnimationFrame.bind(window);
  function within(id, fn, args) {
    const outer = current;
    current = id;
    try {
      return fn.apply(window, args);
    } finally {
      current = outer;
    }
  }
  window.setTimeout = function (fn, delay, ...args) {
    const id = next++;
    log.push(['timer', current, id, performance.now() + Math.max(0, Number(delay) || 0)]);
    const handle = setTimer(function () {
      log.push(['fired', id]);
      within(id, fn, args);
    }, delay);
    ids.set(handle, id);
    return handle;
  };
  window.clearTimeout = function (handle) {
    if (ids.has(handle))
      log.push(['cleared', ids.get(handle)]);
    clearTimer(handle);
  };
  window.requestAnimationFrame = function (fn) {
    const id = next++;
    log.push(['frame', current, id]);
    return askFrame(function (time) {
      within(id, fn, [time]);
    });
  };
  const put = CanvasRenderingContext2D.prototype.putImageData;
  CanvasRenderingContext2D.prototype.putImageData = function (image, dx, dy, x, y, w, h) {
    if (arguments.length < 7) {
      x = 0;
      y = 0;
      w = image.width;
      h = image.height;
    }
    const box = this.canvas.getBoundingClientRect();
    log.push(['put', current, this.canvas.width, this.canvas.height, dx + x, dy + y, w, h,
              box.left, box.top, box.width, box.height]);
    return put.apply(this, arguments);
  };
})();
"""

# The floor: the recorded show's timers and frames again (SCHEDULE, filled
# in), with nothing computed. Its canvas is where the page's is; each
# rectangle is put from one of two pictures made before the start, in
# turn, so that no frame repeats the last.
FLOOR_PAGE = """<!doctype html><meta charset="utf-8"><title>floor</title>
<style>
  html, body { margin: 0; height: 100%%; background: #000; }
  body { display: flex; flex-direction: column; font: 14px/1.5 monospace; }
  #stage { flex: 1; position: relative; min-height: 0; }
  canvas { position: absolute; display: block; }
  #bar { padding: 4px 8px; min-height: 1.5em; color: #aaa; }
</style>
<div id="stage"><canvas id="screen"></canvas></div>
<div id="bar">floor</div>
<script>
'use strict';
(function () {
  const schedule = %s;
  const canvas = document.getElementById('screen');
  const context = canvas.getContext('2d', {alpha: false});
  // What each callback did, by the callback (-1: the start).
  const work = new Map();
  const fired = new Set();
  let size = null;  // the canvas: its pixels, and its box on the page
  for (const item of schedule) {
    if (item[0] === 'fired')
      fired.add(item[1]);
    if (item[0] === 'put')
      size = item.slice(2, 4).concat(item.slice(8, 12));
  }
  for (const item of schedule) {
    if (item[0] === 'fired' || item[0] === 'cleared' ||
        (item[0] === 'timer' && !fired.has(item[2])))
      continue;
    if (!work.has(item[1]))
      work.set(item[1], []);
    work.get(item[1]).push(item);
  }
  const [width, height, left, top, cssWidth, cssHeight] = size;
  canvas.width = width;
  canvas.height = height;
  Object.assign(canvas.style, {left: left + 'px', top: top + 'px', width: cssWidth + 'px',
                               height: cssHeight + 'px'});
  context.fillStyle = '#000';
  context.fillRect(0, 0, width, height);
  const pictures = [0, 1].map(function (n) {
    const image = new ImageData(width, height);
    const d = image.data;
    for (let i = 0; i < d.length; i += 4) {
      const p = i >> 2;
      d[i] = (p * 7 + n * 90) & 255;
      d[i + 1] = ((p / width) * 3 + n * 40) & 255;
      d[i + 2] = (p * 13) & 255;
      d[i + 3] = 255;
    }
    return image;
  });
  // The page's counts, for the benchmark to check, and the end: when no
  // timer or frame is still to come.
  window.floor = {frames: 0, timers: 0, puts: 0, done: false};
  let pending = 0;
  function later() {
    if (--pending === 0)
      window.floor.done = true;
  }
  function perform(id) {
    for (const item of work.get(id) || []) {
      if (item[0] === 'timer') {
        ++pending;
        setTimeout(function () {
          ++window.floor.timers;
          perform(item[2]);
          later();
        }, Math.max(0, item[3] - performance.now()));
      } else if (item[0] === 'frame') {
        ++pending;
        requestAnimationFrame(function () {
          ++window.floor.frames;
          perform(item[2]);
          later();
        });
      } else if (item[0] === 'put') {
        context.putImageData(pictures[window.floor.puts++ & 1], 0, 0, item[4], item[5], item[6],
                             item[7]);
      }
    }
  }
  perform(-1);
})();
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


def wait_for(b, expression, timeout, what):
    value = b.wait_for(expression, timeout, poll=0.05)
    if not value:
        raise browser.BrowserError(what)
    return value


def costs(b):
    """The renderer processes', the graphics process's and the whole
    browser's processor seconds so far."""
    return b.cpu_seconds("renderer"), b.cpu_seconds("gpu-process"), b.cpu_seconds()


def record_schedule(url):
    """What the page did with its timers, frames and canvas over a whole
    show (RECORD_SCRIPT's log), from a show that is not timed."""
    b = browser.Browser()
    try:
        b.open("about:blank")
        b.send("Page.addScriptToEvaluateOnNewDocument", {"source": RECORD_SCRIPT})
        b.send("Page.navigate", {"url": url})
        page_timing(b, 40)
        return b.evaluate("window.farewellSchedule")
    finally:
        b.close()


def write_floor(schedule, directory):
    with open(os.path.join(directory, "index.html"), "w") as f:
        f.write(FLOOR_PAGE % json.dumps(schedule))


def whole_shows(url, floor_url, runs):
    """Whole shows of the page, each followed by one of its floor: for the
    page (renderer, graphics, whole browser, wall span, virtual span, run
    length) and for the floor (renderer, graphics, whole browser, frames,
    timers, puts)."""
    out, floors = [], []
    for _ in range(runs):
        b = browser.Browser()
        try:
            b.open(url)
            timing = page_timing(b, 40)
            cost = costs(b)
        finally:
            b.close()
        wall = timing["firstOutput"][0] - timing["firstFrame"][0]
        virtual = timing["firstOutput"][1] - timing["firstFrame"][1]
        out.append(cost + (wall, virtual, timing["end"] - timing["start"]))
        b = browser.Browser()
        try:
            b.open(floor_url)
            done = wait_for(b, "window.floor && window.floor.done ? window.floor : null", 40,
                            "the floor did not end")
            floors.append(costs(b) + (done["frames"], done["timers"], done["puts"]))
        finally:
            b.close()
    return out, floors


def canvas_size(schedule):
    """The canvas's pixels at the last rectangle put."""
    last = [item for item in schedule if item[0] == "put"][-1]
    return last[2], last[3]


def schedule_counts(schedule):
    """Timers that fired, animation frames asked for, rectangles put."""
    return (sum(1 for item in schedule if item[0] == "fired"),
            sum(1 for item in schedule if item[0] == "frame"),
            sum(1 for item in schedule if item[0] == "put"))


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

    floor_dir = tempfile.mkdtemp(prefix="farewell-web-floor-")
    httpd, url = serve(web)
    floor_httpd, floor_url = serve(floor_dir)
    try:
        loads = first_frames(url, 5)
        schedule = record_schedule(url)
        write_floor(schedule, floor_dir)
        shows, floors = whole_shows(url, floor_url, args.runs)
    finally:
        for h in (httpd, floor_httpd):
            h.shutdown()
            h.server_close()
        shutil.rmtree(floor_dir, ignore_errors=True)
    windows = window_shows(args.window, args.runs)
    fired, frames, puts = schedule_counts(schedule)
    if any((f[3], f[4], f[5]) != (frames, fired, puts) for f in floors):
        raise browser.BrowserError("the floor did not do what the page did: %r against %r" %
                                   ([f[3:] for f in floors], (frames, fired, puts)))

    renderer = [s[0] for s in shows]
    graphics = [s[1] for s in shows]
    everything = [s[2] for s in shows]
    runs = [s[5] / 1000 for s in shows]
    drift = [100 * (s[3] - s[4]) / s[4] for s in shows]
    spans = [s[3] / 1000 for s in shows]
    virtual = shows[0][4] / 1000
    floor_renderer = [f[0] for f in floors]
    floor_graphics = [f[1] for f in floors]
    floor_everything = [f[2] for f in floors]
    floor_ratio = statistics.median(a / b for a, b in zip(renderer, floor_renderer))

    print("| web page measure | figure | goal |")
    print("|---|---|---|")
    print("| transfer: index.html + farewell.js + farewell.wasm | **%s** (%s + %s + %s; "
          "gzipped %s) | < 300 KB |" % (kb(transfer), kb(os.path.getsize(files[0])),
                                        kb(os.path.getsize(files[1])),
                                        kb(os.path.getsize(files[2])), kb(transfer_gz)))
    print("| the single file farewell.html | **%s** (gzipped %s) | < 400 KB |" %
          (kb(os.path.getsize(single)), kb(gzipped(single))))
    print("| load to the portrait's first frame, localhost, fresh browser | %s ms | < 60 ms |" %
          median_range(loads, "%.0f"))
    window_cell = "not measured (no Xvfb or no --window)"
    if windows:
        window_cpu = statistics.median(w[0] for w in windows)
        window_cell = "**%.3f** s (of %.2f s): the renderer **%.1f×** the window's" % (
            window_cpu, statistics.median(w[1] for w in windows),
            statistics.median(renderer) / window_cpu)
    print("| processor time over a whole show: the page's renderer processes | %s s of %.2f s "
          "runs; graphics process %s s; the whole browser %s s | — |" %
          (median_range(renderer, "%.3f"), statistics.median(runs),
           median_range(graphics, "%.3f"), median_range(everything, "%.3f")))
    print("| the floor, a bare page alongside: %d rectangles put on a %d×%d canvas in %d "
          "animation frames, %d timers, at the page's moments | renderer %s s; graphics "
          "process %s s; the whole browser %s s: the page's renderer **%.2f×** the floor's | — |" %
          (puts, canvas_size(schedule)[0], canvas_size(schedule)[1], frames,
           fired, median_range(floor_renderer, "%.3f"), median_range(floor_graphics, "%.3f"),
           median_range(floor_everything, "%.3f"), floor_ratio))
    print("| the window host, a whole show on Xvfb | %s | the renderer ≤ 3× the window's |" %
          window_cell)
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
