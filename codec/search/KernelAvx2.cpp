// AVX2 version of the inner loops (this file alone is compiled with -mavx2; it runs only after
// the CPU probe said yes). Lanes hold eight range blocks, so no horizontal sums are needed; the
// eight isometries share each broadcast domain pair. The prefilter and the fit are those of
// KernelPortable.cpp and CFractalCodec::FitMap, operation for operation.

#include "codec/search/Kernel.h"

#include <immintrin.h>

#include <cstring>

namespace search {

size_t ScanAvx2(const RangeGroup& group, const DomainView& domains, const uint32_t* list,
                size_t first, size_t last, Survivor* out, size_t& count, size_t capacity)
{
    const __m256i sr = _mm256_load_si256(reinterpret_cast<const __m256i*>(group.sr));
    const __m256 qm = _mm256_load_ps(group.qm);
    const ptrdiff_t stride = domains.stride;
    size_t p = first;
    for (; p < last && count + 64 <= capacity; ++p) {
        const DomainSums& sums = domains.Sums(list[p]);
        const int32_t den = Den(sums);
        if (den == 0)
            break;
        const int16_t* window = domains.Window(list[p]);
        __m256i acc0 = _mm256_setzero_si256(), acc1 = acc0, acc2 = acc0, acc3 = acc0;
        __m256i acc4 = acc0, acc5 = acc0, acc6 = acc0, acc7 = acc0;
        const __m256i* r = reinterpret_cast<const __m256i*>(group.pairs);
        for (int a = 0; a < 8; ++a) {
            const int16_t* row = window + a * stride;
            for (int b = 0; b < 4; ++b, r += 8) {
                int32_t pair;
                std::memcpy(&pair, row + 2 * b, sizeof pair);
                const __m256i d = _mm256_set1_epi32(pair);
                acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(d, _mm256_load_si256(r + 0)));
                acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(d, _mm256_load_si256(r + 1)));
                acc2 = _mm256_add_epi32(acc2, _mm256_madd_epi16(d, _mm256_load_si256(r + 2)));
                acc3 = _mm256_add_epi32(acc3, _mm256_madd_epi16(d, _mm256_load_si256(r + 3)));
                acc4 = _mm256_add_epi32(acc4, _mm256_madd_epi16(d, _mm256_load_si256(r + 4)));
                acc5 = _mm256_add_epi32(acc5, _mm256_madd_epi16(d, _mm256_load_si256(r + 5)));
                acc6 = _mm256_add_epi32(acc6, _mm256_madd_epi16(d, _mm256_load_si256(r + 6)));
                acc7 = _mm256_add_epi32(acc7, _mm256_madd_epi16(d, _mm256_load_si256(r + 7)));
                // Keeps the eight sums in registers: without it the compiler regroups the
                // additions across steps into trees that need more registers than there are.
                asm("" : "+x"(acc0), "+x"(acc1), "+x"(acc2), "+x"(acc3), "+x"(acc4),
                    "+x"(acc5), "+x"(acc6), "+x"(acc7));
            }
        }

        const __m256i srsd = _mm256_mullo_epi32(sr, _mm256_set1_epi32(sums.sd));
        const __m256 threshold = _mm256_mul_ps(_mm256_set1_ps(static_cast<float>(den)), qm);
        auto kept = [&](__m256i s) -> uint32_t {
            const __m256 t = _mm256_cvtepi32_ps(_mm256_sub_epi32(_mm256_slli_epi32(s, 6), srsd));
            const __m256 dropped = _mm256_cmp_ps(_mm256_mul_ps(t, t), threshold, _CMP_LE_OQ);
            return static_cast<uint32_t>(~_mm256_movemask_ps(dropped) & 0xff);
        };
        const uint64_t mask = uint64_t{kept(acc0)} | uint64_t{kept(acc1)} << 8 |
                              uint64_t{kept(acc2)} << 16 | uint64_t{kept(acc3)} << 24 |
                              uint64_t{kept(acc4)} << 32 | uint64_t{kept(acc5)} << 40 |
                              uint64_t{kept(acc6)} << 48 | uint64_t{kept(acc7)} << 56;
        if (mask == 0)
            continue;
        alignas(32) int32_t srd[64];
        __m256i* s = reinterpret_cast<__m256i*>(srd);
        _mm256_store_si256(s + 0, acc0);
        _mm256_store_si256(s + 1, acc1);
        _mm256_store_si256(s + 2, acc2);
        _mm256_store_si256(s + 3, acc3);
        _mm256_store_si256(s + 4, acc4);
        _mm256_store_si256(s + 5, acc5);
        _mm256_store_si256(s + 6, acc6);
        _mm256_store_si256(s + 7, acc7);
        const uint32_t base = static_cast<uint32_t>(p << 6);
        for (uint64_t m = mask; m != 0; m &= m - 1) {
            const int bit = __builtin_ctzll(m);
            out[count++] = Survivor{srd[bit], base | static_cast<uint32_t>(bit)};
        }
    }
    return p;
}

