"""A clip of the show made with farewell-record --video plays in a real
headless Chromium from a page: its <video> element plays it to its end, at
the length the recorder gave it (a frame for each of the run's 853
retraces and each of the 210 of the hold, at 125875/1796 Hz).

Run by ctest with FAREWELL_RECORD_BIN (the recorder) set.
"""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser  # noqa: E402

RECORDER = os.environ.get("FAREWELL_RECORD_BIN", "")
# The whole show's frames over the VGA's rate.
LENGTH_S = (853 + 210) * 1796 / 125875

PAGE = """<!doctype html>
<meta charset="utf-8">
<title>farewell</title>
<video id="clip" src="%s" muted playsinline></video>
<script>
const clip = document.getElementById("clip");
clip.addEventListener("ended", () => { document.body.dataset.ended = clip.currentTime; });
clip.addEventListener("error", () => { document.body.dataset.error = clip.error.code; });
clip.addEventListener("loadedmetadata", () => {
  document.body.dataset.duration = clip.duration;
  // Played at 8 times its speed: every frame still goes by, sooner.
  clip.playbackRate = 8;
  clip.play();
});
</script>
"""


@unittest.skipUnless(RECORDER, "FAREWELL_RECORD_BIN not set")
class VideoClip(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="farewell-video-test-")
        subprocess.run([RECORDER, "--video", os.path.join(cls.dir, "show.mp4"), "--video",
                        os.path.join(cls.dir, "show.webm")], stdout=subprocess.DEVNULL,
                       check=True)

    def play(self, clip):
        page = os.path.join(self.dir, clip + ".html")
        with open(page, "w") as f:
            f.write(PAGE % clip)
        b = browser.Browser(width=700, height=560,
                            extra_flags=["--autoplay-policy=no-user-gesture-required"])
        try:
            b.open("file://" + page)
            ended = b.wait_for("document.body.dataset.ended || document.body.dataset.error "
                               "&& 'error ' + document.body.dataset.error", 60)
            self.assertIsNotNone(ended, clip + " never reached its end")
            self.assertFalse(str(ended).startswith("error"), clip + ": " + str(ended))
            duration = float(b.evaluate("document.body.dataset.duration"))
            self.assertAlmostEqual(duration, LENGTH_S, delta=0.02)
            self.assertAlmostEqual(float(ended), LENGTH_S, delta=0.02)
        finally:
            b.close()

    def test_the_mp4_clip_plays_to_its_end_at_its_length(self):
        self.play("show.mp4")

    def test_the_webm_clip_plays_to_its_end_at_its_length(self):
        self.play("show.webm")


if __name__ == "__main__":
    unittest.main()
