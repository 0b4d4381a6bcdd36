#!/usr/bin/env python3
"""tools/terminal_frame.py reads a tmux capture as tmux writes it."""
import importlib.util
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location(
    "terminal_frame", os.path.join(HERE, "..", "tools", "terminal_frame.py"))
frame = importlib.util.module_from_spec(spec)
spec.loader.exec_module(frame)

UPPER = "\u2580"
GREY = (20, 20, 20)
RED = (255, 0, 0)


class Render(unittest.TestCase):
    def test_colours_carry_across_lines(self):
        # tmux sends a colour once; the lines after it keep it.
        capture = "\x1b[38;2;255;0;0m\x1b[48;2;20;20;20m" + UPPER * 2 + "\n" + UPPER * 2 + "\n"
        rows = frame.render(capture)
        self.assertEqual(rows, [[(RED, GREY)] * 2, [(RED, GREY)] * 2])

    def test_reset_and_default_colours(self):
        capture = "\x1b[48;5;196m \x1b[0m \n \x1b[41m \x1b[49m \n"
        rows = frame.render(capture)
        black = (0, 0, 0)
        self.assertEqual(rows, [[(RED, RED), (black, black)],
                                [(black, black), ((205, 0, 0), (205, 0, 0)), (black, black)]])

    def test_the_sixteen_standard_colours(self):
        cases = {"31": (205, 0, 0), "91": (255, 0, 0), "37": (229, 229, 229),
                 "90": (127, 127, 127), "97": (255, 255, 255), "30": (0, 0, 0)}
        for code, rgb in cases.items():
            back = str(int(code) + 10)
            rows = frame.render("\x1b[%sm\x1b[%sm%s" % (code, back, UPPER))
            self.assertEqual(rows, [[(rgb, rgb)]], code)

    def test_text_is_its_glyph_in_its_colours(self):
        # The host's text: a character other than the half block and the
        # space keeps its colours and itself.
        rows = frame.render("\x1b[38;2;255;0;0m\x1b[48;2;20;20;20mA" + UPPER)
        self.assertEqual(rows, [[(RED, GREY, "A"), (RED, GREY)]])


if __name__ == "__main__":
    sys.exit(0 if unittest.main(exit=False).result.wasSuccessful() else 1)
