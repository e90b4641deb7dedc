#include "codec/search/Domains.h"

namespace search {

Domains::Domains(const uint8_t* pixels, int width, int height)
    : m_width(width), m_height(height)
{
    const size_t stride = static_cast<size_t>(width / 2) + 1;
    const size_t plane = stride * (static_cast<size_t>(height / 2) + 1);
    m_pixels.assign(4 * plane, 0);
    const size_t row = static_cast<size_t>(width);
    for (int py = 0; py < 2; ++py)
        for (int px = 0; px < 2; ++px) {
            int16_t* image = m_pixels.data() + static_cast<size_t>(py * 2 + px) * plane;
            m_view.planes[py * 2 + px] = image;
            for (int v = 0; 2 * v + py + 1 < height; ++v) {
                const uint8_t* top = pixels + static_cast<size_t>(2 * v + py) * row;
                const uint8_t* bottom = top + row;
                int16_t* out = image + static_cast<size_t>(v) * stride;
                for (int u = 0; 2 * u + px + 1 < width; ++u) {
                    const int x = 2 * u + px;
                    out[u] = static_cast<int16_t>(
                        (top[x] + top[x + 1] + bottom[x] + bottom[x + 1]) >> 2);
                }
            }
        }
    m_view.stride = static_cast<ptrdiff_t>(stride);
    m_view.across = width >= 16 ? static_cast<size_t>(width - 15) : 0;
    const size_t down = height >= 16 ? static_cast<size_t>(height - 15) : 0;
    m_sums.resize(m_view.across * down);
    m_view.sums = m_sums.data();
}

// Sliding sums along each row of positions: column sums of eight half-image rows, then
// windows of eight columns, for each parity of x.
void Domains::SumRows(int firstRow, int rowStep)
{
    const int lastX = m_width - 16;
    std::vector<int32_t> columnSum(static_cast<size_t>(m_width / 2 + 1));
    std::vector<int32_t> columnSquares(columnSum.size());
    for (int y = firstRow; y <= m_height - 16; y += rowStep) {
        DomainSums* out = m_sums.data() + static_cast<size_t>(y) * m_view.across;
        for (int px = 0; px < 2 && px <= lastX; ++px) {
            const int16_t* top = m_view.Window(static_cast<uint32_t>(px) | static_cast<uint32_t>(y) << 16);
            const int columns = (lastX - px) / 2 + 8;  // half-image columns the windows cover
            for (int u = 0; u < columns; ++u) {
                int32_t s = 0, q = 0;
                for (int a = 0; a < 8; ++a) {
                    const int32_t d = top[a * m_view.stride + u];
                    s += d;
                    q += d * d;
                }
                columnSum[static_cast<size_t>(u)] = s;
                columnSquares[static_cast<size_t>(u)] = q;
            }
            int32_t sd = 0, sdd = 0;
            for (size_t u = 0; u < 8; ++u) {
                sd += columnSum[u];
                sdd += columnSquares[u];
            }
            for (int x = px, u = 0;; x += 2, ++u) {
                out[x] = DomainSums{sd, sdd};
                if (x + 2 > lastX)
                    break;
                sd += columnSum[static_cast<size_t>(u) + 8] - columnSum[static_cast<size_t>(u)];
                sdd += columnSquares[static_cast<size_t>(u) + 8] -
                       columnSquares[static_cast<size_t>(u)];
            }
        }
    }
}

}  // namespace search
