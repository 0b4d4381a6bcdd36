#!/usr/bin/python3
"""Build the 256-glyph code page 437 fonts: assets/font8x8.bin (8x8
pixels, the BIOS font of mode 13h) and, with --height 16,
assets/font8x16.bin (8x16 pixels, the VGA's text-mode font), from Debian's
console fonts with the VGA ROM's shapes.

8x16: every glyph is console-data's default8x16
(/usr/share/consolefonts/default8x16.psf.gz), a VGA font in code page 437
order, taken by position; its Unicode table is checked to say so.  Nothing
is drawn by hand.

8x8: the glyphs the show writes come from console-data's iso01a-8x8
(/usr/share/consolefonts/iso01a-8x8.psf.gz, ISO 8859-1 order, no Unicode
table), whose printable ASCII 20h-7Eh are the 8x8 ROM's: those 95 by
position, and the e acute of the credits (CP437 82h) from its ISO 8859-1
slot E9h.  The other 160 codes, which the show never writes, come from
console-setup-linux's Uni2-VGA8 (/usr/share/consolefonts/Uni2-VGA8.psf.gz),
looked up through its Unicode table; the CP437 characters it lacks, or
shows with the wrong picture, are drawn by hand below (HAND_DRAWN).

Output: 256 glyphs of HEIGHT bytes, glyph c at offset HEIGHT*c, rows top
to bottom, bit 7 of each row byte is the leftmost pixel.

Usage:
    tools/make_font.py [--height 8|16] [--out FILE]
                       [--preview PNG] [--preview-text PNG]
"""

import argparse
import gzip
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
FONTS = "/usr/share/consolefonts"
# The ROM's 8x8 printable ASCII, and the 8x8 font for the rest.
ROM_ASCII_8X8 = os.path.join(FONTS, "iso01a-8x8.psf.gz")  # console-data
REST_8X8 = os.path.join(FONTS, "Uni2-VGA8.psf.gz")  # console-setup-linux
VGA_8X16 = os.path.join(FONTS, "default8x16.psf.gz")  # console-data
OUT = {
    8: os.path.join(HERE, "..", "assets", "font8x8.bin"),
    16: os.path.join(HERE, "..", "assets", "font8x16.bin"),
}
# The codes of the 8x8 font taken from iso01a-8x8, and its slot for each.
E_ACUTE = 0x82
ROM_8X8_SLOTS = {code: code for code in range(0x20, 0x7F)}
ROM_8X8_SLOTS[E_ACUTE] = 0xE9  # ISO 8859-1 e acute

# CP437 as it appears on screen.  0x00 is a blank cell; 0x01..0x1F and 0x7F
# are the graphic symbols the hardware shows for those codes.
CP437_LOW = (
    "\u0000\u263A\u263B\u2665\u2666\u2663\u2660\u2022"
    "\u25D8\u25CB\u25D9\u2642\u2640\u266A\u266B\u263C"
    "\u25BA\u25C4\u2195\u203C\u00B6\u00A7\u25AC\u21A8"
    "\u2191\u2193\u2192\u2190\u221F\u2194\u25B2\u25BC"
)
CP437_HIGH = (
    "\u00C7\u00FC\u00E9\u00E2\u00E4\u00E0\u00E5\u00E7"
    "\u00EA\u00EB\u00E8\u00EF\u00EE\u00EC\u00C4\u00C5"
    "\u00C9\u00E6\u00C6\u00F4\u00F6\u00F2\u00FB\u00F9"
    "\u00FF\u00D6\u00DC\u00A2\u00A3\u00A5\u20A7\u0192"
    "\u00E1\u00ED\u00F3\u00FA\u00F1\u00D1\u00AA\u00BA"
    "\u00BF\u2310\u00AC\u00BD\u00BC\u00A1\u00AB\u00BB"
    "\u2591\u2592\u2593\u2502\u2524\u2561\u2562\u2556"
    "\u2555\u2563\u2551\u2557\u255D\u255C\u255B\u2510"
    "\u2514\u2534\u252C\u251C\u2500\u253C\u255E\u255F"
    "\u255A\u2554\u2569\u2566\u2560\u2550\u256C\u2567"
    "\u2568\u2564\u2565\u2559\u2558\u2552\u2553\u256B"
    "\u256A\u2518\u250C\u2588\u2584\u258C\u2590\u2580"
    "\u03B1\u00DF\u0393\u03C0\u03A3\u03C3\u00B5\u03C4"
    "\u03A6\u0398\u03A9\u03B4\u221E\u03C6\u03B5\u2229"
    "\u2261\u00B1\u2265\u2264\u2320\u2321\u00F7\u2248"
    "\u00B0\u2219\u00B7\u221A\u207F\u00B2\u25A0\u00A0"
)


