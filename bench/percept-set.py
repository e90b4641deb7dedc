#!/usr/bin/python3
"""The perceptual tuning's photographs: crops of different regions and downscales of the colour
photographs that Debian's python3-skimage and python3-matplotlib ship, and of skimage's grey
texture photographs (grass, brick, gravel), split by source photograph into a tuning half and a
check half (no photograph gives pictures to both).

Usage: bench/percept-set.py OUT_DIR [--grey]   writes OUT_DIR/tune/*.png and OUT_DIR/check/*.png
(--grey: the same pictures made grey)
"""

import os
import sys

from PIL import Image

SK = "/usr/lib/python3/dist-packages/skimage/data"
MPL = "/usr/share/matplotlib/mpl-data/sample_data"
SIDE = 256

# (half, file, crops as the left and top of a 256 x 256 window in thousandths of the free
# range, downscale: the whole photograph shrunk to a 256-pixel short side as well)
SOURCES = [
    ("tune", f"{SK}/astronaut.png", [(100, 0), (900, 300), (200, 1000)], True),  # hair, suit, flag
    ("tune", f"{SK}/coffee.png", [(0, 1000), (500, 500), (1000, 0)], True),  # wood, cup, wall
    ("tune", f"{SK}/ihc.png", [(0, 0), (1000, 1000)], False),  # stained tissue
    ("tune", f"{SK}/motorcycle_left.png", [(500, 500), (0, 1000)], True),  # metal, floor
    ("tune", f"{SK}/grass.png", [(0, 0), (1000, 1000)], False),  # foliage (grey)
    ("check", f"{SK}/chelsea.png", [(300, 200), (1000, 1000)], True),  # fur, face
    ("check", f"{SK}/hubble_deep_field.jpg", [(200, 200), (800, 800)], True),  # dark sky, stars
    ("check", f"{SK}/retina.jpg", [(500, 500), (100, 400)], True),  # vessels, smooth dark
    ("check", f"{SK}/rocket.jpg", [(500, 300), (0, 1000)], False),  # sky, trees
    ("check", f"{MPL}/grace_hopper.jpg", [(500, 250), (500, 1000)], True),  # face, uniform
    ("check", f"{SK}/brick.png", [(0, 0)], False),  # wall (grey)
    ("check", f"{SK}/gravel.png", [(1000, 1000)], False),  # stones (grey)
]


def main():
    out = sys.argv[1]
    mode = "L" if "--grey" in sys.argv[2:] else "RGB"
    for half in ("tune", "check"):
        os.makedirs(os.path.join(out, half), exist_ok=True)
    for half, path, crops, downscale in SOURCES:
        picture = Image.open(path).convert("RGB")
        name = os.path.splitext(os.path.basename(path))[0]
        w, h = picture.size
        for k, (fx, fy) in enumerate(crops):
            x = (w - SIDE) * fx // 1000
            y = (h - SIDE) * fy // 1000
            picture.crop((x, y, x + SIDE, y + SIDE)).convert(mode).save(os.path.join(out, half, f"{name}-{k}.png"))
        if downscale:
            scale = SIDE / min(w, h)
            small = picture.resize((round(w * scale) // 8 * 8, round(h * scale) // 8 * 8),
                                   Image.LANCZOS)
            small.convert(mode).save(os.path.join(out, half, f"{name}-small.png"))


if __name__ == "__main__":
    main()
