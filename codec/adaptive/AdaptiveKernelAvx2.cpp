// Built with -mavx2 and called only after the CPU probe. It defines DotsAvx2 and nothing that
// other files share.
#include "codec/adaptive/AdaptiveKernel.h"

#include <immintrin.h>

namespace adaptive {

namespace {
int32_t Total(__m256i v)
{
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    return _mm_cvtsi128_si32(s);
}
}  // namespace

void DotsAvx2(const int16_t* domain, const int16_t* turned, int n, int count, int32_t* dots,
              int32_t& sd, int32_t& sdd)
{
    const __m256i ones = _mm256_set1_epi16(1);
    __m256i s1 = _mm256_setzero_si256(), s2 = _mm256_setzero_si256();
    for (int i = 0; i < n; i += 16) {
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(domain + i));
        s1 = _mm256_add_epi32(s1, _mm256_madd_epi16(d, ones));
        s2 = _mm256_add_epi32(s2, _mm256_madd_epi16(d, d));
    }
    sd = Total(s1);
    sdd = Total(s2);
    int k = 0;
    for (; k + 4 <= count; k += 4) {
        const int16_t* r = turned + static_cast<size_t>(k) * n;
        __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
        for (int i = 0; i < n; i += 16) {
            const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(domain + i));
            a0 = _mm256_add_epi32(
                a0,
                _mm256_madd_epi16(d, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + i))));
            a1 = _mm256_add_epi32(
                a1, _mm256_madd_epi16(
                        d, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + n + i))));
            a2 = _mm256_add_epi32(
                a2, _mm256_madd_epi16(
                        d, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + 2 * n + i))));
            a3 = _mm256_add_epi32(
                a3, _mm256_madd_epi16(
                        d, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + 3 * n + i))));
        }
        dots[k] = Total(a0);
        dots[k + 1] = Total(a1);
        dots[k + 2] = Total(a2);
        dots[k + 3] = Total(a3);
    }
    for (; k < count; ++k) {
        const int16_t* r = turned + static_cast<size_t>(k) * n;
        __m256i a = _mm256_setzero_si256();
        for (int i = 0; i < n; i += 16)
            a = _mm256_add_epi32(
                a,
                _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(domain + i)),
                                  _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + i))));
        dots[k] = Total(a);
    }
}

}  // namespace adaptive
