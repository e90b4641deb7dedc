// The libFuzzer entry of one target, chosen at build time by TYX_FUZZ_TARGET.

#include "FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return fuzz::TYX_FUZZ_TARGET(data, size);
}
