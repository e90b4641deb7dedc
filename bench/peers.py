#!/usr/bin/python3
"""Rate and distortion of TYX against the peers' own tools, measured from decoded files.

Every coder is run at each target rate as the largest file at or below it (bits per pixel =
file bytes x 8 / pixels, heads included): the peers by bisecting their quality knob, TYX by its
own --bpp. The distortion is measured here, from the decoded files, with one definition for
every coder:

  grey     PSNR = 10 log10(255^2 / MSE)
  colour   Y, Cb, Cr from the 8-bit RGB of source and decode, without rounding, with the JFIF
           (BT.601 full range) matrix; PSNR of each plane from its MSE; the 6:1:1 PSNR
           (6 PSNR(Y) + PSNR(Cb) + PSNR(Cr)) / 8; and the RGB PSNR (MSE over all samples)

and, beside PSNR, what eyes see: SSIMULACRA 2 (higher is better, about 90 visually lossless, 70
high, 50 medium, 30 low quality) and the Butteraugli 3-norm (lower is better), both of libjxl's
tools on the source and decoded PNG files. They are found in --metrics DIR or in the directory
named by $TYX_METRICS (ssimulacra2 and butteraugli_main); without them only PSNR is reported.

Usage: bench/peers.py --mode grey|colour --tyx BUILD/cli/tyx --output PREFIX [--jobs N]
                      [--rates 0.25,0.5] [--peers jpeg,webp,...] [--tyx-args "..."]
                      [--variant NAME="ARGS"]... [--flat-tool BUILD/bench/tyx_adaptive_rd|tyx_color_rd]
                      [--metrics DIR] IMAGE...
--variant adds TYX with more encode arguments (e.g. e9="--effort 9"); --flat-tool (the tuning
tool: tyx_adaptive_rd for grey, tyx_color_rd for colour) adds the same adaptive coder with its
fractal maps switched off, which shows what they add.
Writes PREFIX.txt (tables and every point) and PREFIX.png (gnuplot). Needs the peers' Debian
tools (libjpeg-turbo-progs, libopenjp2-tools, webp, libavif-bin, libjxl-tools), gnuplot-nox,
python3-numpy and python3-pil.
"""

import argparse
import concurrent.futures
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np
from PIL import Image


