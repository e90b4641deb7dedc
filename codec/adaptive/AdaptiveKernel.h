#pragma once
// The inner loop of the adaptive search: what one domain position offers a range block, in a
// portable version and an AVX2 version chosen once from a CPU probe. Integer sums, so both give
// the same numbers.

#include <cstdint>

namespace adaptive {

// One domain position against the turned copies of a range block of n pixels: the domain's sum
// Sd and sum of squares Sdd, and over the turned copies the greatest and the least
// A = n Srd - Sr Sd, each with the first copy that reaches it.
struct Probe {
    int64_t sd = 0, sdd = 0;
    int64_t aMax = 0, aMin = 0;
    int kMax = 0, kMin = 0;
};

// `domain`: the 2 x 2 sums of the domain, 2^lw x 2^lh values in rows `stride` apart (each at
// most 1020); `turned`: `count` (4 or 8) turned range blocks of n = 2^(lw + lh) values (n at
// least 16), block k at turned + k n, row by row; `sr`: the range's pixel sum.
using ProbeFunction = void (*)(const uint16_t* domain, int stride, int lw, int lh,
                               const int16_t* turned, int count, int64_t sr, Probe& probe);

void ProbePortable(const uint16_t* domain, int stride, int lw, int lh, const int16_t* turned,
                   int count, int64_t sr, Probe& probe);
void ProbeAvx2(const uint16_t* domain, int stride, int lw, int lh, const int16_t* turned, int count,
               int64_t sr, Probe& probe);

// The kernel the search uses: AVX2 where the processor has it, unless forbidden
// (ForcePortable(true), or TYX_NO_AVX2 set to anything but "" or "0").
ProbeFunction Probes();
void ForcePortable(bool portable);

}  // namespace adaptive
