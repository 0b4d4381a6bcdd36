"""The web page in a real headless Chromium: the show as the recorder draws
it, Esc, the refusal, the console break, the single file from disk, the
picture's size as the line under it comes, the page's own words when it
cannot play, and a page hidden for a while. Every
test but the one that breaks the loading checks that the page wrote no
error or warning to its console.

Run by ctest with FAREWELL_WEB_DIR (a web build's web/ folder) and
FAREWELL_RECORD_BIN (the recorder, for the pictures to compare with) set.
"""

import base64
import functools
import http.server
import json
import os
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser  # noqa: E402

WEB_DIR = os.environ.get("FAREWELL_WEB_DIR", "")
RECORDER = os.environ.get("FAREWELL_RECORD_BIN", "")

FAREWELL = bytes.fromhex("0d0a") + b"  Tolmerix\r\n"
REFUSAL = b"*** VGA Video Card not detected !\r\n"
# What a screen reader is to read of the screen, line by line.
CREDITS = ["I'm Dorvan Halm", "I want to send", "a BIG thanks to", "WUM,", "Tévor Brunk,",
           "DJ Rilbar, Glimph", "and K-Vos for", "supporting me !"]
THANKS = ["Thank You for using ZQ !"]
DOS_SCREEN = ["Tolmerix", "C:\\>"]


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    # The folder as any static host serves it, without farewell.wasm when
    # the server is told to lose it.
    lose_wasm = False

    def do_GET(self):
        if self.lose_wasm and self.path.split("?")[0].endswith(".wasm"):
            self.send_error(404)
            return
        super().do_GET()

    def log_message(self, *args):
        pass


