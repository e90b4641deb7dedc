#!/usr/bin/python3
"""Crops side by side: the source, TYX, AVIF and JPEG XL at the same file size.

For each IMAGE:X,Y,W,H given, TYX is encoded at --bpp RATE and each peer as the largest file at
or below TYX's own size (so no peer gets more bytes than TYX); the same crop of every decoded
picture is enlarged ZOOM times (nearest pixels) and set in a row under its label, with its
bits per pixel and, when the metric tools are found (--metrics DIR or $TYX_METRICS), the
whole picture's SSIMULACRA 2 and Butteraugli 3-norm.

Usage: bench/crops.py --tyx BUILD/cli/tyx --rate 0.5 --output OUT.png [--zoom 2]
                      [--tyx-args "..."] [--metrics DIR] IMAGE:X,Y,W,H...
Needs the peers' tools (libavif-bin, libjxl-tools), python3-numpy and python3-pil.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image, ImageDraw

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peers  # noqa: E402


def row(path, box, args, metrics, coders):
    """The labelled crops of one picture: a list of (label, array)."""
    work = tempfile.mkdtemp(prefix="tyx-crops-")
    try:
        source = peers.load(path, "colour")
        height, width = source.shape[:2]
        files = {"png": os.path.join(work, "source.png"), "pnm": os.path.join(work, "source.ppm")}
        Image.fromarray(source).save(files["png"])
        Image.fromarray(source).save(files["pnm"])
        x, y, w, h = box
        out = os.path.join(work, "tyx.tyx")
        subprocess.run([args.tyx, "encode", files["png"], out, "--format", "adaptive", "--bpp",
                        str(args.rate), *args.tyx_args.split()], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        limit = os.path.getsize(out)
        decoded = os.path.join(work, "tyx.png")
        peers.run(args.tyx, "decode", out, decoded)
        results = [("source", source, None, {}),
                   ("TYX " + args.tyx_args, peers.load(decoded, "colour"), limit, {})]
        for name in coders:
            peer = coders[name]
            found = peers.within(peer, files, limit, work)
            if not found:
                continue
            picture = peers.load(peer.decode(found[1], os.path.join(work, "decoded.png")),
                                 "colour")
            results.append((peer.label, picture, os.path.getsize(found[1]), {}))
        tiles = []
        for label, picture, size, _ in results:
            lines = [f"{os.path.basename(path)}: {label}" if size is None else label]
            if size is not None:
                figures = f"{size * 8 / (width * height):.3f} bpp"
                if metrics:
                    m = metrics.measure(files["png"], picture, work)
                    figures += f", SSIMULACRA 2 {m['ssim2']:.1f}, Butteraugli {m['butter']:.2f}"
                lines.append(figures)
            crop = picture[y:y + h, x:x + w]
            crop = crop.repeat(args.zoom, axis=0).repeat(args.zoom, axis=1)
            tiles.append(("\n".join(lines), crop))
        return tiles
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--tyx", required=True)
    parser.add_argument("--rate", type=float, required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("--zoom", type=int, default=2)
    parser.add_argument("--tyx-args", default="")
    parser.add_argument("--metrics", default=os.environ.get("TYX_METRICS"))
    parser.add_argument("crops", nargs="+", help="IMAGE:X,Y,W,H")
    args = parser.parse_args()
    metrics = peers.Metrics(args.metrics) if args.metrics else None
    everyone = peers.make_peers("colour", 1)
    coders = {name: everyone[name] for name in ("avif6", "jxl")}
    rows = []
    for item in args.crops:
        path, _, box = item.rpartition(":")
        rows.append(row(path, [int(v) for v in box.split(",")], args, metrics, coders))
    label_height = 30
    tile_w = max(t[1].shape[1] for r in rows for t in r)
    tile_h = max(t[1].shape[0] for r in rows for t in r) + label_height
    columns = max(len(r) for r in rows)
    sheet = Image.new("RGB", (columns * (tile_w + 6), len(rows) * (tile_h + 6)), "white")
    draw = ImageDraw.Draw(sheet)
    for i, r in enumerate(rows):
        for j, (label, crop) in enumerate(r):
            left, top = j * (tile_w + 6), i * (tile_h + 6)
            sheet.paste(Image.fromarray(np.ascontiguousarray(crop)), (left, top + label_height))
            draw.text((left + 2, top + 2), label, fill="black")
    sheet.save(args.output)
    print(f"written {args.output}")


if __name__ == "__main__":
    main()