// RoundToInt: x + 0.5 truncated for x >= 0, x - 0.5 truncated below.
static inline __m256d RoundHalfAway(__m256d x)
{
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d up = _mm256_cmp_pd(x, _mm256_setzero_pd(), _CMP_GE_OQ);
    const __m256d shifted =
        _mm256_blendv_pd(_mm256_sub_pd(x, half), _mm256_add_pd(x, half), up);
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
void FitAvx2(const FitBatch& batch, size_t n, double cs, double bs)
{
    const __m256d vcs = _mm256_set1_pd(cs), vbs = _mm256_set1_pd(bs);
    const __m256d two = _mm256_set1_pd(2.0), sixtyFour = _mm256_set1_pd(64.0);
    for (size_t j = 0; j < n; j += 4) {
        const __m128i srdI = _mm_loadu_si128(reinterpret_cast<const __m128i*>(batch.srd + j));
        const __m128i srI = _mm_loadu_si128(reinterpret_cast<const __m128i*>(batch.sr + j));
        const __m128i sddI = _mm_loadu_si128(reinterpret_cast<const __m128i*>(batch.sdd + j));
        const __m256d sd = LoadInts(batch.sd + j);
        const __m256d sr = _mm256_cvtepi32_pd(srI);
        const __m256d sdd = _mm256_cvtepi32_pd(sddI);
        const __m256d srr = LoadInts(batch.srr + j);

        const __m256d den =
            _mm256_sub_pd(_mm256_cvtepi32_pd(_mm_slli_epi32(sddI, 6)), _mm256_mul_pd(sd, sd));
        const __m256d num =
            _mm256_sub_pd(_mm256_cvtepi32_pd(_mm_slli_epi32(srdI, 6)), _mm256_mul_pd(sr, sd));
        const __m256d s = _mm256_div_pd(num, den);
        const __m256d cc = RoundHalfAway(_mm256_div_pd(s, vcs));
        const __m256d o = _mm256_mul_pd(_mm256_sub_pd(sr, _mm256_mul_pd(s, sd)),
                                        _mm256_set1_pd(0.015625));
        const __m256d bc = RoundHalfAway(_mm256_div_pd(o, vbs));
        const __m256d cq = _mm256_mul_pd(cc, vcs);
        const __m256d bq = _mm256_mul_pd(bc, vbs);

        const __m256d srd2 = _mm256_cvtepi32_pd(_mm_slli_epi32(srdI, 1));
        const __m256d sr2 = _mm256_cvtepi32_pd(_mm_slli_epi32(srI, 1));
        const __m256d inner = _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(cq, sdd), srd2),
                                            _mm256_mul_pd(_mm256_mul_pd(two, bq), sd));
        const __m256d error = _mm256_add_pd(
            _mm256_add_pd(srr, _mm256_mul_pd(cq, inner)),
            _mm256_mul_pd(bq, _mm256_sub_pd(_mm256_mul_pd(sixtyFour, bq), sr2)));
        _mm256_storeu_pd(batch.error + j, error);

        const __m256d inRange = _mm256_and_pd(
            _mm256_and_pd(_mm256_cmp_pd(cq, _mm256_set1_pd(-1.0), _CMP_GE_OQ),
                          _mm256_cmp_pd(cq, _mm256_set1_pd(1.0), _CMP_LE_OQ)),
            _mm256_and_pd(_mm256_cmp_pd(bq, _mm256_setzero_pd(), _CMP_GE_OQ),
                          _mm256_cmp_pd(bq, _mm256_set1_pd(255.0), _CMP_LE_OQ)));
        const int bits = _mm256_movemask_pd(inRange);
        for (int l = 0; l < 4; ++l)
            batch.inRange[j + static_cast<size_t>(l)] = static_cast<uint8_t>(bits >> l & 1);
    }
}

}  // namespace search
