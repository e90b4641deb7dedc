/*
 * Measures what one domain position offers a range block in its turned copies. ProbePortable sums
 * the domain, correlates it with each copy, keeps the two extremes and lets Sides decide which
 * contrast signs can still win. Probes chooses the kernel at each call, heeding the flag
 * ForcePortable sets.
 */
#include "codec/adaptive/AdaptiveKernel.h"

#include "codec/Cpu.h"

#include <atomic>

namespace adaptive {

void ProbePortable(const uint16_t* domain, int stride, int lw, int lh, const int16_t* turned,
                   int count, int64_t sr, const Bests* bests, Probe& probe)
{
    const int w = 1 << lw, h = 1 << lh, n = w * h;
    // 32-bit sums suffice: at most 1024 products of 1020 by 1020.
    int16_t d[1024];
    int32_t s1 = 0, s2 = 0;
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j) {
            const int16_t v = static_cast<int16_t>(domain[static_cast<size_t>(i) * stride + j]);
            d[i * w + j] = v;
            s1 += v;
            s2 += v * v;
        }
    probe.sd = s1;
    probe.sdd = s2;
    probe.kMax = probe.kMin = 0;
    // Turning a block only reorders its pixels, so sr and this product serve every copy.
    const int64_t srd = sr * probe.sd;
    for (int k = 0; k < count; ++k) {
        const int16_t* r = turned + static_cast<size_t>(k) * n;
        int32_t s = 0;
        for (int q = 0; q < n; ++q)
            s += d[q] * r[q];
        const int64_t a = n * int64_t{s} - srd;
        // Strict comparisons keep the first copy on a tie.
        if (k == 0 || a > probe.aMax)
            probe.aMax = a, probe.kMax = k;
        if (k == 0 || a < probe.aMin)
            probe.aMin = a, probe.kMin = k;
    }
    probe.sides = Sides(probe, n, bests);
}

int Sides(const Probe& probe, int n, const Bests* bests)
{
    // Zero when all values are equal: 16 values of 5 give 16 x 400 - 80 x 80 = 0.
    const int64_t b = n * probe.sdd - probe.sd * probe.sd;
    if (b <= 0)
        return 0;  // a flat domain adds nothing to a flat block
    if (!bests)
        return 3;
    // No code of a side whose A has the other sign can win (its f exceeds 0).
    int sides = 0;
    const double fb = static_cast<double>(b);
    for (int side = 0; side < 2; ++side) {
        const int64_t extreme = side ? probe.aMax : probe.aMin;
        if (side ? extreme <= 0 : extreme >= 0)
            continue;
        const double fe = static_cast<double>(extreme);
        bool any = false;
        // Negative codes use lanes 0 to 7, positive ones 8 to 15. With b = 100, extreme 60, square
        // 1 and twice 16, f = 100 - 960 = -860.
        for (int l = 8 * side; l < 8 * side + 8; ++l)
            any |= bests->squares[l] * fb - bests->twice[l] * fe < bests->best[l];
        sides |= any << side;
    }
    return sides;
}

namespace {
std::atomic<bool> forcedPortable{false};
}  // namespace

void ForcePortable(bool portable)
{
    // Affects later calls of Probes; a pointer already taken stays as it was.
    forcedPortable = portable;
}

ProbeFunction Probes()
{
#if TYX_AVX2_KERNELS
    return !forcedPortable && cpu::Avx2Allowed() ? ProbeAvx2 : ProbePortable;
#else
    return ProbePortable;
#endif
}

}  // namespace adaptive
