#include "codec/adaptive/AdaptiveKernel.h"

#include "codec/search/Kernel.h"

#include <atomic>

namespace adaptive {

void ProbePortable(const uint16_t* domain, int stride, int lw, int lh, const int16_t* turned,
                   int count, int64_t sr, Probe& probe)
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
    const int64_t srd = sr * probe.sd;
    for (int k = 0; k < count; ++k) {
        const int16_t* r = turned + static_cast<size_t>(k) * n;
        int32_t s = 0;
        for (int q = 0; q < n; ++q)
            s += d[q] * r[q];
        const int64_t a = n * int64_t{s} - srd;
        if (k == 0 || a > probe.aMax)
            probe.aMax = a, probe.kMax = k;
        if (k == 0 || a < probe.aMin)
            probe.aMin = a, probe.kMin = k;
    }
}

namespace {
std::atomic<bool> forcedPortable{false};
}  // namespace

void ForcePortable(bool portable)
{
    forcedPortable = portable;
}

ProbeFunction Probes()
{
#if TYX_AVX2_KERNELS
    return !forcedPortable && search::Avx2Allowed() ? ProbeAvx2 : ProbePortable;
#else
    return ProbePortable;
#endif
}

}  // namespace adaptive
