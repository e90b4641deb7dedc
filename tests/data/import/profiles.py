#!/usr/bin/env python3
# Writes the fixtures that carry a colour profile, and an RGB file whose channels are equal:
# small ICC profiles of our own (a version 2 'desc' and a version 4 'mluc' description), put
# into files of the other fixtures by hand (no tool writes these chunks as we need them).
import struct, zlib
from patterns import W, H, g8, rgb8

def icc(name, v4):
    if v4:
        text = name.encode('utf-16-be')
        desc = b'mluc' + b'\0' * 4 + struct.pack('>II', 1, 12) + b'enUS' + \
            struct.pack('>II', len(text), 28) + text
    else:
        desc = b'desc' + b'\0' * 4 + struct.pack('>I', len(name) + 1) + name.encode() + b'\0' + \
            b'\0' * 12 + b'\0' * 67  # the empty Unicode and ScriptCode parts
    desc += b'\0' * (-len(desc) % 4)
    size = 128 + 4 + 12 + len(desc)
    head = struct.pack('>I', size) + b'none' + (b'\x04\x20\0\0' if v4 else b'\x02\x10\0\0') + \
        b'mntrRGB XYZ ' + b'\0' * 12 + b'acsp' + b'\0' * 28 + \
        struct.pack('>iii', 0xF6D6, 0x10000, 0xD32D) + b'\0' * 48
    assert len(head) == 128
    return head + struct.pack('>I', 1) + b'desc' + struct.pack('>II', 144, len(desc)) + desc

def chunk(kind, body):
    return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))

def png_rgb(pixel, extra=b''):
    raw = b''.join(b'\0' + b''.join(bytes(pixel(x, y)) for x in range(W)) for y in range(H))
    return b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', W, H, 8, 2, 0, 0, 0)) + \
        extra + chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b'')

v2 = icc('Test RGB v2', False)
v4 = icc('Test RGB v4 \u00e9', True)
open('png-rgb8-iccp.png', 'wb').write(
    png_rgb(rgb8, chunk(b'iCCP', b'ICC Profile\0\0' + zlib.compress(v2, 9))))
open('png-rgb8-srgb.png', 'wb').write(png_rgb(rgb8, chunk(b'sRGB', b'\0')))
open('png-rgb8-equal.png', 'wb').write(png_rgb(lambda x, y: (g8(x, y),) * 3))

# JPEG: an APP2 ICC_PROFILE marker (sequence 1 of 1) after the start marker.
jpeg = open('jpeg-ycc.jpg', 'rb').read()
body = b'ICC_PROFILE\0\x01\x01' + v4
open('jpeg-ycc-icc.jpg', 'wb').write(jpeg[:2] + b'\xff\xe2' + struct.pack('>H', len(body) + 2)
                                     + body + jpeg[2:])

# TIFF: little-endian, 8-bit RGB in one uncompressed strip, with the ICC profile tag.
pixels = b''.join(bytes(rgb8(x, y)) for y in range(H) for x in range(W))
entries = [(256, 3, 1, W), (257, 3, 1, H), (258, 3, 3, None), (259, 3, 1, 1), (262, 3, 1, 2),
           (273, 4, 1, None), (277, 3, 1, 3), (278, 3, 1, H), (279, 4, 1, len(pixels)),
           (34675, 7, len(v2), None)]
ifd_size = 2 + 12 * len(entries) + 4
bits_at = 8 + ifd_size
icc_at = bits_at + 6
pixels_at = icc_at + len(v2)
ifd = struct.pack('<H', len(entries))
for tag, kind, count, value in entries:
    if tag == 258:
        value = bits_at
    elif tag == 273:
        value = pixels_at
    elif tag == 34675:
        value = icc_at
    ifd += struct.pack('<HHII', tag, kind, count, value) if kind != 3 or count != 1 else \
        struct.pack('<HHIHH', tag, kind, count, value, 0)
ifd += struct.pack('<I', 0)
open('tiff-rgb8-icc.tif', 'wb').write(b'II*\0' + struct.pack('<I', 8) + ifd +
                                      struct.pack('<HHH', 8, 8, 8) + v2 + pixels)

# WebP: the lossless fixture in an extended container (VP8X with the ICC flag) with ICCP.
webp = open('webp-lossless-rgb.webp', 'rb').read()
vp8l = webp[12:]
vp8x = b'VP8X' + struct.pack('<I', 10) + bytes([0x20, 0, 0, 0]) + \
    (W - 1).to_bytes(3, 'little') + (H - 1).to_bytes(3, 'little')
iccp = b'ICCP' + struct.pack('<I', len(v2)) + v2 + b'\0' * (len(v2) % 2)
body = b'WEBP' + vp8x + iccp + vp8l
open('webp-lossless-icc.webp', 'wb').write(b'RIFF' + struct.pack('<I', len(body)) + body)
