// AVX2 version of the inner loops (this file alone is compiled with -mavx2; it runs only after
// the CPU probe said yes). Lanes hold eight range blocks, so no horizontal sums are needed. The
// sums, the prefilter and the fit are those of KernelPortable.cpp and GridMath::FitMap,
// operation for operation.

#include "codec/search/Kernel.h"

#include <immintrin.h>

#include <cmath>
#include <cstring>

namespace search {

// The scan on AVX2 alone: a multiply-add, then an add.
#define TYX_SCAN_TARGET
#define TYX_SCAN_NAME ScanAvx2
#define TYX_MULADD(acc, d, r) _mm256_add_epi32(acc, _mm256_madd_epi16(d, r))
#include "codec/search/ScanAvx2Body.h"
#undef TYX_SCAN_TARGET
#undef TYX_SCAN_NAME
#undef TYX_MULADD

// The scan where the CPU has AVX-VNNI too: one fused multiply-add (vpdpwssd, which wraps as
// the add does and never saturates), half the operations of the inner loop.
#define TYX_SCAN_TARGET __attribute__((target("avx2,avxvnni")))
#define TYX_SCAN_NAME ScanAvxVnni
#define TYX_MULADD(acc, d, r) _mm256_dpwssd_avx_epi32(acc, d, r)
#include "codec/search/ScanAvx2Body.h"
#undef TYX_SCAN_TARGET
#undef TYX_SCAN_NAME
#undef TYX_MULADD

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
