#!/usr/bin/python3
"""Decoding beyond the coded size against enlarging the own-size decode.

Each photograph (cropped to a multiple of 16 pixels) is shrunk by F = 2 or 4 with Lanczos
(Pillow), coded with `tyx encode --format adaptive --bpp B`, and then made F times larger in
three ways:

  tyx      `tyx decode --size double|quadruple`
  lanczos  `tyx decode` at its own size, enlarged by Pillow's Lanczos filter
  bicubic  the same with Pillow's bicubic filter

Each is measured against the full-size photograph: the 6:1:1 PSNR (Y, Cb, Cr with the JFIF
matrix, (6 PSNR(Y) + PSNR(Cb) + PSNR(Cr)) / 8, as bench/peers.py) and, when the tool is
given, SSIMULACRA 2. The table gives the means over the photographs and how many of them
the TYX decode beats Lanczos on.

Usage: bench/zoom.py --tyx BUILD/cli/tyx [--ssimulacra2 PATH] [--set test|tune|all]
                     [--rates 0.5,1,2] [--factors 2,4] [--jobs N] [--crops DIR] [--keep DIR]
--ssimulacra2 defaults to $SSIMULACRA2; without either the SSIMULACRA 2 columns are left out.
--crops writes, for the test photographs at 1 bpp and double size, a crop of the source, the
TYX double-size decode and the Lanczos enlargement side by side as DIR/zoom-crop-NAME.png.
Needs python3-numpy and python3-pil.
"""

import argparse
import concurrent.futures
import math
import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

SKIMAGE = "/usr/lib/python3/dist-packages/skimage/data/"
MATPLOTLIB = "/usr/share/matplotlib/mpl-data/sample_data/"

# Photographs shipped by Debian packages (python3-skimage, python3-matplotlib), each with a
# crop (left, top, width, height; None: the whole picture, cut to a multiple of 16).
# The decoder was tuned on the first set only; the second is for the figures.
TUNE = {
    "astronaut": (SKIMAGE + "astronaut.png", None),
    "chelsea": (SKIMAGE + "chelsea.png", None),
    "motorcycle": (SKIMAGE + "motorcycle_right.png", None),
}
TEST = {
    "coffee": (SKIMAGE + "coffee.png", None),
    "rocket": (SKIMAGE + "rocket.jpg", None),
    "hopper": (MATPLOTLIB + "grace_hopper.jpg", None),
    "retina": (SKIMAGE + "retina.jpg", (320, 320, 768, 768)),
    "ihc": (SKIMAGE + "ihc.png", None),
}
# Where the side-by-side crops look (left, top at full size, 128 x 128).
CROP_AT = {
    "coffee": (300, 60),
    "rocket": (230, 120),
    "hopper": (190, 130),
    "retina": (300, 300),
    "ihc": (200, 200),
}
CROP = 128
WAYS = ("tyx", "lanczos", "bicubic")


def load_photo(path, crop):
    picture = Image.open(path).convert("RGB")
    if crop:
        left, top, w, h = crop
        picture = picture.crop((left, top, left + w, top + h))
    w, h = picture.size
    return picture.crop((0, 0, w - w % 16, h - h % 16))


def ycbcr(rgb):
    r, g, b = (rgb[..., k].astype(np.float64) for k in range(3))
    y = 0.299 * r + 0.587 * g + 0.114 * b
    cb = 128 - 0.168736 * r - 0.331264 * g + 0.5 * b
    cr = 128 + 0.5 * r - 0.418688 * g - 0.081312 * b
    return y, cb, cr


def psnr611(a, b):
    planes = []
    for x, y in zip(ycbcr(a), ycbcr(b)):
        mse = np.mean((x - y) ** 2)
        planes.append(99.0 if mse == 0 else 10 * math.log10(255.0**2 / mse))
    return (6 * planes[0] + planes[1] + planes[2]) / 8