def cp437_unicode():
    table = [ord(ch) for ch in CP437_LOW]
    table += list(range(0x20, 0x7F))
    table.append(0x2302)  # 0x7F house
    table += [ord(ch) for ch in CP437_HIGH]
    assert len(table) == 256
    return table


# Glyphs drawn here rather than taken from the console font, keyed by CP437
# code.  Two reasons a code ends up in this table:
#
# * Uni2-VGA8 has no glyph for the character at all (MISSING below).
# * Uni2-VGA8 answers for the code point with a glyph that shows some other
#   character.  The font has no double-line box pieces, so console-setup
#   maps all of them onto the single-line ones; it does the same with the
#   solid triangles (onto the arrows); and its Greek letters in the CP437
#   range carry the pictures of neighbouring CP437 glyphs (its "pi" is a
#   three-bar identity sign, its "Sigma" a box corner, and so on).
#
# The drawings follow the font's own geometry: single lines are two pixels
# wide in columns 3-4 and one pixel high in row 4; double lines sit in
# columns 2-3 and 5-6, rows 2 and 4.  Letters use the two-pixel stems of
# the rest of the font and leave row 7 free unless they have a descender.
HAND_DRAWN = {
    0x10: [  # right-pointing triangle
        "#.......",
        "###.....",
        "#####...",
        "#######.",
        "#####...",
        "###.....",
        "#.......",
        "........",
    ],
    0x11: [  # left-pointing triangle
        "......#.",
        "....###.",
        "..#####.",
        "#######.",
        "..#####.",
        "....###.",
        "......#.",
        "........",
    ],
    0x1E: [  # up-pointing triangle
        "...#....",
        "...#....",
        "..###...",
        "..###...",
        ".#####..",
        ".#####..",
        "#######.",
        "........",
    ],
    0x1F: [  # down-pointing triangle
        "#######.",
        ".#####..",
        ".#####..",
        "..###...",
        "..###...",
        "...#....",
        "...#....",
        "........",
    ],
    0x9E: [  # peseta sign
        "####....",
        "##.##...",
        "##.##.#.",
        "####.###",
        "##....#.",
        "##....#.",
        "##.....#",
        "........",
    ],
    0xA9: [  # reversed not sign
        "........",
        "........",
        "........",
        "#######.",
        "##......",
        "##......",
        "........",
        "........",
    ],
    0xB5: [  # single vertical, double left
        "...##...",
        "...##...",
        "#####...",
        "...##...",
        "#####...",
        "...##...",
        "...##...",
        "...##...",
    ],
    0xB6: [  # double vertical, single left
        "..##.##.",
        "..##.##.",
        "..##.##.",
        "..##.##.",
        "####.##.",
        "..##.##.",
        "..##.##.",
        "..##.##.",
    ],
    0xB7: [  # double down, single left
        "........",
        "........",
        "........",
        "........",
        "#######.",
        "..##.##.",
        "..##.##.",
        "..##.##.",
    ],
    0xB8: [  # single down, double left
        "........",
        "........",
        "#####...",
        "...##...",
        "#####...",
        "...##...",
        "...##...",
        "...##...",
    ],
    0xB9: [  # double vertical and left
        "..##.##.",
        "..##.##.",
        "####.##.",
        ".....##.",
        "####.##.",
        "..##.##.",
        "..##.##.",
        "..##.##.",
    ],
    0xBA: [  # double vertical
        "..##.##.",
        "..##.##.",
        "..##.##.",
        "..##.##.",
        "..##.##.",
        "..##.##.",
        "..##.##.",
        "..##.##.",
    ],
    0xBB: [  # double down and left
        "........",
        "........",
        "#######.",
        ".....##.",
        "####.##.",
        "..##.##.",
        "..##.##.",
        "..##.##.",
    ],
    0xBC: [  # double up and left
        "..##.##.",
        "..##.##.",
        "####.##.",
        ".....##.",
        "#######.",
        "........",
        "........",
        "........",
    ],
    0xBD: [  # double up, single left
        "..##.##.",
        "..##.##.",
        "..##.##.",
        "..##.##.",
        "#######.",
        "........",
        "........",
        "........",
    ],
    0xBE: [  # single up, double left
        "...##...",
        "...##...",
        "#####...",
        "...##...",
        "#####...",
        "........",
        "........",
        "........",
    ],
    0xC6: [  # single vertical, double right
        "...##...",
        "...##...",
        "...#####",
        "...##...",
        "...#####",
        "...##...",
        "...##...",
        "...##...",
    ],
    0xC7: [  # double vertical, single right
        "..##.##.",
        "..##.##.",
        "..##.##.",
        "..##.##.",
        "..##.###",
        "..##.##.",
        "..##.##.",
        "..##.##.",
    ],
    0xC8: [  # double up and right
        "..##.##.",
        "..##.##.",
        "..##.###",
        "..##....",
        "..######",
        "........",
        "........",
        "........",
    ],
    0xC9: [  # double down and right
        "........",
        "........",
        "..######",
        "..##....",
        "..##.###",
        "..##.##.",
        "..##.##.",
        "..##.##.",
    ],
    0xCA: [  # double up and horizontal
        "..##.##.",
        "..##.##.",
        "####.###",
        "........",
        "########",
        "........",
        "........",
        "........",
    ],
    0xCB: [  # double down and horizontal
        "........",
        "........",
        "########",
        "........",
        "####.###",
        "..##.##.",
        "..##.##.",
        "..##.##.",
    ],
    0xCC: [  # double vertical and right
        "..##.##.",
        "..##.##.",
        "..##.###",
        "..##....",
        "..##.###",
        "..##.##.",
        "..##.##.",
        "..##.##.",
    ],
    0xCD: [  # double horizontal
        "........",
        "........",
        "########",
        "........",
        "########",
        "........",
        "........",
        "........",
    ],
    0xCE: [  # double vertical and horizontal
        "..##.##.",
        "..##.##.",
        "####.###",
        "........",
        "####.###",
        "..##.##.",
        "..##.##.",
        "..##.##.",
    ],
    0xCF: [  # single up, double horizontal
        "...##...",
        "...##...",
        "########",
        "........",
        "########",
        "........",
        "........",
        "........",
    ],
    0xD0: [  # double up, single horizontal
        "..##.##.",
        "..##.##.",
        "..##.##.",
        "..##.##.",
        "########",
        "........",
        "........",
        "........",
    ],
    0xD1: [  # single down, double horizontal
        "........",
        "........",
        "########",
        "........",
        "########",
        "...##...",
        "...##...",
        "...##...",
    ],
    0xD2: [  # double down, single horizontal
        "........",
        "........",
        "........",
        "........",
        "########",
        "..##.##.",
        "..##.##.",
        "..##.##.",
    ],
    0xD3: [  # double up, single right
        "..##.##.",
        "..##.##.",
        "..##.##.",
        "..##.##.",
        "..######",
        "........",
        "........",
        "........",
    ],
    0xD4: [  # single up, double right
        "...##...",
        "...##...",
        "...#####",
        "...##...",
        "...#####",
        "........",
        "........",
        "........",
    ],
    0xD5: [  # single down, double right
        "........",
        "........",
        "...#####",
        "...##...",
        "...#####",
        "...##...",
        "...##...",
        "...##...",
    ],
    0xD6: [  # double down, single right
        "........",
        "........",
        "........",
        "........",
        "..######",
        "..##.##.",
        "..##.##.",
        "..##.##.",
    ],
    0xD7: [  # double vertical, single horizontal
        "..##.##.",
        "..##.##.",
        "..##.##.",
        "..##.##.",
        "########",
        "..##.##.",
        "..##.##.",
        "..##.##.",
    ],
    0xD8: [  # single vertical, double horizontal
        "...##...",
        "...##...",
        "########",
        "...##...",
        "########",
        "...##...",
        "...##...",
        "...##...",
    ],
    0xE0: [  # alpha
        "........",
        "........",
        ".###.##.",
        "##.###..",
        "##..#...",
        "##.###..",
        ".###.##.",
        "........",
    ],
    0xE2: [  # Gamma
        "#######.",
        "##...##.",
        "##......",
        "##......",
        "##......",
        "##......",
        "##......",
        "........",
    ],
    0xE3: [  # pi
        "........",
        "........",
        "#######.",
        ".##.##..",
        ".##.##..",
        ".##.##..",
        ".##.##..",
        "........",
    ],
    0xE4: [  # Sigma
        "#######.",
        "##...##.",
        ".##.....",
        "..##....",
        ".##.....",
        "##...##.",
        "#######.",
        "........",
    ],
    0xE5: [  # sigma
        "........",
        "........",
        ".######.",
        "##.##...",
        "##.##...",
        "##.##...",
        ".###....",
        "........",
    ],
    0xE7: [  # tau
        "........",
        ".###.##.",
        "##.###..",
        "...##...",
        "...##...",
        "...##...",
        "...##...",
        "........",
    ],
    0xE8: [  # Phi
        ".######.",
        "...##...",
        "..####..",
        ".##..##.",
        ".##..##.",
        "..####..",
        "...##...",
        ".######.",
    ],
    0xE9: [  # Theta
        "..###...",
        ".##.##..",
        "##...##.",
        "#######.",
        "##...##.",
        ".##.##..",
        "..###...",
        "........",
    ],
    0xEA: [  # Omega
        "..###...",
        ".##.##..",
        "##...##.",
        "##...##.",
        ".##.##..",
        ".##.##..",
        "###.###.",
        "........",
    ],
    0xEB: [  # delta
        "....###.",
        "...##...",
        "....##..",
        "..#####.",
        ".##..##.",
        ".##..##.",
        "..####..",
        "........",
    ],
    0xEC: [  # infinity
        "........",
        "........",
        ".##.##..",
        "##.#.##.",
        "##.#.##.",
        ".##.##..",
        "........",
        "........",
    ],
    0xED: [  # phi
        ".....##.",
        "....##..",
        ".######.",
        "##.##.##",
        "##.##.##",
        ".######.",
        ".##.....",
        "##......",
    ],
    0xEE: [  # epsilon
        "...####.",
        "..##....",
        ".##.....",
        ".######.",
        ".##.....",
        "..##....",
        "...####.",
        "........",
    ],
    0xEF: [  # intersection
        "........",
        ".#####..",
        "##...##.",
        "##...##.",
        "##...##.",
        "##...##.",
        "##...##.",
        "........",
    ],
    0xF0: [  # identical to
        "........",
        "#######.",
        "........",
        "#######.",
        "........",
        "#######.",
        "........",
        "........",
    ],
}


