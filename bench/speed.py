#!/usr/bin/python3
"""TYX's speed against the peers' own tools, in one run.

1. The speed curve: about eight photographs of 768 x 512 (python3-skimage's data: crops of the
   larger ones, the smaller ones scaled to the size; none of them tuned on), grey and colour, at
   the largest file at or below 0.5 bpp: every TYX effort (--bpp, one encode), avifenc speeds 10
   to 2 (--yuv 400 for grey; its quantiser bisected), cwebp -m 0..6 (its quality bisected) and
   cjxl -e 1..9 (its distance bisected). One thread each; the CPU seconds (user + sys) of the one
   encode at the setting found, the PSNR (colour: 6:1:1 over Y, Cb, Cr) and SSIMULACRA 2 when
   --metrics (or TYX_METRICS) names the metric tools; means over the photographs.
2. The decoders side by side on 1, 2 and all cores (tyx decode to BMP, avifdec --jobs N to y4m,
   dwebp to PGM, djxl) on a 512 x 512 and a 13-megapixel grey photograph at 0.5 bpp, the peers'
   files the largest at or below TYX's.
3. The thread scaling of a 512 x 512 encode (1, 2, 4, 8, 15 threads, wall time, ratio to one)
   and whether the file is the same at every count.
4. Peak memory (/usr/bin/time's maximum resident size) of an encode at the default effort on 1
   and 12 megapixels, grey and colour, in bytes a pixel.

The encodes of part 1 run --jobs at a time, each pinned to a core of its own (--cores); the
timings of parts 2 and 3 run alone, pinned to the first cores of that list and beyond.

Usage: bench/speed.py --tyx BUILD/cli/tyx [--plot DATA_PREFIX] [--jobs 4] [--cores LIST]
                      [--photos N] [--metrics DIR] [--skip curve,decode,threads,memory]
"""

import argparse
import math
import multiprocessing
import os
import resource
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
RATE = 0.5
SIZE = (768, 512)
EFFORTS = list(range(1, 10))
AVIF_SPEEDS = list(range(10, 1, -1))
WEBP_METHODS = list(range(0, 7))
JXL_EFFORTS = list(range(1, 10))


def photographs(count):
    """[(name, RGB array 512 x 768)]: crops of the larger photographs, the others scaled."""
    def scaled(name, box=None):
        picture = Image.open(os.path.join(PHOTOS, name)).convert("RGB")
        if box:
            picture = picture.crop(box)
        w, h = picture.size
        # The largest 3:2 window in the middle, then scaled to 768 x 512.
        if w * 2 > h * 3:
            cw, ch = h * 3 // 2, h
        else:
            cw, ch = w, w * 2 // 3
        left, top = (w - cw) // 2, (h - ch) // 2
        picture = picture.crop((left, top, left + cw, top + ch))
        return np.asarray(picture.resize(SIZE, Image.LANCZOS))

    def crop(name, x, y):
        picture = Image.open(os.path.join(PHOTOS, name)).convert("RGB")
        return np.asarray(picture.crop((x, y, x + SIZE[0], y + SIZE[1])))

    chosen = [
        ("hubble crop", lambda: crop("hubble_deep_field.jpg", 116, 180)),
        ("retina crop", lambda: crop("retina.jpg", 321, 449)),
        ("motorcycle", lambda: scaled("motorcycle_left.png")),
        ("coffee", lambda: scaled("coffee.png")),
        ("rocket", lambda: scaled("rocket.jpg")),
        ("chelsea", lambda: scaled("chelsea.png")),
        ("astronaut", lambda: scaled("astronaut.png")),
        ("ihc", lambda: scaled("ihc.png")),
    ]
    return [(name, make()) for name, make in chosen[:count]]


