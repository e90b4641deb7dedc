#include "codec/adaptive/AdaptiveZoom.h"

#include "codec/adaptive/AdaptiveCode.h"
#include "codec/adaptive/AdaptiveScale.h"
#include "codec/adaptive/AdaptiveZoomFilters.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

using namespace adaptive;

namespace {

constexpr int kTaps = 7;  // source pixels -3..3 about the one an output pixel falls in
constexpr int kTapShift = 14;
// Lanczos-3 weights in 2^-14 (each phase sums to 2^14) for output pixel f q + r of an
// enlargement by f, which lies at source position q + (2 r + 1 - f) / (2 f).
constexpr int kDouble[2][kTaps] = {{121, -1114, 4440, 14628, -2184, 493, 0},
                                   {0, 493, -2184, 14628, 4440, -1114, 121}};
constexpr int kQuadruple[4][kTaps] = {{257, -1736, 7206, 12583, -2425, 499, 0},
                                      {30, -501, 1977, 15936, -1393, 335, 0},
                                      {0, 335, -1393, 15936, 1977, -501, 30},
                                      {0, 499, -2425, 12583, 7206, -1736, 257}};

const int* Weights(int scaleLog, int phase)
{
    return scaleLog == 1 ? kDouble[phase] : kQuadruple[phase];
}

// The enlargement of a w x h plane of T, each output row y given to row(y, values) as
// (w << e) values of 16 times the source's (not clamped). Every output row is made from the
// source alone, so threads share the rows.
template <class T, class Row>
void EnlargeRows(const T* in, int w, int h, size_t stride, int e, int threads, Row&& row)
{
    if (w <= 0 || h <= 0)
        return;
    const int W = w << e, H = h << e, f = 1 << e;
    // Output rows in bands of kBand, each made from the source rows it needs filtered along
    // first (the bands keep that buffer small).
    constexpr int kBand = 128;
    SplitWork(static_cast<size_t>(H), kBand, threads, [&](size_t first, size_t last) {
        std::vector<int32_t> across(static_cast<size_t>((kBand >> e) + 7) * W);
        std::vector<int32_t> padded(static_cast<size_t>(w) + 6);
        std::vector<int32_t> values(W);
        for (int y0 = static_cast<int>(first); y0 < static_cast<int>(last); y0 += kBand) {
            const int y1 = std::min(y0 + kBand, static_cast<int>(last));
            const int r0 = (y0 >> e) - 3, r1 = ((y1 - 1) >> e) + 3;
            for (int r = r0; r <= r1; ++r) {
                const T* src = in + static_cast<size_t>(std::clamp(r, 0, h - 1)) * stride;
                for (int j = -3; j < w + 3; ++j)
                    padded[j + 3] = src[std::clamp(j, 0, w - 1)];
                int32_t* a = &across[static_cast<size_t>(r - r0) * W];
                for (int q = 0; q < w; ++q)
                    for (int p = 0; p < f; ++p) {
                        const int* k = Weights(e, p);
                        int32_t sum = 0;
                        for (int t = 0; t < kTaps; ++t)
                            sum += k[t] * padded[q + t];
                        a[q * f + p] = (sum + (1 << (kTapShift - 5))) >> (kTapShift - 4);
                    }
            }
            for (int y = y0; y < y1; ++y) {
                const int* k = Weights(e, y & (f - 1));
                const int32_t* base = &across[static_cast<size_t>((y >> e) - 3 - r0) * W];
                for (int x = 0; x < W; ++x) {
                    int64_t sum = 0;
                    for (int t = 0; t < kTaps; ++t)
                        sum += int64_t(k[t]) * base[static_cast<size_t>(t) * W + x];
                    values[x] =
                        static_cast<int32_t>((sum + (int64_t(1) << (kTapShift - 1))) >> kTapShift);
                }
                row(y, values.data());
            }
        }
    });
}

uint8_t Clamp255(int v)
{
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

// The class of a pixel from its 5 x 5 sums of gradient products: the direction of the
// gradients' main axis in eighths of a turn of the doubled angle (from the signs and sizes of
// xx - yy and 2 xy), their energy xx + yy against two thresholds, and how much of it lies along
// that axis (sqrt((xx - yy)^2 + 4 xy^2) / (xx + yy) against 1/4 and 1/2).
int ClassOf(int64_t xx, int64_t yy, int64_t xy)
{
    const int64_t a = xx - yy, b = 2 * xy, t = xx + yy;
    const int direction = (b >= 0) * 4 + (a >= 0) * 2 + (std::llabs(a) >= std::llabs(b));
    const int strength = (t >= kZoomStrength[0]) + (t >= kZoomStrength[1]);
    const int64_t r2 = a * a + b * b, t2 = t * t;
    const int coherence = (16 * r2 >= t2) + (4 * r2 >= t2);
    return (direction * 3 + strength) * 3 + coherence;
}

// The filters over a plane u doubled by Enlarge (W x H) into out: each pixel's filter chosen
// by its class and its place among the 2 x 2 of its source pixel, the edges repeated. Every
// output row reads u alone, so threads share the rows.
void Refine(const uint8_t* u, int W, int H, uint8_t* out, int threads)
{
    constexpr int r = 2, side = 2 * r + 1;
    SplitWork(static_cast<size_t>(H), 64, threads, [&](size_t first, size_t last) {
        std::vector<int32_t> padded[side];
        for (auto& row : padded)
            row.resize(static_cast<size_t>(W) + 2 * r);
        std::vector<int32_t> cxx(W + 2 * r), cyy(W + 2 * r), cxy(W + 2 * r);
        auto at = [&](int y) { return u + static_cast<size_t>(std::clamp(y, 0, H - 1)) * W; };
        auto addRow = [&](int y, int sign) {
            const int g = std::clamp(y, 0, H - 1);
            const uint8_t* row = at(g);
            const uint8_t* up = at(g - 1);
            const uint8_t* down = at(g + 1);
            const bool inner = g > 0 && g < H - 1;
            for (int x = 0; x < W; ++x) {
                const int gx = x > 0 && x < W - 1 ? row[x + 1] - row[x - 1] : 0;
                const int gy = inner ? down[x] - up[x] : 0;
                cxx[x + r] += sign * gx * gx;
                cyy[x + r] += sign * gy * gy;
                cxy[x + r] += sign * gx * gy;
            }
        };
        for (int y = static_cast<int>(first); y < static_cast<int>(last); ++y) {
            // The gradients' products over the five rows about y, summed down each column
            // (columns beyond the edges repeat the edge ones): in full for the first row,
            // then the row that enters added and the one that leaves taken away.
            if (y == static_cast<int>(first)) {
                std::fill(cxx.begin(), cxx.end(), 0);
                std::fill(cyy.begin(), cyy.end(), 0);
                std::fill(cxy.begin(), cxy.end(), 0);
                for (int i = -r; i <= r; ++i)
                    addRow(y + i, 1);
            } else {
                addRow(y + r, 1);
                addRow(y - r - 1, -1);
            }
            for (int k = 0; k < r; ++k) {
                cxx[k] = cxx[r], cyy[k] = cyy[r], cxy[k] = cxy[r];
                cxx[W + r + k] = cxx[W + r - 1], cyy[W + r + k] = cyy[W + r - 1],
                            cxy[W + r + k] = cxy[W + r - 1];
            }
            for (int i = 0; i < side; ++i) {
                const uint8_t* row = at(y + i - r);
                int32_t* p = padded[i].data();
                for (int x = -r; x < W + r; ++x)
                    p[x + r] = row[std::clamp(x, 0, W - 1)];
            }
            uint8_t* o = out + static_cast<size_t>(y) * W;
            for (int x = 0; x < W; ++x) {
                int64_t xx = 0, yy = 0, xy = 0;
                for (int j = 0; j < side; ++j)
                    xx += cxx[x + j], yy += cyy[x + j], xy += cxy[x + j];
                const short* k = kZoomFilters[ClassOf(xx, yy, xy)][(y & 1) * 2 + (x & 1)];
                int32_t sum = 1 << 11;
                for (int i = 0; i < side; ++i)
                    for (int j = 0; j < side; ++j)
                        sum += k[i * side + j] * padded[i][x + j];
                o[x] = Clamp255(sum >> 12);
            }
        }
    });
}

}  // namespace

void adaptive::Enlarge(const uint8_t* in, int w, int h, size_t stride, int scaleLog, uint8_t* out,
                       int threads)
{
    const size_t W = static_cast<size_t>(w) << scaleLog;
    EnlargeRows(in, w, h, stride, scaleLog, threads, [&](int y, const int32_t* v) {
        uint8_t* o = out + static_cast<size_t>(y) * W;
        for (size_t x = 0; x < W; ++x)
            o[x] = Clamp255((v[x] + 8) >> 4);
    });
}

void adaptive::EnlargeWide(const int32_t* in, int w, int h, int scaleLog, int white, int32_t* out,
                           int threads)
{
    const size_t W = static_cast<size_t>(w) << scaleLog;
    EnlargeRows(in, w, h, static_cast<size_t>(w), scaleLog, threads, [&](int y, const int32_t* v) {
        int32_t* o = out + static_cast<size_t>(y) * W;
        for (size_t x = 0; x < W; ++x)
            o[x] = std::clamp((v[x] + 8) >> 4, 0, white);
    });
}

void adaptive::Zoom(const uint8_t* in, int w, int h, size_t stride, int scaleLog, uint8_t* out,
                    int threads)
{
    // Doubled and filtered; at quadruple size that doubled again.
    const int W = 2 * w, H = 2 * h;
    std::vector<uint8_t> doubled(static_cast<size_t>(W) * H);
    Enlarge(in, w, h, stride, 1, doubled.data(), threads);
    if (scaleLog == 1) {
        Refine(doubled.data(), W, H, out, threads);
        return;
    }
    std::vector<uint8_t> refined(doubled.size());
    Refine(doubled.data(), W, H, refined.data(), threads);
    doubled.clear();
    doubled.shrink_to_fit();
    Enlarge(refined.data(), W, H, static_cast<size_t>(W), 1, out, threads);
}

CAdaptiveZoomDecoder::CAdaptiveZoomDecoder(const CAdaptiveCode& code, int scaleLog, int threads)
    : m_scaleLog(scaleLog), m_threads(threads), m_own(code, 0, threads)
{
    m_picture.Allocate(static_cast<uint16_t>(Scaled(code.m_nWidth, scaleLog)),
                       static_cast<uint16_t>(Scaled(code.m_nHeight, scaleLog)));
}

const CGrayImage& CAdaptiveZoomDecoder::Picture() const
{
    std::lock_guard<std::mutex> lock(m_pictureLock);
    if (m_nPicturePasses != m_own.Passes()) {
        const CGrayImage& own = m_own.Picture();
        Zoom(own.m_pPixels, own.m_nWidth, own.m_nHeight, own.m_nWidth, m_scaleLog,
             m_picture.m_pPixels, m_threads);
        m_nPicturePasses = m_own.Passes();
    }
    return m_picture;
}
