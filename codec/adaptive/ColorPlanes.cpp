/*
 * Converts between an RGB picture and its Y, Cb and Cr planes in fixed-point integers. SplitPlanes
 * reduces chroma by averaging, and JoinPlanes interpolates it back while undoing the matrix. Both
 * round once, at the final shift, so intermediate sums keep their full precision.
 */
#include "codec/adaptive/ColorPlanes.h"

#include "codec/adaptive/AdaptiveScale.h"

#include <algorithm>

namespace adaptive {

namespace {

// The weights of CbOf and of CrOf each sum to zero, so a grey pixel gives exactly 0 and lands on
// 128.
int CbOf(const uint8_t* p)
{
    return -11059 * p[0] - 21709 * p[1] + 32768 * p[2];
}
int CrOf(const uint8_t* p)
{
    return 32768 * p[0] - 27439 * p[1] - 5329 * p[2];
}
uint8_t Clamp255(int64_t v)
{
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

}  // namespace

void SplitPlanes(const CColorImage& image, ChromaLayout layout, CGrayImage planes[3])
{
    const int w = image.Width(), h = image.Height();
    const int cw = ChromaSide(w, layout), ch = ChromaSide(h, layout);
    planes[0].Allocate(static_cast<uint16_t>(w), static_cast<uint16_t>(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = image.At(x, y);
            // The weights sum to 65536, so white gives exactly 255 and no clamp is needed.
            planes[0].m_pPixels[static_cast<size_t>(y) * w + x] =
                static_cast<uint8_t>((19595 * p[0] + 38470 * p[1] + 7471 * p[2] + 32768) >> 16);
        }
    planes[1].Allocate(static_cast<uint16_t>(cw), static_cast<uint16_t>(ch));
    planes[2].Allocate(static_cast<uint16_t>(cw), static_cast<uint16_t>(ch));
    // Half sums four pixels, and the two extra bits of shift divide by 4.
    const int shift = layout == ChromaLayout::Half ? 18 : 16;
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            int64_t cb = 0, cr = 0;
            if (layout == ChromaLayout::Half) {
                for (int i = 0; i < 2; ++i)
                    for (int j = 0; j < 2; ++j) {
                        // In a picture 3 wide, chroma column 1 reads columns 2 and 3, and 3 is
                        // clamped to 2. The repeated pixel keeps the count at four, which the
                        // shift relies on.
                        const uint8_t* p =
                            image.At(std::min(2 * x + j, w - 1), std::min(2 * y + i, h - 1));
                        cb += CbOf(p);
                        cr += CrOf(p);
                    }
            } else {
                cb = CbOf(image.At(x, y));
                cr = CrOf(image.At(x, y));
            }
            // This adds the 128 centre and half a unit for rounding. Pure blue comes to 127.5 +
            // 128 + 0.5 = 256, which is why the results are clamped.
            const int64_t offset = (int64_t(128) << shift) + (int64_t(1) << (shift - 1));
            const size_t at = static_cast<size_t>(y) * cw + x;
            planes[1].m_pPixels[at] = Clamp255((cb + offset) >> shift);
            planes[2].m_pPixels[at] = Clamp255((cr + offset) >> shift);
        }
}

void JoinPlanes(const CGrayImage& y, const CGrayImage& cb, const CGrayImage& cr,
                ChromaLayout layout, CColorImage& out, int threads)
{
    const int w = y.m_nWidth, h = y.m_nHeight, cw = cb.m_nWidth, ch = cb.m_nHeight;
    // A picture of the right size is reused, so joining after each pass need not allocate again.
    if (out.Width() != w || out.Height() != h)
        out = CColorImage(static_cast<uint16_t>(w), static_cast<uint16_t>(h));
    // An empty chroma plane would make the upper bound of the clamps below -1, which std::clamp
    // does not allow.
    if (w == 0 || h == 0 || cw == 0 || ch == 0)
        return;
    const bool half = layout == ChromaLayout::Half;
    // Each row of the picture is made on its own, so threads may share the rows.
    SplitWork(static_cast<size_t>(h), 128, threads, [&](size_t first, size_t last) {
        for (int py = static_cast<int>(first); py < static_cast<int>(last); ++py) {
            // In 4:2:0, row 5 has nearest sample 2 and far sample 3, while row 4 has 2 and 1.
            const int ny = std::min(half ? py >> 1 : py, ch - 1);
            const int fy = std::clamp(half ? (py & 1 ? ny + 1 : ny - 1) : ny, 0, ch - 1);
            for (int px = 0; px < w; ++px) {
                const int nx = std::min(half ? px >> 1 : px, cw - 1);
                const int fx = std::clamp(half ? (px & 1 ? nx + 1 : nx - 1) : nx, 0, cw - 1);
                auto sixteenths = [&](const CGrayImage& c) {
                    const uint8_t* near = c.m_pPixels + static_cast<size_t>(ny) * cw;
                    const uint8_t* far = c.m_pPixels + static_cast<size_t>(fy) * cw;
                    // The weights sum to 16, so 2048 is neutral 128 in sixteenths. In 4:4:4 near
                    // and far coincide and this is 16 c - 2048. Both chroma planes are indexed
                    // with cb's size, so cr must match it.
                    return 9 * near[nx] + 3 * near[fx] + 3 * far[nx] + far[fx] - 2048;
                };
                const int64_t b16 = sixteenths(cb), r16 = sixteenths(cr);
                // The 20 bits are the matrix's 16 plus 4 for the sixteenths. With Y = 100, Cb =
                // 128 and Cr = 228, r16 is 1600 and red becomes 100 + 140.2, stored as 240.
                const int64_t luma = int64_t(y.m_pPixels[static_cast<size_t>(py) * w + px]) << 20;
                const int64_t half20 = int64_t(1) << 19;
                uint8_t* p = out.At(px, py);
                p[0] = Clamp255((luma + 91881 * r16 + half20) >> 20);
                p[1] = Clamp255((luma - 22554 * b16 - 46802 * r16 + half20) >> 20);
                p[2] = Clamp255((luma + 116130 * b16 + half20) >> 20);
            }
        }
    });
}

}  // namespace adaptive
