// AVX2 version of the inner loops (this file alone is compiled with -mavx2; it runs only after
// the CPU probe said yes). Lanes hold eight range blocks, so no horizontal sums are needed. The
// sums, the prefilter and the fit are those of KernelPortable.cpp and GridMath::FitMap,
// operation for operation.

#include "codec/search/Kernel.h"

#include <immintrin.h>

#include <cmath>
#include <cstring>

namespace search {

size_t ScanAvx2(const RangeGroup& group, const Step& step, const uint32_t* list, size_t first,
                size_t last, Survivors& out)
{
    const __m256i sr = _mm256_load_si256(reinterpret_cast<const __m256i*>(group.sr));
    const __m256 qm = _mm256_load_ps(group.qm);
    const __m256 zm = _mm256_load_ps(group.zm);
    const __m256i* r = reinterpret_cast<const __m256i*>(group.pairs);
    size_t p = first;
    for (; p < last && out.count + 64 <= out.capacity; ++p) {
        const PositionInfo& info = step.info[list[p]];
        if (info.den < group.denLo || info.den > group.denHi) {
            ++out.skipped;
            continue;
        }
        if (info.den == 0)
            break;
        const int32_t* pairs = step.pairs + 32 * static_cast<size_t>(list[p]);
        // a_st, b_st: the sums of products of sign class st with the block and with the
        // transposed block; one broadcast domain pair serves both.
        __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
        __m256i b0 = a0, b1 = a0, b2 = a0, b3 = a0;
        for (int j = 0; j < 8; ++j) {
            const __m256i d0 = _mm256_set1_epi32(pairs[j]);
            const __m256i d1 = _mm256_set1_epi32(pairs[8 + j]);
            const __m256i d2 = _mm256_set1_epi32(pairs[16 + j]);
            const __m256i d3 = _mm256_set1_epi32(pairs[24 + j]);
            a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(d0, _mm256_load_si256(r + 2 * j)));
            b0 = _mm256_add_epi32(b0, _mm256_madd_epi16(d0, _mm256_load_si256(r + 2 * j + 1)));
            a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(d1, _mm256_load_si256(r + 16 + 2 * j)));
            b1 = _mm256_add_epi32(b1, _mm256_madd_epi16(d1, _mm256_load_si256(r + 17 + 2 * j)));
            a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(d2, _mm256_load_si256(r + 32 + 2 * j)));
            b2 = _mm256_add_epi32(b2, _mm256_madd_epi16(d2, _mm256_load_si256(r + 33 + 2 * j)));
            a3 = _mm256_add_epi32(a3, _mm256_madd_epi16(d3, _mm256_load_si256(r + 48 + 2 * j)));
            b3 = _mm256_add_epi32(b3, _mm256_madd_epi16(d3, _mm256_load_si256(r + 49 + 2 * j)));
            // Keeps the eight sums in registers: without it the compiler regroups the
            // additions across steps into trees that need more registers than there are.
            asm(""
                : "+x"(a0), "+x"(a1), "+x"(a2), "+x"(a3), "+x"(b0), "+x"(b1), "+x"(b2), "+x"(b3));
        }
        // 4 Srd of each isometry (see Kernel.h).
        __m256i s[8];
        __m256i plus0 = _mm256_add_epi32(a0, a1), minus0 = _mm256_sub_epi32(a0, a1);
        __m256i plus1 = _mm256_add_epi32(a2, a3), minus1 = _mm256_sub_epi32(a2, a3);
        s[0] = _mm256_add_epi32(plus0, plus1);
        s[4] = _mm256_sub_epi32(plus0, plus1);
        s[5] = _mm256_add_epi32(minus0, minus1);
        s[2] = _mm256_sub_epi32(minus0, minus1);
        plus0 = _mm256_add_epi32(b0, b1);
        minus0 = _mm256_sub_epi32(b0, b1);
        plus1 = _mm256_add_epi32(b2, b3);
        minus1 = _mm256_sub_epi32(b2, b3);
        s[6] = _mm256_add_epi32(plus0, plus1);
        s[1] = _mm256_sub_epi32(plus0, plus1);
        s[3] = _mm256_add_epi32(minus0, minus1);
        s[7] = _mm256_sub_epi32(minus0, minus1);

        const __m256i srsd = _mm256_mullo_epi32(sr, _mm256_set1_epi32(info.sd));
        const float den = static_cast<float>(info.den);
        const __m256 threshold = _mm256_mul_ps(_mm256_set1_ps(den), qm);
        const __m256 floor = _mm256_mul_ps(_mm256_set1_ps(den * den), zm);
        // T of each isometry, and first the largest |T| of each lane: float conversion and
        // squaring keep the order of |T| (|T| < 2^29), so when its square passes no lane's
        // threshold, no candidate of the position does, and the position is dropped as the full
        // test below would drop it. Most positions end here, with half the operations.
        __m256i t[8];
        __m256i largest = _mm256_setzero_si256();
        for (int k = 0; k < 8; ++k) {
            t[k] = _mm256_sub_epi32(_mm256_slli_epi32(s[k], 4), srsd);
            largest = _mm256_max_epi32(largest, _mm256_abs_epi32(t[k]));
        }
        const __m256 top = _mm256_cvtepi32_ps(largest);
        if (_mm256_movemask_ps(_mm256_cmp_ps(_mm256_mul_ps(top, top), threshold, _CMP_GT_OQ)) == 0)
            continue;
        uint64_t mask = 0;
        for (int k = 0; k < 8; ++k) {
            const __m256 tf = _mm256_cvtepi32_ps(t[k]);
            const __m256 square = _mm256_mul_ps(tf, tf);
            const __m256 dropped = _mm256_or_ps(_mm256_cmp_ps(square, threshold, _CMP_LE_OQ),
                                                _mm256_cmp_ps(square, floor, _CMP_LT_OQ));
            mask |= static_cast<uint64_t>(~_mm256_movemask_ps(dropped) & 0xff) << (8 * k);
        }
        if (mask == 0)
            continue;
        alignas(32) int32_t srd[64];
        for (int k = 0; k < 8; ++k)
            _mm256_store_si256(reinterpret_cast<__m256i*>(srd + 8 * k), _mm256_srai_epi32(s[k], 2));
        const uint32_t base = static_cast<uint32_t>(p << 6);
        for (uint64_t m = mask; m != 0; m &= m - 1) {
            const int bit = __builtin_ctzll(m);
            Append(out, group, info, bit & 7, srd[bit], base | static_cast<uint32_t>(bit));
        }
    }
    return p;
}

