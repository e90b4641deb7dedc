#!/usr/bin/env python3
# Writes the BMP fixtures that ImageMagick does not: RLE4 (with encoded runs, a literal
# run, a move and end-of-line codes) and a top-down 24-bit file.
import struct
from patterns import W, H, PALETTE, pal, rgb8

def bmp(path, bpp, height, compression, palette, raster):
    pal_bytes = b''.join(struct.pack('<BBBB', b, g, r, 0) for r, g, b in palette)
    offset = 14 + 40 + len(pal_bytes)
    info = struct.pack('<IiiHHIIiiII', 40, W, height, 1, bpp, compression, len(raster),
                       2835, 2835, len(palette), 0)
    head = b'BM' + struct.pack('<IHHI', offset + len(raster), 0, 0, offset)
    open(path, 'wb').write(head + info + pal_bytes + raster)

def index(x, y): return PALETTE.index(pal(x, y))

# RLE4, rows bottom-up. Row 0 (the bottom) as a literal run of all its pixels, the others
# as pairs; the top row is written after a move of zero, to exercise the code.
rle = bytearray()
for r in range(H):
    y = H - 1 - r
    px = [index(x, y) for x in range(W)]
    if r == 0:
        rle += bytes([0, W])
        data = bytearray()
        for i in range(0, W, 2):
            hi = px[i]; lo = px[i + 1] if i + 1 < W else 0
            data.append(hi << 4 | lo)
        if len(data) % 2:
            data.append(0)
        rle += data
    else:
        if r == H - 1:
            rle += bytes([0, 2, 0, 0])
        for i in range(0, W, 2):
            n = 2 if i + 1 < W else 1
            lo = px[i + 1] if n == 2 else 0
            rle += bytes([n, px[i] << 4 | lo])
    rle += bytes([0, 0])
rle += bytes([0, 1])
bmp('bmp-rle4.bmp', 4, H, 2, PALETTE, bytes(rle))

stride = (W * 3 + 3) // 4 * 4
raster = bytearray()
for y in range(H):
    row = bytearray()
    for x in range(W):
        r, g, b = rgb8(x, y)
        row += bytes([b, g, r])
    raster += row + bytes(stride - len(row))
bmp('bmp-rgb24-topdown.bmp', 24, -H, 0, [], bytes(raster))

# 16 bits: 5-6-5 bit fields (masks after the 40-byte header) and the default 5-5-5.
def r5(x, y): return (x * 3) % 32
def g6(x, y): return (y * 5) % 64
def b5(x, y): return ((x + y) * 7) % 32

def bmp16(path, masks, pixel):
    stride = (W * 2 + 3) // 4 * 4
    raster = bytearray()
    for y in reversed(range(H)):
        row = b''.join(struct.pack('<H', pixel(x, y)) for x in range(W))
        raster += row + bytes(stride - len(row))
    extra = b''.join(struct.pack('<I', m) for m in masks)
    offset = 14 + 40 + len(extra)
    info = struct.pack('<IiiHHIIiiII', 40, W, H, 1, 16, 3 if masks else 0, len(raster),
                       2835, 2835, 0, 0)
    head = b'BM' + struct.pack('<IHHI', offset + len(raster), 0, 0, offset)
    open(path, 'wb').write(head + info + extra + bytes(raster))

bmp16('bmp-rgb565.bmp', [0xF800, 0x07E0, 0x001F],
      lambda x, y: r5(x, y) << 11 | g6(x, y) << 5 | b5(x, y))
bmp16('bmp-rgb555.bmp', [], lambda x, y: r5(x, y) << 10 | (g6(x, y) % 32) << 5 | b5(x, y))
