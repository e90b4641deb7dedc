#include "codec/adaptive/AdaptiveZoom.h"

#include "codec/adaptive/AdaptiveCode.h"
#include "codec/adaptive/AdaptiveScale.h"

#include <algorithm>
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
constexpr int kDetail = 12;  // in sixteenths: the weight of the detail raised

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

void adaptive::Zoom(const uint8_t* in, int w, int h, size_t stride, int scaleLog, uint8_t* out,
                    int threads)
{
    const int e = scaleLog, n = 1 << e;
    const size_t W = static_cast<size_t>(w) << e;
    Enlarge(in, w, h, stride, e, out, threads);
    // The enlargement's averages, in sixteenths, at the source's size.
    std::vector<int16_t> low(static_cast<size_t>(w) * h);
    SplitWork(static_cast<size_t>(h), 256, threads, [&](size_t first, size_t last) {
        for (size_t i = first; i < last; ++i)
            for (int j = 0; j < w; ++j) {
                int sum = 0;
                for (int a = 0; a < n; ++a) {
                    const uint8_t* r = out + ((i << e) + a) * W + (static_cast<size_t>(j) << e);
                    for (int b = 0; b < n; ++b)
                        sum += r[b];
                }
                low[i * w + j] = static_cast<int16_t>((sum * 16 + (n * n / 2)) >> (2 * e));
            }
    });
    // Each output row reads and writes only its own row of `out`.
    EnlargeRows(low.data(), w, h, static_cast<size_t>(w), e, threads, [&](int y, const int32_t* v) {
        uint8_t* o = out + static_cast<size_t>(y) * W;
        for (size_t x = 0; x < W; ++x) {
            const int detail = kDetail * (16 * o[x] - ((v[x] + 8) >> 4));
            o[x] = Clamp255(o[x] + ((detail + 128) >> 8));
        }
    });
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
