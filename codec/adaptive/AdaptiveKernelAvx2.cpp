// Built with -mavx2 and called only after the CPU probe. It defines ProbeAvx2 and nothing that
// other files share.
#include "codec/adaptive/AdaptiveKernel.h"

#include <immintrin.h>

#include <climits>

namespace adaptive {

namespace {

// Values 16 v .. 16 v + 15 of a domain of 2^lw columns, read from its rows.
template <int LW>
__m256i LoadDomain(const uint16_t* d, int stride, int v)
{
    // Four rows of four values make one vector, so v = 1 starts at row 4. The rows are joined in
    // order, since value q of the domain must meet value q of a turned block, which is stored
    // without gaps.
    if constexpr (LW == 2) {
        const uint16_t* p = d + static_cast<size_t>(4 * v) * stride;
        const __m128i r0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        const __m128i r1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + stride));
        const __m128i r2 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 2 * stride));
        const __m128i r3 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 3 * stride));
        return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi64(r0, r1)),
                                       _mm_unpacklo_epi64(r2, r3), 1);
    } else if constexpr (LW == 3) {
        // Two rows of eight values: the first fills the low half, the second the high half, and v
        // = 1 starts at row 2.
        const uint16_t* p = d + static_cast<size_t>(2 * v) * stride;
        return _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + stride)), 1);
    } else if constexpr (LW == 4) {
        return _mm256_loadu_si256(
            reinterpret_cast<const __m256i*>(d + static_cast<size_t>(v) * stride));
    } else {
        // A row of 32 values spans two vectors, so v >> 1 is the row and v & 1 its half: v = 3
        // reads row 1, columns 16 to 31.
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(
            d + static_cast<size_t>(v >> 1) * stride + (v & 1) * 16));
    }
}

// The lane totals of eight vectors, in one vector.
__m256i Totals(const __m256i* a)
{
    // The horizontal adds work inside each 128-bit half, so y0 holds the half totals of a[0..3]
    // and y1 those of a[4..7]. The two permutes gather the low halves and the high halves, and
    // their sum leaves the total of a[i] in lane i.
    const __m256i y0 =
        _mm256_hadd_epi32(_mm256_hadd_epi32(a[0], a[1]), _mm256_hadd_epi32(a[2], a[3]));
    const __m256i y1 =
        _mm256_hadd_epi32(_mm256_hadd_epi32(a[4], a[5]), _mm256_hadd_epi32(a[6], a[7]));
    return _mm256_add_epi32(_mm256_permute2x128_si256(y0, y1, 0x20),
                            _mm256_permute2x128_si256(y0, y1, 0x31));
}

// The greatest lane in every lane, and the first lane that holds it.
int FirstMax(__m256i v, int32_t& value)
{
    // Three folds, across halves, then pairs, then neighbours, spread the maximum to every lane.
    // Comparing it with v sets at least one mask bit, so the count of trailing zeros is defined
    // and yields the lowest lane, the same tie rule as the portable loop.
    __m256i m = _mm256_max_epi32(v, _mm256_permute2x128_si256(v, v, 1));
    m = _mm256_max_epi32(m, _mm256_shuffle_epi32(m, 0x4E));
    m = _mm256_max_epi32(m, _mm256_shuffle_epi32(m, 0xB1));
    value = _mm256_cvtsi256_si32(m);
    return __builtin_ctz(
        static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(v, m)))));
}
int FirstMin(__m256i v, int32_t& value)
{
    __m256i m = _mm256_min_epi32(v, _mm256_permute2x128_si256(v, v, 1));
    m = _mm256_min_epi32(m, _mm256_shuffle_epi32(m, 0x4E));
    m = _mm256_min_epi32(m, _mm256_shuffle_epi32(m, 0xB1));
    value = _mm256_cvtsi256_si32(m);
    return __builtin_ctz(
        static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(v, m)))));
}

