#!/usr/bin/env python3
"""The web viewer in a real browser: headless Chromium loads the built page from a server on
127.0.0.1 and each picture it draws is compared with the pixels `tyx decode` writes.

    web_check.py PAGE_DIR TYX FILE.tyx... [--screenshot OUT.png]

Every FILE is opened by URL at its default decode and at 2 passes. Files of whole pictures made
by TYX (alpha lossless and at a quality, grey and alpha, 12 bits, a Display P3 profile, a profile of lookup tables) are
checked for their pixels, their alpha on the canvas, their colours through the profile and the
status line, and the page's ICC reader converts known colours of tests/data/icc's profiles. The first one is also
stepped with Next and Previous, shown at other sizes and saved as PNG through the page's
buttons, and fitted to a window smaller than itself; the last one is chosen with Open, dropped
on the page, played from the grey start and saved as PNG. Every FILE is also decoded by the
build with threads (the page served cross-origin isolated) and by the build without SIMD;
refused files (truncated, not a TYX file, missing) must show an error and no picture.
--screenshot also writes a picture of the page showing the last FILE with its partition. Exit
status 0 when everything matched.
"""

import argparse
import functools
import hashlib
import http.server
import json
import os
import shutil
import select
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

SIZES = {0.5: "half", 1: "original", 2: "double", 4: "quadruple"}
HERE = os.path.dirname(os.path.abspath(__file__))
DOT = "g-dot1x1-q75.tyx"  # a picture of one pixel
WAIT_SECONDS = 30


def read_png(path):
    """The pixels of an 8- or 16-bit non-interlaced PNG file: (width, height, channels, bytes),
    16-bit samples rounded to the nearest of 256 levels."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG file")
    pos, idat, head = 8, b"", None
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            head = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
    width, height, depth, colour, _, _, interlace = head
    channels = {0: 1, 2: 3, 4: 2, 6: 4}.get(colour)
    if depth not in (8, 16) or channels is None or interlace:
        raise ValueError(f"{path}: PNG kind {depth}/{colour}/{interlace} not read here")
    raw = zlib.decompress(idat)
    samples = channels
    channels *= depth // 8  # bytes a pixel, for the filters
    stride = width * channels
    out = bytearray(stride * height)
    prev = bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = prev[i]
            c = prev[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 255
        out[y * stride:(y + 1) * stride] = line
        prev = line
    if depth == 16:
        out = bytes((((out[i] << 8) | out[i + 1]) * 255 + 32767) // 65535
                    for i in range(0, len(out), 2))
    return width, height, samples, bytes(out)


def write_png(path, width, height, rgb, icc=None):
    """An 8-bit RGB PNG file, with an iCCP chunk of `icc` when given."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + \
            struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff)
    rows = b"".join(b"\0" + rgb[y * width * 3:(y + 1) * width * 3] for y in range(height))
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2,
                                                                0, 0, 0))
    if icc:
        data += chunk(b"iCCP", b"test\0\0" + zlib.compress(icc))
    data += chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")
    open(path, "wb").write(data)


class Reference:
    """The pixels `tyx decode` writes, as the page describes a picture."""

    def __init__(self, tyx, work):
        self.tyx, self.work, self.cache = tyx, work, {}

    def pixels(self, path, passes=None, scale=1):
        key = (path, passes, scale)
        if key not in self.cache:
            out = os.path.join(self.work, f"reference-{len(self.cache)}.png")
            command = [self.tyx, "decode", path, out, "--size", SIZES[scale]]
            if passes is not None:
                command += ["--iterations", str(passes)]
            subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
            self.cache[key] = read_png(out)
        return self.cache[key]

    def decoded(self, path, passes=None, scale=1):
        """As the page names it: the digest of grey, R, G, B, or with alpha R, G, B, A."""
        width, height, channels, pixels = self.pixels(path, passes, scale)
        if channels == 2:
            pixels = bytes(v for i in range(0, len(pixels), 2)
                           for v in (pixels[i], pixels[i], pixels[i], pixels[i + 1]))
        return f"{width}x{height} {hashlib.sha256(pixels).hexdigest()}"


