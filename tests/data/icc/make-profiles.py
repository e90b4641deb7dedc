#!/usr/bin/env python3
"""Writes the small ICC profiles the viewers' tests show pictures through (run by hand; the
files are committed): matrix/TRC display profiles with each kind of tone curve the viewers
read, and one built on a lookup table, which the web viewer shows as sRGB.

  p3-para.icc        Display P3 primaries, D65, the sRGB curve as a `para` curve (function 3)
  adobe-gamma.icc    Adobe RGB (1998) primaries, D65, a `curv` of one gamma (563/256), v2
  wide-table.icc     wide primaries (ProPhoto's, D50), a `curv` table of 1024 entries (gamma 1.8)
  lut-only.icc       a profile with an A2B0 lookup table and no rXYZ: not matrix/TRC
  grey-gamma.icc     a grey display profile, D50, a `curv` of one gamma (1.8) as kTRC
"""
import os
import struct


def s15(v):
    return struct.pack('>i', round(v * 65536))


def xyz(x, y, z):
    return b'XYZ ' + bytes(4) + s15(x) + s15(y) + s15(z)


def pad(b):
    return b + bytes(-len(b) % 4)


def desc_v2(text):
    t = text.encode('ascii') + b'\0'
    return b'desc' + bytes(4) + struct.pack('>I', len(t)) + t + bytes(4 + 4 + 2 + 1 + 67)


def mluc(text):
    t = text.encode('utf-16-be')
    return b'mluc' + bytes(4) + struct.pack('>II', 1, 12) + b'enUS' + \
        struct.pack('>II', len(t), 28) + t


def matrix(primaries, white):
    """RGB to XYZ for the primaries and white (chromaticities), then adapted to D50 with the
    Bradford transform, as ICC profiles store their colorants."""
    def col(x, y):
        return [x / y, 1.0, (1 - x - y) / y]
    cols = [col(*p) for p in primaries]
    m = [[cols[j][i] for j in range(3)] for i in range(3)]
    w = col(*white)
    s = solve(m, w)
    rgb_xyz = [[m[i][j] * s[j] for j in range(3)] for i in range(3)]
    d50 = [0.9642, 1.0, 0.8249]
    brad = [[0.8951, 0.2664, -0.1614], [-0.7502, 1.7135, 0.0367], [0.0389, -0.0685, 1.0296]]
    src = mul_v(brad, w)
    dst = mul_v(brad, d50)
    scale = [[dst[i] / src[i] if i == j else 0 for j in range(3)] for i in range(3)]
    adapt = mul(inverse(brad), mul(scale, brad))
    return mul(adapt, rgb_xyz)


def mul(a, b):
    return [[sum(a[i][k] * b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def mul_v(a, v):
    return [sum(a[i][k] * v[k] for k in range(3)) for i in range(3)]


def inverse(m):
    a, b, c = m[0]
    d, e, f = m[1]
    g, h, i = m[2]
    det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g)
    return [[(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det],
            [(f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det],
            [(d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det]]


def solve(m, v):
    return mul_v(inverse(m), v)


def profile(tags, version=0x04300000, space=b'RGB '):
    """tags: list of (signature, bytes); equal bytes share one place, as profiles often do."""
    count = len(tags)
    offset = 128 + 4 + 12 * count
    table = b''
    body = b''
    placed = {}
    for sig, data in tags:
        if data not in placed:
            placed[data] = offset + len(body)
            body += pad(data)
        table += sig + struct.pack('>II', placed[data], len(data))
    size = offset + len(body)
    header = struct.pack('>I', size) + b'TYXt' + struct.pack('>I', version) + b'mntr' + \
        space + b'XYZ ' + bytes(12) + b'acsp' + b'APPL' + bytes(4) + bytes(4) + bytes(4) + \
        bytes(8) + struct.pack('>I', 0) + s15(0.9642) + s15(1.0) + s15(0.8249) + b'TYXt' + \
        bytes(16) + bytes(28)
    assert len(header) == 128
    return header + struct.pack('>I', count) + table + body


def colorants(m):
    return [(b'rXYZ', xyz(m[0][0], m[1][0], m[2][0])), (b'gXYZ', xyz(m[0][1], m[1][1], m[2][1])),
            (b'bXYZ', xyz(m[0][2], m[1][2], m[2][2]))]


D65 = (0.3127, 0.3290)
here = os.path.dirname(os.path.abspath(__file__))


def write(name, data):
    with open(os.path.join(here, name), 'wb') as f:
        f.write(data)


p3 = matrix([(0.680, 0.320), (0.265, 0.690), (0.150, 0.060)], D65)
srgb_curve = b'para' + bytes(4) + struct.pack('>H', 3) + bytes(2) + s15(2.4) + \
    s15(1 / 1.055) + s15(0.055 / 1.055) + s15(1 / 12.92) + s15(0.04045)
write('p3-para.icc', profile([(b'desc', mluc('TYX test Display P3')),
                              (b'wtpt', xyz(0.9642, 1.0, 0.8249))] + colorants(p3) +
                             [(b'rTRC', srgb_curve), (b'gTRC', srgb_curve),
                              (b'bTRC', srgb_curve), (b'cprt', mluc('No copyright'))]))

adobe = matrix([(0.64, 0.33), (0.21, 0.71), (0.15, 0.06)], D65)
gamma = b'curv' + bytes(4) + struct.pack('>IH', 1, 563) + bytes(2)
write('adobe-gamma.icc', profile([(b'desc', desc_v2('TYX test Adobe RGB')),
                                  (b'wtpt', xyz(0.9505, 1.0, 1.0890))] + colorants(adobe) +
                                 [(b'rTRC', gamma), (b'gTRC', gamma), (b'bTRC', gamma)],
                                 version=0x02100000))

wide = matrix([(0.7347, 0.2653), (0.1596, 0.8404), (0.0366, 0.0001)], (0.3457, 0.3585))
table = b'curv' + bytes(4) + struct.pack('>I', 1024) + \
    b''.join(struct.pack('>H', round(65535 * (i / 1023) ** 1.8)) for i in range(1024))
write('wide-table.icc', profile([(b'desc', mluc('TYX test wide table')),
                                 (b'wtpt', xyz(0.9642, 1.0, 0.8249))] + colorants(wide) +
                                [(b'rTRC', table), (b'gTRC', table), (b'bTRC', table)]))

gamma18 = b'curv' + bytes(4) + struct.pack('>IH', 1, round(1.8 * 256)) + bytes(2)
write('grey-gamma.icc', profile([(b'desc', mluc('TYX test grey gamma 1.8')),
                                 (b'wtpt', xyz(0.9642, 1.0, 0.8249)), (b'kTRC', gamma18)],
                                space=b'GRAY'))

# An A2B0 of the lut8 type: 3 inputs, 3 outputs, identity matrix, 2-entry curves, a 2-point
# grid: enough for a reader to see that it is a table profile, not matrix/TRC.
identity = b''.join(s15(1.0 if i == j else 0.0) for i in range(3) for j in range(3))
curves = bytes([0, 255]) * 3
grid = bytes(v for r in (0, 255) for g in (0, 255) for b in (0, 255) for v in (r, g, b))
lut = b'mft1' + bytes(4) + bytes([3, 3, 2, 0]) + identity + curves + grid + curves
write('lut-only.icc', profile([(b'desc', mluc('TYX test lookup table')),
                               (b'wtpt', xyz(0.9642, 1.0, 0.8249)), (b'A2B0', lut)]))
