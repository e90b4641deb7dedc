#include "codec/adaptive/AdaptiveKernel.h"

#include "codec/search/Kernel.h"

#include <atomic>

namespace adaptive {

void DotsPortable(const int16_t* domain, const int16_t* turned, int n, int count, int32_t* dots,
                  int32_t& sd, int32_t& sdd)
{
    int32_t s1 = 0, s2 = 0;
    for (int i = 0; i < n; ++i) {
        s1 += domain[i];
        s2 += domain[i] * domain[i];
    }
    sd = s1;
    sdd = s2;
    for (int k = 0; k < count; ++k) {
        const int16_t* r = turned + static_cast<size_t>(k) * n;
        int32_t s = 0;
        for (int i = 0; i < n; ++i)
            s += domain[i] * r[i];
        dots[k] = s;
    }
}

namespace {
std::atomic<bool> forcedPortable{false};
}  // namespace

void ForcePortable(bool portable)
{
    forcedPortable = portable;
}

DotsFunction Dots()
{
#if TYX_AVX2_KERNELS
    return !forcedPortable && search::Avx2Allowed() ? DotsAvx2 : DotsPortable;
#else
    return DotsPortable;
#endif
}

}  // namespace adaptive
