#pragma once
// The domain positions of a run. The four half-resolution images: image (px, py) holds at
// (u, v) the truncated 2 x 2 average of the source at (2u + px, 2v + py), so the averaged
// domain block at (x, y) is the 8 x 8 window at (x / 2, y / 2) of image (x % 2, y % 2): one
// averaging per run instead of one per domain position. And Sd and Sdd of every position.

#include "codec/search/Kernel.h"

#include <cstdint>
#include <vector>

namespace search {

class Domains {
public:
    // The images; the sums follow with SumRows, which threads may share out by rows.
    Domains(const uint8_t* pixels, int width, int height);
    void SumRows(int firstRow, int rowStep);

    const DomainView& View() const { return m_view; }

private:
    int m_width, m_height;
    std::vector<int16_t> m_pixels;
    std::vector<DomainSums> m_sums;
    DomainView m_view;
};

}  // namespace search