def cpu_run(command):
    """The CPU seconds (user + sys) of a command run to its end (this process runs one at a
    time, so the children's usage grows by that command's)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def largest_within(encode, knobs, limit, out):
    """Bisects `knobs` (ordered by growing file) for the largest file at or below `limit`
    bytes; returns the knob (its file in `out`) or None."""
    lo, hi, best = 0, len(knobs) - 1, None
    while lo <= hi:
        mid = (lo + hi) // 2
        encode(knobs[mid], out)
        if os.path.getsize(out) <= limit:
            best = mid
            lo = mid + 1
        else:
            hi = mid - 1
    if best is None:
        return None
    encode(knobs[best], out)
    return knobs[best]


def peer_encoder(coder, setting, grey, source, jobs=1):
    """encode(knob, out) of one peer at one speed setting (on one thread unless `jobs` says
    otherwise), its knobs in the order of growing files and its files' extension."""
    png = source
    if coder == "avif":
        def encode(q, out):
            return ["avifenc", "--yuv", "400" if grey else "420", "--speed", str(setting),
                    "--jobs", str(jobs), "--min", str(q), "--max", str(q), png, out]
        return encode, list(range(63, -1, -1)), ".avif"
    if coder == "webp":
        def encode(q, out):
            return ["cwebp", "-quiet", "-m", str(setting), "-q", str(q)] + (
                ["-mt"] if jobs > 1 else []) + [png, "-o", out]
        return encode, list(range(0, 101)), ".webp"
    if coder == "jxl":
        def encode(d, out):
            return ["cjxl", png, out, "-d", f"{d:.4f}", "-e", str(setting), "--num_threads",
                    str(jobs if jobs > 1 else 0), "--quiet"]
        return encode, [25 * 0.97 ** k for k in range(0, 200)], ".jxl"
    raise ValueError(coder)


def decode_to_array(coder, path, grey, work, tyx):
    out = os.path.join(work, "decoded.png")
    if coder == "tyx":
        peers.run(tyx, "decode", path, out)
    elif coder == "avif":
        peers.run("avifdec", "--jobs", "1", path, out)
    elif coder == "webp":
        peers.run("dwebp", "-quiet", path, "-o", out)
    else:
        peers.run("djxl", path, out, "--quiet")
    return peers.load(out, "grey" if grey else "colour")


def curve_task(task):
    """One photograph, one coder at one setting: (key, cpu s, psnr, ssim2 or None, bytes)."""
    mode, photo, source_png, coder, setting, tyx, metrics_dir, work_root = task
    grey = mode == "grey"
    work = tempfile.mkdtemp(dir=work_root)
    try:
        source = peers.load(source_png, mode)
        limit = math.floor(RATE * source.shape[0] * source.shape[1] / 8)
        if coder == "tyx":
            out = os.path.join(work, "t.tyx")
            seconds = cpu_run([tyx, "encode", source_png, out, "--format", "adaptive", "--bpp",
                               str(RATE), "--effort", str(setting), "--threads", "1"])
        else:
            command, knobs, ext = peer_encoder(coder, setting, grey, source_png)
            out = os.path.join(work, "p" + ext)
            knob = largest_within(lambda k, o: peers.run(*command(k, o)), knobs, limit, out)
            if knob is None:
                return (mode, coder, setting, photo, None, None, None, None)
            seconds = cpu_run(command(knob, out))
        size = os.path.getsize(out)
        decoded = decode_to_array(coder, out, grey, work, tyx)
        psnr, _ = peers.distortion(source, decoded, mode)
        ssim2 = None
        if metrics_dir:
            ssim2 = peers.Metrics(metrics_dir).measure(source_png, decoded, work)["ssim2"]
        return (mode, coder, setting, photo, seconds, psnr, ssim2, size)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def pin_worker(queue):
    os.sched_setaffinity(0, {queue.get()})


LABELS = {"tyx": "TYX --effort", "avif": "avifenc --speed", "webp": "cwebp -m",
          "jxl": "cjxl -e"}
SETTINGS = {"tyx": EFFORTS, "avif": AVIF_SPEEDS, "webp": WEBP_METHODS, "jxl": JXL_EFFORTS}


