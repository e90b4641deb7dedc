#pragma once
// The four half-resolution images of a source raster. Image (px, py) holds at (u, v) the
// truncated 2 x 2 average of the source at (2u + px, 2v + py), so the averaged domain block at
// (x, y) is the 8 x 8 window at (x / 2, y / 2) of image (x % 2, y % 2): one averaging per run
// instead of one per domain position.

#include "codec/search/Kernel.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace search {

class HalfImages {
public:
    HalfImages(const uint8_t* pixels, int width, int height);

    // The averaged domain block at (x, y), as a window of 16-bit pixels with row stride Stride().
    const int16_t* Window(int x, int y) const
    {
        const size_t plane = static_cast<size_t>((y & 1) * 2 + (x & 1));
        return m_pixels.data() + plane * m_planeSize + static_cast<size_t>(y >> 1) * m_stride +
               static_cast<size_t>(x >> 1);
    }
    ptrdiff_t Stride() const { return static_cast<ptrdiff_t>(m_stride); }

    // The domain position (x, y): window and sums.
    Position At(int x, int y) const;
    // The domain positions (x, y), x = 0 .. width - 16, into out[x]. The two scratch arrays
    // hold at least width / 2 + 1 entries each.
    void Row(int y, Position* out, int32_t* columnSum, int32_t* columnSquares) const;

private:
    int m_width, m_height;
    size_t m_stride, m_planeSize;
    std::vector<int16_t> m_pixels;
};

}  // namespace search
