#!/usr/bin/env python3
"""Renders a terminal capture of farewell as a PNG.

    tmux capture-pane -e -p > frame.txt
    tools/terminal_frame.py frame.txt frame.png [CELL_WIDTH]

Reads the capture's SGR colours (24-bit, 256-colour and the 16 standard
ones) and draws each upper-half-block cell as two square pixels of
CELL_WIDTH (default 4) screen pixels a side: the upper in the foreground
colour, the lower in the background colour. A space is its background;
another character (the text the host draws as text) is its glyph of the
VGA's 8x16 font (assets/font8x16.bin, by its code page 437 byte), scaled
to the cell, in the foreground colour on the background. As in the
capture, colours carry on from one line to the next: tmux writes only
where they change. Standard library only.
"""
import os
import re
import struct
import sys
import zlib

CUBE = [0, 95, 135, 175, 215, 255]
BASE16 = [(0, 0, 0), (205, 0, 0), (0, 205, 0), (205, 205, 0), (0, 0, 238), (205, 0, 205),
          (0, 205, 205), (229, 229, 229), (127, 127, 127), (255, 0, 0), (0, 255, 0),
          (255, 255, 0), (92, 92, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]
UPPER_HALF = "\u2580"
FONT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "assets", "font8x16.bin")
TOKEN = re.compile(r"\x1b\[([0-9;:]*)([A-Za-z])|(.)", re.S)


def palette(n):
    if n < 16:
        return BASE16[n]
    if n < 232:
        n -= 16
        return (CUBE[n // 36], CUBE[n // 6 % 6], CUBE[n % 6])
    g = 8 + 10 * (n - 232)
    return (g, g, g)


def apply_sgr(params, fg, bg):
    p = [int(x) if x else 0 for x in params.replace(":", ";").split(";")] or [0]
    i = 0
    while i < len(p):
        if p[i] in (38, 48) and i + 1 < len(p):
            if p[i + 1] == 2 and i + 4 < len(p):
                colour, step = tuple(p[i + 2:i + 5]), 5
            elif p[i + 1] == 5 and i + 2 < len(p):
                colour, step = palette(p[i + 2]), 3
            else:
                break
            if p[i] == 38:
                fg = colour
            else:
                bg = colour
            i += step
            continue
        if p[i] == 0:
            fg = bg = None
        elif p[i] == 39:
            fg = None
        elif p[i] == 49:
            bg = None
        elif 30 <= p[i] <= 37:
            fg = BASE16[p[i] - 30]
        elif 90 <= p[i] <= 97:
            fg = BASE16[p[i] - 90 + 8]
        elif 40 <= p[i] <= 47:
            bg = BASE16[p[i] - 40]
        elif 100 <= p[i] <= 107:
            bg = BASE16[p[i] - 100 + 8]
        i += 1
    return fg, bg


def render(text):
    rows = []
    fg = bg = None
    for line in text.split("\n"):
        cells = []
        for m in TOKEN.finditer(line):
            if m.group(3) is None:
                if m.group(2) == "m":
                    fg, bg = apply_sgr(m.group(1), fg, bg)
                continue
            lower = bg or (0, 0, 0)
            char = m.group(3)
            if char not in (UPPER_HALF, " "):
                cells.append((fg or (0, 0, 0), lower, char))
                continue
            upper = (fg or (0, 0, 0)) if char == UPPER_HALF else lower
            cells.append((upper, lower))
        rows.append(cells)
    while rows and not rows[-1]:
        rows.pop()
    return rows


def write_png(path, width, height, pixel_rows):
    raw = b"".join(b"\x00" + row for row in pixel_rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def main():
    if len(sys.argv) not in (3, 4):
        sys.stderr.write("usage: terminal_frame.py CAPTURE OUT.png [CELL_WIDTH]\n")
        return 2
    scale = int(sys.argv[3]) if len(sys.argv) == 4 else 4
    with open(sys.argv[1], encoding="utf-8", errors="replace") as f:
        rows = render(f.read())
    columns = max((len(r) for r in rows), default=0)
    if columns == 0 or scale <= 0:
        sys.stderr.write("terminal_frame.py: nothing to draw\n")
        return 2
    with open(FONT, "rb") as f:
        font = f.read()
    pixel_rows = []
    for cells in rows:
        cells = cells + [((0, 0, 0), (0, 0, 0))] * (columns - len(cells))
        for y in range(2 * scale):
            row = b""
            for cell in cells:
                if len(cell) == 2:
                    row += bytes(cell[y // scale]) * scale
                    continue
                fg, bg, char = cell
                code = char.encode("cp437", errors="replace")[0]
                glyph = font[16 * code:16 * code + 16]
                # The glyph's pixels this row of the cell covers, lit where
                # any of them is.
                rows16 = range(16 * y // (2 * scale), max(16 * (y + 1) // (2 * scale), 16 * y // (2 * scale) + 1))
                for x in range(scale):
                    cols8 = range(8 * x // scale, max(8 * (x + 1) // scale, 8 * x // scale + 1))
                    lit = any(glyph[r] & (0x80 >> c) for r in rows16 for c in cols8)
                    row += bytes(fg if lit else bg)
            pixel_rows.append(row)
    write_png(sys.argv[2], columns * scale, len(pixel_rows), pixel_rows)
    return 0


if __name__ == "__main__":
    sys.exit(main())
