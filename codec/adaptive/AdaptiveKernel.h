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
    int sides = 0;  // bit 0: a negative code improves on its best, bit 1: a positive one
};

// The search's bests so far, for a test of every contrast code c of a side at once:
// f = c^2 b - 2 c a A for b = n Sdd - Sd^2 and the side's extreme A, against best. Lane
// 8 side + l; unused lanes hold best = -infinity. f and best are integers below 2^51, exact
// in doubles.
struct Bests {
    alignas(32) double squares[16];  // c^2
    alignas(32) double twice[16];    // 2 c a
    alignas(32) double best[16];
};

// `domain`: the 2 x 2 sums of the domain, 2^lw x 2^lh values in rows `stride` apart (each at
// most 1020); `turned`: `count` (4 or 8) turned range blocks of n = 2^(lw + lh) values (n at
// least 16), block k at turned + k n, row by row; `sr`: the range's pixel sum.
// Sides are tested against `bests`, or all set without it (none for a flat domain).
using ProbeFunction = void (*)(const uint16_t* domain, int stride, int lw, int lh,
                               const int16_t* turned, int count, int64_t sr, const Bests* bests,
                               Probe& probe);

void ProbePortable(const uint16_t* domain, int stride, int lw, int lh, const int16_t* turned,
                   int count, int64_t sr, const Bests* bests, Probe& probe);
void ProbeAvx2(const uint16_t* domain, int stride, int lw, int lh, const int16_t* turned, int count,
               int64_t sr, const Bests* bests, Probe& probe);
// The sides of `probe` (its sums and extremes made) that can improve on `bests`.
int Sides(const Probe& probe, int n, const Bests* bests);

// The kernel the search uses: AVX2 where the processor has it, unless forbidden
// (ForcePortable(true), or TYX_NO_AVX2 set to anything but "" or "0").
ProbeFunction Probes();
void ForcePortable(bool portable);

}  // namespace adaptive
