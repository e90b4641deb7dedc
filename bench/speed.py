#!/usr/bin/python3
"""Encode and decode speed of TYX against the peers' own tools, side by side in one run.

On a 512 x 512 grey photograph at 0.25 bpp and a 4224 x 3168 one (13 megapixels, mirrored
tiles of a photograph) at 0.5 bpp: TYX's adaptive encode (--bpp) on 1 and 2 threads, then each
peer at the largest file at or below TYX's (its quality bisected first, untimed) on the same
threads: avifenc --yuv 400 --speed 6, cwebp -m 6, cjxl -e 7. Wall time (best of a few runs) and
peak memory (/usr/bin/time's maximum resident size) of each, TYX's time as a ratio of each
peer's; then the decoders: tyx decode to BMP against avifdec to y4m, dwebp to PGM and djxl.

With --effort E,E,... TYX is also timed at each of those efforts (its size and PSNR beside the
default's); --only small|large runs one of the two pictures.

Usage: bench/speed.py --tyx BUILD/cli/tyx [--repeat N] [--tyx-args "..."] [--effort E,...]
                      [--only small|large]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peers  # noqa: E402

PHOTOS = "/usr/lib/python3/dist-packages/skimage/data"


def timed(command, repeat):
    """(best wall seconds, peak resident MB) of a command."""
    best, peak = None, 0
    for _ in range(repeat):
        # /usr/bin/time counts only hundredths of a second: the wall time is taken here.
        start = time.perf_counter()
        result = subprocess.run(["/usr/bin/time", "-f", "%M", *command], check=True,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        seconds = time.perf_counter() - start
        best = seconds if best is None else min(best, seconds)
        peak = max(peak, int(result.stderr.strip().splitlines()[-1]) / 1024)
    return best, peak


def tyx_psnr(tyx, code, source, work):
    """The PSNR of a TYX file's default decode against its source, as tyx psnr prints it."""
    picture = os.path.join(work, "psnr.bmp")
    subprocess.run([tyx, "decode", code, picture], check=True, capture_output=True)
    result = subprocess.run([tyx, "psnr", source, picture], check=True, capture_output=True,
                            text=True).stdout
    return next((line.split()[1] for line in result.splitlines() if line.startswith("PSNR")),
                "?")


def mosaic(tile, width, height):
    """The tile repeated, every other copy mirrored, cropped to width x height."""
    h, w = tile.shape
    row = np.concatenate([tile if k % 2 == 0 else tile[:, ::-1] for k in range(width // w + 1)],
                         axis=1)
    rows = [row if k % 2 == 0 else row[::-1, :] for k in range(height // h + 1)]
    return np.ascontiguousarray(np.concatenate(rows, axis=0)[:height, :width])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--tyx", required=True)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--tyx-args", default="")
    parser.add_argument("--effort", default="", help="efforts to time besides the default")
    parser.add_argument("--only", choices=("small", "large"))
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="tyx-speed-")
    try:
        small = np.asarray(Image.open(os.path.join(PHOTOS, "astronaut.png")).convert("L"))
        large = mosaic(np.asarray(Image.open(os.path.join(PHOTOS, "coffee.png")).convert("L")),
                       4224, 3168)
        cases = [("astronaut, 512 x 512", small, 0.25), ("coffee tiles, 4224 x 3168", large, 0.5)]
        if args.only:
            cases = cases[:1] if args.only == "small" else cases[1:]
        print(f"== machine: {os.cpu_count()} hardware threads, load average "
              + " ".join(open("/proc/loadavg").read().split()[:3]))
        for label, picture, rate in cases:
            files = {"png": os.path.join(work, "source.png"),
                     "pnm": os.path.join(work, "source.pgm")}
            Image.fromarray(picture).save(files["png"])
            Image.fromarray(picture).save(files["pnm"])
            print(f"\n== {label} at {rate} bpp")
            tyx_file = os.path.join(work, "t.tyx")
            rows = []
            for threads in (1, 2):
                command = [args.tyx, "encode", files["png"], tyx_file, "--format", "adaptive",
                           "--bpp", str(rate), "--threads", str(threads),
                           *args.tyx_args.split()]
                seconds, memory = timed(command, args.repeat)
                size = os.path.getsize(tyx_file)
                rows.append(("TYX adaptive", threads, seconds, memory, size))
                print(f"  TYX adaptive       {threads} thread(s)  {seconds:7.2f} s  "
                      f"{memory:7.0f} MB  {size} bytes"
                      + (f"  {tyx_psnr(args.tyx, tyx_file, files['pnm'], work)} dB"
                         if args.effort else ""))
                for effort in [int(e) for e in args.effort.split(",") if e]:
                    effort_file = os.path.join(work, f"e{effort}.tyx")
                    e_seconds, e_memory = timed(command[:3] + [effort_file] + command[4:]
                                                + ["--effort", str(effort)], args.repeat)
                    db = tyx_psnr(args.tyx, effort_file, files["pnm"], work)
                    print(f"    effort {effort}          {threads} thread(s)  {e_seconds:7.2f} s  "
                          f"{e_memory:7.0f} MB  {os.path.getsize(effort_file)} bytes  "
                          f"{db} dB  ({seconds / e_seconds:5.1f}x quicker than the default)")
                for name in ("avif6", "webp", "jxl"):
                    peer = peers.make_peers("grey", threads)[name]
                    found = peers.within(peer, files, size, work)
                    if not found:
                        print(f"  {peer.label}: no file at or below {size} bytes")
                        continue
                    knob, out = found
                    encoder = {"avif6": ["avifenc", "--yuv", "400", "--speed", "6", "--jobs",
                                         str(threads), "--min", str(knob), "--max", str(knob),
                                         files["png"], out],
                               "webp": ["cwebp", "-quiet", "-m", "6", "-q", str(knob)]
                               + (["-mt"] if threads > 1 else []) + [files["png"], "-o", out],
                               "jxl": ["cjxl", files["png"], out, "-d", f"{knob:.4f}", "-e", "7",
                                       "--num_threads", str(threads), "--quiet"]}[name]
                    peer_seconds, peer_memory = timed(encoder, args.repeat)
                    print(f"  {peer.label:<40} {threads} thread(s)  {peer_seconds:7.2f} s  "
                          f"{peer_memory:7.0f} MB  {os.path.getsize(out)} bytes   TYX / peer "
                          f"{seconds / peer_seconds:6.1f}x time, {memory / peer_memory:4.1f}x "
                          "memory")
                    if threads == 2:
                        decoder = {"avif6": ["avifdec", "-j", "2", out,
                                             os.path.join(work, "d.y4m")],
                                   "webp": ["dwebp", "-quiet", out, "-pgm", "-o",
                                            os.path.join(work, "d.pgm")],
                                   "jxl": ["djxl", out, os.path.join(work, "d.pgm"),
                                           "--num_threads", "2", "--quiet"]}[name]
                        rows.append((peer.label + " decode", 2, *timed(decoder, args.repeat),
                                     0))
            decode_seconds, decode_memory = timed(
                [args.tyx, "decode", tyx_file, os.path.join(work, "d.bmp")], args.repeat)
            print(f"  decoders (the files above; tyx decode to BMP takes the cores it finds, "
                  f"the peers 2 threads):")
            print(f"    tyx decode                       {decode_seconds:7.3f} s  "
                  f"{decode_memory:7.0f} MB")
            for name, _, seconds, memory, _ in rows:
                if name.endswith(" decode"):
                    print(f"    {name:<32} {seconds:7.3f} s  {memory:7.0f} MB   tyx / peer "
                          f"{decode_seconds / seconds:5.1f}x")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
