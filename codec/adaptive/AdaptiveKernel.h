#pragma once
// The inner loop of the adaptive search: a domain block's sums and its dot products with the
// turned range blocks, in a portable version and an AVX2 version chosen once from a CPU probe.
// Integer sums, so both give the same numbers.

#include <cstdint>

namespace adaptive {

// Sum and sum of squares of `domain` and its dot products with `count` turned range blocks,
// all of n values (n a multiple of 16), `turned` block k at turned + k n.
using DotsFunction = void (*)(const int16_t* domain, const int16_t* turned, int n, int count,
                              int32_t* dots, int32_t& sd, int32_t& sdd);

void DotsPortable(const int16_t* domain, const int16_t* turned, int n, int count, int32_t* dots,
                  int32_t& sd, int32_t& sdd);
void DotsAvx2(const int16_t* domain, const int16_t* turned, int n, int count, int32_t* dots,
              int32_t& sd, int32_t& sdd);

// The kernel the search uses: AVX2 where the processor has it, unless forbidden
// (ForcePortable(true), or TYX_NO_AVX2 set to anything but "" or "0").
DotsFunction Dots();
void ForcePortable(bool portable);

}  // namespace adaptive