// RoundToInt: x + 0.5 truncated for x >= 0, x - 0.5 truncated below.
static inline __m256d RoundHalfAway(__m256d x)
{
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d up = _mm256_cmp_pd(x, _mm256_setzero_pd(), _CMP_GE_OQ);
    const __m256d shifted = _mm256_blendv_pd(_mm256_sub_pd(x, half), _mm256_add_pd(x, half), up);
    return _mm256_round_pd(shifted, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
}

static inline __m256d LoadInts(const int32_t* p)
{
    return _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// FitMap's non-flat branch and error, with every conversion and operation in its order:
//   den = 64 Sdd - Sd Sd;  s = (64 Srd - Sr Sd) / den;  cc = RoundToInt(s / cs);
//   o = (Sr - s Sd) * 0.015625;  bc = RoundToInt(o / bs);  cq = cc cs;  bq = bc bs;
//   E = Srr + cq (cq Sdd - 2 Srd + 2 bq Sd) + bq (64 bq - 2 Sr).
// The integer products 64 Sdd, 64 Srd, 2 Srd and 2 Sr are formed in 32 bits, as there.
void FitAvx2(const Survivors& in, uint8_t* candidate, double* errors, double cs, double bs)
{
    const __m256d vcs = _mm256_set1_pd(cs), vbs = _mm256_set1_pd(bs);
    // Dividing by a power of two is multiplying by its inverse, exactly: the brightness scale
    // 256 / 2^Bb always is one, so its division, the slowest step here, is saved.
    int exponent = 0;
    const bool bsPowerOfTwo = std::frexp(bs, &exponent) == 0.5;
    const __m256d inverseBs = _mm256_set1_pd(1.0 / bs);
    const __m256d two = _mm256_set1_pd(2.0), sixtyFour = _mm256_set1_pd(64.0);
    for (size_t j = 0; j < in.count; j += 4) {
        const __m128i srdI = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in.srd + j));
        const __m128i srI = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in.sr + j));
        const __m128i sddI = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in.sdd + j));
        const __m256d sd = LoadInts(in.sd + j);
        const __m256d sr = _mm256_cvtepi32_pd(srI);
        const __m256d sdd = _mm256_cvtepi32_pd(sddI);
        const __m256d srr = LoadInts(in.srr + j);

        const __m256d den =
            _mm256_sub_pd(_mm256_cvtepi32_pd(_mm_slli_epi32(sddI, 6)), _mm256_mul_pd(sd, sd));
        const __m256d num =
            _mm256_sub_pd(_mm256_cvtepi32_pd(_mm_slli_epi32(srdI, 6)), _mm256_mul_pd(sr, sd));
        const __m256d s = _mm256_div_pd(num, den);
        const __m256d cc = RoundHalfAway(_mm256_div_pd(s, vcs));
        const __m256d o =
            _mm256_mul_pd(_mm256_sub_pd(sr, _mm256_mul_pd(s, sd)), _mm256_set1_pd(0.015625));
        const __m256d bc =
            RoundHalfAway(bsPowerOfTwo ? _mm256_mul_pd(o, inverseBs) : _mm256_div_pd(o, vbs));
        const __m256d cq = _mm256_mul_pd(cc, vcs);
        const __m256d bq = _mm256_mul_pd(bc, vbs);

        const __m256d srd2 = _mm256_cvtepi32_pd(_mm_slli_epi32(srdI, 1));
        const __m256d sr2 = _mm256_cvtepi32_pd(_mm_slli_epi32(srI, 1));
        const __m256d inner = _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(cq, sdd), srd2),
                                            _mm256_mul_pd(_mm256_mul_pd(two, bq), sd));
        const __m256d error =
            _mm256_add_pd(_mm256_add_pd(srr, _mm256_mul_pd(cq, inner)),
                          _mm256_mul_pd(bq, _mm256_sub_pd(_mm256_mul_pd(sixtyFour, bq), sr2)));

        _mm256_storeu_pd(errors + j, error);
        const __m256d below = _mm256_cmp_pd(error, LoadInts(in.best + j), _CMP_LT_OQ);
        const __m256d inRange =
            _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(cq, _mm256_set1_pd(-1.0), _CMP_GE_OQ),
                                        _mm256_cmp_pd(cq, _mm256_set1_pd(1.0), _CMP_LE_OQ)),
                          _mm256_and_pd(_mm256_cmp_pd(bq, _mm256_setzero_pd(), _CMP_GE_OQ),
                                        _mm256_cmp_pd(bq, _mm256_set1_pd(255.0), _CMP_LE_OQ)));
        const int bits = _mm256_movemask_pd(_mm256_and_pd(below, inRange));
        for (int l = 0; l < 4; ++l)
            candidate[j + static_cast<size_t>(l)] = static_cast<uint8_t>(bits >> l & 1);
    }
}

}  // namespace search