def run(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def load(path, mode):
    picture = Image.open(path)
    picture.load()
    return np.asarray(picture.convert("L" if mode == "grey" else "RGB"))


def ycbcr(rgb):
    r, g, b = (rgb[..., k].astype(np.float64) for k in range(3))
    y = 0.299 * r + 0.587 * g + 0.114 * b
    cb = 128 - 0.168736 * r - 0.331264 * g + 0.5 * b
    cr = 128 + 0.5 * r - 0.418688 * g - 0.081312 * b
    return y, cb, cr


def psnr_of(mse):
    return 99.0 if mse == 0 else 10 * math.log10(255.0 ** 2 / mse)


def distortion(source, decoded, mode):
    """(main PSNR, extra figures) of a decode against its source."""
    if source.shape != decoded.shape:
        raise ValueError(f"decoded size {decoded.shape} differs from {source.shape}")
    if mode == "grey":
        mse = np.mean((source.astype(np.float64) - decoded) ** 2)
        return psnr_of(mse), {}
    planes = [psnr_of(np.mean((a - b) ** 2)) for a, b in zip(ycbcr(source), ycbcr(decoded))]
    rgb = psnr_of(np.mean((source.astype(np.float64) - decoded) ** 2))
    main = (6 * planes[0] + planes[1] + planes[2]) / 8
    return main, {"Y": planes[0], "Cb": planes[1], "Cr": planes[2], "RGB": rgb}


class Metrics:
    """SSIMULACRA 2 and the Butteraugli 3-norm of libjxl's tools (measuring instruments only)."""

    def __init__(self, directory):
        self.ssimulacra2 = os.path.join(directory, "ssimulacra2")
        self.butteraugli = os.path.join(directory, "butteraugli_main")
        for tool in (self.ssimulacra2, self.butteraugli):
            if not os.access(tool, os.X_OK):
                raise SystemExit(f"no metric tool {tool}")

    def measure(self, source_png, decoded, work):
        """{"ssim2": S, "butter": B} of a decoded array against the source's PNG."""
        path = os.path.join(work, "measured.png")
        Image.fromarray(np.ascontiguousarray(decoded)).save(path)
        score = subprocess.run([self.ssimulacra2, source_png, path], check=True,
                               capture_output=True, text=True).stdout.split()[-1]
        lines = subprocess.run([self.butteraugli, source_png, path, "--pnorm", "3"], check=True,
                               capture_output=True, text=True).stdout.splitlines()
        norm = next(line.split(":")[1] for line in lines if line.startswith("3-norm"))
        return {"ssim2": float(score), "butter": float(norm)}


def perceptual(args, files, decoded, work):
    return args.metrics.measure(files["png"], decoded, work) if args.metrics else {}


class Peer:
    """A coder with a quality knob: encode(source, knob, out) and decode(out, png)."""

    def __init__(self, name, label, knobs, larger_with_knob, encode, decode, ext):
        self.name, self.label, self.ext = name, label, ext
        self.knobs = knobs  # the knob's values in order
        self.larger_with_knob = larger_with_knob  # does a higher knob give a larger file?
        self.encode, self.decode = encode, decode


def make_peers(mode, threads):
    grey = mode == "grey"
    jobs = str(threads)

    def jpeg_encode(source, q, out):
        extra = ["-grayscale"] if grey else ["-sample", "2x2"]
        run("cjpeg", *extra, "-optimize", "-quality", str(q), "-outfile", out, source["pnm"])

    def jpeg_decode(out, png):
        run("djpeg", "-pnm", "-outfile", png + ".pnm", out)
        return png + ".pnm"

    def j2k_encode(source, ratio, out):
        run("opj_compress", "-i", source["pnm"], "-o", out, "-r", f"{ratio:.3f}", "-I")

    def j2k_decode(out, png):
        run("opj_decompress", "-i", out, "-o", png + (".pgm" if grey else ".ppm"))
        return png + (".pgm" if grey else ".ppm")

    def webp_encode(source, q, out):
        run("cwebp", "-quiet", "-m", "6", "-q", str(q), source["png"], "-o", out)

    def webp_decode(out, png):
        run("dwebp", "-quiet", out, "-o", png)
        return png

    def avif_encode(speed):
        def encode(source, q, out):
            yuv = "400" if grey else "420"
            run("avifenc", "--yuv", yuv, "--speed", str(speed), "--jobs", jobs, "--min", str(q),
                "--max", str(q), source["png"], out)

        return encode

    def avif_decode(out, png):
        run("avifdec", out, png)
        return png

    def jxl_encode(source, distance, out):
        run("cjxl", source["png"], out, "-d", f"{distance:.4f}", "-e", "7", "--num_threads",
            jobs, "--quiet")

    def jxl_decode(out, png):
        run("djxl", out, png, "--quiet")
        return png

    ratios = [round(1.02 ** k, 3) for k in range(0, 324)]  # 1 .. ~600 : 1
    distances = [25 * 0.98 ** k for k in range(0, 300)]  # 25 .. ~0.06
    return {
        "jpeg": Peer("jpeg", "JPEG (cjpeg -optimize" + (", grey)" if grey else ", 4:2:0)"),
                     list(range(1, 101)), True, jpeg_encode, jpeg_decode, ".jpg"),
        "j2k": Peer("j2k", "JPEG 2000 (opj_compress -I, 9/7)", ratios, False, j2k_encode,
                    j2k_decode, ".j2k"),
        "webp": Peer("webp", "WebP (cwebp -m 6)", list(range(0, 101)), True, webp_encode,
                     webp_decode, ".webp"),
        "avif6": Peer("avif6", "AVIF (avifenc --speed 6" + (", --yuv 400)" if grey else ", 4:2:0)"),
                      list(range(63, -1, -1)), True, avif_encode(6), avif_decode, ".avif"),
        "avif2": Peer("avif2", "AVIF (avifenc --speed 2" + (", --yuv 400)" if grey else ", 4:2:0)"),
                      list(range(63, -1, -1)), True, avif_encode(2), avif_decode, ".avif"),
        # cjxl's distance (its quality knob, 0.05 to its largest, 25), the largest first.
        "jxl": Peer("jxl", "JPEG XL (cjxl -e 7)", distances, True, jxl_encode,
                    jxl_decode, ".jxl"),
    }


def within(peer, source, limit, work):
    """The largest file of a peer at or below `limit` bytes: (knob, path) or None."""
    order = peer.knobs if peer.larger_with_knob else list(reversed(peer.knobs))
    lo, hi, best = 0, len(order) - 1, None
    while lo <= hi:
        mid = (lo + hi) // 2
        out = os.path.join(work, f"{peer.name}-{mid}{peer.ext}")
        peer.encode(source, order[mid], out)
        if os.path.getsize(out) <= limit:
            if best:
                os.remove(best[1])
            best = (order[mid], out)
            lo = mid + 1
        else:
            os.remove(out)
            hi = mid - 1
    return best


def tyx_coders(args):
    """The TYX coders of a run: the default, then each --variant."""
    coders = [("tyx", args.tyx_args.split())]
    for variant in args.variant:
        name, _, extra = variant.partition("=")
        coders.append(("tyx-" + name, args.tyx_args.split() + extra.split()))
    return coders


def measure_tyx(args, coder, extra_args, files, source, rate, work, name):
    """One TYX point: tyx encode --bpp, decoded by tyx decode, measured here."""
    height, width = source.shape[:2]
    pixels = width * height
    out = os.path.join(work, "tyx.tyx")
    start = time.monotonic()
    result = subprocess.run([args.tyx, "encode", files["png"], out, "--format", "adaptive",
                             "--bpp", str(rate), *extra_args],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    seconds = time.monotonic() - start
    if result.returncode != 0:
        return {"image": name, "coder": coder, "target": rate,
                "note": result.stderr.strip().splitlines()[-1:]}
    decoded_path = os.path.join(work, "tyx.png")
    start = time.monotonic()
    run(args.tyx, "decode", out, decoded_path)
    decode_seconds = time.monotonic() - start
    decoded = load(decoded_path, args.mode)
    main, extra = distortion(source, decoded, args.mode)
    extra.update(perceptual(args, files, decoded, work))
    point = {"image": name, "coder": coder, "target": rate,
             "bpp": os.path.getsize(out) * 8 / pixels, "psnr": main, "seconds": seconds,
             "decode_seconds": decode_seconds, **extra}
    if args.mode == "colour" and coder == "tyx":
        # The same settings on the picture's luma alone: what colour costs in time.
        start = time.monotonic()
        run(args.tyx, "encode", files["png"], out, "--format", "adaptive", "--grey",
            "--bpp", str(rate), *extra_args)
        point["grey_seconds"] = time.monotonic() - start
    return point


def measure_flat(args, files, source, rate, work, name):
    """The same adaptive coder with its fractal maps switched off (flat blocks and residuals
    only), through the tuning tool (tyx_adaptive_rd for grey, tyx_color_rd for colour), which
    writes, reads back and decodes each code itself and keeps the decoded picture."""
    picture = files["png"]
    command = [args.flat_tool, "--threads", "1", "--bpp", str(rate), "--set", "maps=0",
               "--write", work]
    if args.mode == "grey":
        picture = os.path.join(work, "source.bmp")
        if not os.path.exists(picture):
            run(args.tyx, "convert", files["png"], picture)
    else:
        command.append("--no-grey")
    result = subprocess.run(command + [picture], check=True, capture_output=True, text=True)
    height, width = source.shape[:2]
    if args.mode == "grey":
        fields = result.stdout.split()
        bpp = float(fields[fields.index("bpp") + 1])
    else:
        bpp = float(result.stdout.splitlines()[1].split()[2])
    decoded_path = os.path.join(work, f"source-{rate:g}.bmp")
    decoded = load(decoded_path, args.mode)
    os.remove(decoded_path)
    main, extra = distortion(source, decoded, args.mode)
    extra.update(perceptual(args, files, decoded, work))
    return {"image": name, "coder": "flat", "target": rate, "bpp": bpp, "psnr": main,
            "knob": "maps=0", **extra}


def measure_image(path, args, peers):
    """Every point of one image: a list of dicts."""
    points = []
    work = tempfile.mkdtemp(prefix="tyx-rd-")
    try:
        source = load(path, args.mode)
        height, width = source.shape[:2]
        pixels = width * height
        files = {"png": os.path.join(work, "source.png"),
                 "pnm": os.path.join(work, "source." + ("pgm" if args.mode == "grey" else "ppm"))}
        Image.fromarray(source).save(files["png"])
        Image.fromarray(source).save(files["pnm"])
        name = os.path.splitext(os.path.basename(path))[0]
        for rate in args.rates:
            limit = int(rate * pixels / 8)
            for peer_name in args.peers:
                peer = peers[peer_name]
                found = within(peer, files, limit, work)
                if not found:
                    points.append({"image": name, "coder": peer_name, "target": rate})
                    continue
                knob, out = found
                decoded = load(peer.decode(out, os.path.join(work, "decoded.png")), args.mode)
                main, extra = distortion(source, decoded, args.mode)
                extra.update(perceptual(args, files, decoded, work))
                points.append({"image": name, "coder": peer_name, "target": rate,
                               "bpp": os.path.getsize(out) * 8 / pixels, "psnr": main,
                               "knob": knob, **extra})
            for coder, extra_args in tyx_coders(args):
                points.append(measure_tyx(args, coder, extra_args, files, source, rate, work,
                                          name))
            if args.flat_tool:
                points.append(measure_flat(args, files, source, rate, work, name))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return points


def measures(mode):
    """(key, name, higher is better) of every figure a run reports."""
    return [("psnr", "PSNR dB" if mode == "grey" else "6:1:1 PSNR dB", True),
            ("ssim2", "SSIMULACRA 2", True), ("butter", "Butteraugli 3-norm", False)]


def labels(args, peers, names):
    label = {"tyx": "TYX adaptive (--bpp)", "flat": "TYX without fractal maps (--bpp)"}
    for variant in args.variant:
        name, _, extra = variant.partition("=")
        label["tyx-" + name] = f"TYX adaptive (--bpp {extra})"
    label.update({name: peers[name].label for name in names})
    return label


def report(points, args, peers, out):
    """The tables of a run; returns {key: {(coder, rate): mean}}, the labels."""
    tyx = [coder for coder, _ in tyx_coders(args)]
    flat = ["flat"] if args.flat_tool else []
    coders = tyx + flat + args.peers
    label = labels(args, peers, args.peers)
    images = sorted({p["image"] for p in points})

    def value(image, coder, rate, key):
        for p in points:
            if p["image"] == image and p["coder"] == coder and p["target"] == rate:
                return p.get(key)
        return None

    every = {}
    for key, unit, higher in measures(args.mode):
        if not any(key in p for p in points):
            continue
        print(f"== mean {unit} over {len(images)} pictures, each coder at the largest file at "
              "or below the rate", file=out)
        print("| coder | " + " | ".join(f"{r} bpp" for r in args.rates) + " |", file=out)
        print("|---" * (len(args.rates) + 1) + "|", file=out)
        means = every[key] = {}
        for coder in coders:
            cells = []
            for rate in args.rates:
                values = [value(i, coder, rate, key) for i in images]
                if any(v is None for v in values):
                    cells.append("n/a")
                    continue
                means[coder, rate] = sum(values) / len(values)
                cells.append(f"{means[coder, rate]:.2f}")
            print(f"| {label[coder]} | " + " | ".join(cells) + " |", file=out)
        print(file=out)
        for own in tyx:
            print(f"== {unit}: {label[own]} minus each other coder, the mean difference, and the "
                  f"pictures where it is at or {'above' if higher else 'below'} it", file=out)
            for coder in [c for c in coders if c != own]:
                cells = []
                for rate in args.rates:
                    if (own, rate) not in means or (coder, rate) not in means:
                        cells.append("n/a")
                        continue
                    wins = 0
                    for i in images:
                        a, b = value(i, own, rate, key), value(i, coder, rate, key)
                        wins += a is not None and b is not None and (a >= b if higher else a <= b)
                    cells.append(f"{means[own, rate] - means[coder, rate]:+.2f} "
                                 f"({wins}/{len(images)})")
                print(f"| {label[coder]} | " + " | ".join(cells) + " |", file=out)
            print(file=out)
    timed = [p for p in points if p["coder"] == "tyx" and "seconds" in p]
    if timed:
        print("== TYX times, summed over the pictures (wall time of the tool, threads as given)",
              file=out)
        for rate in args.rates:
            at = [p for p in timed if p["target"] == rate]
            line = (f"{rate} bpp: encode {sum(p['seconds'] for p in at):.2f} s, decode "
                    f"{sum(p['decode_seconds'] for p in at):.2f} s")
            if all("grey_seconds" in p for p in at):
                grey = sum(p["grey_seconds"] for p in at)
                line += (f", encode of the luma alone {grey:.2f} s (colour / luma "
                         f"{sum(p['seconds'] for p in at) / grey:.2f}x)")
            print(line, file=out)
    print(file=out)
    print("== every point: image coder target bpp psnr [Y Cb Cr RGB] [ssim2 butter] "
          "knob/seconds", file=out)
    for p in points:
        extra = " ".join(f"{k}={p[k]:.2f}" for k in ("Y", "Cb", "Cr", "RGB") if k in p)
        extra += "".join(f" {k}={p[k]:.3f}" for k in ("ssim2", "butter") if k in p)
        if "knob" in p:
            tail = f"knob={p['knob']}"
        elif "seconds" in p:
            tail = f"encode={p['seconds']:.2f}s decode={p['decode_seconds']:.3f}s"
            if "grey_seconds" in p:
                tail += f" luma-encode={p['grey_seconds']:.2f}s"
        else:
            tail = str(p.get("note", "no file"))
        bpp = f"{p['bpp']:.4f}" if "bpp" in p else "-"
        psnr = f"{p['psnr']:.2f}" if "psnr" in p else "-"
        print(f"{p['image']:<20} {p['coder']:<6} {p['target']:<5} {bpp:<7} {psnr:<6} {extra} "
              f"{tail}", file=out)
    return every, label


def plot(every, label, args, coders, png):
    work = tempfile.mkdtemp(prefix="tyx-plot-")
    # One colour a coder (gnuplot's own cycle repeats after eight): TYX's in blues, solid.
    palette = {"tyx": "#0b3d91", "tyx-e9": "#3c8dde", "flat": "#7fb8e8", "jpeg": "#c77c00",
               "j2k": "#b8a200", "webp": "#2e8b57", "avif6": "#d62728", "avif2": "#000000", "tyx-psnr": "#17becf",
               "jxl": "#8e44ad"}
    try:
        panels = [(key, unit) for key, unit, _ in measures(args.mode) if key in every]
        script = [f"set terminal pngcairo size {720 * len(panels)},640 font 'sans,11' noenhanced",
                  f"set output '{png}'", f"set multiplot layout 1,{len(panels)}",
                  "set xlabel 'bits per pixel (log scale)'", "set logscale x", "set grid",
                  f"set xrange [{min(args.rates) * 0.8}:{max(args.rates) * 1.25}]",
                  "set xtics (" + ", ".join(f"'{r:g}' {r}" for r in args.rates) + ")"]
        for key, unit in panels:
            means = every[key]
            lines = []
            for coder in coders:
                data = os.path.join(work, f"{coder}-{key}.dat")
                with open(data, "w") as f:
                    for rate in args.rates:
                        if (coder, rate) in means:
                            f.write(f"{rate} {means[coder, rate]:.4f}\n")
                width = 3 if coder.startswith("tyx") else 2
                colour = f" lc rgb '{palette[coder]}'" if coder in palette else ""
                dashes = " dt 2" if coder == "flat" else ""
                lines.append(f"'{data}' with linespoints lw {width}{colour}{dashes} "
                             f"title '{label[coder]}'")
            script += [f"set title 'Mean {unit} against rate ({args.mode} photographs)'",
                       f"set ylabel 'mean {unit}'",
                       f"set key {'bottom' if key != 'butter' else 'top'} right",
                       "plot " + ", ".join(lines)]
        script += ["unset multiplot", ""]
        subprocess.run(["gnuplot"], input="\n".join(script), text=True, check=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def replot(args):
    """The curves of a finished run, from its tables of means."""
    peers = make_peers(args.mode, args.threads)
    label = labels(args, peers, peers)
    coder_of = {text: coder for coder, text in label.items()}
    key_of = {unit: key for key, unit, _ in measures(args.mode)}
    every, rates, key = {}, None, None
    for line in open(args.output + ".txt"):
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if line.startswith("== mean "):
            unit = line[len("== mean "):].split(" over ")[0]
            key = key_of.get(unit)
            if key:
                every[key] = {}
        elif line.startswith("| coder |"):
            rates = [float(c.split()[0]) for c in cells[1:]]
        elif key and rates and line.startswith("|") and cells[0] in coder_of:
            for rate, cell in zip(rates, cells[1:]):
                if cell != "n/a":
                    every[key][coder_of[cells[0]], rate] = float(cell)
        elif not line.startswith("|"):
            key = None
    args.rates = rates
    used = {coder for means in every.values() for coder, _ in means}
    plot(every, label, args, [c for c in label if c in used], args.output + ".png")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--mode", choices=["grey", "colour"], required=True)
    parser.add_argument("--tyx", required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("--rates", default="0.25,0.5,1,2")
    parser.add_argument("--peers", default="jpeg,webp,avif6,jxl")
    parser.add_argument("--tyx-args", default="")
    parser.add_argument("--variant", action="append", default=[],
                        help="NAME=ARGS: TYX also with these encode arguments")
    parser.add_argument("--flat-tool", help="tyx_adaptive_rd (grey) or tyx_color_rd (colour): "
                        "TYX also without fractal maps")
    parser.add_argument("--metrics", default=os.environ.get("TYX_METRICS"),
                        help="directory of ssimulacra2 and butteraugli_main ($TYX_METRICS)")
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--threads", type=int, default=1, help="threads of each peer encode")
    parser.add_argument("images", nargs="+")
    parser.add_argument("--replot", action="store_true",
                        help="draw PREFIX.png again from the tables of PREFIX.txt, running nothing")
    args = parser.parse_args()
    args.rates = [float(r) for r in args.rates.split(",")]
    if args.replot:
        replot(args)
        return
    args.peers = [p for p in args.peers.split(",") if p]
    args.metrics = Metrics(args.metrics) if args.metrics else None
    peers = make_peers(args.mode, args.threads)
    for name in args.peers:
        if name not in peers:
            parser.error(f"unknown peer {name}")
    points = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for result in pool.map(measure_image, args.images, [args] * len(args.images),
                               [peers] * len(args.images)):
            points.extend(result)
    with open(args.output + ".txt", "w") as out:
        print(f"== {len(args.images)} {args.mode} pictures: "
              + " ".join(os.path.basename(i) for i in args.images), file=out)
        every, label = report(points, args, peers, out)
    used = {coder for means in every.values() for coder, _ in means}
    plot(every, label, args, [c for c in label if c in used], args.output + ".png")
    sys.stdout.write(open(args.output + ".txt").read())


if __name__ == "__main__":
    main()
