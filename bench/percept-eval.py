#!/usr/bin/python3
"""SSIMULACRA 2 and the Butteraugli 3-norm of TYX encoders on the perceptual tuning's set
(bench/percept-set.py), each half on its own: every picture is coded at qualities 10 to 94 and
its scores read at 0.25, 0.5, 1 and 2 bits per pixel on the line through its points (log rate),
which is steadier than one rate-controlled file per rate when two encoders differ by tenths.

Usage: bench/percept-eval.py SET_DIR NAME=TYX[,ARG...] ...   (e.g. new=build/cli/tyx
       psnr=build/cli/tyx,--tune,psnr grey=build/cli/tyx,--grey with a grey set)
$TYX_METRICS: the directory of ssimulacra2 and butteraugli_main; TYX_BENCH_JOBS: encodes at once.
"""

import concurrent.futures
import glob
import math
import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

RATES = [0.25, 0.5, 1, 2]
QUALITIES = list(range(10, 100, 6))


def score(metrics, tyx, args, image, quality):
    with tempfile.TemporaryDirectory() as work:
        code, decoded = os.path.join(work, "a.tyx"), os.path.join(work, "a.png")
        subprocess.run([tyx, "encode", image, code, "-q", str(quality), "--threads", "1"] + args,
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run([tyx, "decode", code, decoded], check=True, stdout=subprocess.DEVNULL)
        width, height = Image.open(image).size
        bpp = os.path.getsize(code) * 8 / (width * height)
        s = subprocess.run([os.path.join(metrics, "ssimulacra2"), image, decoded],
                           capture_output=True, text=True, check=True).stdout.split()[-1]
        b = subprocess.run([os.path.join(metrics, "butteraugli_main"), image, decoded, "--pnorm",
                            "3"], capture_output=True, text=True, check=True).stdout.splitlines()
        return bpp, float(s), float(b[1].split()[-1])


def main():
    metrics = os.environ.get("TYX_METRICS", "/work/shared/tools/metrics")
    jobs = int(os.environ.get("TYX_BENCH_JOBS", "4"))
    root = sys.argv[1]
    halves = {h: sorted(glob.glob(os.path.join(root, h, "*.png"))) for h in ("tune", "check")}
    print("| encoder | half | " + " | ".join(f"{r} bpp SSIMULACRA 2 / Butteraugli" for r in RATES)
          + " |")
    print("|---|---|" + "---|" * len(RATES))
    for variant in sys.argv[2:]:
        name, command = variant.split("=", 1)
        tyx, *args = command.split(",")
        with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
            points = {(image, q): pool.submit(score, metrics, tyx, args, image, q)
                      for images in halves.values() for image in images for q in QUALITIES}
            points = {k: v.result() for k, v in points.items()}
        for half, images in halves.items():
            cells = []
            for rate in RATES:
                s, b = [], []
                for image in images:
                    line = sorted(points[(image, q)] for q in QUALITIES)
                    x = np.log([p[0] for p in line])
                    s.append(np.interp(math.log(rate), x, [p[1] for p in line]))
                    b.append(np.interp(math.log(rate), x, [p[2] for p in line]))
                cells.append(f"{np.mean(s):.2f} / {np.mean(b):.3f}")
            print(f"| {name} | {half} ({len(images)}) | " + " | ".join(cells) + " |", flush=True)


if __name__ == "__main__":
    main()
