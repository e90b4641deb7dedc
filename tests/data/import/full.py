#!/usr/bin/env python3
# Writes the fixtures of the whole-picture import (tests/import/ImportFullTest.cpp): PNG, JPEG,
# TIFF and WebP files with colour profiles, EXIF, XMP, alpha and 16 bits, and damaged metadata.
# The chunks, markers and tags are written here by hand so that their bytes are known; the
# JPEG and WebP pictures come from the committed fixtures (webpmux of Debian's webp package
# adds the WebP chunks). Run from this folder: python3 full.py
import struct, subprocess, zlib
from patterns import W, H, g8, rgb8, a8, g16, rgb16, a16

def icc(name, space):
    """A small ICC profile of our own: a version 2 head, a 'desc' and a 'cprt' tag."""
    desc = b'desc' + b'\0' * 4 + struct.pack('>I', len(name) + 1) + name.encode() + b'\0' + \
        b'\0' * 12 + b'\0' * 67
    desc += b'\0' * (-len(desc) % 4)
    cprt = b'text' + b'\0' * 4 + ('No copyright: a test profile of ' + name + ', ' +
                                  ''.join(chr(33 + (i * 37) % 90) for i in range(120))).encode()
    cprt += b'\0' * (-len(cprt) % 4)
    at = 128 + 4 + 24
    size = at + len(desc) + len(cprt)
    head = struct.pack('>I', size) + b'none' + b'\x02\x10\0\0' + b'mntr' + space + b'XYZ ' + \
        b'\0' * 12 + b'acsp' + b'\0' * 28 + struct.pack('>iii', 0xF6D6, 0x10000, 0xD32D) + \
        b'\0' * 48
    assert len(head) == 128
    return head + struct.pack('>I', 2) + b'desc' + struct.pack('>II', at, len(desc)) + \
        b'cprt' + struct.pack('>II', at + len(desc), len(cprt)) + desc + cprt

ICC_RGB = icc('Full RGB', b'RGB ')
ICC_GREY = icc('Full Grey', b'GRAY')
XMP = (b'<?xpacket begin="\xef\xbb\xbf" id="W5M0MpCehiHzreSzNTczkc9d"?>'
       b'<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/'
       b'22-rdf-syntax-ns#"><rdf:Description xmlns:xmp="http://ns.adobe.com/xap/1.0/" '
       b'xmp:Rating="4"/></rdf:RDF></x:xmpmeta><?xpacket end="w"?>')

def exif(orientation, big=False):
    """EXIF from its TIFF header on: IFD0 with Orientation, Make (ASCII past four bytes) and
    Artist; no EXIF sub-directory."""
    e = '>' if big else '<'
    make = b'TYX test camera\0'
    entries = [(0x010F, 2, len(make), None), (0x0112, 3, 1, orientation), (0x013B, 2, 4, b'me\0\0')]
    at = 8 + 2 + 12 * len(entries) + 4
    out = (b'MM\0*' if big else b'II*\0') + struct.pack(e + 'I', 8) + struct.pack(e + 'H', len(entries))
    for tag, kind, count, value in entries:
        if value is None:
            out += struct.pack(e + 'HHII', tag, kind, count, at)
        elif isinstance(value, bytes):
            out += struct.pack(e + 'HHI', tag, kind, count) + value
        else:
            out += struct.pack(e + 'HHIHH', tag, kind, count, value, 0)
    return out + struct.pack(e + 'I', 0) + make

def chunk(kind, body):
    return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))

def png(path, colour_type, depth, rows, extra=b'', late=b''):
    raw = b''.join(b'\0' + r for r in rows)
    data = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', W, H, depth, colour_type,
                                                          0, 0, 0))
    data += extra + chunk(b'IDAT', zlib.compress(raw, 9)) + late + chunk(b'IEND', b'')
    open(path, 'wb').write(data)

def rows16(pixel):
    return [b''.join(struct.pack('>' + 'H' * len(pixel(x, y)), *pixel(x, y)) for x in range(W))
            for y in range(H)]

def rows8(pixel):
    return [b''.join(bytes(pixel(x, y)) for x in range(W)) for y in range(H)]

def iccp(profile, cut=0):
    body = zlib.compress(profile, 9)
    return chunk(b'iCCP', b'Full profile\0\0' + body[:len(body) - cut])

def itxt(text, compressed=False):
    body = zlib.compress(text, 9) if compressed else text
    return chunk(b'iTXt', b'XML:com.adobe.xmp\0' + bytes([compressed, 0]) + b'\0\0' + body)

