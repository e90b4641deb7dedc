// The body of the AVX2 scan (KernelAvx2.cpp), included there once for each way of summing
// the products: TYX_SCAN_TARGET the function's target attribute (or nothing), TYX_SCAN_NAME
// its name, TYX_MULADD(acc, d, r) adds the 16-bit multiply-add of d and r to acc. Both ways
// give the same exact 32-bit sums (no sum overflows: |Srd| < 2^29), so both scans keep the
// same candidates. No include guard: meant to be included more than once.

TYX_SCAN_TARGET size_t TYX_SCAN_NAME(const RangeGroup& group, const Step& step,
                                     const uint32_t* list, size_t first, size_t last,
                                     Survivors& out)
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
            a0 = TYX_MULADD(a0, d0, _mm256_load_si256(r + 2 * j));
            b0 = TYX_MULADD(b0, d0, _mm256_load_si256(r + 2 * j + 1));
            a1 = TYX_MULADD(a1, d1, _mm256_load_si256(r + 16 + 2 * j));
            b1 = TYX_MULADD(b1, d1, _mm256_load_si256(r + 17 + 2 * j));
            a2 = TYX_MULADD(a2, d2, _mm256_load_si256(r + 32 + 2 * j));
            b2 = TYX_MULADD(b2, d2, _mm256_load_si256(r + 33 + 2 * j));
            a3 = TYX_MULADD(a3, d3, _mm256_load_si256(r + 48 + 2 * j));
            b3 = TYX_MULADD(b3, d3, _mm256_load_si256(r + 49 + 2 * j));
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