def run(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def ssimulacra2(tool, reference, distorted):
    out = subprocess.run([tool, reference, distorted], check=True, capture_output=True, text=True)
    return float(out.stdout.split()[-1])


def measure(job):
    """Figures of one photograph, rate and factor: {way: (psnr, ssim2 or None)}."""
    args, name, path, crop, bpp, factor, folder = job
    full = load_photo(path, crop)
    w, h = full.size
    small = full.resize((w // factor, h // factor), Image.LANCZOS)
    stem = os.path.join(folder, f"{name}-x{factor}-{bpp}")
    full_png, small_png = stem + "-full.png", stem + "-small.png"
    full.save(full_png)
    small.save(small_png)
    run(args.tyx, "encode", "--format", "adaptive", "--bpp", str(bpp), small_png, stem + ".tyx")
    size = "double" if factor == 2 else "quadruple"
    made = {"tyx": stem + "-tyx.png", "lanczos": stem + "-lanczos.png",
            "bicubic": stem + "-bicubic.png"}
    run(args.tyx, "decode", stem + ".tyx", made["tyx"], "--size", size)
    run(args.tyx, "decode", stem + ".tyx", stem + "-own.png")
    own = Image.open(stem + "-own.png").convert("RGB")
    own.resize((w, h), Image.LANCZOS).save(made["lanczos"])
    own.resize((w, h), Image.BICUBIC).save(made["bicubic"])
    reference = np.asarray(full)
    figures = {}
    for way in WAYS:
        decoded = np.asarray(Image.open(made[way]).convert("RGB"))
        score = ssimulacra2(args.ssimulacra2, full_png, made[way]) if args.ssimulacra2 else None
        figures[way] = (psnr611(reference, decoded), score)
    if args.crops and factor == 2 and bpp == 1 and name in CROP_AT:
        x, y = CROP_AT[name]
        box = (x, y, x + CROP, y + CROP)
        side = Image.new("RGB", (3 * CROP + 8, CROP), (255, 255, 255))
        for k, picture in enumerate((full, Image.open(made["tyx"]), Image.open(made["lanczos"]))):
            side.paste(picture.convert("RGB").crop(box), (k * (CROP + 4), 0))
        side = side.resize((side.width * 2, side.height * 2), Image.NEAREST)
        side.save(os.path.join(args.crops, f"zoom-crop-{name}.png"))
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tyx", required=True)
    parser.add_argument("--ssimulacra2", default=os.environ.get("SSIMULACRA2"))
    parser.add_argument("--set", choices=("test", "tune", "all"), default="test")
    parser.add_argument("--rates", default="0.5,1,2")
    parser.add_argument("--factors", default="2,4")
    parser.add_argument("--jobs", type=int, default=8)
    parser.add_argument("--crops")
    parser.add_argument("--keep")
    args = parser.parse_args()
    photos = {"test": TEST, "tune": TUNE, "all": {**TUNE, **TEST}}[args.set]
    rates = [float(r) if "." in r else int(r) for r in args.rates.split(",")]
    factors = [int(f) for f in args.factors.split(",")]
    folder = args.keep or tempfile.mkdtemp(prefix="tyx-zoom-")
    os.makedirs(folder, exist_ok=True)
    jobs = [(args, name, path, crop, bpp, factor, folder)
            for factor in factors for bpp in rates for name, (path, crop) in photos.items()]
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        results = list(pool.map(measure, jobs))
    print(f"photographs ({args.set} set): " + ", ".join(
        f"{n} {load_photo(*photos[n]).size[0]}x{load_photo(*photos[n]).size[1]}" for n in photos))
    head = "size       bpp   PSNR: tyx  lanczos  bicubic  tyx-lanczos  wins"
    if args.ssimulacra2:
        head += "   SSIMULACRA2: tyx  lanczos  bicubic  wins"
    print(head)
    at = 0
    for factor in factors:
        for bpp in rates:
            rows = results[at:at + len(photos)]
            at += len(photos)
            mean = {way: np.mean([r[way][0] for r in rows]) for way in WAYS}
            wins = sum(r["tyx"][0] > r["lanczos"][0] for r in rows)
            line = (f"{'double' if factor == 2 else 'quadruple':9s} {bpp:4}   "
                    f"{mean['tyx']:9.2f} {mean['lanczos']:8.2f} {mean['bicubic']:8.2f} "
                    f"{mean['tyx'] - mean['lanczos']:+12.2f}  {wins:2d}/{len(rows)}")
            if args.ssimulacra2:
                score = {way: np.mean([r[way][1] for r in rows]) for way in WAYS}
                swins = sum(r["tyx"][1] > r["lanczos"][1] for r in rows)
                line += (f"   {score['tyx']:16.2f} {score['lanczos']:8.2f} "
                         f"{score['bicubic']:8.2f}  {swins:2d}/{len(rows)}")
            print(line)
    print("per photograph, PSNR tyx / lanczos:")
    at = 0
    for factor in factors:
        for bpp in rates:
            cells = []
            for name in photos:
                r = results[at]
                at += 1
                cells.append(f"{name} {r['tyx'][0]:.2f}/{r['lanczos'][0]:.2f}")
            print(f"  x{factor} {bpp}: " + ", ".join(cells))
    sys.stdout.flush()


if __name__ == "__main__":
    main()
