"""farewell-record --cast: the file parses as an asciicast v2 of the
terminal's size, its events' moments run with the show's virtual clock to
the end of the run, and Debian's asciinema, which plays it, ends on the DOS
farewell.

Run by ctest with FAREWELL_RECORD_BIN (the recorder) set.
"""

import json
import os
import pty
import shutil
import subprocess
import tempfile
import unittest

RECORDER = os.environ.get("FAREWELL_RECORD_BIN", "")
FAREWELL = "  Tolmerix\r\n"


def record(directory, args):
    cast = os.path.join(directory, "show.cast")
    trace = os.path.join(directory, "trace.txt")
    run = subprocess.run([RECORDER, "--cast", cast, "--trace", trace] + args,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    with open(cast, encoding="utf-8") as f:
        lines = f.read().splitlines()
    with open(trace) as f:
        end_us = int(f.read().splitlines()[-1].split()[0])
    return run, lines, end_us


def asciinema_cat(path):
    """What `asciinema cat` writes, run on a terminal of its own (it reads
    its keys from /dev/tty)."""
    out = path + ".out"
    pid, master = pty.fork()
    if pid == 0:
        fd = os.open(out, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        os.dup2(fd, 1)
        os.execvp("asciinema", ["asciinema", "cat", path])
    while True:
        try:
            if not os.read(master, 4096):
                break
        except OSError:
            break
    _, status = os.waitpid(pid, 0)
    os.close(master)
    with open(out, "rb") as f:
        return os.waitstatus_to_exitcode(status), f.read().decode("utf-8")


@unittest.skipUnless(RECORDER, "FAREWELL_RECORD_BIN not set")
class Cast(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="farewell-cast-test-")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def test_parses_as_asciicast_v2_with_moments_that_add_up_to_the_run(self):
        for args, size, status in (([], (80, 25), 0), (["--cast-size", "100x38"], (100, 38), 0),
                                   (["--key", "2000:01", "--cast-size=40x12"], (40, 12), 0),
                                   (["--break", "3000"], (80, 25), 255)):
            run, lines, end_us = record(self.dir, args)
            self.assertEqual(run.returncode, status, run.stderr)
            self.assertEqual(run.stderr, b"")
            header = json.loads(lines[0])
            self.assertEqual(header["version"], 2)
            self.assertEqual((header["width"], header["height"]), size)
            events = [json.loads(line) for line in lines[1:]]
            self.assertGreater(len(events), 3, args)
            for time, kind, data in events:
                self.assertEqual(kind, "o")
                self.assertIsInstance(time, float)
                self.assertIsInstance(data, str)
            times = [e[0] for e in events]
            self.assertEqual(times, sorted(times), args)
            self.assertGreaterEqual(times[0], 0)
            # The last moment is the run's end, to the microsecond.
            self.assertAlmostEqual(times[-1], end_us / 1e6, delta=2e-6, msg=args)
            text = "".join(e[2] for e in events)
            # The alternate screen for mode 13h, the half-blocks, and back.
            self.assertIn("\x1b[?1049h", text)
            self.assertIn("\u2580", text)
            self.assertIn("\x1b[?1049l", text)
            if status == 0:
                self.assertTrue(text.endswith(FAREWELL), args)

    def test_asciinema_cat_ends_on_the_dos_farewell(self):
        if shutil.which("asciinema") is None:
            self.skipTest("asciinema (Debian's package asciinema) is not installed")
        run, _, _ = record(self.dir, [])
        self.assertEqual(run.returncode, 0)
        status, shown = asciinema_cat(os.path.join(self.dir, "show.cast"))
        self.assertEqual(status, 0, shown[-300:])
        self.assertTrue(shown.endswith("\x1b[?1049l\x1b[?25h\x1b[0m\x1b[2J\x1b[H\r\n" + FAREWELL),
                        repr(shown[-200:]))
        # The credits as characters, readable in the cast.
        self.assertIn("I'm Dorvan Halm", shown)


if __name__ == "__main__":
    unittest.main()