def bitmap_rows(picture, height=8):
    assert len(picture) == height, picture
    rows = []
    for line in picture:
        assert len(line) == 8 and set(line) <= {"#", "."}, line
        value = 0
        for x, ch in enumerate(line):
            if ch == "#":
                value |= 0x80 >> x
        rows.append(value)
    return bytes(rows)


def read_psf(path, height=8):
    """Return (glyphs, unicode_map).

    glyphs: list of bytes objects, one per glyph (`height` bytes each for
    an 8-pixel-wide font).  unicode_map: code point -> glyph index, single code
    points only (combining sequences are skipped).
    """
    with open(path, "rb") as fh:
        data = fh.read()
    if data[:2] == b"\x1f\x8b":
        data = gzip.decompress(data)

    if data[:2] == b"\x36\x04":
        mode, charsize = data[2], data[3]
        count = 512 if mode & 0x01 else 256
        has_table = bool(mode & 0x06)
        width, font_height, rowbytes = 8, charsize, 1
        offset = 4
        glyph_bytes = charsize
        glyphs = [data[offset + i * glyph_bytes:offset + (i + 1) * glyph_bytes]
                  for i in range(count)]
        table = data[offset + count * glyph_bytes:]
        uni = {}
        if has_table:
            pos = 0
            for index in range(count):
                in_seq = False
                while True:
                    (cp,) = struct.unpack_from("<H", table, pos)
                    pos += 2
                    if cp == 0xFFFF:
                        break
                    if cp == 0xFFFE:
                        in_seq = True
                        continue
                    if not in_seq:
                        uni.setdefault(cp, index)
    elif data[:4] == b"\x72\xb5\x4a\x86":
        (_, headersize, flags, count, glyph_bytes, font_height,
         width) = struct.unpack_from("<7I", data, 4)
        rowbytes = (width + 7) // 8
        offset = headersize
        glyphs = [data[offset + i * glyph_bytes:offset + (i + 1) * glyph_bytes]
                  for i in range(count)]
        table = data[offset + count * glyph_bytes:]
        uni = {}
        if flags & 0x01:
            pos = 0
            for index in range(count):
                in_seq = False
                while True:
                    byte = table[pos]
                    if byte == 0xFF:
                        pos += 1
                        break
                    if byte == 0xFE:
                        pos += 1
                        in_seq = True
                        continue
                    # one UTF-8 encoded code point
                    length = 1
                    if byte >= 0xF0:
                        length = 4
                    elif byte >= 0xE0:
                        length = 3
                    elif byte >= 0xC0:
                        length = 2
                    cp = ord(table[pos:pos + length].decode("utf-8"))
                    pos += length
                    if not in_seq:
                        uni.setdefault(cp, index)
    else:
        sys.exit("%s: not a PSF font" % path)

    if width != 8 or font_height != height or rowbytes != 1:
        sys.exit("%s: glyphs are %dx%d, need 8x%d"
                 % (path, width, font_height, height))
    return glyphs, uni


