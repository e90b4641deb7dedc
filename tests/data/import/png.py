#!/usr/bin/env python3
# Writes png-pal8-trns.png: an 8-bit palette with a tRNS chunk (ImageMagick drops the
# partial transparency of a palette).
import struct, zlib
from patterns import W, H, PALETTE, pal, pala

def chunk(kind, body):
    return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))

raw = b''.join(b'\x00' + bytes(PALETTE.index(pal(x, y)) for x in range(W)) for y in range(H))
png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', W, H, 8, 3, 0, 0, 0))
png += chunk(b'PLTE', b''.join(bytes(c) for c in PALETTE))
png += chunk(b'tRNS', bytes(i * 17 for i in range(16)))
png += chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b'')
open('png-pal8-trns.png', 'wb').write(png)
