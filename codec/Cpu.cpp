/*
 * Allows AVX2 loops when the build has them, the processor reports the feature, queried once and
 * remembered, and the environment, read again on each Avx2Allowed call, does not object.
 */
#include "codec/Cpu.h"

#include <cstdlib>
#include <cstring>

namespace cpu {

namespace {

bool EnvironmentForbidsAvx2()
{
    const char* value = std::getenv("TYX_NO_AVX2");
    return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

}  // namespace

bool Avx2Allowed()
{
    return !EnvironmentForbidsAvx2() && HasAvx2();
}

bool HasAvx2()
{
#if TYX_AVX2_KERNELS
    static const bool has = __builtin_cpu_supports("avx2") != 0;
    return has;
#else
    return false;
#endif
}

}  // namespace cpu
