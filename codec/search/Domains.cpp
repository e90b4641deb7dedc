/*
 * Averages the source once into four half-resolution planes, picked by the parity of x and y, then
 * answers each domain position from an 8 x 8 window into them. Fill only reads what the
 * constructor wrote.
 */
#include "codec/search/Domains.h"

namespace search {

Domains::Domains(const uint8_t* pixels, int width, int height)
    : m_stride(static_cast<size_t>(width / 2) + 1),
      m_planeSize(m_stride * (static_cast<size_t>(height / 2) + 1)),
      m_pixels(4 * m_planeSize, 0)
{
    const size_t row = static_cast<size_t>(width);
    for (int py = 0; py < 2; ++py)
        for (int px = 0; px < 2; ++px) {
            int16_t* image = m_pixels.data() + static_cast<size_t>(py * 2 + px) * m_planeSize;
            // Stops where the lower source row would fall outside the raster: with height 4, py =
            // 0 gives two rows and py = 1 only one. Plane entries not reached stay 0.
            for (int v = 0; 2 * v + py + 1 < height; ++v) {
                const uint8_t* top = pixels + static_cast<size_t>(2 * v + py) * row;
                const uint8_t* bottom = top + row;
                int16_t* out = image + static_cast<size_t>(v) * m_stride;
                for (int u = 0; 2 * u + px + 1 < width; ++u) {
                    const int x = 2 * u + px;
                    out[u] = static_cast<int16_t>(
                        (top[x] + top[x + 1] + bottom[x] + bottom[x + 1]) >> 2);
                }
            }
        }
}

void Domains::Fill(uint32_t xy, PositionInfo& info, int32_t* pairs) const
{
    const int16_t* w = Window(xy);
    int32_t sd = 0, sdd = 0;
    for (size_t a = 0; a < 8; ++a)
        for (size_t b = 0; b < 8; ++b) {
            const int32_t d = w[a * m_stride + b];
            sd += d;
            // Sixty-four pixels of 10 give sd 640 and sdd 6400, so den below is 409600 - 409600 =
            // 0.
            sdd += d * d;
        }
    // 64 Sdd and Sd^2 are below 2^29: the difference is exact in 32 bits.
    info = PositionInfo{xy, sd, sdd, 64 * sdd - sd * sd};
    BlockCoefficients(w, Stride(), pairs);
}

}  // namespace search
