#!/usr/bin/env python3
"""The web viewer's decode time against the native decoder's on one thread.

    web_decode.py BUILD_DIR FILE.tyx [--runs N] [--core N] [--browser-cores LIST]

Native: the C library's tyx_decode (BUILD_DIR/capi/libtyx.so.1, through ctypes) of the file's
bytes, pinned to one core, and `tyx decode` to BMP on the same core. Browser: the page of
BUILD_DIR/web in headless Chromium (pinned to --browser-cores), the file chosen with Open after
the decoder has loaded: the worker's time in tyx_decode and the time from the file's bytes to
the picture on the screen. Served plainly (the SIMD build, one thread) and, where that build is
there, cross-origin isolated (the build with threads, on the browser's cores), and the build
without SIMD. Best of N runs each; prints a table with the ratios, and whether the pixels of
every browser run equal the native decoder's.
"""

import argparse
import ctypes
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "web"))
import web_check  # noqa: E402  (the browser driver and the server of the web check)

WAIT_SECONDS = 120


def native_decode(library, path, runs):
    """Seconds of tyx_decode of the file's bytes, best of runs (called on one core), the
    picture's size and its digest as the page gives it ("WIDTHxHEIGHT SHA-256")."""
    lib = ctypes.CDLL(library)
    data = open(path, "rb").read()
    buffer = (ctypes.c_uint8 * len(data)).from_buffer_copy(data)
    pixels = ctypes.c_void_p()
    width, height, channels = ctypes.c_uint32(), ctypes.c_uint32(), ctypes.c_int()
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        status = lib.tyx_decode(buffer, ctypes.c_size_t(len(data)), ctypes.c_double(1.0), -1,
                                ctypes.byref(pixels), ctypes.byref(width), ctypes.byref(height),
                                ctypes.byref(channels))
        seconds = time.perf_counter() - start
        if status != 0:
            raise RuntimeError(f"tyx_decode: status {status}")
        count = width.value * height.value * channels.value
        digest = hashlib.sha256(ctypes.string_at(pixels, count)).hexdigest()
        lib.tyx_free(pixels)
        best = seconds if best is None else min(best, seconds)
    return (best, f"{width.value} x {height.value} x {channels.value}",
            f"{width.value}x{height.value} {digest}")


def tool_decode(tyx, core, path, runs, work):
    out = os.path.join(work, "native.bmp")
    usage = subprocess.run([tyx, "decode", "--help"], capture_output=True, text=True)
    threads = ["--threads", "1"] if "--threads" in usage.stdout + usage.stderr else []
    best = None
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(["taskset", "-c", str(core), tyx, "decode", path, out] + threads,
                       check=True, stdout=subprocess.DEVNULL)
        seconds = time.perf_counter() - start
        best = seconds if best is None else min(best, seconds)
    return best


def wait_for(browser, keys):
    deadline = time.monotonic() + WAIT_SECONDS
    while time.monotonic() < deadline:
        data = json.loads(browser.evaluate(
            "JSON.stringify(Object.assign({}, document.body.dataset))"))
        if "error" in data:
            raise RuntimeError(f"the page: {data['error']}")
        if all(k in data for k in keys):
            return data
        time.sleep(0.05)
    raise TimeoutError(f"the page set none of {keys} in {WAIT_SECONDS} s")


