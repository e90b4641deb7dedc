#!/usr/bin/env python3
# Writes the source pictures of the import fixtures as PAM/PNM files (the patterns that
# tests/import/ImportPatterns.h computes again) and the lossy test pictures.
import struct, sys

W, H = 37, 21

def g8(x, y): return (x * 7 + y * 13) & 255
def rgb8(x, y): return ((x * 7) & 255, (y * 12) & 255, ((x + y) * 5) & 255)
def a8(x, y): return (x * y * 3) & 255
def g16(x, y): return (x * 1789 + y * 2963) & 0xFFFF
def rgb16(x, y): return ((x * 1789) & 0xFFFF, (y * 2963) & 0xFFFF, ((x + y) * 977) & 0xFFFF)
def a16(x, y): return (x * y * 771) & 0xFFFF
def bilevel(x, y): return ((x // 3 + y // 2) % 2) * 255
def g2(x, y): return ((x + y) % 4) * 85
def g4(x, y): return ((x * 3 + y) % 16) * 17
PALETTE = [(i * 17, 255 - i * 13, (i * 71) & 255) for i in range(16)]
def pal(x, y): return PALETTE[(x + 2 * y) % 16]
def pala(x, y): return ((x + 2 * y) % 16) * 17

def pam(path, depth, maxval, tupl, pixel):
    with open(path, 'wb') as f:
        f.write(b'P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n'
                % (W, H, depth, maxval, tupl.encode()))
        fmt = '>' + ('H' if maxval > 255 else 'B') * depth
        for y in range(H):
            for x in range(W):
                f.write(struct.pack(fmt, *pixel(x, y)))

# 48 x 32 in six flat 16 x 16 blocks, for the lossy formats and the orientation.
BLOCKS = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255), (0, 0, 0), (128, 64, 32)]
def block(x, y): return BLOCKS[(y // 16) * 3 + x // 16]

def main(out):
    global W, H
    pam(out + '/g8.pam', 1, 255, 'GRAYSCALE', lambda x, y: (g8(x, y),))
    pam(out + '/ga8.pam', 2, 255, 'GRAYSCALE_ALPHA', lambda x, y: (g8(x, y), a8(x, y)))
    pam(out + '/rgb8.pam', 3, 255, 'RGB', rgb8)
    pam(out + '/rgba8.pam', 4, 255, 'RGB_ALPHA', lambda x, y: rgb8(x, y) + (a8(x, y),))
    pam(out + '/g16.pam', 1, 65535, 'GRAYSCALE', lambda x, y: (g16(x, y),))
    pam(out + '/ga16.pam', 2, 65535, 'GRAYSCALE_ALPHA', lambda x, y: (g16(x, y), a16(x, y)))
    pam(out + '/rgb16.pam', 3, 65535, 'RGB', rgb16)
    pam(out + '/rgba16.pam', 4, 65535, 'RGB_ALPHA', lambda x, y: rgb16(x, y) + (a16(x, y),))
    pam(out + '/bilevel.pam', 1, 255, 'GRAYSCALE', lambda x, y: (bilevel(x, y),))
    pam(out + '/g2.pam', 1, 255, 'GRAYSCALE', lambda x, y: (g2(x, y),))
    pam(out + '/g4.pam', 1, 255, 'GRAYSCALE', lambda x, y: (g4(x, y),))
    pam(out + '/pal.pam', 3, 255, 'RGB', pal)
    pam(out + '/pala.pam', 4, 255, 'RGB_ALPHA', lambda x, y: pal(x, y) + (pala(x, y),))
    W, H = 48, 32
    pam(out + '/blocks.pam', 3, 255, 'RGB', block)

if __name__ == '__main__':
    main(sys.argv[1])