class Server:
    def __init__(self, directory, lose_wasm=False):
        handler = type("Handler", (QuietHandler,), {"lose_wasm": lose_wasm})
        self.httpd = http.server.ThreadingHTTPServer(
            ("127.0.0.1", 0), functools.partial(handler, directory=directory))
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path=""):
        return "http://127.0.0.1:%d/%s" % (self.httpd.server_address[1], path)

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def frame_ms(k):
    """The virtual millisecond frame k begins at (its retrace), as the
    recorder takes it: 800 dots a line, 449 lines, retrace at line 412, a
    25.175 MHz dot clock."""
    ns = (k * 800 * 449 + 412 * 800) * 40000 // 1007
    return "%d.%06d" % (ns // 1000000, ns % 1000000)


# Frames some 100 s after the start (long after the end), in the middle of an on and an
# off of the cursor's blink (8 frames each).
END_ON_FRAME = 7008 // 16 * 16 + 4
END_OFF_FRAME = END_ON_FRAME + 8


def record(args, directory, name):
    """A picture the recorder makes of the same run, read back."""
    path = os.path.join(directory, name)
    subprocess.run([RECORDER] + args, stdout=subprocess.DEVNULL, check=False)
    return browser.read_png_file(path)


@unittest.skipUnless(WEB_DIR and RECORDER, "FAREWELL_WEB_DIR and FAREWELL_RECORD_BIN not set")
class WebPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="farewell-web-test-")
        d = cls.dir
        cls.panel = record(["--png", "2000:" + d + "/panel.png"], d, "panel.png")
        cls.thanks = record(["--png", "10000:" + d + "/thanks.png"], d, "thanks.png")
        # The end screens as the monitor shows them in the two halves of
        # the cursor's blink.
        def ends(args, name):
            return tuple(record(args + ["--png", frame_ms(k) + ":" + d + "/" + name + part],
                                d, name + part)
                         for k, part in ((END_ON_FRAME, "-on.png"), (END_OFF_FRAME, "-off.png")))
        cls.end = ends([], "end")
        cls.esc_end = ends(["--key", "1000:01", "--key", "1100:81"], "esc-end")
        cls.refusal_end = ends(["--display", "07"], "refused")
        cls.server = Server(WEB_DIR)

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def setUp(self):
        self.browser = browser.Browser(width=960, height=760)
        self.console_checked = True

    def tearDown(self):
        try:
            if self.console_checked:
                self.assertEqual(self.browser.console, [], "the page wrote to its console")
        finally:
            self.browser.close()

    # --- Helpers.

    def open(self, url):
        self.browser.open(url)

    def wait_for_end(self, timeout):
        status = self.browser.wait_for(
            "document.getElementById('status').dataset.exitStatus", timeout)
        self.assertIsNotNone(status, "the program never ended")
        output = self.browser.evaluate("document.getElementById('status').dataset.output")
        return int(status), bytes.fromhex(output)

    def status_text(self):
        return self.browser.evaluate("document.getElementById('status').textContent")

    def last_frame(self):
        frame = self.browser.evaluate("farewellPage.lastFrame()")
        self.assertIsNotNone(frame, "the page never got a frame")
        return frame

    def shown_screen(self):
        """A screenshot of the 4:3 picture on the canvas."""
        fit = self.browser.evaluate("farewellPage.fit()")
        self.assertIsNotNone(fit, "nothing was drawn on the canvas yet")
        box = self.browser.evaluate(
            "(function(){const r=document.getElementById('screen').getBoundingClientRect();"
            "return [r.left, r.top, devicePixelRatio];})()")
        left, top, ratio = box
        return self.browser.screenshot({"x": left + fit["x"] / ratio, "y": top + fit["y"] / ratio,
                                        "width": fit["width"] / ratio,
                                        "height": fit["height"] / ratio})

    def wait_for_screen(self, screen, timeout):
        """Seconds until a screenshot showed `screen`; None at the deadline."""
        start = time.monotonic()
        while time.monotonic() - start < timeout:
            if self.browser.evaluate(
                    "typeof farewellPage === 'object' && farewellPage.fit() !== null"):
                if browser.mismatch(self.shown_screen(), screen) < 0.005:
                    return time.monotonic() - start
            time.sleep(0.05)
        return None

    def assert_end_screen(self, expected):
        """The page's screen after the run, as handed to the canvas, is the
        recorder's picture of the end screen, pixel for pixel, in both
        halves of the cursor's blink, one after the other as it turns."""
        on, off = expected
        self.assertNotEqual(on.pixels, off.pixels)
        for _ in range(2):
            self.assertTrue(self.wait_for_last_frame(on, 2), "no frame with the cursor")
            self.assertTrue(self.wait_for_last_frame(off, 2), "no frame without the cursor")

    def wait_for_last_frame(self, expected, timeout):
        """True once the screen the page last took up (at its own size) is
        `expected`, pixel for pixel; False at the deadline."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            frame = self.browser.evaluate("farewellPage.lastFrame()")
            if (frame and (frame["width"], frame["height"]) == (expected.width, expected.height)
                    and base64.b64decode(frame["rgb"]) == expected.pixels):
                return True
            time.sleep(0.05)
        return False

    def open_phone(self, url):
        """`url` on a phone held upright: 390x844 CSS pixels, three device
        pixels to one, a touch screen and no mouse."""
        self.browser.open("about:blank")
        self.browser.send("Emulation.setDeviceMetricsOverride",
                          {"width": 390, "height": 844, "deviceScaleFactor": 3, "mobile": True})
        self.browser.send("Emulation.setTouchEmulationEnabled", {"enabled": True,
                                                                 "maxTouchPoints": 1})
        self.browser.send("Page.navigate", {"url": url})

    def tap(self, x, y):
        point = [{"x": x, "y": y}]
        self.browser.send("Input.dispatchTouchEvent", {"type": "touchStart", "touchPoints": point})
        self.browser.send("Input.dispatchTouchEvent", {"type": "touchEnd", "touchPoints": []})

    def centre(self, element_id):
        box = self.browser.evaluate(
            "(function(){const r=document.getElementById('%s').getBoundingClientRect();"
            "return r.width > 0 ? [r.left + r.width / 2, r.top + r.height / 2] : null;})()"
            % element_id)
        self.assertIsNotNone(box, "#%s is not shown" % element_id)
        return box

    def assert_picture_spans_the_width(self):
        """The 4:3 picture is as wide as the phone, and nothing on the page
        is wider."""
        widths = self.browser.evaluate(
            "(function(){const c=document.getElementById('screen');"
            "return [farewellPage.fit().width, c.width, c.getBoundingClientRect().width,"
            " document.documentElement.scrollWidth, innerWidth];})()")
        self.assertEqual(widths, [1170, 1170, 390, 390, 390])

    def accessibility_tree(self):
        """The page as assistive technology gets it: {nodeId: node}."""
        self.browser.send("Accessibility.enable")
        nodes = self.browser.send("Accessibility.getFullAXTree")["nodes"]
        return {node["nodeId"]: node for node in nodes}

    @staticmethod
    def ax_texts(tree, node):
        """The text of the StaticText nodes under `node`, in order."""
        texts = []
        for child in node.get("childIds", []):
            child_node = tree.get(child)
            if child_node is None or child_node.get("ignored"):
                continue
            if child_node.get("role", {}).get("value") == "StaticText":
                texts.append(child_node.get("name", {}).get("value", ""))
            else:
                texts.extend(WebPage.ax_texts(tree, child_node))
        return texts

    def read_aloud(self):
        """What the accessibility tree gives a screen reader of the screen:
        the picture's name and description, and the lines of the live
        region that describes it; and the status line's text."""
        tree = self.accessibility_tree()
        said, image, status = [], None, None
        for node in tree.values():
            if node.get("ignored"):
                continue
            role = node.get("role", {}).get("value")
            live = {p["name"]: p["value"].get("value") for p in node.get("properties", [])}
            if role == "image":
                image = (node.get("name", {}).get("value"),
                         node.get("description", {}).get("value", ""))
            elif role == "status":
                status = "".join(self.ax_texts(tree, node))
            elif live.get("live") == "polite":
                said = self.ax_texts(tree, node)
        return {"said": said, "image": image, "status": status}

    def wait_to_hear(self, lines, timeout):
        """What the page reads aloud once its live description is `lines`;
        None at the deadline."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            heard = self.read_aloud()
            if heard["said"] == lines:
                return heard
            time.sleep(0.1)
        return None

    def esc(self):
        self.browser.key("Escape", "Escape", 27, True)
        self.browser.key("Escape", "Escape", 27, False)

    # --- The tests.

    def test_plays_the_panel_and_the_thank_you_as_the_recorder_does_then_ends(self):
        self.open(self.server.url())
        self.assertIsNotNone(self.wait_for_screen(self.panel, 10), "the panel never showed")
        panel_shot = self.shown_screen()
        # The screen in mode 13h as the page took it up, in its colours.
        self.assertTrue(self.wait_for_last_frame(self.panel, 2),
                        "the page's screen during the hold differs from the recorder's panel")
        self.assertIsNotNone(self.wait_for_screen(self.thanks, 15),
                             "the thank-you message never showed")
        # The two moments differ, so the comparison can tell them apart.
        self.assertGreater(browser.mismatch(panel_shot, self.thanks), 0.2)
        status, output = self.wait_for_end(10)
        self.assertEqual(status, 0)
        self.assertEqual(output, FAREWELL)
        # Real time, on the page's own clock: the first frame to the
        # farewell's first byte is 12.158 s of virtual time.
        timing = self.browser.evaluate("farewellPage.timing()")
        span = (timing["firstOutput"][0] - timing["firstFrame"][0]) / 1000
        virtual = (timing["firstOutput"][1] - timing["firstFrame"][1]) / 1000
        self.assertAlmostEqual(virtual, 12.158, delta=0.01)
        self.assertGreater(span, virtual - 0.1)
        # The farewell as a person reads it: its lines, no escapes.
        self.assertEqual(self.status_text(), "Exit status 0. Standard output, 14 bytes:\n\n  Tolmerix")
        self.assert_end_screen(self.end)
        self.assertFalse(self.browser.evaluate("document.getElementById('again').hidden"))

    def test_esc_in_the_first_hold_goes_straight_to_the_farewell(self):
        self.open(self.server.url())
        self.assertIsNotNone(self.wait_for_screen(self.panel, 10), "the panel never showed")
        self.esc()
        status, output = self.wait_for_end(10)
        # The farewell came within the first hold, which ends 4.45 s into
        # the show (virtual time, as the page was told it).
        self.assertLess(self.browser.evaluate("farewellPage.timing().firstOutput[1]"), 4449)
        self.assertEqual(status, 0)
        self.assertEqual(output, FAREWELL)
        self.assertEqual(self.status_text(), "Exit status 0. Standard output, 14 bytes:\n\n  Tolmerix")
        self.assert_end_screen(self.esc_end)

    def test_a_tap_on_the_picture_is_esc_on_a_touch_screen(self):
        self.browser.open("about:blank")
        self.browser.send("Emulation.setTouchEmulationEnabled", {"enabled": True,
                                                                 "maxTouchPoints": 1})
        self.browser.send("Page.navigate", {"url": self.server.url()})
        self.assertIsNotNone(self.wait_for_screen(self.panel, 10), "the panel never showed")
        point = [{"x": 200, "y": 300}]
        self.browser.send("Input.dispatchTouchEvent", {"type": "touchStart", "touchPoints": point})
        self.browser.send("Input.dispatchTouchEvent", {"type": "touchEnd", "touchPoints": []})
        status, output = self.wait_for_end(10)
        self.assertEqual((status, output), (0, FAREWELL))
        self.assert_end_screen(self.esc_end)

    def test_a_phone_goes_fullscreen_by_its_button_and_the_show_plays_on(self):
        self.open_phone(self.server.url())
        self.assertIsNotNone(self.wait_for_screen(self.panel, 10), "the panel never showed")
        # The hint says only what works on a touch screen.
        self.assertEqual(self.status_text(),
                         "Tap the picture: Esc · the Fullscreen button: fullscreen")
        self.tap(*self.centre("fullscreen"))
        self.assertTrue(self.browser.wait_for(
            "document.fullscreenElement && document.fullscreenElement.id === 'stage'", 5),
            "the button did not take the page fullscreen")
        # The show goes on, fullscreen, to its end: the tap was no Esc.
        self.assertIsNotNone(self.wait_for_screen(self.thanks, 15),
                             "the thank-you message never showed")
        self.assertEqual(self.browser.evaluate("farewellPage.fit().width"),
                         self.browser.evaluate("document.getElementById('screen').width"))
        status, output = self.wait_for_end(10)
        self.assertEqual((status, output), (0, FAREWELL))
        self.assertGreater(self.browser.evaluate("farewellPage.timing().firstOutput[1]"), 12000)
        self.assert_end_screen(self.end)

    # What each picture put on the canvas found: the canvas's size, and the
    # line under it and its button as they stood.
    PUTS_SCRIPT = """
    (function () {
      window.farewellPuts = [];
      const put = CanvasRenderingContext2D.prototype.putImageData;
      CanvasRenderingContext2D.prototype.putImageData = function () {
        window.farewellPuts.push([this.canvas.width, this.canvas.height,
                                  document.getElementById('status').textContent,
                                  document.getElementById('fullscreen').hidden]);
        return put.apply(this, arguments);
      };
    })();
    """

    def test_the_picture_keeps_its_size_when_the_line_under_it_comes(self):
        # On a wide window the hint stands on one line: it and the button
        # come after the first frame, which does not wait for their font.
        # On a phone held upright it takes three: it comes before, since the
        # picture's size depends on it. Either way every frame until the
        # panel is on a canvas of one size.
        hint = ("Esc: straight to the farewell · Ctrl+C: break · double-click, F11 or "
                "Alt+Enter: fullscreen")
        touch_hint = "Tap the picture: Esc · the Fullscreen button: fullscreen"
        for phone, first_line, first_hidden in ((False, "", True), (True, touch_hint, False)):
            with self.subTest(phone=phone):
                if phone:
                    self.browser.close()
                    self.browser = browser.Browser(width=960, height=760)
                self.browser.open("about:blank")
                if phone:
                    self.browser.send("Emulation.setDeviceMetricsOverride",
                                      {"width": 390, "height": 844, "deviceScaleFactor": 3,
                                       "mobile": True})
                    self.browser.send("Emulation.setTouchEmulationEnabled",
                                      {"enabled": True, "maxTouchPoints": 1})
                self.browser.send("Page.addScriptToEvaluateOnNewDocument",
                                  {"source": self.PUTS_SCRIPT})
                self.browser.send("Page.navigate", {"url": self.server.url()})
                self.assertIsNotNone(self.wait_for_screen(self.panel, 10), "the panel never showed")
                puts = self.browser.evaluate("window.farewellPuts")
                self.assertGreater(len(puts), 1)
                self.assertEqual(puts[0][2:], [first_line, first_hidden])
                self.assertEqual(puts[-1][2:], [touch_hint if phone else hint, False])
                self.assertEqual({tuple(p[:2]) for p in puts}, {tuple(puts[0][:2])},
                                 "the canvas changed size")

    def test_a_phone_held_upright_shows_the_picture_across_its_width(self):
        self.open_phone(self.server.url())
        self.assertIsNotNone(self.wait_for_screen(self.panel, 10), "the panel never showed")
        self.assert_picture_spans_the_width()
        # A double-tap on the picture is Esc, then nothing: no fullscreen.
        x, y = self.centre("screen")
        self.tap(x, y)
        self.tap(x, y)
        status, output = self.wait_for_end(10)
        self.assertEqual((status, output), (0, FAREWELL))
        self.assertLess(self.browser.evaluate("farewellPage.timing().firstOutput[1]"), 4449)
        self.assertFalse(self.browser.evaluate("Boolean(document.fullscreenElement)"))
        # The farewell's lines under the picture and both buttons leave it
        # as wide as the phone.
        self.assert_end_screen(self.esc_end)
        self.assert_picture_spans_the_width()

    def test_a_screen_reader_hears_the_credits_the_thank_you_and_the_farewell(self):
        # Every text the live description held, in order: each as it stood
        # on the screen, never one half drawn or half faded.
        self.browser.open("about:blank")
        self.browser.send("Page.addScriptToEvaluateOnNewDocument", {"source": (
            "window.saidTexts = []; document.addEventListener('DOMContentLoaded', function () {"
            "  const said = document.getElementById('said');"
            "  new MutationObserver(function () {"
            "    const t = said.dataset.text;"
            "    if (t && t !== window.saidTexts[window.saidTexts.length - 1])"
            "      window.saidTexts.push(t);"
            "  }).observe(said, {attributes: true, childList: true});"
            "});")})
        self.browser.send("Page.navigate", {"url": self.server.url()})
        heard = self.wait_to_hear(CREDITS, 10)
        self.assertIsNotNone(heard, "the credits were never read: %r" % self.read_aloud())
        # The picture is described by the live region.
        self.assertEqual(heard["image"], ("The emulated PC's screen", " ".join(CREDITS)))
        self.assertIsNotNone(self.wait_to_hear(THANKS, 15),
                             "the thank-you message was never read: %r" % self.read_aloud())
        status, output = self.wait_for_end(10)
        self.assertEqual((status, output), (0, FAREWELL))
        heard = self.wait_to_hear(DOS_SCREEN, 5)
        self.assertIsNotNone(heard, "the farewell was never read: %r" % self.read_aloud())
        # The status line reads as the farewell reads, without escapes.
        self.assertEqual(heard["status"], "Exit status 0. Standard output, 14 bytes:\n\n  Tolmerix")
        self.assertEqual(self.browser.evaluate("window.saidTexts"),
                         ["\n".join(CREDITS), "\n".join(THANKS), "\n".join(DOS_SCREEN)])
        if os.environ.get("FAREWELL_TEST_SHOTS"):
            with open(os.path.join(os.environ["FAREWELL_TEST_SHOTS"], "a11y-tree.json"), "w") as f:
                json.dump(self.accessibility_tree(), f, indent=1, ensure_ascii=False)

    def test_follows_the_window_size_and_the_device_pixel_ratio(self):
        self.open(self.server.url())
        self.assertIsNotNone(self.wait_for_screen(self.panel, 10), "the panel never showed")
        # Wider than 4:3, on a screen of two device pixels to the CSS pixel.
        self.browser.send("Emulation.setDeviceMetricsOverride",
                          {"width": 1000, "height": 500, "deviceScaleFactor": 2, "mobile": False})
        size = self.browser.wait_for(
            "(function(){const c=document.getElementById('screen');"
            "const r=c.getBoundingClientRect();"
            "return Math.abs(c.width - r.width * 2) <= 1 && Math.abs(c.height - r.height * 2) <= 1"
            " && c.width > 1500 ? [c.width, c.height] : null;})()", 10)
        self.assertIsNotNone(size, "the canvas did not take the new size in device pixels (to a pixel)")
        width, height = size
        fit = self.browser.wait_for(
            "(function(){const f=farewellPage.fit();"
            "return f && f.width === %d ? f : null;})()" % ((height * 4 + 1) // 3), 10)
        self.assertIsNotNone(fit, "the picture was not laid out again")
        self.assertEqual(fit["height"], height)
        self.assertEqual(fit["x"], (width - fit["width"]) // 2)  # centred
        shot = self.browser.screenshot()
        self.assertEqual(shot.width, 2000)
        # The picture at 4:3, sharp, between black bars.
        self.assertLess(browser.mismatch(self.shown_screen(), self.panel), 0.005)
        for x in (2, fit["x"] - 3, fit["x"] + fit["width"] + 2, width - 3):
            self.assertEqual(shot.at(x, height // 2), b"\0\0\0", "not black at x %d" % x)

    def test_display_07_is_refused_and_runs_again(self):
        self.open(self.server.url("?display=07"))
        status, output = self.wait_for_end(10)
        self.assertEqual(status, 1)
        self.assertEqual(output, REFUSAL)
        self.assertEqual(self.status_text(),
                         "Exit status 1. Standard output, 35 bytes:\n*** VGA Video Card not detected !")
        self.assert_end_screen(self.refusal_end)
        # Run again: a fresh machine, refused again.
        self.browser.evaluate("document.getElementById('again').click()")
        self.assertTrue(self.browser.wait_for(
            "document.getElementById('status').dataset.runs === '2'", 10))
        status, output = self.wait_for_end(1)
        self.assertEqual((status, output), (1, REFUSAL))

    def test_a_bad_display_answer_is_said_in_words(self):
        self.open(self.server.url("?display=vga"))
        text = self.browser.wait_for("document.getElementById('problem').textContent", 10)
        self.assertIn("?display=", text or "")
        self.assertIn('"vga"', text)

    def test_a_nul_or_an_overlong_display_answer_is_said_in_words(self):
        # A NUL would end the value where the program reads it, and a value
        # of a quarter of a million characters would not fit on its stack:
        # both are refused as every other bad value is, before any run.
        page = "file://" + os.path.join(os.path.abspath(WEB_DIR), "farewell.html")
        cases = [("%00", '"\\u0000"'), ("07%00junk", '"07\\u0000junk"'),
                 ("0" * 238593, '(238593 characters)')]
        for value, quoted in cases:
            with self.subTest(value=value[:12]):
                self.open(page + "?display=" + value)
                text = self.browser.wait_for(
                    "document.getElementById('problem').textContent", 10)
                self.assertIn("?display=", text or "")
                self.assertIn(quoted, text)
                self.assertIsNone(self.browser.evaluate(
                    "document.getElementById('status').dataset.exitStatus"))
                self.assertEqual(self.browser.console, [])

    def hide_and_show_storm(self, period_ms, storm_s):
        """Hides and shows the page every `period_ms` / 2 for `storm_s`,
        from the first frame on; then returns the show's length on the
        page's clock (first frame to the farewell), its virtual length and
        the time the page was hidden in between, in seconds."""
        self.assertTrue(self.browser.wait_for("farewellPage.timing().firstFrame !== undefined", 10))
        self.browser.evaluate("""(function () {
            const storm = window.storm = {hidden: false, since: 0, intervals: []};
            const end = performance.now() + %f;
            const timer = setInterval(function () {
              const now = performance.now();
              if (storm.hidden) {
                delete document.hidden;
                storm.intervals.push([storm.since, now]);
              } else if (now < end) {
                Object.defineProperty(document, 'hidden', {get: () => true, configurable: true});
                storm.since = now;
              } else {
                clearInterval(timer);
                return;
              }
              storm.hidden = !storm.hidden;
              document.dispatchEvent(new Event('visibilitychange'));
            }, %f);
          })()""" % (storm_s * 1000, period_ms / 2))
        status, _ = self.wait_for_end(12.2 + storm_s + 10)
        self.assertEqual(status, 0)
        timing = self.browser.evaluate("farewellPage.timing()")
        first, last = timing["firstFrame"][0], timing["firstOutput"][0]
        hidden = sum(max(0, min(b, last) - max(a, first))
                     for a, b in self.browser.evaluate("storm.intervals"))
        span = (last - first) / 1000
        virtual = (timing["firstOutput"][1] - timing["firstFrame"][1]) / 1000
        return span, virtual, hidden / 1000

    def test_a_storm_of_hides_and_shows_delays_the_show_by_the_time_hidden(self):
        # However often the page is hidden and shown again, the show takes
        # as long as it does plus the time it was hidden, and no more.
        for period_ms in (100, 10):
            with self.subTest(period_ms=period_ms):
                self.open(self.server.url())
                span, virtual, hidden = self.hide_and_show_storm(period_ms, 3.0)
                self.assertGreater(hidden, 1.0)
                self.assertAlmostEqual(span - hidden, virtual, delta=virtual * 0.005,
                                       msg="%.3f s shown, %.3f s hidden" % (span, hidden))

    def test_ctrl_c_is_a_console_break(self):
        self.open(self.server.url())
        self.assertIsNotNone(self.wait_for_screen(self.panel, 10), "the panel never showed")
        ctrl = 2
        self.browser.key("ControlLeft", "Control", 17, True, modifiers=ctrl)
        self.browser.key("KeyC", "c", 67, True, modifiers=ctrl)
        self.browser.key("KeyC", "c", 67, False, modifiers=ctrl)
        self.browser.key("ControlLeft", "Control", 17, False)
        status, output = self.wait_for_end(10)
        self.assertEqual(status, 255)
        self.assertEqual(output, b"")
        self.assertEqual(self.status_text(), "Exit status 255. Standard output, 0 bytes.")

    def test_single_file_opened_from_disk_plays_the_panel(self):
        self.open("file://" + os.path.join(os.path.abspath(WEB_DIR), "farewell.html"))
        self.assertIsNotNone(self.wait_for_screen(self.panel, 10), "the panel never showed")

    def test_without_webassembly_the_page_says_so(self):
        self.browser.send("Target.setDiscoverTargets", {"discover": True}, session=False)
        target = self.browser.send("Target.createTarget", {"url": "about:blank"}, session=False)
        attached = self.browser.send("Target.attachToTarget",
                                     {"targetId": target["targetId"], "flatten": True},
                                     session=False)
        self.browser.session = attached["sessionId"]
        for domain in ("Runtime", "Log", "Page"):
            self.browser.send(domain + ".enable")
        self.browser.send("Page.addScriptToEvaluateOnNewDocument",
                          {"source": "delete window.WebAssembly;"})
        self.browser.send("Page.navigate", {"url": self.server.url()})
        text = self.browser.wait_for("document.getElementById('problem').textContent", 10)
        self.assertIn("WebAssembly", text or "")
        self.assertIn("does not have", text)

    def test_a_missing_webassembly_file_is_said_in_words(self):
        lost = Server(WEB_DIR, lose_wasm=True)
        try:
            self.open(lost.url())
            text = self.browser.wait_for("document.getElementById('problem').textContent", 10)
        finally:
            lost.close()
        self.assertIn("farewell.wasm, could not be loaded", text or "")
        # The browser itself reports the missing file on the console.
        self.console_checked = False

    def test_a_hidden_page_takes_up_where_it_stopped(self):
        self.open(self.server.url())
        self.assertIsNotNone(self.wait_for_screen(self.panel, 10), "the panel never showed")
        started = time.monotonic()
        # The page is told it is hidden, as when its tab is in the
        # background, and shown again 3 s later.
        self.browser.evaluate("Object.defineProperty(document, 'hidden', {get: () => true, "
                              "configurable: true}); "
                              "document.dispatchEvent(new Event('visibilitychange'))")
        time.sleep(3.0)  # the time hidden, which is what is tested: no result is awaited
        self.browser.evaluate("delete document.hidden; "
                              "document.dispatchEvent(new Event('visibilitychange'))")
        # Racing to catch up would end the show about 12 s after the panel;
        # taking up where it stopped adds the 3 s it was hidden.
        status, _ = self.wait_for_end(20)
        self.assertEqual(status, 0)
        self.assertGreater(time.monotonic() - started, 13.5)


if __name__ == "__main__":
    unittest.main()