def curve(args, work):
    photos = photographs(args.photos)
    tasks = []
    for mode in ("grey", "colour"):
        for name, rgb in photos:
            path = os.path.join(work, f"{mode}-{name.replace(' ', '-')}.png")
            Image.fromarray(rgb).convert("L" if mode == "grey" else "RGB").save(path)
            for coder in ("tyx", "avif", "webp", "jxl"):
                for setting in SETTINGS[coder]:
                    tasks.append((mode, name, path, coder, setting, args.tyx, args.metrics,
                                  work))
    # The slowest first, so that the last jobs to end are short ones.
    weight = {"tyx": 1, "avif": 6, "webp": 7, "jxl": 8}
    tasks.sort(key=lambda t: -(weight[t[3]] * (10 - t[4] if t[3] == "avif" else t[4])))
    manager = multiprocessing.Manager()
    queue = manager.Queue()
    for core in args.core_list[:args.jobs]:
        queue.put(core)
    with multiprocessing.Pool(min(args.jobs, len(args.core_list)), pin_worker,
                              (queue,)) as pool:
        results = pool.map(curve_task, tasks, chunksize=1)
    print(f"== 1. the speed curve: {len(photos)} photographs of {SIZE[0]} x {SIZE[1]} "
          f"({', '.join(n for n, _ in photos)}), the largest file at or below {RATE} bpp, "
          "one thread, CPU seconds (user + sys) of the one encode, means")
    rows = {}
    for mode, coder, setting, photo, seconds, psnr, ssim2, size in results:
        rows.setdefault((mode, coder, setting), []).append((seconds, psnr, ssim2, size))
    for mode in ("grey", "colour"):
        print(f"\n  {mode} ({'PSNR' if mode == 'grey' else 'PSNR 6:1:1 of Y, Cb, Cr'})")
        print(f"    {'coder':<20} {'CPU s':>8} {'PSNR dB':>8} {'SSIM2':>7} {'bpp':>6}")
        for coder in ("tyx", "avif", "webp", "jxl"):
            data = open(f"{args.plot}-{mode}-{coder}.dat", "w") if args.plot else None
            for setting in SETTINGS[coder]:
                found = rows.get((mode, coder, setting), [])
                missed = sum(1 for r in found if r[0] is None)
                found = [r for r in found if r[0] is not None]
                if not found:
                    print(f"    {LABELS[coder] + ' ' + str(setting):<20} no file within the rate")
                    continue
                cpu = np.mean([r[0] for r in found])
                psnr = np.mean([r[1] for r in found])
                ssim2 = (np.mean([r[2] for r in found]) if found[0][2] is not None else None)
                bpp = np.mean([r[3] * 8 / (SIZE[0] * SIZE[1]) for r in found])
                ssim_text = f"{ssim2:7.2f}" if ssim2 is not None else "      -"
                note = f"  ({missed} photograph(s) beyond the rate left out)" if missed else ""
                print(f"    {LABELS[coder] + ' ' + str(setting):<20} {cpu:8.3f} {psnr:8.2f} "
                      f"{ssim_text} {bpp:6.3f}{note}")
                if data:
                    data.write(f"{cpu:.4f} {psnr:.4f} "
                               f"{ssim2 if ssim2 is not None else 'NaN'} {setting}\n")
            if data:
                data.close()
        compare(rows, mode)


def compare(rows, mode):
    """Within each avifenc speed's mean time: TYX's best PSNR against AVIF's."""
    tyx = [(np.mean([r[0] for r in rows[(mode, "tyx", e)] if r[0] is not None]),
            np.mean([r[1] for r in rows[(mode, "tyx", e)] if r[0] is not None]), e)
           for e in EFFORTS if (mode, "tyx", e) in rows]
    print(f"    within each avifenc speed's mean time, TYX's best effort ({mode}):")
    for speed in AVIF_SPEEDS:
        found = [r for r in rows.get((mode, "avif", speed), []) if r[0] is not None]
        if not found:
            continue
        cpu = np.mean([r[0] for r in found])
        psnr = np.mean([r[1] for r in found])
        inside = [t for t in tyx if t[0] <= cpu]
        if inside:
            best = max(inside, key=lambda t: t[1])
            print(f"      speed {speed:>2} ({cpu:6.3f} s, {psnr:6.2f} dB): effort {best[2]} "
                  f"{best[1]:6.2f} dB ({best[1] - psnr:+.2f} dB)")
        else:
            print(f"      speed {speed:>2} ({cpu:6.3f} s, {psnr:6.2f} dB): no effort that quick")


