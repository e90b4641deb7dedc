#!/usr/bin/python3
"""Makes the large grey photographs of the full-search benchmark from the photographs that
scikit-image bundles (none of which is that large): sixteen of them, each turned grey, scaled
so that its shorter side is 512 pixels and cut to its central 512 x 512, tiled four across
and four down into 2048 x 2048; its top-left quarter (camera, astronaut, coffee, chelsea) is
the 1024 x 1024 picture.

    make-photo.py OUTDIR   (writes OUTDIR/photo1024.bmp and OUTDIR/photo2048.bmp)
"""
import os
import sys

from PIL import Image

DATA = "/usr/lib/python3/dist-packages/skimage/data"
NAMES = [
    "camera.png", "astronaut.png", "motorcycle_left.png", "rocket.jpg",
    "coffee.png", "chelsea.png", "hubble_deep_field.jpg", "retina.jpg",
    "coins.png", "moon.png", "clock_motion.png", "cell.png",
    "brick.png", "grass.png", "gravel.png", "ihc.png",
]


def tile(name):
    image = Image.open(os.path.join(DATA, name))
    image.load()
    image = image.convert("L")
    w, h = image.size
    scale = 512 / min(w, h)
    if scale != 1:
        image = image.resize((max(512, round(w * scale)), max(512, round(h * scale))),
                             Image.LANCZOS)
    w, h = image.size
    left, top = (w - 512) // 2, (h - 512) // 2
    return image.crop((left, top, left + 512, top + 512))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make-photo.py OUTDIR")
    out = sys.argv[1]
    picture = Image.new("L", (2048, 2048))
    # Row by row: the top-left 2 x 2 tiles are camera, astronaut, coffee and chelsea.
    for place, name in enumerate(NAMES):
        picture.paste(tile(name), ((place % 4) * 512, (place // 4) * 512))
    picture.save(os.path.join(out, "photo2048.bmp"))
    picture.crop((0, 0, 1024, 1024)).save(os.path.join(out, "photo1024.bmp"))


if __name__ == "__main__":
    main()
