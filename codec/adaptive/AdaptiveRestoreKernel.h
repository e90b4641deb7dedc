#pragma once
// The pieces of the restoration filter that the filter (AdaptiveRestore.cpp) and its choosers
// (AdaptiveRestoreChooser.cpp, AdaptiveWienerChooser.cpp) share, so that the choosers measure
// exactly the pixels the filter gives.

#include "codec/adaptive/AdaptiveRestore.h"
#include "image/GrayImage.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace adaptive::restore {

constexpr int kBlockLog = 3;  // direction blocks 8 x 8
constexpr int kBlock = 1 << kBlockLog;
constexpr int kBorder = 3;  // the farthest tap

// Taps (row, column) at distances 1 and 2 along each direction, 22.5 degrees apart from the
// horizontal, counter-clockwise with rows growing downwards.
constexpr int kTap[8][2][2] = {
    {{0, 1}, {0, 2}},   {{0, 1}, {-1, 2}},   {{-1, 1}, {-2, 2}},   {{-1, 0}, {-2, 1}},
    {{-1, 0}, {-2, 0}}, {{-1, 0}, {-2, -1}}, {{-1, -1}, {-2, -2}}, {{0, -1}, {-1, -2}},
};
constexpr int kPrimaryWeight[2] = {4, 2};
constexpr int kSecondaryWeight[2] = {2, 1};

inline int FloorLog2(unsigned v)
{
    return std::bit_width(v) - 1;
}

// The line of direction d through pixel (i, j) of a block: pixels on one line follow the taps.
constexpr int LineOf(int d, int i, int j)
{
    switch (d) {
    case 0:
        return i;
    case 1:
        return i + (j >> 1);
    case 2:
        return i + j;
    case 3:
        return (i >> 1) + j;
    case 4:
        return j;
    case 5:
        return j - (i >> 1) + 3;
    case 6:
        return j - i + 7;
    default:
        return i - (j >> 1) + 3;
    }
}

struct Direction {
    int dir = 0;
    int var = 0;  // how much better the direction explains the block than the one across it
};

// The direction whose lines hold the most of the block's energy: the sum over lines of
// (line sum)^2 / line length, in 840ths (840 divides every length 1..8), exact in integers.
inline Direction FindDirection(const uint8_t* block, ptrdiff_t stride, int bw, int bh)
{
    struct Lines {
        uint8_t of[64][8];  // pixel i * 8 + j, direction
        constexpr Lines() : of()
        {
            for (int p = 0; p < 64; ++p)
                for (int d = 0; d < 8; ++d)
                    of[p][d] = static_cast<uint8_t>(LineOf(d, p >> 3, p & 7));
        }
    };
    static constexpr Lines lines;
    int32_t sum[8][15] = {};
    uint8_t count[8][15] = {};
    for (int i = 0; i < bh; ++i)
        for (int j = 0; j < bw; ++j) {
            const int v = block[i * stride + j] - 128;
            const uint8_t* k = lines.of[i * 8 + j];
            for (int d = 0; d < 8; ++d) {
                sum[d][k[d]] += v;
                ++count[d][k[d]];
            }
        }
    int64_t cost[8];
    for (int d = 0; d < 8; ++d) {
        int64_t c = 0;
        for (int k = 0; k < 15; ++k)
            if (count[d][k])
                c += int64_t(sum[d][k]) * sum[d][k] * (840 / count[d][k]);
        cost[d] = c;
    }
    Direction best;
    for (int d = 1; d < 8; ++d)
        if (cost[d] > cost[best.dir])
            best.dir = d;
    best.var = static_cast<int>((cost[best.dir] - cost[(best.dir + 4) & 7]) >> 10);
    return best;
}

// The primary strength of a block: full where its direction is clear, down to a quarter
// where it is not, none on a flat block.
inline int AdjustPrimary(int strength, int var)
{
    if (var == 0)
        return 0;
    const int i = (var >> 6) ? std::min(FloorLog2(static_cast<unsigned>(var >> 6)), 12) : 0;
    return (strength * (4 + i) + 8) >> 4;
}

inline int Constrain(int diff, int strength, int damping)
{
    if (strength == 0)
        return 0;
    const int shift = std::max(0, damping - FloorLog2(static_cast<unsigned>(strength)));
    const int magnitude = std::abs(diff);
    const int v = std::min(magnitude, std::max(0, strength - (magnitude >> shift)));
    return diff < 0 ? -v : v;
}