def check_blanks(font, height):
    for code in range(256):
        lit = any(font[code * height:(code + 1) * height])
        if code in (0x00, 0x20, 0xFF):
            assert not lit, "0x%02X should be blank" % code
        else:
            assert lit, "0x%02X is unexpectedly blank" % code


def build_font8x8():
    """Return (font bytes, codes drawn here that Uni2-VGA8 lacks entirely,
    codes drawn here in place of Uni2-VGA8's wrong glyph)."""
    rom, _ = read_psf(ROM_ASCII_8X8, 8)
    glyphs, uni = read_psf(REST_8X8, 8)
    out = bytearray()
    missing, replaced = [], []
    for code, cp in enumerate(cp437_unicode()):
        if code in ROM_8X8_SLOTS:
            glyph = rom[ROM_8X8_SLOTS[code]]
        elif code in (0x00, 0xFF):
            glyph = bytes(8)  # blank cells
        elif code in HAND_DRAWN:
            glyph = bitmap_rows(HAND_DRAWN[code])
            (replaced if cp in uni else missing).append(code)
        elif cp in uni:
            glyph = glyphs[uni[cp]]
        else:
            sys.exit("no glyph for CP437 0x%02X (U+%04X) and none drawn"
                     % (code, cp))
        out += glyph
    assert len(out) == 256 * 8
    check_blanks(out, 8)
    return bytes(out), missing, replaced