// Sides() with the eight codes of a side in two vectors.
int SidesOf(const Probe& probe, int n, const Bests* bests)
{
    const int64_t b = n * probe.sdd - probe.sd * probe.sd;
    if (b <= 0)
        return 0;
    if (!bests)
        return 3;
    // Both factors are converted once and repeated in four lanes; the values stay exact in
    // doubles, so the vector test decides as the scalar one does.
    const __m256d fb = _mm256_set1_pd(static_cast<double>(b));
    int sides = 0;
    for (int side = 0; side < 2; ++side) {
        const int64_t extreme = side ? probe.aMax : probe.aMin;
        if (side ? extreme <= 0 : extreme >= 0)
            continue;
        const __m256d fe = _mm256_set1_pd(static_cast<double>(extreme));
        // Each side starts 8 doubles, or 64 bytes, after the previous one, which keeps the 32-byte
        // alignment that the aligned loads below require.
        const double* q = bests->squares + 8 * side;
        const double* t = bests->twice + 8 * side;
        const double* d = bests->best + 8 * side;
        const __m256d f0 = _mm256_sub_pd(_mm256_mul_pd(_mm256_load_pd(q), fb),
                                         _mm256_mul_pd(_mm256_load_pd(t), fe));
        const __m256d f1 = _mm256_sub_pd(_mm256_mul_pd(_mm256_load_pd(q + 4), fb),
                                         _mm256_mul_pd(_mm256_load_pd(t + 4), fe));
        const __m256d less = _mm256_or_pd(_mm256_cmp_pd(f0, _mm256_load_pd(d), _CMP_LT_OQ),
                                          _mm256_cmp_pd(f1, _mm256_load_pd(d + 4), _CMP_LT_OQ));
        // One lane below its best is enough to set the side's bit; lanes at -infinity cannot pass
        // the strict comparison.
        sides |= (_mm256_movemask_pd(less) != 0) << side;
    }
    return sides;
}

