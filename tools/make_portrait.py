#!/usr/bin/python3
"""Build assets/portrait.bin: a 160x200 grey portrait for VGA mode 13h.

Source: the NASA astronaut photograph shipped by Debian's python3-skimage
package (public domain).  We cut a 2:3 head-and-shoulders frame around the
face, convert it to luminance, scale it to 160x200 and stretch the levels.
Mode 13h pixels are 1.2 times taller than wide on a 4:3 monitor, so
160x200 pixels show up with the 2:3 shape of the frame.

Output: 32000 bytes, no header, 200 rows of 160 bytes, top row first.
Each byte is a grey index 0 (black) .. 49 (brightest).

Usage:
    tools/make_portrait.py [--src PNG] [--out FILE] [--preview PNG]

--preview out.png writes out.png (160x200, one pixel per byte) and
out-4x3.png (320x480, the picture as it looks on a 4:3 monitor).  Index v
is shown as the 8-bit value of VGA DAC level v (v*4 + v//16).
"""

import argparse
import os

import numpy as np
from PIL import Image

DEFAULT_SRC = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png"
HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_OUT = os.path.join(HERE, "..", "assets", "portrait.bin")

WIDTH, HEIGHT = 160, 200
LEVELS = 50  # grey indices 0..49

# Crop box in the 512x512 source, (left, top, right, bottom): 2:3, with
# the face centred horizontally, the eyes about a third of the way down and
# the suit's neck ring and shoulders below.
CROP = (115, 0, 335, 330)

# Levels: these percentiles of the luminance map to black and to white.
LOW_PERCENTILE = 1.0
HIGH_PERCENTILE = 99.5
GAMMA = 1.25  # >1 darkens the mid-tones: the face is lit and reads better


def load_luminance(path):
    rgb = np.asarray(Image.open(path).convert("RGB"), dtype=np.float64)
    # Rec. 601 luma weights, on the stored (gamma-encoded) values.
    return rgb @ np.array([0.299, 0.587, 0.114])


def make_portrait(src):
    lum = load_luminance(src)
    left, top, right, bottom = CROP
    assert (right - left) * 3 == (bottom - top) * 2, "crop must be 2:3"
    face = Image.fromarray(lum[top:bottom, left:right].astype(np.float32),
                           mode="F")
    small = np.asarray(face.resize((WIDTH, HEIGHT), Image.LANCZOS),
                       dtype=np.float64)

    lo, hi = np.percentile(small, [LOW_PERCENTILE, HIGH_PERCENTILE])
    norm = np.clip((small - lo) / (hi - lo), 0.0, 1.0) ** GAMMA
    # Plain rounding: with 50 levels and the photo's own grain there is no
    # visible banding, and dithering only adds noise at this size.
    grey = np.rint(norm * (LEVELS - 1)).astype(np.uint8)

    assert grey.shape == (HEIGHT, WIDTH)
    assert grey.min() == 0 and grey.max() == LEVELS - 1
    return grey


def dac_to_8bit(grey):
    v = grey.astype(np.uint16)
    return (v * 4 + v // 16).astype(np.uint8)


def write_preview(grey, path):
    img = Image.fromarray(dac_to_8bit(grey), mode="L")
    img.save(path)
    root, ext = os.path.splitext(path)
    img.resize((WIDTH * 2, HEIGHT * 12 // 5), Image.NEAREST).save(
        root + "-4x3" + (ext or ".png"))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--src", default=DEFAULT_SRC)
    ap.add_argument("--out", default=DEFAULT_OUT)
    ap.add_argument("--preview", help="also write preview PNGs")
    args = ap.parse_args()

    grey = make_portrait(args.src)
    data = grey.tobytes()
    assert len(data) == WIDTH * HEIGHT
    with open(args.out, "wb") as fh:
        fh.write(data)
    print("wrote %s (%d bytes, grey %d..%d)"
          % (os.path.normpath(args.out), len(data), grey.min(), grey.max()))
    if args.preview:
        write_preview(grey, args.preview)


if __name__ == "__main__":
    main()