def build_font8x16():
    """Return default8x16's 256 glyphs, once its Unicode table has shown
    that glyph c is CP437 character c."""
    glyphs, uni = read_psf(VGA_8X16, 16)
    assert len(glyphs) == 256, "default8x16: %d glyphs" % len(glyphs)
    for code, cp in enumerate(cp437_unicode()):
        if code == 0x00:
            continue  # a blank cell, mapped to no character
        if uni.get(cp) != code:
            sys.exit("default8x16: glyph 0x%02X is not CP437's U+%04X"
                     % (code, cp))
    out = b"".join(glyphs)
    check_blanks(out, 16)
    return out


def glyph_image(font, code, scale):
    from PIL import Image
    height = len(font) // 256
    img = Image.new("L", (8, height), 0)
    px = img.load()
    for y in range(height):
        row = font[code * height + y]
        for x in range(8):
            if row & (0x80 >> x):
                px[x, y] = 255
    return img.resize((8 * scale, height * scale), Image.NEAREST)


def write_grid_preview(font, path, scale=4):
    from PIL import Image
    height = len(font) // 256
    width, tall = 8 * scale + 2, height * scale + 2
    img = Image.new("L", (16 * width + 2, 16 * tall + 2), 60)
    for code in range(256):
        gx, gy = code % 16, code // 16
        img.paste(glyph_image(font, code, scale),
                  (2 + gx * width, 2 + gy * tall))
    img.save(path)