// The shift of Constrain() for a strength at a damping (any, where the strength is 0).
inline int ConstrainShift(int strength, int damping)
{
    return strength == 0 ? 0 : std::max(0, damping - FloorLog2(static_cast<unsigned>(strength)));
}

// Constrain() of every difference -255..255 for every strength 0..31 at one damping.
class ConstrainTable {
public:
    explicit ConstrainTable(int damping) : m_values(kStrengths * 511)
    {
        for (int s = 0; s < kStrengths; ++s)
            for (int d = -255; d <= 255; ++d)
                m_values[s * 511 + d + 255] = static_cast<int8_t>(Constrain(d, s, damping));
    }
    const int8_t* ForStrength(int s) const { return &m_values[s * 511 + 255]; }

private:
    static constexpr int kStrengths = 32;
    std::vector<int8_t> m_values;
};

// The filtered value from the sum of weighted constrained differences, kept between the
// smallest and the largest pixel read.
inline int Rounded(int x, int sum, int lo, int hi)
{
    return std::clamp(x + ((8 + sum - (sum < 0)) >> 4), lo, hi);
}

// A copy of a plane with its edges repeated kBorder pixels out, so that no tap leaves it.
struct Plane {
    explicit Plane(const CGrayImage& image)
        : stride(image.m_nWidth + 2 * kBorder),
          pixels(static_cast<size_t>(stride) * (image.m_nHeight + 2 * kBorder))
    {
        const int w = image.m_nWidth, h = image.m_nHeight;
        for (int y = -kBorder; y < h + kBorder; ++y) {
            const uint8_t* source =
                image.m_pPixels + static_cast<size_t>(std::clamp(y, 0, h - 1)) * w;
            uint8_t* row = &pixels[static_cast<size_t>(y + kBorder) * stride];
            std::fill(row, row + kBorder, source[0]);
            std::copy(source, source + w, row + kBorder);
            std::fill(row + kBorder + w, row + stride, source[w - 1]);
        }
    }
    const uint8_t* At(int x, int y) const
    {
        return &pixels[static_cast<size_t>(y + kBorder) * stride + x + kBorder];
    }
    ptrdiff_t stride;
    std::vector<uint8_t> pixels;
};

// The taps of one direction in a plane, and the filter of a pixel through them.
class Taps {
public:
    Taps(int dir, ptrdiff_t stride)
    {
        auto offset = [stride](int d, int k) { return kTap[d][k][0] * stride + kTap[d][k][1]; };
        for (int k = 0; k < 2; ++k) {
            m_primary[k] = offset(dir, k);
            m_secondary[k][0] = offset((dir + 2) & 7, k);
            m_secondary[k][1] = offset((dir + 6) & 7, k);
        }
    }
    // Differences of the primary taps: distance 1 both ways, then distance 2.
    void PrimaryDiffs(const uint8_t* p, int (&d)[4]) const
    {
        for (int k = 0; k < 2; ++k) {
            d[2 * k] = p[m_primary[k]] - *p;
            d[2 * k + 1] = p[-m_primary[k]] - *p;
        }
    }
    // Of the secondary taps: distance 1 (both directions, both ways), then distance 2.
    void SecondaryDiffs(const uint8_t* p, int (&d)[8]) const
    {
        for (int k = 0; k < 2; ++k)
            for (int s = 0; s < 2; ++s) {
                d[4 * k + 2 * s] = p[m_secondary[k][s]] - *p;
                d[4 * k + 2 * s + 1] = p[-m_secondary[k][s]] - *p;
            }
    }
    static int PrimarySum(const int (&d)[4], const int8_t* table)
    {
        return kPrimaryWeight[0] * (table[d[0]] + table[d[1]]) +
               kPrimaryWeight[1] * (table[d[2]] + table[d[3]]);
    }
    static int SecondarySum(const int (&d)[8], const int8_t* table)
    {
        return kSecondaryWeight[0] * (table[d[0]] + table[d[1]] + table[d[2]] + table[d[3]]) +
               kSecondaryWeight[1] * (table[d[4]] + table[d[5]] + table[d[6]] + table[d[7]]);
    }
    // The range of the pixels read, as differences from the pixel.
    static void Range(const int (&dp)[4], const int (&ds)[8], int& lo, int& hi)
    {
        lo = 0, hi = 0;
        for (int v : dp)
            lo = std::min(lo, v), hi = std::max(hi, v);
        for (int v : ds)
            lo = std::min(lo, v), hi = std::max(hi, v);
    }
    int Filter(const uint8_t* p, const int8_t* primary, const int8_t* secondary) const
    {
        int dp[4], ds[8], lo, hi;
        PrimaryDiffs(p, dp);
        SecondaryDiffs(p, ds);
        Range(dp, ds, lo, hi);
        return *p + Rounded(0, PrimarySum(dp, primary) + SecondarySum(ds, secondary), lo, hi);
    }

