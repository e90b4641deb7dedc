#pragma once
// The domain positions of a run. The four half-resolution images: image (px, py) holds at
// (u, v) the truncated 2 x 2 average of the source at (2u + px, 2v + py), so the averaged
// domain block at (x, y) is the 8 x 8 window at (x / 2, y / 2) of image (x % 2, y % 2): one
// averaging per run instead of one per domain position.

#include "codec/search/Kernel.h"

#include <cstdint>
#include <vector>

namespace search {

class Domains {
public:
    Domains(const uint8_t* pixels, int width, int height);

    // The averaged domain block at x | y << 16, rows Stride() apart.
    const int16_t* Window(uint32_t xy) const
    {
        const uint32_t x = xy & 0xffff, y = xy >> 16;
        return m_pixels.data() + ((x & 1) | (y & 1) << 1) * m_planeSize + (y >> 1) * m_stride +
               (x >> 1);
    }
    ptrdiff_t Stride() const { return static_cast<ptrdiff_t>(m_stride); }

    // Sums and coefficient pairs of the position.
    void Fill(uint32_t xy, PositionInfo& info, int32_t* pairs) const;

private:
    size_t m_stride, m_planeSize;
    std::vector<int16_t> m_pixels;
};

}  // namespace search
