#pragma once
// Decoded means per 4 x 4 cell, for the prediction of the next block's mean from the cells
// just left of it and just above it (always coded before it). A grid may hold a band of rows
// from `top` down: nothing above its first row predicts, so that bands decode on their own.

#include "codec/adaptive/AdaptiveGeometry.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace adaptive {

class MeanGrid {
public:
    MeanGrid(int paddedWidth, int bandHeight, int top = 0)
        : m_w(paddedWidth / kCell),
          m_h(bandHeight / kCell),
          m_top(top / kCell),
          m_cells(static_cast<size_t>(m_w) * m_h, 1024)
    {
    }
    int Predict(int x, int y, int w, int h) const
    {
        const int cx = x / kCell, cy = y / kCell, cw = w / kCell, ch = h / kCell;
        int64_t sum = 0;
        int count = 0;
        if (cx > 0)
            for (int j = cy; j < cy + ch; ++j, ++count)
                sum += At(cx - 1, j);
        if (HasAbove(cy))
            for (int i = cx; i < cx + cw; ++i, ++count)
                sum += At(i, cy - 1);
        return count ? static_cast<int>((sum + count / 2) / count) : 1024;
    }
    void Fill(int x, int y, int w, int h, int mean)
    {
        for (int j = y / kCell; j < (y + h) / kCell; ++j)
            for (int i = x / kCell; i < (x + w) / kCell; ++i)
                m_cells[static_cast<size_t>(j - m_top) * m_w + i] = static_cast<uint16_t>(mean);
    }
    // Whether the row of cells above cell row cy is in the band (and so may be read).
    bool HasAbove(int cy) const { return cy > m_top; }
    // Cell (cx, cy) of the picture, inside the band.
    int At(int cx, int cy) const { return m_cells[static_cast<size_t>(cy - m_top) * m_w + cx]; }

private:
    int m_w, m_h, m_top;
    std::vector<uint16_t> m_cells;
};

}  // namespace adaptive