class Browser:
    """Headless Chromium driven through the DevTools protocol on a pipe (fds 3 and 4)."""

    def __init__(self, profile):
        commands_r, self._commands = os.pipe()
        self._events, events_w = os.pipe()
        chromium = shutil.which("chromium") or shutil.which("chromium-browser")
        if not chromium:
            raise RuntimeError("chromium not found (bash scripts/install-deps.sh)")
        flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", f"--user-data-dir={profile}", "--remote-debugging-pipe",
                 "--window-size=1100,900"]
        if os.getuid() == 0:
            flags.append("--no-sandbox")  # Chromium's sandbox refuses to run as root

        def pipes():
            os.dup2(commands_r, 3)
            os.dup2(events_w, 4)

        self.process = subprocess.Popen([chromium] + flags, pass_fds=(3, 4), preexec_fn=pipes,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(commands_r)
        os.close(events_w)
        self._next_id, self._buffer, self._pending = 0, b"", []
        target = self.call("Target.createTarget", url="about:blank")["targetId"]
        self.session = self.call("Target.attachToTarget", targetId=target,
                                 flatten=True)["sessionId"]
        self.call("Page.enable", session=True)

    def close(self):
        self.process.kill()
        self.process.wait()
        os.close(self._commands)
        os.close(self._events)

    def _message(self, deadline):
        while b"\0" not in self._buffer:
            if time.monotonic() > deadline:
                raise TimeoutError("the browser did not answer")
            ready, _, _ = select.select([self._events], [], [], deadline - time.monotonic())
            if not ready:
                continue
            chunk = os.read(self._events, 1 << 16)
            if not chunk:
                raise RuntimeError("the browser ended")
            self._buffer += chunk
        text, self._buffer = self._buffer.split(b"\0", 1)
        return json.loads(text)

    def call(self, method, session=False, **params):
        self._next_id += 1
        message = {"id": self._next_id, "method": method, "params": params}
        if session:
            message["sessionId"] = self.session
        os.write(self._commands, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + WAIT_SECONDS
        while True:
            reply = self._message(deadline)
            if reply.get("id") == self._next_id:
                if "error" in reply:
                    raise RuntimeError(f"{method}: {reply['error']}")
                return reply["result"]
            self._pending.append(reply)

    def wait_event(self, method):
        deadline = time.monotonic() + WAIT_SECONDS
        while True:
            for i, event in enumerate(self._pending):
                if event.get("method") == method:
                    del self._pending[i]
                    return event
            self._pending.append(self._message(deadline))

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", session=True, expression=expression,
                           returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in result:
            raise RuntimeError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def open(self, url):
        self._pending.clear()
        self.call("Page.navigate", session=True, url=url)
        self.wait_event("Page.loadEventFired")

    def state(self, keys=("decoded", "error")):
        """The page's dataset once it has drawn a picture it was asked for, or refused (once
        it holds one of keys)."""
        deadline = time.monotonic() + WAIT_SECONDS
        while time.monotonic() < deadline:
            data = self.evaluate("JSON.stringify(Object.assign({}, document.body.dataset))")
            data = json.loads(data)
            if any(key in data for key in keys):
                return data
            time.sleep(0.05)
        return {"error": f"the page drew nothing in {WAIT_SECONDS} s"}


def serve(folder, isolated=False):
    """A server of folder on 127.0.0.1; isolated: with the headers that make a page
    cross-origin isolated (and so give it shared memory for threads)."""
    handler = functools.partial(IsolatedHandler if isolated else QuietHandler, directory=folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      ".wasm": "application/wasm", ".js": "text/javascript"}

    def log_message(self, *args):
        pass


class IsolatedHandler(QuietHandler):
    def end_headers(self):
        self.send_header("Cross-Origin-Opener-Policy", "same-origin")
        self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
        super().end_headers()


class Check:
    def __init__(self):
        self.failures = 0

    def equal(self, what, got, expected):
        ok = got == expected
        self.failures += not ok
        print(f"{'ok  ' if ok else 'FAIL'} {what}" + ("" if ok else
              f"\n     page:      {got}\n     reference: {expected}"))


def check_file(browser, base, name, path, reference, check):
    for passes in (None, 2):
        url = f"{base}/index.html?src=files/{name}" + ("" if passes is None else
                                                       f"&passes={passes}")
        browser.open(url)
        state = browser.state()
        check.equal(f"{name} passes={passes or 'default'}",
                    state.get("decoded", state.get("error")),
                    reference.decoded(path, passes))


def check_controls(browser, base, name, path, reference, downloads, check):
    """Next, Previous, the sizes and Save as PNG on one file, from 2 passes."""
    browser.open(f"{base}/index.html?src=files/{name}&passes=2")
    browser.state()
    steps = [("next", "click()", 3, 1), ("previous", "click()", 2, 1),
             ("previous", "click()", 1, 1), ("size", "value='2'", 1, 2),
             ("next", "click()", 2, 2), ("size", "value='0.5'", 2, 0.5),
             ("size", "value='4'", 2, 4)]
    for control, action, passes, scale in steps:
        event = "" if action == "click()" else \
            f";document.getElementById('{control}').dispatchEvent(new Event('change'))"
        browser.evaluate(f"document.getElementById('{control}').{action}{event}")
        state = browser.state()
        check.equal(f"{name} {control} -> {passes} passes at {scale}x",
                    (state.get("decoded", state.get("error")), state.get("passes")),
                    (reference.decoded(path, passes, scale), str(passes)))

    check_saved(browser, name, path, (2, 4), reference, downloads, check)


def check_saved(browser, name, path, shown, reference, downloads, check):
    """Save as PNG writes the picture shown, (passes, scale): the canvas's pixels."""
    browser.call("Browser.setDownloadBehavior", behavior="allow", downloadPath=downloads)
    browser.evaluate("document.getElementById('save').click()")
    saved = os.path.join(downloads, name[:-4] + ".png")
    deadline = time.monotonic() + WAIT_SECONDS
    while not os.path.exists(saved) and time.monotonic() < deadline:
        time.sleep(0.05)
    width, height, channels, pixels = reference.pixels(path, *shown)
    saved_width, saved_height, saved_channels, saved_pixels = read_png(saved)
    check.equal(f"{name} saved as PNG",
                (saved_width, saved_height, rgba(saved_channels, saved_pixels)),
                (width, height, rgba(channels, pixels)))


def rgba(channels, pixels):
    """The SHA-256 of pixels as opaque RGBA: grey in R, G and B."""
    if channels == 1:
        pixels = bytes(v for p in pixels for v in (p, p, p, 255))
    elif channels == 2:
        pixels = bytes(v for i in range(0, len(pixels), 2)
                       for v in (pixels[i], pixels[i], pixels[i], pixels[i + 1]))
    elif channels == 3:
        pixels = bytes(v for i in range(0, len(pixels), 3) for v in (*pixels[i:i + 3], 255))
    return hashlib.sha256(pixels).hexdigest()


def check_chosen_and_dropped(browser, base, name, path, reference, check):
    """A file chosen with Open and one dropped on the page open at their default decode."""
    expected = reference.decoded(path)
    browser.open(f"{base}/index.html")
    root = browser.call("DOM.getDocument", session=True)["root"]["nodeId"]
    chooser = browser.call("DOM.querySelector", session=True, nodeId=root,
                           selector="#choose")["nodeId"]
    browser.call("DOM.setFileInputFiles", session=True, nodeId=chooser,
                 files=[os.path.abspath(path)])
    state = browser.state()
    check.equal(f"{name} chosen with Open", state.get("decoded", state.get("error")), expected)

    browser.open(f"{base}/index.html")
    data = {"items": [], "files": [os.path.abspath(path)], "dragOperationsMask": 1}
    for kind in ("dragEnter", "dragOver", "drop"):
        browser.call("Input.dispatchDragEvent", session=True, type=kind, x=300, y=200,
                     data=data)
    state = browser.state()
    check.equal(f"{name} dropped on the page", state.get("decoded", state.get("error")),
                expected)


def check_fit(browser, base, name, path, reference, check):
    """A picture larger than the window is fitted to it by default, one that fits is shown at
    1 x (both decode at scale 1; fit on one that fits shows it at 1 x), and a click on a fitted
    picture selects the block under it."""
    expected = reference.decoded(path)
    layout = """JSON.stringify({size: document.getElementById('size').value,
        shown: document.getElementById('picture').getBoundingClientRect().width,
        room: document.getElementById('stage').clientWidth,
        scrolls: document.getElementById('stage').scrollWidth >
                 document.getElementById('stage').clientWidth})"""
    width = reference.pixels(path)[0]
    for viewport, size in ((width - 20, "fit"), (1100, "1")):
        browser.call("Emulation.setDeviceMetricsOverride", session=True, width=viewport,
                     height=600, deviceScaleFactor=1, mobile=False)
        browser.open(f"{base}/index.html?src=files/{name}&overlay=1")
        state = browser.state()
        shown = json.loads(browser.evaluate(layout))
        fitted = shown["shown"] <= shown["room"] and not shown["scrolls"]
        check.equal(f"{name} in a window {viewport} wide: size {size}",
                    (state.get("decoded", state.get("error")), shown["size"],
                     fitted if size == "fit" else shown["shown"]),
                    (expected, size, True if size == "fit" else width))
    browser.evaluate("document.getElementById('size').value = 'fit';"
                     "document.getElementById('size').dispatchEvent(new Event('change'))")
    state = browser.state()
    check.equal(f"{name} fitted when it fits: 1 x", (state.get("decoded"), json.loads(
        browser.evaluate(layout))["shown"]), (expected, width))
    # A click on the fitted picture selects the block under it.
    browser.call("Emulation.setDeviceMetricsOverride", session=True, width=width - 20,
                 height=600, deviceScaleFactor=1, mobile=False)
    browser.open(f"{base}/index.html?src=files/{name}&overlay=1")
    browser.state()
    clicked = browser.evaluate("""new Promise((done) => {
        const wait = () => {
            if (!blocks) return setTimeout(wait, 20);
            const c = document.getElementById('partition'), r = c.getBoundingClientRect();
            const f = blocks.fields, s = r.width / info.width, i = 10 * (f.length / 20 | 0);
            c.dispatchEvent(new MouseEvent('click', {
                clientX: r.left + (f[i + 1] + f[i + 3] / 2) * s,
                clientY: r.top + (f[i + 2] + f[i + 4] / 2) * s}));
            done([`Block ${f[i + 1]}, ${f[i + 2]} `,
                  document.getElementById('map').textContent]);
        };
        wait();
    })""")
    check.equal(f"{name} fitted: a click selects the block under it",
                clicked[1].startswith(clicked[0]), True)
    browser.call("Emulation.clearDeviceMetricsOverride", session=True)


def check_play(browser, base, name, path, reference, downloads, check):
    """Play shows the passes one by one from the grey start and ends at the file's default
    picture, which Save as PNG then writes."""
    browser.open(f"{base}/index.html?src=files/{name}")
    browser.state()
    # Every label the pass counter shows, from the click on.
    browser.evaluate("""(() => {
        const label = document.getElementById('passes');
        window.seenPasses = [];
        new MutationObserver(() => {
            if (seenPasses[seenPasses.length - 1] !== label.textContent)
                seenPasses.push(label.textContent);
        }).observe(label, {childList: true, characterData: true, subtree: true});
        document.getElementById('play').click();
    })()""")
    state = browser.state()
    passes = [int(label.split()[-1]) for label in browser.evaluate("seenPasses")]
    check.equal(f"{name} played from the grey start to the default picture",
                (state.get("decoded"), passes[:1], passes[-1:],
                 passes == sorted(set(passes))),
                (reference.decoded(path), [0], [int(state.get("passes", -1))], True))
    check_saved(browser, name, path, (None, 1), reference, downloads, check)


def check_builds(browser, site, names, paths, reference, check):
    """The other builds of the module decode the same pictures: the one with threads where the
    page is served cross-origin isolated (and the SIMD one there when the folder lacks the one
    with threads), the one without SIMD (served here in place of the SIMD one, as a browser
    without SIMD would take it)."""
    plain = site + "-nosimd"
    shutil.copytree(site, plain)
    shutil.copy(os.path.join(site, "tyx-nosimd.js"), os.path.join(plain, "tyx.js"))
    # A folder without the build with threads, served isolated: the page takes the other.
    unthreaded = site + "-unthreaded"
    shutil.copytree(site, unthreaded, ignore=shutil.ignore_patterns("tyx-threads.*"))
    cases = [(site, True, "tyx-threads", "with the build with threads", len(names)),
             (plain, False, "tyx", "with the build without SIMD", len(names)),
             (unthreaded, True, "tyx", "isolated, the build with threads missing", 1)]
    for folder, isolated, build, what, count in cases:
        server = serve(folder, isolated=isolated)
        base = f"http://127.0.0.1:{server.server_address[1]}"
        try:
            for name, path in list(zip(names, paths))[:count]:
                browser.open(f"{base}/index.html?src=files/{name}")
                state = browser.state()
                check.equal(f"{name} {what}",
                            (state.get("decoded", state.get("error")), state.get("build")),
                            (reference.decoded(path), build))
        finally:
            server.shutdown()


def check_refusals(browser, base, site, reference, check):
    """Refused files show the C API's status text, and no picture or file; so does a page
    opened from a file, which may not start its worker. A file refused at one size only stays
    open for another."""
    cases = [("truncated.tyx", "The file ends early."),
             ("not-tyx.tyx", "The file is not a TYX file."),
             ("newer.tyx", "The file is of a TYX version this library does not read."),
             ("missing.tyx", "files/missing.tyx could not be loaded: 404 File not found")]
    status = "document.getElementById('status').textContent"
    for name, expected in cases:
        browser.open(f"{base}/index.html?src=files/{name}")
        state = browser.state()
        check.equal(f"{name} refused", (state.get("error"), "decoded" in state,
                                        browser.evaluate(status)), (expected, False, ""))
    # A picture of one pixel has none at half its size.
    browser.open(f"{base}/index.html?src=files/{DOT}&size=0.5")
    state = browser.state()
    refused = (state.get("error"), browser.evaluate(status).startswith(f"{DOT}: 1 × 1"))
    browser.evaluate("document.getElementById('size').value = '1';"
                     "document.getElementById('size').dispatchEvent(new Event('change'))")
    state = browser.state(keys=["decoded"])
    check.equal(f"{DOT} refused at half its size, then shown at 1 x",
                (refused, state.get("decoded"), state.get("error")),
                (("The file does not decode at that scale.", True),
                 reference.decoded(os.path.join(site, "files", DOT)), None))
    browser.open(f"{base}/index.html?src=files/x.tyx&passes=two")
    check.equal("passes=two refused", "error" in browser.state(), True)
    browser.open(f"file://{site}/index.html?src=files/{cases[0][0]}")
    check.equal("the page opened from a file refused",
                "served over http" in browser.state().get("error", ""), True)


# icc.js on the profiles of tests/data/icc: known colours of each into sRGB (the same as the
# desktop program's Qt gives), and a profile of lookup tables alone left as it is.
ICC_CASES = [("p3-para.icc", (234, 51, 35), (255, 0, 0)),
             ("p3-para.icc", (128, 128, 128), (128, 128, 128)),
             ("adobe-gamma.icc", (219, 0, 0), (255, 0, 0)),
             ("adobe-gamma.icc", (144, 255, 60), (0, 255, 0)),
             ("wide-table.icc", (128, 128, 128), (146, 146, 146)),
             ("grey-gamma.icc", (128, 128, 128), (146, 146, 146)),
             ("lut-only.icc", (234, 51, 35), None)]
ICC_DIR = os.path.join(HERE, "..", "data", "icc")


def check_profiles(browser, base, check):
    """The page's ICC reader: matrix/TRC profiles with `para`, one-gamma `curv` and table
    `curv` curves convert known colours into sRGB within 2 levels, alpha untouched; other
    profiles, and damaged ones, are named and left as sRGB."""
    browser.open(f"{base}/index.html")
    browser.evaluate("""new Promise((done) => {
        const s = document.createElement('script');
        s.src = 'icc.js';
        s.onload = done;
        document.head.append(s);
    })""")
    for name, source, expected in ICC_CASES:
        got = json.loads(browser.evaluate(f"""fetch('files/{name}').then((r) => r.arrayBuffer())
            .then((b) => {{
                const p = TyxIcc.read(new Uint8Array(b));
                const px = new Uint8ClampedArray([{source[0]}, {source[1]}, {source[2]}, 77]);
                if (p.convert)
                    p.convert(px);
                return JSON.stringify({{kind: p.kind, note: p.note, px: Array.from(px)}});
            }})"""))
        if expected is None:
            check.equal(f"profile {name} left as sRGB", (got["kind"], got["px"][:3],
                        "not applied" in got["note"]), ("other", list(source), True))
        else:
            near = all(abs(a - b) <= 2 for a, b in zip(got["px"][:3], expected))
            check.equal(f"profile {name}: {source} shown as sRGB {expected}",
                        (got["kind"], near, got["px"][3], "shown in sRGB" in got["note"]),
                        ("grey" if name.startswith("grey") else "matrix", True, 77, True))
    cut = json.loads(browser.evaluate("""fetch('files/p3-para.icc').then((r) => r.arrayBuffer())
        .then((b) => JSON.stringify([TyxIcc.read(new Uint8Array(b).subarray(0, 300)).kind,
                                     TyxIcc.read(new Uint8Array(b).subarray(0, 100)).kind]))"""))
    check.equal("a profile cut short left as sRGB", cut, ["other", "other"])


def whole_files(tyx, root, work):
    """TYX files of whole pictures made by the tool (version 4), each with what the page must
    show of it: [(path, facts in the status, {pixel: RGB on the canvas})]; empty when the tool
    writes no version 4."""
    import_dir = os.path.join(root, "tests", "data", "import")
    made = []

    def encode(source, name, *options):
        out = os.path.join(work, name)
        subprocess.run([tyx, "encode", source, out, *options], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return out

    alpha = encode(os.path.join(import_dir, "png-rgba8.png"), "rgba8.tyx")
    if open(alpha, "rb").read(4) != b"TYX\x04":
        return []
    # A flat picture of Display P3's (234, 51, 35), sRGB's red, with its profile; the same
    # with a profile of lookup tables, which the page shows as it is.
    for icc, name in (("p3-para.icc", "p3-flat.tyx"), ("lut-only.icc", "lut-flat.tyx")):
        png = os.path.join(work, name[:-4] + ".png")
        write_png(png, 24, 16, bytes((234, 51, 35)) * (24 * 16),
                  open(os.path.join(ICC_DIR, icc), "rb").read())
        made.append((encode(png, name, "--lossless"), icc))
    grey_alpha = encode(os.path.join(import_dir, "png-ga8.png"), "ga8.tyx")
    # Alpha coded by the adaptive code: it changes with the passes too.
    lossy_alpha = encode(os.path.join(import_dir, "png-rgba8.png"), "rgba8-alpha50.tyx",
                         "--alpha-quality", "50")
    deep = encode(os.path.join(import_dir, "png-rgb16.png"), "rgb16-12.tyx", "--depth", "12")
    return [(made[0][0], ["TYX version 4", "boxes: ICC profile",
                          "TYX test Display P3 (matrix/TRC), shown in sRGB"],
             {(3, 3): (255, 0, 0)}),
            (made[1][0], ["boxes: ICC profile", "not applied"], {(3, 3): (234, 51, 35)}),
            (alpha, ["TYX version 4", "alpha"], None),
            (grey_alpha, ["alpha"], None),
            (lossy_alpha, ["alpha"], None),
            (deep, ["12 bits (shown at 8)"], None)]


def check_whole_pictures(browser, base, site, files, reference, downloads, check):
    """Files with alpha, a profile or more bits: the picture of their default decode and of a
    step (the stepping decoder's, given the file's alpha plane) is the tool's, with alpha a
    picture with alpha over the checkerboard (a transparent pixel transparent on the canvas), a
    matrix/TRC profile's colours shown in sRGB, and the status names what the file keeps; Save
    as PNG writes a picture with alpha exactly (not through the canvas, which rounds colours
    under a low alpha)."""
    status = "document.getElementById('status').textContent"
    canvas = """JSON.stringify((() => {
        const c = document.getElementById('picture');
        const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        return {alpha: document.getElementById('canvases').classList.contains('alpha'),
                pixels: Array.from(d), width: c.width};
    })())"""
    for path, facts, colours in files:
        name = os.path.basename(path)
        shutil.copy(path, os.path.join(site, "files", name))
        browser.open(f"{base}/index.html?src=files/{name}")
        state = browser.state()
        text = browser.evaluate(status)
        shown = json.loads(browser.evaluate(canvas))
        width, height, channels, pixels = reference.pixels(path)
        has_alpha = channels in (2, 4)
        check.equal(f"{name} shown as the tool decodes it", state.get("decoded",
                    state.get("error")), reference.decoded(path))
        check.equal(f"{name}: the status names {facts}",
                    [fact for fact in facts if fact not in text], [])
        check.equal(f"{name} over the checkerboard: {has_alpha}", shown["alpha"], has_alpha)
        if has_alpha:
            # Every pixel's alpha on the canvas is the file's.
            got = bytes(shown["pixels"][3::4])
            want = bytes(pixels[channels - 1::channels])
            check.equal(f"{name}: the canvas's alpha is the file's", got == want, True)
        for (x, y), rgb in (colours or {}).items():
            at = 4 * (y * shown["width"] + x)
            got = tuple(shown["pixels"][at:at + 3])
            check.equal(f"{name} at {x}, {y} shown about {rgb}",
                        all(abs(a - b) <= 2 for a, b in zip(got, rgb)), True)
        # A step from 2 passes to 3 goes through the stepping decoder.
        browser.open(f"{base}/index.html?src=files/{name}&passes=2")
        browser.state()
        browser.evaluate("document.getElementById('next').click()")
        state = browser.state()
        check.equal(f"{name} stepped to 3 passes", state.get("decoded", state.get("error")),
                    reference.decoded(path, 3))
        if has_alpha:
            check_saved(browser, name, path, (3, 1), reference, downloads, check)


def on_alarm(signum, frame):
    raise TimeoutError("the check ran out of time")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("page")
    parser.add_argument("tyx")
    parser.add_argument("files", nargs="+")
    parser.add_argument("--screenshot")
    args = parser.parse_args()
    # A check that hangs ends after ten minutes, closing the browser and the server as a
    # failure does.
    signal.signal(signal.SIGALRM, on_alarm)
    signal.alarm(600)

    with tempfile.TemporaryDirectory() as work:
        site = os.path.join(work, "site")
        shutil.copytree(args.page, site, ignore=shutil.ignore_patterns("obj"))
        files = os.path.join(site, "files")
        os.mkdir(files)
        names = []
        for path in args.files:
            names.append(os.path.basename(path))
            shutil.copy(path, os.path.join(files, names[-1]))
        first = open(args.files[0], "rb").read()
        open(os.path.join(files, "truncated.tyx"), "wb").write(first[:len(first) // 2])
        open(os.path.join(files, "not-tyx.tyx"), "wb").write(b"BM" + bytes(100))
        open(os.path.join(files, "newer.tyx"), "wb").write(b"TYX\x7f" + first[4:])
        shutil.copy(os.path.join(HERE, "..", "data", "conformance-v3", DOT), files)
        for profile in sorted({case[0] for case in ICC_CASES}):
            shutil.copy(os.path.join(ICC_DIR, profile), files)
        wholes = whole_files(args.tyx, os.path.join(HERE, "..", ".."), work)
        downloads = os.path.join(work, "downloads")
        os.mkdir(downloads)

        server = serve(site)
        base = f"http://127.0.0.1:{server.server_address[1]}"
        browser = Browser(os.path.join(work, "profile"))
        reference, check = Reference(args.tyx, work), Check()
        started = time.monotonic()
        try:
            for name, path in zip(names, args.files):
                check_file(browser, base, name, path, reference, check)
            check_controls(browser, base, names[0], args.files[0], reference, downloads,
                           check)
            check_chosen_and_dropped(browser, base, names[-1], args.files[-1], reference, check)
            check_fit(browser, base, names[0], args.files[0], reference, check)
            check_play(browser, base, names[-1], args.files[-1], reference, downloads, check)
            check_refusals(browser, base, site, reference, check)
            check_profiles(browser, base, check)
            if wholes:
                check_whole_pictures(browser, base, site, wholes, reference, downloads, check)
            else:
                print("skip files of whole pictures: this tool writes no TYX version 4")
            # The other builds decode the whole pictures too.
            whole_paths = [path for path, _, _ in wholes]
            check_builds(browser, site, names + [os.path.basename(p) for p in whole_paths],
                         args.files + whole_paths, reference, check)
            if args.screenshot:
                take_screenshot(browser, base, names[-1], args.screenshot)
        finally:
            browser.close()
            server.shutdown()
        print(f"{check.failures} failures; {time.monotonic() - started:.1f} s in the browser")
        return 1 if check.failures else 0


def take_screenshot(browser, base, name, out):
    import base64
    browser.open(f"{base}/index.html?src=files/{name}&overlay=1&size=2")
    browser.state()
    # A click on a block with a map near the middle outlines its domain.
    browser.evaluate("""(() => {
        const c = document.getElementById('partition'), r = c.getBoundingClientRect();
        const f = blocks.fields, s = r.width / c.width * Number(document.body.dataset.scale);
        let best = -1, near = 1e9;
        for (let i = 0; i < f.length; i += 10) {
            const d = Math.hypot(f[i + 1] + f[i + 3] / 2 - info.width * 0.55,
                                 f[i + 2] + f[i + 4] / 2 - info.height * 0.45);
            if (f[i] === 0 && f[i + 7] > 0 && f[i + 3] >= 8 && d < near) { near = d; best = i; }
        }
        c.dispatchEvent(new MouseEvent('click', {
            clientX: r.left + (f[best + 1] + 1) * s, clientY: r.top + (f[best + 2] + 1) * s}));
    })()""")
    shot = browser.call("Page.captureScreenshot", session=True, format="png")
    open(out, "wb").write(base64.b64decode(shot["data"]))
    print(f"screenshot: {out}")


if __name__ == "__main__":
    sys.exit(main())
