#include "codec/adaptive/AdaptiveKernel.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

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

// The same switch as the fixed grid's engine: TYX_NO_AVX2 set to anything but "" or "0".
bool EnvironmentForbidsAvx2()
{
    const char* value = std::getenv("TYX_NO_AVX2");
    return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}
}  // namespace

void ForcePortable(bool portable)
{
    forcedPortable = portable;
}

DotsFunction Dots()
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 && !forcedPortable && !EnvironmentForbidsAvx2() ? DotsAvx2 : DotsPortable;
}

}  // namespace adaptive
