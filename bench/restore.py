#!/usr/bin/python3
"""The restoration filter's gain on grey photographs, before any bitstream carries it.

Each photograph (as 8-bit grey) is coded by `tyx encode --format adaptive --bpp B` at every
rate and decoded by `tyx decode`; tyx_restore_bench chooses and applies the filter with the
lambda the code was decided with. The net gain at equal rate is the PSNR gain minus what the
description's bytes would have bought, at the local slope of PSNR against rate (from the two
neighbouring rates; one-sided at the ends).

Usage: bench/restore.py --tyx BUILD/cli/tyx --bench BUILD/bench/tyx_restore_bench --work DIR
                        [--rates 0.15,0.25,0.5,1] [--jobs N] [--keep] IMAGE...
"""

import argparse
import concurrent.futures
import os
import re
import subprocess


def run(args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def point(opts, image, rate):
    name = os.path.splitext(os.path.basename(image))[0]
    grey = os.path.join(opts.work, name + ".png")
    code = os.path.join(opts.work, "%s-%s.tyx" % (name, rate))
    decoded = os.path.join(opts.work, "%s-%s.png" % (name, rate))
    if not (opts.keep and os.path.exists(decoded)):
        run([opts.tyx, "encode", grey, code, "--format", "adaptive", "--bpp", str(rate),
             "--threads", "1"])
        run([opts.tyx, "decode", code, decoded, "--png"])
    fields = run([opts.bench, grey, decoded, "--code", code, "--threads", "1"]).split()
    w, h = map(int, re.search(r"(\d+) x (\d+) pixels", run([opts.tyx, "info", code])).groups())
    return dict(name=name, rate=rate, bpp=os.path.getsize(code) * 8.0 / (w * h),
                before=float(fields[0]), after=float(fields[1]), side=int(fields[2]),
                presets=int(fields[3]), damping=int(fields[4]), on=int(fields[5]),
                regions=int(fields[6]), ms=float(fields[7]), pixels=w * h)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tyx", required=True)
    parser.add_argument("--bench", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--rates", default="0.15,0.25,0.5,1")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--keep", action="store_true", help="reuse decoded files in --work")
    parser.add_argument("images", nargs="+")
    opts = parser.parse_args()
    os.makedirs(opts.work, exist_ok=True)
    rates = [float(r) for r in opts.rates.split(",")]
    for image in opts.images:
        name = os.path.splitext(os.path.basename(image))[0]
        grey = os.path.join(opts.work, name + ".png")
        if not os.path.exists(grey):
            run([opts.tyx, "convert", image, grey, "--grey", "--png"])
    with concurrent.futures.ThreadPoolExecutor(opts.jobs) as pool:
        jobs = {(i, r): pool.submit(point, opts, i, r) for i in opts.images for r in rates}
        points = {k: j.result() for k, j in jobs.items()}
    print("%-18s %5s %7s %8s %8s %6s %5s %8s %7s %3s %3s %7s" % (
        "image", "rate", "bpp", "before", "after", "gain", "bytes", "slope", "net", "pre",
        "dmp", "on"))
    totals = {r: [0.0, 0.0, 0.0, 0.0, 0] for r in rates}
    for image in opts.images:
        row = [points[(image, r)] for r in rates]
        for k, p in enumerate(row):
            lo, hi = row[max(k - 1, 0)], row[min(k + 1, len(row) - 1)]
            slope = (hi["before"] - lo["before"]) / max(hi["bpp"] - lo["bpp"], 1e-9)
            gain = p["after"] - p["before"]
            net = gain - slope * p["side"] * 8.0 / p["pixels"]
            print("%-18s %5.2f %7.4f %8.3f %8.3f %6.3f %5d %8.2f %7.3f %3d %3d %3d/%d" % (
                p["name"], p["rate"], p["bpp"], p["before"], p["after"], gain, p["side"],
                slope, net, p["presets"], p["damping"], p["on"], p["regions"]))
            t = totals[p["rate"]]
            t[0] += p["before"]
            t[1] += p["after"]
            t[2] += net
            t[3] += p["side"]
            t[4] += 1
    print("\nmean over %d photographs:" % len(opts.images))
    print("%5s %8s %8s %7s %7s %7s" % ("rate", "before", "after", "gain", "net", "bytes"))
    for r in rates:
        t = totals[r]
        n = t[4]
        print("%5.2f %8.3f %8.3f %7.3f %7.3f %7.1f" % (
            r, t[0] / n, t[1] / n, (t[1] - t[0]) / n, t[2] / n, t[3] / n))


if __name__ == "__main__":
    main()
