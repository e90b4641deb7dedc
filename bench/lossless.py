#!/usr/bin/python3
"""The lossless code against the peers on photographs, alpha planes and synthetic pictures.

Makes its pictures from the photographs and drawings that scikit-image bundles (as they are,
cut and shrunk), then codes each with PNG (Pillow, optimize=True), WebP lossless (cwebp
-lossless -exact -z 9), JPEG XL lossless (cjxl -d 0 -e 7) and TYX's lossless code
(tyx_lossless_bench, which also checks every round trip), and prints the bytes, each peer's
ratio to TYX and the means by set, then TYX's encode and decode times on one thread.

Usage: bench/lossless.py BUILD/bench/tyx_lossless_bench [--set NAME] [--keep DIR]
Needs python3-pil, python3-numpy, webp (cwebp) and libjxl-tools (cjxl).
"""

import argparse
import math
import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image, ImageDraw, ImageFilter

DATA = "/usr/lib/python3/dist-packages/skimage/data"
# The pictures the code's choices were tried on while it was written; the others were not.
TUNED = {"chelsea", "brick", "motorcycle-crop"}


def load(name, mode=None):
    image = Image.open(os.path.join(DATA, name))
    image.load()
    return image.convert(mode) if mode else image


def half(image):
    return image.resize((image.width // 2, image.height // 2), Image.BOX)


def crop(image, x, y, w, h):
    return image.crop((x, y, x + w, y + h))


def soft_mask(size, shapes, blur):
    """A mask of 0 and 255 with soft edges: filled ellipses and rectangles, blurred."""
    mask = Image.new("L", size, 0)
    draw = ImageDraw.Draw(mask)
    for kind, box in shapes:
        (draw.ellipse if kind == "e" else draw.rectangle)(box, fill=255)
    return mask.filter(ImageFilter.GaussianBlur(blur))


def screenshot():
    """A drawn desktop: windows, title bars, text, buttons and a gradient bar."""
    image = Image.new("RGB", (800, 600), (236, 236, 236))
    draw = ImageDraw.Draw(image)
    for i, (x, y, w, h) in enumerate([(40, 30, 460, 330), (300, 200, 460, 360)]):
        draw.rectangle((x, y, x + w, y + h), fill=(255, 255, 255), outline=(120, 120, 120))
        draw.rectangle((x, y, x + w, y + 24), fill=(60, 90, 160) if i else (90, 90, 90))
        draw.text((x + 8, y + 6), "Window %d - tyx-gui" % (i + 1), fill=(255, 255, 255))
        for line in range(12):
            draw.text((x + 12, y + 36 + 18 * line),
                      "Line %02d: the quick brown fox jumps over the lazy dog %d" % (line, i),
                      fill=(20, 20, 20))
        for b in range(3):
            bx = x + w - 90 * (b + 1)
            draw.rectangle((bx, y + h - 34, bx + 80, y + h - 10), fill=(225, 225, 225),
                           outline=(150, 150, 150))
            draw.text((bx + 20, y + h - 28), ("OK", "Cancel", "Help")[b], fill=(0, 0, 0))
    bar = np.tile(np.linspace(0, 255, 800).astype(np.uint8)[None, :, None], (16, 1, 3))
    bar[..., 2] = 255 - bar[..., 2]
    image.paste(Image.fromarray(bar), (0, 584))
    return image


def pictures():
    """(set, name, PIL image) of every picture of the benchmark."""
    out = []
    photos = [
        ("astronaut", load("astronaut.png", "RGB")),
        ("chelsea", load("chelsea.png", "RGB")),
        ("coffee", load("coffee.png", "RGB")),
        ("motorcycle", load("motorcycle_left.png", "RGB")),
        ("motorcycle-crop", crop(load("motorcycle_left.png", "RGB"), 200, 100, 300, 300)),
        ("rocket-half", half(load("rocket.jpg", "RGB"))),
        ("hubble-half", half(load("hubble_deep_field.jpg", "RGB"))),
        ("retina-half", half(load("retina.jpg", "RGB"))),
        ("retina-crop", crop(load("retina.jpg", "RGB"), 400, 300, 512, 400)),
        ("ihc", load("ihc.png", "RGB")),
        ("coffee-half", half(load("coffee.png", "RGB"))),
        ("astronaut-crop", crop(load("astronaut.png", "RGB"), 128, 40, 256, 256)),
    ]
    out += [("photo", n, i) for n, i in photos]
    grey = [
        ("camera", load("camera.png", "L")),
        ("brick", load("brick.png", "L")),
        ("grass", load("grass.png", "L")),
        ("gravel", load("gravel.png", "L")),
        ("moon", load("moon.png", "L")),
        ("coins", load("coins.png", "L")),
        ("clock", load("clock_motion.png", "L")),
    ]
    out += [("grey photo", n, i) for n, i in grey]
    logo = load("logo.png", "RGBA")
    horse = load("horse.png", "RGBA")
    chelsea = load("chelsea.png", "RGB").convert("RGBA")
    chelsea.putalpha(soft_mask(chelsea.size, [("e", (60, 20, 390, 290))], 6))
    alpha = [
        ("logo-rgba", logo),
        ("horse-rgba", horse),
        ("chelsea-cutout-rgba", chelsea),
        ("logo-alpha", logo.getchannel("A")),
        ("mask-soft", soft_mask((640, 480), [("e", (50, 40, 300, 260)), ("r", (330, 200, 600, 440)),
                                            ("e", (400, 30, 560, 150))], 3)),
    ]
    out += [("alpha", n, i) for n, i in alpha]
    synthetic = [
        ("screenshot", screenshot()),
        ("bw-text", load("bw_text.png", "RGB")),
        ("text", load("text.png", "L")),
        ("page", load("page.png", "L")),
        ("chessboard", load("chessboard_RGB.png", "RGB")),
        ("palette", load("green_palette.png", "RGB")),
        ("color", load("color.png", "RGB")),
    ]
    out += [("synthetic", n, i) for n, i in synthetic]
    # 16-bit grey: photographs shrunk four times each way by averaging, kept at 16 bits.
    for name, source in (("retina-16bit", "retina.jpg"), ("astronaut-16bit", "astronaut.png"),
                         ("coffee-16bit", "coffee.png")):
        a = np.asarray(load(source, "L"), dtype=np.float64)
        h, w = a.shape[0] // 4 * 4, a.shape[1] // 4 * 4
        a = a[:h, :w].reshape(h // 4, 4, w // 4, 4).mean(axis=(1, 3))
        out.append(("16-bit grey", name, np.round(a * 65535 / 255).astype(np.uint16)))
    return out


def mosaic(path):
    """A 4000 x 3000 mosaic of six photographs, enlarged (for the speed figures)."""
    big = Image.new("RGB", (4000, 3000))
    names = ["astronaut.png", "coffee.png", "motorcycle_left.png", "chelsea.png", "ihc.png",
             "rocket.jpg"]
    for i, name in enumerate(names):
        tile = load(name, "RGB").resize((1334, 1500), Image.LANCZOS)
        big.paste(tile, ((i % 3) * 1333, (i // 3) * 1500))
    write_pam(big, path)


def write_pam(image, path):
    array = np.asarray(image)
    if array.ndim == 2:
        array = array[..., None]
    h, w, c = array.shape
    wide = array.dtype == np.uint16
    with open(path, "wb") as f:
        f.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\nTUPLTYPE X\nENDHDR\n" %
                (w, h, c, 65535 if wide else 255))
        f.write(np.ascontiguousarray(array, dtype=">u2" if wide else np.uint8).tobytes())


def run(command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def geomean(values):
    return math.exp(sum(math.log(v) for v in values) / len(values))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("bench", help="BUILD/bench/tyx_lossless_bench")
    parser.add_argument("--set", help="only this set (photo, grey photo, alpha, synthetic)")
    parser.add_argument("--keep", help="keep the pictures and files in this folder")
    parser.add_argument("--no-peers", action="store_true", help="TYX alone (while tuning)")
    parser.add_argument("--mosaic", help="only write the speed figures' mosaic (PAM) here")
    args = parser.parse_args()
    if args.mosaic:
        mosaic(args.mosaic)
        return

    work = args.keep or tempfile.mkdtemp(prefix="tyx-lossless-")
    os.makedirs(work, exist_ok=True)
    rows = []
    for group, name, image in pictures():
        if args.set and group != args.set:
            continue
        base = os.path.join(work, name)
        wide = isinstance(image, np.ndarray)
        pil = Image.fromarray(image) if wide else image
        pil.save(base + ".png", optimize=True)
        write_pam(image, base + ".pam")
        sizes = {"png": os.path.getsize(base + ".png")}
        if not args.no_peers:
            if not wide:  # WebP holds 8 bits only
                run(["cwebp", "-quiet", "-lossless", "-exact", "-z", "9", base + ".png", "-o",
                     base + ".webp"])
                sizes["webp"] = os.path.getsize(base + ".webp")
            run(["cjxl", "--quiet", "-d", "0", "-e", "7", base + ".png", base + ".jxl"])
            sizes["jxl"] = os.path.getsize(base + ".jxl")
        image = pil
        line = subprocess.run([args.bench, "--threads", "1", "--repeat", "3", base + ".pam"],
                              check=True, capture_output=True, text=True).stdout.split()
        sizes["tyx"] = int(line[5])
        rows.append((group, name, image.width, image.height, 1 if wide else len(image.getbands()),
                     sizes,
                     float(line[7]), float(line[8])))

    peers = ["png", "webp", "jxl"] if not args.no_peers else ["png"]
    print("Lossless, bytes (ratio: the peer's size over TYX's; above 1, TYX is smaller)")
    print("%-12s %-20s %9s %3s %9s %9s %9s %9s %7s %7s %7s" %
          ("set", "picture", "size", "ch", "PNG", "WebP", "JXL", "TYX", "PNG/T", "WebP/T",
           "JXL/T"))
    for group, name, w, h, c, sizes, _, _ in rows:
        tag = name + ("*" if name in TUNED else "")
        print("%-12s %-20s %9s %3d %9d %9s %9s %9d %7.3f %7s %7s" %
              (group, tag, "%dx%d" % (w, h), c, sizes["png"], sizes.get("webp", "-"),
               sizes.get("jxl", "-"), sizes["tyx"], sizes["png"] / sizes["tyx"],
               "%.3f" % (sizes["webp"] / sizes["tyx"]) if "webp" in sizes else "-",
               "%.3f" % (sizes["jxl"] / sizes["tyx"]) if "jxl" in sizes else "-"))
    print("\nMeans by set: TYX's size against each peer's (mean of the ratios TYX/peer; "
          "below 1, TYX is smaller), and bits per pixel")
    groups = []
    for row in rows:
        if row[0] not in groups:
            groups.append(row[0])
    for group in groups + ["photo, not tuned on"]:
        if group == "photo, not tuned on":
            chosen = [r for r in rows if r[0] == "photo" and r[1] not in TUNED]
        else:
            chosen = [r for r in rows if r[0] == group]
        if not chosen:
            continue
        parts = []
        for peer in [p for p in peers if all(p in r[5] for r in chosen)]:
            ratios = [r[5]["tyx"] / r[5][peer] for r in chosen]
            parts.append("TYX/%s %.3f (%.1f %% %s)" % (
                peer.upper() if peer != "jxl" else "JXL", sum(ratios) / len(ratios),
                abs(1 - sum(ratios) / len(ratios)) * 100,
                "smaller" if sum(ratios) / len(ratios) < 1 else "larger"))
        have = [p for p in peers if all(p in r[5] for r in chosen)] + ["tyx"]
        bpp = {k: sum(8 * r[5][k] / (r[2] * r[3]) for r in chosen) / len(chosen) for k in have}
        print("%-22s n=%2d  %s" % (group, len(chosen), ";  ".join(parts)))
        print("%-22s       bpp: %s" % ("", "  ".join("%s %.3f" % (k.upper(), bpp[k])
                                                      for k in have)))
    print("\nTYX times on one thread (best of 3), megapixels a second")
    pixels = sum(r[2] * r[3] for r in rows)
    enc = sum(r[6] for r in rows)
    dec = sum(r[7] for r in rows)
    print("all %d pictures, %.2f MP: encode %.0f ms (%.1f MP/s), decode %.0f ms (%.1f MP/s)" %
          (len(rows), pixels / 1e6, enc, pixels / 1e3 / enc, dec, pixels / 1e3 / dec))
    print("(* marks a picture the code's choices were tried on while it was written)")


if __name__ == "__main__":
    main()
