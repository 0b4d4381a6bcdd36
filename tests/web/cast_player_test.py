"""A cast made with farewell-record --cast plays in asciinema's web player
(the npm package asciinema-player, installed by tools/dev setup test into
tests/web/node_modules) in a real headless Chromium, from a page served on
this machine: the player plays it to its end at the run's length, its
terminal ends on the DOS farewell with the cursor shown, and at a moment of
the panel it shows the portrait in half blocks in the recorder's colours
(the cursor hidden) and the credits as characters.

The player draws the terminal's backgrounds and block characters on a
canvas of 8 x 24 canvas pixels a cell (an upper half block fills the upper
12 rows with its foreground), and the text as spans in a <pre>, one per
row: the tests read both.

Run by ctest with FAREWELL_RECORD_BIN (the recorder) and
FAREWELL_ASCIINEMA_PLAYER (the package's dist/bundle folder) set.
"""

import functools
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser  # noqa: E402

RECORDER = os.environ.get("FAREWELL_RECORD_BIN", "")
PLAYER = os.environ.get("FAREWELL_ASCIINEMA_PLAYER", "")

COLUMNS, ROWS = 80, 25
# The panel's moment: the portrait and the credits, held.
PANEL_MS = 2000
CREDITS = ["I'm Dorvan Halm", "I want to send", "a BIG thanks to", "WUM,", "Tévor Brunk,",
           "DJ Rilbar, Glimph", "and K-Vos for", "supporting me !"]

