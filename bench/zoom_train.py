#!/usr/bin/python3
"""Fits the filters of the adaptive code's double-size enlargement (codec/adaptive/
AdaptiveZoomFilters.h) and writes that header.

Input: the folder of a run of `bench/zoom.py --set tune --factors 2 --keep DIR`, which holds
for each tuning photograph and rate the full-size photograph (NAME-x2-B-full.png) and the
own-size decode of its half-size code (NAME-x2-B-own.png). On their luma (BT.601 from the
RGB), the own-size decode is doubled with the decoder's Lanczos-3 weights (in doubles, then
rounded, as the decoder holds it), each pixel classed as the decoder classes it (ClassOf in
AdaptiveZoom.cpp), and for each class and place among the 2 x 2 pixels the 5 x 5 weights
found that best give the photograph, by least squares with a ridge of 10^4 towards the
doubled pixel itself (chosen by leaving each tuning photograph out in turn among 10^3, 10^4
and 10^5). The energy thresholds are the thirds of the pixels' energies.

Usage: bench/zoom_train.py DIR [--write codec/adaptive/AdaptiveZoomFilters.h]
Needs python3-numpy and python3-pil.
"""

import argparse
import os

import numpy as np
from PIL import Image

NAMES = ["astronaut", "chelsea", "motorcycle"]
RATES = ["0.5", "1", "2"]
RIDGE = 1e4
RADIUS = 2
SIDE = 2 * RADIUS + 1
CLASSES = 72
LANCZOS = np.array([[121, -1114, 4440, 14628, -2184, 493, 0],
                    [0, 493, -2184, 14628, 4440, -1114, 121]]) / 16384.0


def doubled(x):
    h, w = x.shape
    p = np.pad(x, ((0, 0), (3, 3)), mode="edge")
    across = np.zeros((h, 2 * w))
    for phase in range(2):
        across[:, phase::2] = sum(LANCZOS[phase][t] * p[:, t:t + w] for t in range(7))
    p = np.pad(across, ((3, 3), (0, 0)), mode="edge")
    out = np.zeros((2 * h, 2 * w))
    for phase in range(2):
        out[phase::2, :] = sum(LANCZOS[phase][t] * p[t:t + h, :] for t in range(7))
    return np.clip(np.round(out), 0, 255)


def luma(path):
    rgb = np.asarray(Image.open(path).convert("RGB")).astype(np.float64)
    return 0.299 * rgb[..., 0] + 0.587 * rgb[..., 1] + 0.114 * rgb[..., 2]


def tensor(u):
    """The 5 x 5 sums of the gradient products, as the decoder makes them."""
    gx = np.zeros_like(u)
    gy = np.zeros_like(u)
    gx[:, 1:-1] = u[:, 2:] - u[:, :-2]
    gy[1:-1, :] = u[2:, :] - u[:-2, :]

    def box(z):
        p = np.pad(z, 2, mode="edge")
        h, w = z.shape
        return sum(p[i:i + h, j:j + w] for i in range(5) for j in range(5))

    return box(gx * gx), box(gy * gy), box(gx * gy)


def classes(u, thresholds):
    xx, yy, xy = (v.astype(np.int64) for v in tensor(u))
    a, b, t = xx - yy, 2 * xy, xx + yy
    direction = (b >= 0) * 4 + (a >= 0) * 2 + (np.abs(a) >= np.abs(b))
    strength = (t >= thresholds[0]).astype(int) + (t >= thresholds[1])
    r2, t2 = a * a + b * b, t * t
    coherence = (16 * r2 >= t2).astype(int) + (4 * r2 >= t2)
    return (direction * 3 + strength) * 3 + coherence


def patches(u):
    h, w = u.shape
    p = np.pad(u, RADIUS, mode="edge")
    return np.stack([p[i:i + h, j:j + w] for i in range(SIDE) for j in range(SIDE)], -1)