def mosaic(tile, width, height):
    """The tile repeated, every other copy mirrored, cropped to width x height."""
    h, w = tile.shape[:2]
    row = np.concatenate([tile if k % 2 == 0 else tile[:, ::-1] for k in range(width // w + 1)],
                         axis=1)
    rows = [row if k % 2 == 0 else row[::-1] for k in range(height // h + 1)]
    return np.ascontiguousarray(np.concatenate(rows, axis=0)[:height, :width])


def wall(command, cores, repeat):
    """The best wall time of a command pinned to `cores`."""
    best = None
    for _ in range(repeat):
        start = time.perf_counter()
        subprocess.run(["taskset", "-c", ",".join(map(str, cores)), *command], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        seconds = time.perf_counter() - start
        best = seconds if best is None else min(best, seconds)
    return best


def decoders(args, work):
    print("\n== 2. the decoders, wall time (best of 3) pinned to 1, 2 and all cores, grey at "
          f"{RATE} bpp (the peers' files the largest at or below TYX's)")
    everything = sorted(os.sched_getaffinity(0))
    small = np.asarray(Image.open(os.path.join(PHOTOS, "astronaut.png")).convert("L"))
    large = mosaic(np.asarray(Image.open(os.path.join(PHOTOS, "coffee.png")).convert("L")),
                   4224, 3168)
    for label, picture in (("astronaut, 512 x 512", small), ("coffee tiles, 4224 x 3168", large)):
        png = os.path.join(work, "d-source.png")
        Image.fromarray(picture).save(png)
        tyx_file = os.path.join(work, "d.tyx")
        peers.run(args.tyx, "encode", png, tyx_file, "--format", "adaptive", "--bpp", str(RATE),
                  "--threads", "8")
        limit = os.path.getsize(tyx_file)
        files = {"tyx": tyx_file}
        for coder, setting in (("avif", 6), ("webp", 4), ("jxl", 7)):
            command, knobs, ext = peer_encoder(coder, setting, True, png, jobs=4)
            out = os.path.join(work, "d" + ext)
            if largest_within(lambda k, o: peers.run(*command(k, o)), knobs, limit, out):
                files[coder] = out
        print(f"  {label}: " + ", ".join(f"{c} {os.path.getsize(f)} bytes"
                                        for c, f in files.items()))
        print(f"    {'decoder':<34}" + "".join(f"{n:>3} core(s)  " for n in
                                               (1, 2, len(everything))))
        times = {}
        for coder, path in files.items():
            row = []
            for n in (1, 2, len(everything)):
                cores = everything[-n:]
                command = {
                    "tyx": [args.tyx, "decode", path, os.path.join(work, "o.bmp"), "--threads",
                            str(n)],
                    "avif": ["avifdec", "--jobs", str(n), path, os.path.join(work, "o.y4m")],
                    "webp": ["dwebp", "-quiet"] + (["-mt"] if n > 1 else []) +
                            [path, "-pgm", "-o", os.path.join(work, "o.pgm")],
                    "jxl": ["djxl", path, os.path.join(work, "o.pgm"), "--num_threads", str(n),
                            "--quiet"],
                }[coder]
                row.append(wall(command, cores, 3))
            times[coder] = row
            name = {"tyx": "tyx decode (BMP)", "avif": "avifdec --jobs N (y4m)",
                    "webp": "dwebp (PGM; -mt from 2)", "jxl": "djxl --num_threads N"}[coder]
            print(f"    {name:<34}" + "".join(f"{t:9.3f} s  " for t in row))
        for coder in ("avif", "webp", "jxl"):
            if coder in times:
                print(f"    tyx / {coder:<28}" + "".join(
                    f"{a / b:9.2f} x  " for a, b in zip(times["tyx"], times[coder])))


def threads(args, work):
    print("\n== 3. thread scaling: tyx encode --bpp 0.5 of astronaut 512 x 512 at the default "
          "effort, wall time (best of 5), the threads pinned to as many cores")
    everything = sorted(os.sched_getaffinity(0))
    for mode in ("grey", "colour"):
        png = os.path.join(work, f"s-{mode}.png")
        Image.open(os.path.join(PHOTOS, "astronaut.png")).convert(
            "L" if mode == "grey" else "RGB").save(png)
        first, same, line = None, True, []
        for n in (1, 2, 4, 8, 15):
            out = os.path.join(work, f"s{n}.tyx")
            seconds = wall([args.tyx, "encode", png, out, "--format", "adaptive", "--bpp",
                            str(RATE), "--threads", str(n)], everything[-n:], 5)
            with open(out, "rb") as f:
                body = f.read()
            # The head's encoding time (bytes 12, 13) is the one part a run may change.
            body = body[:10] + body[14:] if len(body) > 14 else body
            same = same and (first is None or body == first[1])
            first = first or (seconds, body)
            line.append(f"{n:>2}: {seconds:6.3f} s ({first[0] / seconds:4.1f} x)")
        print(f"  {mode:<6} " + "   ".join(line))
        print(f"         the same file at every thread count: {'yes' if same else 'NO'}")


def memory(args, work):
    print("\n== 4. peak memory of tyx encode --bpp 0.5 at the default effort (--threads 8; "
          "/usr/bin/time's maximum resident size, the source's decode included)")
    coffee = np.asarray(Image.open(os.path.join(PHOTOS, "coffee.png")).convert("RGB"))
    for label, w, h in (("1 megapixel", 1152, 864), ("12 megapixels", 4000, 3000)):
        picture = mosaic(coffee, w, h)
        for mode in ("grey", "colour"):
            png = os.path.join(work, "m.png")
            Image.fromarray(picture).convert("L" if mode == "grey" else "RGB").save(png)
            result = subprocess.run(["/usr/bin/time", "-f", "%M", args.tyx, "encode", png,
                                     os.path.join(work, "m.tyx"), "--format", "adaptive",
                                     "--bpp", str(RATE), "--threads", "8"],
                                    check=True, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.PIPE, text=True)
            kb = int(result.stderr.strip().splitlines()[-1])
            print(f"  {label:<14} {w} x {h} {mode:<6} {kb / 1024:7.0f} MB  "
                  f"{kb * 1024 / (w * h):5.1f} bytes a pixel")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--tyx", required=True)
    parser.add_argument("--plot", default="", help="prefix of the curve's data files")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--cores", default="")
    parser.add_argument("--photos", type=int, default=8)
    parser.add_argument("--metrics", default=os.environ.get("TYX_METRICS", ""))
    parser.add_argument("--skip", default="")
    args = parser.parse_args()
    args.tyx = os.path.abspath(args.tyx)
    available = sorted(os.sched_getaffinity(0))
    args.core_list = ([int(c) for c in args.cores.split(",")] if args.cores
                      else available[-args.jobs:])
    if args.metrics:
        peers.Metrics(args.metrics)  # refuses a folder without the tools
    skip = set(args.skip.split(","))
    print(f"== machine: {os.cpu_count()} hardware threads, shared with other work (load "
          + " ".join(open("/proc/loadavg").read().split()[:3]) + "); "
          + subprocess.run(["avifenc", "--version"], capture_output=True,
                           text=True).stdout.splitlines()[0]
          + "; " + subprocess.run(["cwebp", "-version"], capture_output=True,
                                  text=True).stdout.strip().replace("\n", " ")
          + "; " + subprocess.run(["cjxl", "--version"], capture_output=True,
                                  text=True).stdout.splitlines()[0])
    work = tempfile.mkdtemp(prefix="tyx-speed-")
    try:
        if "curve" not in skip:
            curve(args, work)
        if "decode" not in skip:
            decoders(args, work)
        if "threads" not in skip:
            threads(args, work)
        if "memory" not in skip:
            memory(args, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