// Width and copy count are template constants, so the row layout and the reduction are chosen at
// compile time. One pass gathers the sums and all the dots, which are then turned into A and its
// extremes.
template <int LW, int COUNT>
void ProbeOf(const uint16_t* domain, int stride, int lh, const int16_t* turned, int64_t sr,
             const Bests* bests, Probe& probe)
{
    // n is a multiple of 16 as long as it is at least 16, so whole vectors cover the block and no
    // tail is left.
    const int n = 1 << (LW + lh), vectors = n / 16;
    const __m256i ones = _mm256_set1_epi16(1);
    // Dots of the turned blocks first, then (four turns) the sums.
    __m256i acc[8];
    __m256i s1 = _mm256_setzero_si256(), s2 = s1;
    for (__m256i& a : acc)
        a = s1;
    for (int v = 0; v < vectors; ++v) {
        const __m256i d = LoadDomain<LW>(domain, stride, v);
        // Multiplying by ones adds neighbouring 16-bit values into 32-bit lanes. Reading the
        // unsigned domain as signed is correct because its values stop at 1020.
        s1 = _mm256_add_epi32(s1, _mm256_madd_epi16(d, ones));
        s2 = _mm256_add_epi32(s2, _mm256_madd_epi16(d, d));
        for (int k = 0; k < COUNT; ++k)
            acc[k] = _mm256_add_epi32(
                acc[k], _mm256_madd_epi16(d, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(
                                                 turned + static_cast<size_t>(k) * n + 16 * v))));
    }
    __m256i dots;
    if constexpr (COUNT == 4) {
        // Four copies leave acc[4..7] at zero, so the two sums take spare places and share the
        // single reduction.
        acc[4] = s1;
        acc[5] = s2;
        dots = Totals(acc);  // dot 0..3, Sd, Sdd, 0, 0
        probe.sd = _mm256_extract_epi32(dots, 4);
        probe.sdd = _mm256_extract_epi32(dots, 5);
    } else {
        dots = Totals(acc);
        // With eight copies no place is spare, so the sums get their own reduction: pairs are
        // added, then the halves, then pairs again, which leaves Sd in lane 0 and Sdd in lane 1.
        __m256i s = _mm256_hadd_epi32(s1, s2);
        s = _mm256_add_epi32(s, _mm256_permute2x128_si256(s, s, 1));
        s = _mm256_hadd_epi32(s, s);
        probe.sd = _mm256_extract_epi32(s, 0);
        probe.sdd = _mm256_extract_epi32(s, 1);
    }
    // With range values up to 255, n = 64 gives at most 64 * 64 * 255 * 1020 = 1,065,369,600; n =
    // 128 would give four times that and overflow 32 bits.
    if (n <= 64) {
        // n Srd and Sr Sd stay below 2^31 here, so A fits 32 bits.
        const __m256i a = _mm256_sub_epi32(_mm256_slli_epi32(dots, LW + lh),
                                           _mm256_set1_epi32(static_cast<int32_t>(sr * probe.sd)));
        __m256i high = a, low = a;
        if constexpr (COUNT == 4) {
            // Lanes 4 to 7 hold the sums and zeros, not copies. Filling them with the least value
            // for the maximum and the greatest for the minimum keeps the chosen index within 0..3.
            high = _mm256_blend_epi32(a, _mm256_set1_epi32(INT_MIN), 0xF0);
            low = _mm256_blend_epi32(a, _mm256_set1_epi32(INT_MAX), 0xF0);
        }
        int32_t vMax, vMin;
        probe.kMax = FirstMax(high, vMax);
        probe.kMin = FirstMin(low, vMin);
        probe.aMax = vMax;
        probe.aMin = vMin;
        probe.sides = SidesOf(probe, n, bests);
        return;
    }
    // Larger blocks need 64-bit products, so the dots are stored and finished one by one, with
    // strict comparisons that keep the first copy on a tie.
    alignas(32) int32_t d[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(d), dots);
    const int64_t srd = sr * probe.sd;
    probe.kMax = probe.kMin = 0;
    probe.aMax = probe.aMin = n * int64_t{d[0]} - srd;
    for (int k = 1; k < COUNT; ++k) {
        const int64_t a = n * int64_t{d[k]} - srd;
        if (a > probe.aMax)
            probe.aMax = a, probe.kMax = k;
        if (a < probe.aMin)
            probe.aMin = a, probe.kMin = k;
    }
    probe.sides = SidesOf(probe, n, bests);
}

template <int LW>
void ProbeWidth(const uint16_t* domain, int stride, int lh, const int16_t* turned, int count,
                int64_t sr, const Bests* bests, Probe& probe)
{
    // Any count other than 8 is handled as 4, so callers must pass one of these two.
    if (count == 8)
        ProbeOf<LW, 8>(domain, stride, lh, turned, sr, bests, probe);
    else
        ProbeOf<LW, 4>(domain, stride, lh, turned, sr, bests, probe);
}

}  // namespace

// Turns the run-time width into a template argument; lh stays a run-time value because it only
// changes the number of vectors.
void ProbeAvx2(const uint16_t* domain, int stride, int lw, int lh, const int16_t* turned, int count,
               int64_t sr, const Bests* bests, Probe& probe)
{
    switch (lw) {
    case 2:
        ProbeWidth<2>(domain, stride, lh, turned, count, sr, bests, probe);
        break;
    case 3:
        ProbeWidth<3>(domain, stride, lh, turned, count, sr, bests, probe);
        break;
    case 4:
        ProbeWidth<4>(domain, stride, lh, turned, count, sr, bests, probe);
        break;
    // Stands for lw = 5; any other value arriving here would be read as rows of 32 values too.
    default:
        ProbeWidth<5>(domain, stride, lh, turned, count, sr, bests, probe);
        break;
    }
}

}  // namespace adaptive