def browser_decode(site, name, path, runs, cores, isolated, work, tag):
    """(decode s, shown s, (first decode s, first shown s), build, pixels) in the browser: best
    of runs, and the first run's (the module's code not yet optimised by the browser); pixels
    the digests the runs gave."""
    server = web_check.serve(site, isolated=isolated)
    base = f"http://127.0.0.1:{server.server_address[1]}"
    mask = os.sched_getaffinity(0)
    os.sched_setaffinity(0, cores)  # the browser's processes inherit it
    try:
        browser = web_check.Browser(os.path.join(work, f"profile-{tag}"))
    finally:
        os.sched_setaffinity(0, mask)
    try:
        browser.open(f"{base}/index.html")
        wait_for(browser, ["ready"])
        build = browser.evaluate("document.body.dataset.build || ''")
        root = browser.call("DOM.getDocument", session=True)["root"]["nodeId"]
        chooser = browser.call("DOM.querySelector", session=True, nodeId=root,
                               selector="#choose")["nodeId"]
        best_decode = best_shown = first_shown = None
        digests = set()
        for _ in range(runs):
            browser.evaluate("delete document.body.dataset.shownMs; "
                             "delete document.body.dataset.decoded")
            browser.call("DOM.setFileInputFiles", session=True, nodeId=chooser,
                         files=[os.path.abspath(path)])
            data = wait_for(browser, ["shownMs", "decoded"])
            digests.add(data["decoded"])
            decode, shown = float(data["decodeMs"]) / 1000, float(data["shownMs"]) / 1000
            best_decode = decode if best_decode is None else min(best_decode, decode)
            best_shown = shown if best_shown is None else min(best_shown, shown)
            first_shown = (decode, shown) if first_shown is None else first_shown
    finally:
        browser.close()
        server.shutdown()
    return best_decode, best_shown, first_shown, build, digests


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("file")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--core", type=int, default=2)
    parser.add_argument("--browser-cores", default="3-6",
                        help="the cores Chromium runs on, as taskset -c takes them")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    library = os.path.join(build, "capi", "libtyx.so.1")
    tyx = os.path.join(build, "cli", "tyx")
    site_in = os.path.join(build, "web")
    browser_cores = set()
    for part in args.browser_cores.split(","):
        first, _, last = part.partition("-")
        browser_cores.update(range(int(first), int(last or first) + 1))

    # The native decode on one core, in a child process pinned to it.
    child = subprocess.run(
        ["taskset", "-c", str(args.core), sys.executable, "-c",
         "import sys; sys.path.insert(0, sys.argv[1]); import web_decode as w; "
         "print(*w.native_decode(sys.argv[2], sys.argv[3], int(sys.argv[4])), sep='|')",
         os.path.dirname(os.path.abspath(__file__)), library, args.file, str(args.runs)],
        check=True, capture_output=True, text=True)
    native, size, native_digest = child.stdout.strip().split("|")
    native = float(native)

    with tempfile.TemporaryDirectory() as work:
        tool = tool_decode(tyx, args.core, args.file, args.runs, work)
        site = os.path.join(work, "site")
        shutil.copytree(site_in, site, ignore=shutil.ignore_patterns("obj"))
        rows = [("native tyx_decode, 1 thread", native, None, None, "", None),
                ("native `tyx decode` to BMP, 1 thread", tool, None, None, "", None)]
        name = os.path.basename(args.file)
        rows.append(("browser, served plainly",
                     *browser_decode(site, name, args.file, args.runs, browser_cores, False,
                                     work, "plain")))
        if os.path.exists(os.path.join(site, "tyx-threads.wasm")):
            rows.append(("browser, cross-origin isolated",
                         *browser_decode(site, name, args.file, args.runs, browser_cores, True,
                                         work, "isolated")))
        if os.path.exists(os.path.join(site, "tyx-nosimd.js")):
            # The build without SIMD in the place of the SIMD one, as a browser without SIMD
            # takes it.
            plain = site + "-nosimd"
            shutil.copytree(site, plain)
            shutil.copy(os.path.join(site, "tyx-nosimd.js"), os.path.join(plain, "tyx.js"))
            decode, shown, first, _, digests = browser_decode(
                plain, name, args.file, args.runs, browser_cores, False, work, "nosimd")
            rows.append(("browser, without SIMD", decode, shown, first, "tyx-nosimd", digests))

    print(f"{os.path.basename(args.file)}: {size}, {os.path.getsize(args.file)} bytes; "
          f"best of {args.runs} runs; native on core {args.core}, Chromium on cores "
          f"{args.browser_cores}")
    print("decode: tyx_decode's time (in the browser the worker's, measured around the call); "
          "shown: from the file's bytes in the page to its picture on the screen; first: the "
          "first run after the page loaded, decode and shown; pixels: every run's pixels equal "
          "the native decoder's")
    print(f"{'':38} {'decode s':>8} {'/ native':>8} {'shown s':>8} {'/ decode':>8} "
          f"{'first: decode, shown':>22} {'/ decode':>8}  {'build':12} pixels")
    for label, decode, shown, first, build_name, digests in rows:
        extra = "" if shown is None else (f"{shown:8.3f} {shown / decode:8.2f} "
                                          f"{first[0]:13.3f} {first[1]:8.3f} "
                                          f"{first[1] / first[0]:8.2f}")
        same = "" if digests is None else "equal" if digests == {native_digest} else "DIFFER"
        print(f"{label:38} {decode:8.3f} {decode / native:8.2f} {extra:49}  {build_name:12} "
              f"{same}")


if __name__ == "__main__":
    main()