# PNG: 16-bit grey with a grey profile, EXIF and XMP; 16-bit RGBA whose EXIF says
# orientation 6, its XMP compressed and after the picture; 8-bit RGB with a colour key;
# 16-bit grey holding 12-bit samples (sBIT); a cut iCCP.
png('full-png-g16-meta.png', 0, 16, rows16(lambda x, y: (g16(x, y),)),
    iccp(ICC_GREY) + chunk(b'eXIf', exif(1)) + itxt(XMP))
png('full-png-rgba16-orient6.png', 6, 16,
    rows16(lambda x, y: rgb16(x, y) + (a16(x, y),)), iccp(ICC_RGB) + chunk(b'eXIf', exif(6, True)),
    itxt(XMP, True))
KEY = rgb8(3, 2)
png('full-png-rgb8-key.png', 2, 8, rows8(rgb8), chunk(b'tRNS', struct.pack('>HHH', *KEY)))
png('full-png-g16-sbit12.png', 0, 16,
    rows16(lambda x, y: (((g16(x, y) >> 4) * 65535 * 2 + 4095) // (2 * 4095),)),
    chunk(b'sBIT', b'\x0c'))
# 16-bit RGB holding 10-bit samples by repeating their bits (v << 6 | v >> 4), as some
# writers scale; sBIT 10.
png('full-png-rgb16-sbit10-repeated.png', 2, 16,
    rows16(lambda x, y: tuple((v >> 6) << 6 | (v >> 6) >> 4 for v in rgb16(x, y))),
    chunk(b'sBIT', b'\x0a\x0a\x0a'))
png('full-png-iccp-cut.png', 2, 8, rows8(rgb8), iccp(ICC_RGB, cut=9) + itxt(XMP))

# JPEG: EXIF (orientation 6), XMP and a profile in three APP2 chunks; and the same profile
# with its second chunk missing.
def app(n, body):
    return b'\xff' + bytes([0xe0 + n]) + struct.pack('>H', len(body) + 2) + body

def icc_chunks(profile, parts, skip=None):
    step = (len(profile) + parts - 1) // parts
    out = b''
    for i in range(parts):
        if i + 1 != skip:
            out += app(2, b'ICC_PROFILE\0' + bytes([i + 1, parts]) + profile[i * step:(i + 1) * step])
    return out

jpeg = open('jpeg-ycc.jpg', 'rb').read()
meta = app(1, b'Exif\0\0' + exif(6, True)) + app(1, b'http://ns.adobe.com/xap/1.0/\0' + XMP)
open('full-jpeg-meta.jpg', 'wb').write(jpeg[:2] + meta + icc_chunks(ICC_RGB, 3) + jpeg[2:])
open('full-jpeg-icc-gap.jpg', 'wb').write(jpeg[:2] + icc_chunks(ICC_RGB, 3, skip=2) + jpeg[2:])

# TIFF: big-endian 16-bit RGB in one uncompressed strip, with the ICC profile, XMP and an EXIF
# directory (ExposureTime, a RATIONAL past four bytes, and DateTimeOriginal).
def tiff(path, spp, pixels, profile, xmp, exif_entries):
    e = '>'
    entries = [(256, 3, 1, W), (257, 3, 1, H), (258, 3, spp, 'bits'), (259, 3, 1, 1),
               (262, 3, 1, 2), (271, 2, len(MAKE), 'make'), (273, 4, 1, 'pixels'), (277, 3, 1, spp), (278, 3, 1, H),
               (279, 4, 1, len(pixels)), (700, 1, len(xmp), 'xmp'), (34665, 4, 1, 'exif'),
               (34675, 7, len(profile), 'icc')]
    ifd_size = 2 + 12 * len(entries) + 4
    blobs = {'bits': struct.pack(e + 'H' * spp, *([16] * spp)), 'xmp': xmp, 'icc': profile,
             'make': MAKE}
    at = 8 + ifd_size
    where = {}
    body = b''
    for name in ('bits', 'make', 'xmp', 'icc'):
        body += b'\0' * (len(body) % 2)
        where[name] = at + len(body)
        body += blobs[name]
    body += b'\0' * (len(body) % 2)
    # The EXIF directory and its values.
    where['exif'] = at + len(body)
    exif_values_at = where['exif'] + 2 + 12 * len(exif_entries) + 4
    exif_ifd = struct.pack(e + 'H', len(exif_entries))
    values = b''
    for tag, kind, count, value in exif_entries:
        if len(value) > 4:
            exif_ifd += struct.pack(e + 'HHII', tag, kind, count, exif_values_at + len(values))
            values += value + b'\0' * (len(value) % 2)
        else:
            exif_ifd += struct.pack(e + 'HHI', tag, kind, count) + value.ljust(4, b'\0')
    body += exif_ifd + struct.pack(e + 'I', 0) + values
    where['pixels'] = at + len(body)
    body += pixels
    out = b'MM\0*' + struct.pack(e + 'I', 8) + struct.pack(e + 'H', len(entries))
    for tag, kind, count, value in entries:
        v = where[value] if isinstance(value, str) else value
        if kind == 3 and count == 1:
            out += struct.pack(e + 'HHIHH', tag, kind, count, v, 0)
        else:
            out += struct.pack(e + 'HHII', tag, kind, count, v)
    open(path, 'wb').write(out + struct.pack(e + 'I', 0) + body)

MAKE = b'TYX test scanner\0'
EXIF_ENTRIES = [(0x829A, 5, 1, struct.pack('>II', 1, 250)),
                (0x9003, 2, 20, b'2026:12:31 23:59:59\0')]
tiff('full-tiff-rgb16-meta.tif', 3,
     b''.join(struct.pack('>HHH', *rgb16(x, y)) for y in range(H) for x in range(W)),
     ICC_RGB, XMP, EXIF_ENTRIES)

# TIFF: little-endian 8-bit RGBA whose alpha is premultiplied (ExtraSamples 1), with values
# that make straight colour exact: alpha 255, 51 (colour = 5 x premultiplied) or 0.
def assoc(x, y):
    a = (255, 51, 0)[(x + y) % 3]
    c = [v // 5 * 5 for v in rgb8(x, y)]
    return [v * a // 255 for v in c] + [a]

pixels = b''.join(bytes(assoc(x, y)) for y in range(H) for x in range(W))
entries = [(256, 3, 1, W), (257, 3, 1, H), (258, 3, 4, 8 + 2 + 12 * 10 + 4), (259, 3, 1, 1),
           (262, 3, 1, 2), (273, 4, 1, 8 + 2 + 12 * 10 + 4 + 8), (277, 3, 1, 4), (278, 3, 1, H),
           (279, 4, 1, len(pixels)), (338, 3, 1, 1)]
out = b'II*\0' + struct.pack('<IH', 8, len(entries))
for tag, kind, count, value in entries:
    out += struct.pack('<HHIHH', tag, kind, count, value, 0) if kind == 3 and count == 1 else \
        struct.pack('<HHII', tag, kind, count, value)
out += struct.pack('<I', 0) + struct.pack('<HHHH', 8, 8, 8, 8) + pixels
open('full-tiff-rgba8-assoc.tif', 'wb').write(out)

# WebP: lossless RGBA with ICCP, EXIF and XMP chunks.
open('/tmp/full-icc.icc', 'wb').write(ICC_RGB)
open('/tmp/full-exif.bin', 'wb').write(exif(1))
open('/tmp/full-xmp.xml', 'wb').write(XMP)
subprocess.run(['webpmux', '-set', 'icc', '/tmp/full-icc.icc', 'webp-lossless-rgba.webp',
                '-o', '/tmp/full-1.webp'], check=True)
subprocess.run(['webpmux', '-set', 'exif', '/tmp/full-exif.bin', '/tmp/full-1.webp',
                '-o', '/tmp/full-2.webp'], check=True)
subprocess.run(['webpmux', '-set', 'xmp', '/tmp/full-xmp.xml', '/tmp/full-2.webp',
                '-o', 'full-webp-rgba-meta.webp'], check=True)

# The metadata alone, for the tests to compare with.
open('full-icc-rgb.icc', 'wb').write(ICC_RGB)
open('full-icc-grey.icc', 'wb').write(ICC_GREY)
open('full-xmp.xml', 'wb').write(XMP)
open('full-exif-le1.bin', 'wb').write(exif(1))
open('full-exif-be1.bin', 'wb').write(exif(1, True))  # exif(6, True) with orientation set to 1
# The EXIF kept of full-tiff-rgb16-meta.tif: a TIFF structure of its own in the file's byte
# order; IFD0 holds Make and the pointer to the EXIF directory; each directory is followed by
# its entries' values past four bytes and the directories they point to, in entry order.
make_at = 8 + 2 + 2 * 12 + 4
exif_at = make_at + len(MAKE) + len(MAKE) % 2  # directories start on a word boundary
values_at = exif_at + 2 + 12 * len(EXIF_ENTRIES) + 4
kept = b'MM\0*' + struct.pack('>IH', 8, 2) + struct.pack('>HHII', 271, 2, len(MAKE), make_at) + \
    struct.pack('>HHII', 34665, 4, 1, exif_at) + struct.pack('>I', 0) + MAKE + \
    b'\0' * (len(MAKE) % 2)
kept += struct.pack('>H', len(EXIF_ENTRIES))
values = b''
for tag, kind, count, value in EXIF_ENTRIES:
    kept += struct.pack('>HHII', tag, kind, count, values_at + len(values))
    values += value + b'\0' * (len(value) % 2)
open('full-exif-tiff.bin', 'wb').write(kept + struct.pack('>I', 0) + values)
