"""Writes the PNG pictures of the plugin checks (scripts/integration-check.sh): alpha, 16 bits
and a colour profile, small and smooth. Run from this folder: python3 make-fixtures.py"""

import struct
import zlib

WIDTH, HEIGHT = 40, 30


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + \
        struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


def png(path, colour_type, bits, pixel, extra=b""):
    """colour_type 0 grey, 2 RGB, 4 grey and alpha, 6 RGBA; pixel(x, y) the samples."""
    rows = b""
    for y in range(HEIGHT):
        row = b"\0"
        for x in range(WIDTH):
            for v in pixel(x, y):
                row += struct.pack(">H" if bits == 16 else "B", v)
        rows += row
    head = struct.pack(">IIBBBBB", WIDTH, HEIGHT, bits, colour_type, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + extra +
                chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def red(x, y, top):
    return top * x // (WIDTH - 1)


def green(x, y, top):
    return top * y // (HEIGHT - 1)


def blue(x, y, top):
    return top * (x + y) // (WIDTH + HEIGHT - 2)


def alpha(x, y, top):
    # transparent at the left, opaque at the right, half way in the middle
    return 0 if x < 8 else top if x >= 32 else top * (x - 8) // 24


png("alpha-rgba8.png", 6, 8, lambda x, y: (red(x, y, 255), green(x, y, 255), blue(x, y, 255),
                                           alpha(x, y, 255)))
png("alpha-la8.png", 4, 8, lambda x, y: (blue(x, y, 255), alpha(x, y, 255)))
png("deep-grey16.png", 0, 16, lambda x, y: (blue(x, y, 65535),))
png("deep-la16.png", 4, 16, lambda x, y: (blue(x, y, 65535), alpha(x, y, 65535)))
png("deep-rgb16.png", 2, 16, lambda x, y: (red(x, y, 65535), green(x, y, 65535),
                                           blue(x, y, 65535)))
png("deep-rgba16.png", 6, 16, lambda x, y: (red(x, y, 65535), green(x, y, 65535),
                                            blue(x, y, 65535), alpha(x, y, 65535)))
with open("display-p3.icc", "rb") as f:
    profile = f.read()
# EXIF of one entry, the orientation (upright), big-endian as a camera may write it.
exif = b"MM\0*" + struct.pack(">IHHHIHHI", 8, 1, 0x0112, 3, 1, 1, 0, 0)
png("profile-p3.png", 2, 8, lambda x, y: (red(x, y, 255), green(x, y, 255), blue(x, y, 255)),
    chunk(b"iCCP", b"Display P3\0\0" + zlib.compress(profile, 9)) + chunk(b"eXIf", exif))