PAGE = """<!doctype html>
<meta charset="utf-8">
<title>farewell cast</title>
<link rel="stylesheet" href="asciinema-player.css">
<body style="margin: 0; background: #000">
<div id="player"></div>
<div id="hidden"></div>
<script src="asciinema-player.min.js"></script>
<script>
const params = new URLSearchParams(location.search);
// The cursor steady, so that a shown cursor is always drawn; and a second
// player of the same cast that never draws one, to compare with.
const create = (id, cursorMode) => AsciinemaPlayer.create("show.cast",
  document.getElementById(id), {speed: Number(params.get("speed") || 1), preload: true,
                                controls: false, fit: false, cursorMode});
const player = create("player", "steady");
const hidden = create("hidden", "hidden");
window.player = player;
window.hidden = hidden;
player.addEventListener("ended", () => {
  document.body.dataset.ended = player.getCurrentTime();
});
// The terminal as the player shows it: each cell's upper and lower halves
// as [red, green, blue, alpha] (alpha 0: nothing drawn there, the
// player's own background), and each row's text spans as [column, text].
window.shown = (id = "player") => {
  const canvas = document.querySelector("#" + id + " .ap-term canvas");
  // Read from a copy, made for reading, not from the player's canvas.
  const copy = document.createElement("canvas");
  copy.width = canvas.width;
  copy.height = canvas.height;
  const context = copy.getContext("2d", {willReadFrequently: true});
  context.drawImage(canvas, 0, 0);
  const pixels = context.getImageData(0, 0, canvas.width, canvas.height).data;
  const cols = canvas.width / 8, rows = canvas.height / 24;
  const at = (x, y) => Array.from(pixels.subarray((y * canvas.width + x) * 4,
                                                  (y * canvas.width + x) * 4 + 4));
  const cells = [];
  for (let r = 0; r < rows; ++r) {
    const row = [];
    for (let c = 0; c < cols; ++c)
      row.push([at(c * 8 + 4, r * 24 + 6), at(c * 8 + 4, r * 24 + 18)]);
    cells.push(row);
  }
  const text = Array.from(document.querySelector("#" + id + " .ap-term-text").children, line =>
    Array.from(line.children, span => [Number(span.style.getPropertyValue("--offset")),
                                       span.textContent]));
  return {cols, rows, cells, text};
};
</script>
"""


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def scaled(png, columns, rows):
    """The screen scaled to `columns` x 2 `rows` pixels as the terminal host
    scales it: each the average of the whole screen pixels it covers
    (pixel i of n covers i * 320 // n up to (i + 1) * 320 // n), rounded;
    rows of [r, g, b]."""
    screen = browser.read_png_file(png)

    def spans(target, source):
        return [(min(source - 1, i * source // target),
                 max(min(source - 1, i * source // target) + 1, (i + 1) * source // target))
                for i in range(target)]

    result = []
    for y0, y1 in spans(2 * rows, screen.height):
        row = []
        for x0, x1 in spans(columns, screen.width):
            sums = [0, 0, 0]
            for y in range(y0, y1):
                for x in range(x0, x1):
                    for k, v in enumerate(screen.at(x, y)):
                        sums[k] += v
            n = (y1 - y0) * (x1 - x0)
            row.append([(v + n // 2) // n for v in sums])
        result.append(row)
    return result


def lines(shown):
    """The terminal's rows as text, each from its first column, without
    the spaces at its end."""
    rows = []
    for spans in shown["text"]:
        row = ""
        for column, text in spans:
            row = row.ljust(column)[:column] + text
        rows.append(row.rstrip())
    return rows


@unittest.skipUnless(RECORDER, "FAREWELL_RECORD_BIN not set")
class CastPlayer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        bundle = os.path.join(PLAYER, "asciinema-player.min.js")
        if not PLAYER or not os.path.isfile(bundle):
            raise unittest.SkipTest("asciinema-player (npm) is not installed: tools/dev setup test")
        if browser.find_chromium() is None:
            raise unittest.SkipTest("no Chromium (Debian's chromium-headless-shell)")
        cls.dir = tempfile.mkdtemp(prefix="farewell-cast-player-test-")
        for name in ("asciinema-player.min.js", "asciinema-player.css"):
            shutil.copy(os.path.join(PLAYER, name), cls.dir)
        with open(os.path.join(cls.dir, "index.html"), "w", encoding="utf-8") as f:
            f.write(PAGE)
        trace = os.path.join(cls.dir, "trace.txt")
        cls.panel_png = os.path.join(cls.dir, "panel.png")
        subprocess.run([RECORDER, "--cast", os.path.join(cls.dir, "show.cast"), "--cast-size",
                        "%dx%d" % (COLUMNS, ROWS), "--trace", trace, "--png",
                        "%d:%s" % (PANEL_MS, cls.panel_png)], stdout=subprocess.DEVNULL,
                       check=True)
        with open(trace) as f:
            cls.run_s = int(f.read().splitlines()[-1].split()[0]) / 1e6
        cls.httpd = http.server.ThreadingHTTPServer(
            ("127.0.0.1", 0), functools.partial(QuietHandler, directory=cls.dir))
        threading.Thread(target=cls.httpd.serve_forever, daemon=True).start()

    @classmethod
    def tearDownClass(cls):
        cls.httpd.shutdown()
        cls.httpd.server_close()
        shutil.rmtree(cls.dir)

    def setUp(self):
        self.browser = browser.Browser(width=1000, height=700)

    def tearDown(self):
        self.browser.close()

    def open(self, speed=1):
        self.browser.open("http://127.0.0.1:%d/index.html?speed=%g" %
                          (self.httpd.server_address[1], speed))
        duration = self.browser.wait_for("window.player && player.getDuration() && "
                                         "hidden.getDuration()", 30)
        self.assertIsNotNone(duration, "the player never loaded the cast: %s" %
                             self.browser.console)
        return duration

    def wait_for_shown(self, condition, timeout=30, player="player"):
        """The terminal as shown, once `condition` holds of it; fails at the
        deadline with the last one seen."""
        last = None
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            last = self.browser.evaluate("shown('%s')" % player)
            if condition(last):
                return last
            time.sleep(0.05)
        self.fail("the terminal never showed what was awaited; its text: %s" %
                  json.dumps(lines(last) if last else None))
        return None

    def test_the_cast_plays_to_its_end_at_the_run_length_on_the_dos_farewell(self):
        # Played at 8 times its speed: the player still goes through every
        # frame's bytes, sooner.
        duration = self.open(speed=8)
        self.assertAlmostEqual(duration, self.run_s, delta=1e-6)
        self.browser.evaluate("player.play()")
        ended = self.browser.wait_for("document.body.dataset.ended", 30)
        self.assertIsNotNone(ended, "the player never reached the cast's end")
        self.assertAlmostEqual(float(ended), self.run_s, delta=1e-6)
        shown = self.wait_for_shown(lambda s: "Tolmerix" in "".join(lines(s)))
        self.assertEqual((shown["cols"], shown["rows"]), (COLUMNS, ROWS))
        # The DOS screen: the farewell on the second row, nothing else.
        self.assertEqual(lines(shown), ["", "  Tolmerix"] + [""] * (ROWS - 2))
        # Nothing drawn but the shown cursor, at the start of the next row.
        drawn = [(c, r) for r in range(ROWS) for c in range(COLUMNS)
                 if shown["cells"][r][c][0][3] or shown["cells"][r][c][1][3]]
        self.assertEqual(drawn, [(0, 2)])
        self.assertEqual(self.browser.console, [])

    def test_the_cast_shows_the_portrait_in_half_blocks_and_the_credits_at_the_panel(self):
        self.open()
        for player in ("player", "hidden"):
            self.browser.evaluate("%s.seek(%g)" % (player, PANEL_MS / 1000), await_promise=True)
        shown, without_cursor = (
            self.wait_for_shown(lambda s: "supporting me !" in "".join(lines(s)), player=player)
            for player in ("player", "hidden"))
        # The cursor hidden: the player that draws a shown cursor draws
        # the same cells as the one that never does.
        self.assertEqual([(c, r) for r in range(ROWS) for c in range(COLUMNS)
                          if shown["cells"][r][c] != without_cursor["cells"][r][c]], [])
        cells = shown["cells"]
        drawn = [(c, r) for r in range(ROWS) for c in range(COLUMNS) if cells[r][c][0][3]]
        # The 4:3 picture, centred: 67 columns by 25 rows (67 : 50 is 4 : 3
        # to the nearest column), every cell of it drawn opaque, nothing
        # outside it.
        left = min(c for c, _ in drawn)
        right = max(c for c, _ in drawn) + 1
        self.assertEqual((left, right), ((COLUMNS - 67) // 2, (COLUMNS - 67) // 2 + 67))
        self.assertEqual(len(drawn), 67 * ROWS)
        self.assertTrue(all(cells[r][c][0][3] == 255 and cells[r][c][1][3] == 255
                            for c, r in drawn))
        # Its left half is the portrait (the columns left of the one that
        # holds both its edge and the credits' black): every half cell in
        # the colour the recorder's picture of that moment averages to,
        # exactly (a colour from a palette, halves swapped or a row or
        # column out of place is far from it).
        half = 67 // 2
        want = scaled(self.panel_png, 67, ROWS)
        wrong = [(c, r, h) for r in range(ROWS) for c in range(half) for h in (0, 1)
                 if cells[r][left + c][h][:3] != want[2 * r + h][c]]
        self.assertEqual(wrong, [], "half cells (column, row, lower) unlike the picture")
        # Half blocks: upper and lower halves differ in many cells.
        split = sum(cells[r][left + c][0][:3] != cells[r][left + c][1][:3]
                    for r in range(ROWS) for c in range(half))
        self.assertGreater(split, half * ROWS // 2)
        # The credits as characters on the right half, in their order.
        texts = [line for line in lines(shown) if line]
        self.assertEqual([line.strip() for line in texts], CREDITS)
        self.assertTrue(all(len(line) - len(line.lstrip()) > left + half for line in texts))
        self.assertEqual(self.browser.console, [])


if __name__ == "__main__":
    unittest.main()
