#pragma once
// The colour planes of TYX version 2, as the format defines them (integers only, so every
// machine gives the same picture):
//   Y  = (19595 R + 38470 G + 7471 B + 2^15) >> 16
//   Cb = 128 + (-11059 R - 21709 G + 32768 B) / 2^16, Cr = 128 + (32768 R - 27439 G - 5329 B)
//        / 2^16 (BT.601 full range, as JFIF), rounded, kept in 0..255; in 4:2:0 the mean of
//        each 2 x 2 (a side's last pixel repeated), ceil(W / 2) x ceil(H / 2) samples, each
//        centred between its four pixels. The encoder makes them; the decoder needs only:
//   upsampling (4:2:0): pixel (x, y) takes the nearest sample n = (x >> 1, y >> 1) and its
//        neighbours on the pixel's side f (x odd: n + 1, else n - 1; the same for y), each
//        index clamped to the plane: C16 = 9 c(nx, ny) + 3 c(fx, ny) + 3 c(nx, fy) + c(fx, fy)
//        in sixteenths (4:4:4: C16 = 16 c);
//   R = (2^20 Y + 91881 (Cr16 - 2048) + 2^19) >> 20, G = (2^20 Y - 22554 (Cb16 - 2048)
//        - 46802 (Cr16 - 2048) + 2^19) >> 20, B = (2^20 Y + 116130 (Cb16 - 2048) + 2^19) >> 20,
//        each kept in 0..255 (the inverse JFIF matrix in units of 2^-16).

#include "image/ColorImage.h"
#include "image/GrayImage.h"

namespace adaptive {

enum class ChromaLayout { Half = 0, Full = 1 };  // 4:2:0, 4:4:4

// The side of a chroma plane.
inline int ChromaSide(int side, ChromaLayout layout)
{
    return layout == ChromaLayout::Half ? (side + 1) / 2 : side;
}

// The picture's Y, Cb and Cr planes.
void SplitPlanes(const CColorImage& image, ChromaLayout layout, CGrayImage planes[3]);

// The colour picture of decoded planes, of luma's size; the chroma planes may be smaller than
// the layout gives (a decode at half size), their last samples then stand for the rest. On at
// most `threads` threads (0: every hardware thread).
void JoinPlanes(const CGrayImage& y, const CGrayImage& cb, const CGrayImage& cr,
                ChromaLayout layout, CColorImage& out, int threads = 0);

}  // namespace adaptive