    // Filter() of n pixels of a row at p into out, the primary and secondary strengths given
    // as the tables' strengths with their damping's shifts (ConstrainShift). Eight pixels at a
    // time in 16-bit lanes where the processor has them (Constrain() in arithmetic: the same
    // integers as the table), the rest through Filter() and the tables.
    void FilterRun(const uint8_t* p, int n, const int8_t* primaryTable,
                   const int8_t* secondaryTable, int primary, int primaryShift, int secondary,
                   int secondaryShift, uint8_t* out) const
    {
        int j = 0;
#if defined(__SSE2__)
        const ptrdiff_t off[6] = {m_primary[0],      m_primary[1],      m_secondary[0][0],
                                  m_secondary[0][1], m_secondary[1][0], m_secondary[1][1]};
        const __m128i zero = _mm_setzero_si128();
        const __m128i ps = _mm_set1_epi16(static_cast<int16_t>(primary));
        const __m128i ss = _mm_set1_epi16(static_cast<int16_t>(secondary));
        const __m128i pshift = _mm_cvtsi32_si128(primaryShift);
        const __m128i sshift = _mm_cvtsi32_si128(secondaryShift);
        const auto load = [zero](const uint8_t* q) {
            return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q)), zero);
        };
        // sign(d) min(|d|, max(0, strength - (|d| >> shift)))
        const auto constrain = [zero](__m128i d, __m128i strength, __m128i shift) {
            const __m128i sign = _mm_srai_epi16(d, 15);
            const __m128i magnitude = _mm_sub_epi16(_mm_xor_si128(d, sign), sign);
            const __m128i room =
                _mm_max_epi16(zero, _mm_sub_epi16(strength, _mm_srl_epi16(magnitude, shift)));
            const __m128i v = _mm_min_epi16(magnitude, room);
            return _mm_sub_epi16(_mm_xor_si128(v, sign), sign);
        };
        for (; j + 8 <= n; j += 8) {
            const uint8_t* q = p + j;
            const __m128i x = load(q);
            __m128i lo = zero, hi = zero, sum[6];
            for (int k = 0; k < 6; ++k) {
                const __m128i a = _mm_sub_epi16(load(q + off[k]), x);
                const __m128i b = _mm_sub_epi16(load(q - off[k]), x);
                lo = _mm_min_epi16(lo, _mm_min_epi16(a, b));
                hi = _mm_max_epi16(hi, _mm_max_epi16(a, b));
                const __m128i strength = k < 2 ? ps : ss;
                const __m128i shift = k < 2 ? pshift : sshift;
                sum[k] =
                    _mm_add_epi16(constrain(a, strength, shift), constrain(b, strength, shift));
            }
            // Weights 4, 2 (primary, distances 1 and 2) and 2, 1 (secondary).
            const __m128i total =
                _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(sum[0], 2), _mm_slli_epi16(sum[1], 1)),
                              _mm_add_epi16(_mm_slli_epi16(_mm_add_epi16(sum[2], sum[3]), 1),
                                            _mm_add_epi16(sum[4], sum[5])));
            // (8 + sum - (sum < 0)) >> 4, kept between the smallest and largest difference.
            const __m128i rounded = _mm_srai_epi16(
                _mm_add_epi16(_mm_add_epi16(total, _mm_set1_epi16(8)), _mm_srai_epi16(total, 15)),
                4);
            const __m128i v = _mm_add_epi16(x, _mm_min_epi16(hi, _mm_max_epi16(lo, rounded)));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + j), _mm_packus_epi16(v, v));
        }
#else
        (void)primary, (void)primaryShift, (void)secondary, (void)secondaryShift;