def places(shape):
    return (np.arange(shape[0])[:, None] % 2) * 2 + (np.arange(shape[1])[None, :] % 2)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder")
    parser.add_argument("--write")
    args = parser.parse_args()
    pairs = []
    for name in NAMES:
        for rate in RATES:
            stem = os.path.join(args.folder, f"{name}-x2-{rate}")
            pairs.append((doubled(luma(stem + "-own.png")), luma(stem + "-full.png")))
    energy = np.concatenate([(lambda t: (t[0] + t[1]).ravel())(tensor(u)) for u, _ in pairs])
    thresholds = [int(round(np.quantile(energy, q))) for q in (0.33, 0.66)]
    taps = SIDE * SIDE
    a = np.zeros((CLASSES, 4, taps, taps))
    b = np.zeros((CLASSES, 4, taps))
    for u, full in pairs:
        c, x, q = classes(u, thresholds), patches(u), places(u.shape)
        for k in range(CLASSES):
            for p in range(4):
                m = (c == k) & (q == p)
                a[k, p] += x[m].T @ x[m]
                b[k, p] += x[m].T @ full[m]
    identity = np.zeros(taps)
    identity[taps // 2] = 1
    weights = np.zeros((CLASSES, 4, taps))
    for k in range(CLASSES):
        for p in range(4):
            weights[k, p] = np.linalg.solve(a[k, p] + RIDGE * np.eye(taps),
                                            b[k, p] + RIDGE * identity)
    table = np.round(weights * 4096).astype(int)
    table[:, :, taps // 2] += 4096 - table.sum(-1)

    def psnr(x, y):
        return 10 * np.log10(255.0 ** 2 / np.mean((x - y) ** 2))

    for rate in RATES:
        rows = [pairs[i] for i in range(len(pairs)) if RATES[i % len(RATES)] == rate]
        plain = np.mean([psnr(u, f) for u, f in rows])
        fitted = np.mean([psnr(np.clip(np.floor(
            ((patches(u) * table[classes(u, thresholds), places(u.shape)]).sum(-1) + 2048) /
            4096), 0, 255), f) for u, f in rows])
        print(f"{rate} bpp: luma PSNR doubled {plain:.2f}, filtered {fitted:.2f}")
    print("thresholds", thresholds)
    if args.write:
        with open(args.write, "w") as out:
            out.write(header(table, thresholds))


def header(table, thresholds):
    lines = [
        "#pragma once",
        "// The filters of the enlargement (AdaptiveZoom.cpp): for each class of a pixel's "
        "surroundings",
        "// and each of the four places of a pixel among the 2 x 2 that one source pixel "
        "becomes,",
        "// 5 x 5 weights in 1/4096 (each filter sums to 4096), row by row. Least-squares fits "
        "of the",
        "// full-size photograph from the Lanczos-3 doubling of the own-size decode (luma of "
        "photographs",
        "// shrunk to half with Lanczos and coded at 0.5, 1 and 2 bpp), made by "
        "bench/zoom_train.py on",
        "// its three tuning photographs. The decoder's pixels at double and quadruple size "
        "depend on",
        "// every number here.",
        "",
        "namespace adaptive {",
        "",
        f"constexpr int kZoomClasses = {CLASSES};  // 8 directions x 3 strengths x 3 coherences",
        f"constexpr int kZoomTaps = {SIDE * SIDE};",
        f"constexpr int kZoomStrength[2] = {{{thresholds[0]}, {thresholds[1]}}};  "
        "// thresholds of the gradients' energy",
        "",
        "// clang-format off",
        "constexpr short kZoomFilters[kZoomClasses][4][kZoomTaps] = {",
    ]
    for k in range(CLASSES):
        lines.append("    {")
        for p in range(4):
            lines.append("        {" + ", ".join(str(v) for v in table[k, p]) + "},")
        lines.append("    },")
    lines += ["};", "// clang-format on", "", "}  // namespace adaptive", ""]
    return "\n".join(lines)


if __name__ == "__main__":
    main()