PREVIEW_LINES = [
    "I'm Dorvan Halm",
    "I want to send",
    "a BIG thanks to",
    "WUM,",
    "T\u00e9vor Brunk,",
    "DJ Rilbar, Glimph",
    "and K-Vos for",
    "supporting me !",
    "Thank You for using ZQ !",
    "0123456789 .,;:!?'\"()[]{}<>-+*/=_#%&@$",
    "abcdefghijklmnopqrstuvwxyz",
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
]


def write_text_preview(font, path, scale=3):
    from PIL import Image
    height = len(font) // 256
    width = max(len(s) for s in PREVIEW_LINES) * 8 * scale
    line = (height + 2) * scale
    img = Image.new("L", (width + 16, len(PREVIEW_LINES) * line + 16), 0)
    for row, text in enumerate(PREVIEW_LINES):
        for col, ch in enumerate(text.encode("cp437")):
            img.paste(glyph_image(font, ch, scale),
                      (8 + col * 8 * scale, 8 + row * line))
    img.save(path)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--height", type=int, choices=sorted(OUT), default=8,
                    help="glyph height in pixels (default 8)")
    ap.add_argument("--out", help="default: assets/font8xHEIGHT.bin")
    ap.add_argument("--preview", help="write a 16x16 glyph grid PNG")
    ap.add_argument("--preview-text", help="write a PNG of sample lines")
    args = ap.parse_args()

    args.out = args.out or OUT[args.height]
    if args.height == 16:
        font = build_font8x16()
    else:
        font, missing, replaced = build_font8x8()
    with open(args.out, "wb") as fh:
        fh.write(font)
    print("wrote %s (%d bytes)" % (os.path.normpath(args.out), len(font)))
    if args.height == 8:
        table = cp437_unicode()

        def describe(codes):
            return " ".join("%02X(%s)" % (c, chr(table[c]))
                            for c in codes) or "-"

        print("drawn by hand, not in Uni2-VGA8 (%d): %s"
              % (len(missing), describe(missing)))
        print("drawn by hand, Uni2-VGA8 shows another character (%d): %s"
              % (len(replaced), describe(replaced)))

    if args.preview:
        write_grid_preview(font, args.preview)
    if args.preview_text:
        write_text_preview(font, args.preview_text)


if __name__ == "__main__":
    main()