#endif
        for (; j < n; ++j)
            out[j] = static_cast<uint8_t>(Filter(p + j, primaryTable, secondaryTable));
    }

private:
    ptrdiff_t m_primary[2];
    ptrdiff_t m_secondary[2][2];
};

// The second stage's taps (row, column), each with its mirror: a diamond of radius 3.
constexpr int kWienerOffset[kWienerTaps][2] = {{0, 1}, {1, 0},  {1, 1}, {1, -1}, {0, 2}, {2, 0},
                                               {1, 2}, {1, -2}, {2, 1}, {2, -1}, {0, 3}, {3, 0}};

// Each pair's second difference x(+o) + x(-o) - 2 x at p: the filter is the pixel plus their
// weighted sum, so it keeps a flat plane and its mean need not be signalled.
inline void WienerDiffs(const uint8_t* p, const ptrdiff_t (&offset)[kWienerTaps],
                        int (&d)[kWienerTaps])
{
    for (int k = 0; k < kWienerTaps; ++k)
        d[k] = p[offset[k]] + p[-offset[k]] - 2 * *p;
}
inline int WienerValue(int x, const int (&d)[kWienerTaps], const int8_t* taps, int shift)
{
    int sum = 0;
    for (int k = 0; k < kWienerTaps; ++k)
        sum += taps[k] * d[k];
    return std::clamp(x + ((sum + (1 << (shift - 1))) >> shift), 0, 255);
}
// sum[j] += t[j] (a[j] + b[j] - 2 p[j]) over a run: one pair of taps' share of the sums.
inline void WienerPairSums(int32_t* __restrict sum, const int16_t* __restrict t,
                           const uint8_t* __restrict a, const uint8_t* __restrict b,
                           const uint8_t* __restrict p, int n)
{
    for (int j = 0; j < n; ++j)
        sum[j] += t[j] * (a[j] + b[j] - 2 * p[j]);
}
// WienerValue() of n pixels of a row at p into out, pixel j with the taps taps[k * tapStride
// + j]: the sums in the same integers, laid out so that the loops run over whole rows.
inline void WienerRun(const uint8_t* p, int n, const ptrdiff_t (&offset)[kWienerTaps],
                      const int16_t* taps, size_t tapStride, int32_t* sum, uint8_t* out)
{
    for (int j = 0; j < n; ++j)
        sum[j] = 1 << (kWienerShift - 1);
    for (int k = 0; k < kWienerTaps; ++k)
        WienerPairSums(sum, taps + k * tapStride, p + offset[k], p - offset[k], p, n);
    for (int j = 0; j < n; ++j)
        out[j] = static_cast<uint8_t>(std::clamp(p[j] + (sum[j] >> kWienerShift), 0, 255));
}
// A 4 x 4 block's activity and direction for the classes of stage 2 (a block of bw x bh
// pixels at an edge).
struct BlockActivity {
    int activity = 0;
    int direction = 0;  // 0 neither, 1 horizontal, 2 vertical
};
constexpr int kClassBlockLog = 2;
constexpr int kClassBlock = 1 << kClassBlockLog;
inline BlockActivity MeasureBlock(const uint8_t* p, ptrdiff_t stride, int bw, int bh)
{
    int across = 0, down = 0;
    for (int i = 0; i < bh; ++i)
        for (int j = 0; j < bw; ++j) {
            const uint8_t* q = p + i * stride + j;
            across += std::abs(2 * q[0] - q[-1] - q[1]);
            down += std::abs(2 * q[0] - q[-stride] - q[stride]);
        }
    BlockActivity b;
    b.activity = across + down;
    b.direction = across > 2 * down ? 1 : down > 2 * across ? 2 : 0;
    return b;
}
inline int ClassOf(const BlockActivity& b, const RestoreParams& p)
{
    const int a = p.activityClasses == 3
                      ? (b.activity >= p.thresholds[0]) + (b.activity >= p.thresholds[1])
                      : 0;
    return a * p.directionClasses + (p.directionClasses == 3 ? b.direction : 0);
}

inline void WienerOffsets(ptrdiff_t stride, ptrdiff_t (&offset)[kWienerTaps])
{
    for (int k = 0; k < kWienerTaps; ++k)
        offset[k] = kWienerOffset[k][0] * stride + kWienerOffset[k][1];
}

}  // namespace adaptive::restore
