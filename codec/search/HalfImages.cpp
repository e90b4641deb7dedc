/*
 * Builds the four half-resolution planes once and derives the sums of domain positions from them,
 * either for a single position or for a whole row. At adds up all 64 pixels of its window, while
 * Row reuses column sums between neighbouring windows; both finish in MakePosition, so they agree
 * exactly. The positions carry pointers into the planes, so the HalfImages object must outlive
 * their use.
 */
#include "codec/search/HalfImages.h"

namespace search {

namespace {

Position MakePosition(const int16_t* window, int x, int y, int32_t sd, int32_t sdd)
{
    // 64 Sdd and Sd^2 are below 2^29: the difference is exact in 32 bits.
    const int32_t den = 64 * sdd - sd * sd;
    // The float copy of den can be rounded once den passes 2^24; the integer beside it stays
    // exact.
    return Position{window, sd, sdd, den, static_cast<float>(den), static_cast<uint16_t>(x),
                    static_cast<uint16_t>(y)};
}

}  // namespace

HalfImages::HalfImages(const uint8_t* pixels, int width, int height)
    : m_width(width), m_height(height), m_stride(static_cast<size_t>(width / 2) + 1),
      m_planeSize(m_stride * (static_cast<size_t>(height / 2) + 1)), m_pixels(4 * m_planeSize, 0)
{
    const size_t row = static_cast<size_t>(width);
    for (int py = 0; py < 2; ++py)
        for (int px = 0; px < 2; ++px) {
            int16_t* plane = m_pixels.data() + static_cast<size_t>(py * 2 + px) * m_planeSize;
            for (int v = 0; 2 * v + py + 1 < height; ++v) {
                const uint8_t* top = pixels + static_cast<size_t>(2 * v + py) * row;
                const uint8_t* bottom = top + row;
                int16_t* out = plane + static_cast<size_t>(v) * m_stride;
                // Both source columns x and x + 1 must exist: width 5 gives two averages for
                // either px, width 4 gives two for px = 0 and one for px = 1.
                for (int u = 0; 2 * u + px + 1 < width; ++u) {
                    const int x = 2 * u + px;
                    out[u] = static_cast<int16_t>(
                        (top[x] + top[x + 1] + bottom[x] + bottom[x + 1]) >> 2);
                }
            }
        }
}

Position HalfImages::At(int x, int y) const
{
    const int16_t* w = Window(x, y);
    int32_t sd = 0, sdd = 0;
    for (int a = 0; a < 8; ++a)
        for (int b = 0; b < 8; ++b) {
            const int32_t d = w[a * m_stride + b];
            sd += d;
            sdd += d * d;
        }
    return MakePosition(w, x, y, sd, sdd);
}

void HalfImages::Row(int y, Position* out, int32_t* columnSum, int32_t* columnSquares) const
{
    const int lastX = m_width - 16;
    // Positions of equal parity share a plane, so each parity is one sliding pass. At width 16
    // only x = 0 exists and the odd pass is skipped.
    for (int px = 0; px < 2 && px <= lastX; ++px) {
        const int16_t* top = Window(px, y);
        // Width 20 has lastX 4: the even pass has windows at x = 0, 2, 4 and covers 10 columns,
        // the odd pass 9.
        const int columns = (lastX - px) / 2 + 8;  // half-image columns the windows cover
        for (int u = 0; u < columns; ++u) {
            int32_t s = 0, q = 0;
            for (int a = 0; a < 8; ++a) {
                const int32_t d = top[a * m_stride + u];
                s += d;
                q += d * d;
            }
            columnSum[u] = s;
            columnSquares[u] = q;
        }
        int32_t sd = 0, sdd = 0;
        for (int u = 0; u < 8; ++u) {
            sd += columnSum[u];
            sdd += columnSquares[u];
        }
        for (int x = px, u = 0;; x += 2, ++u) {
            out[x] = MakePosition(top + u, x, y, sd, sdd);
            // Leaving before the update keeps u + 8 within the columns summed above.
            if (x + 2 > lastX)
                break;
            // Moving one plane column right adds the entering column and removes the leaving one:
            // from columns 0..7 to 1..8, add column 8 and take off column 0.
            sd += columnSum[u + 8] - columnSum[u];
            sdd += columnSquares[u + 8] - columnSquares[u];
        }
    }
}

}  // namespace search
