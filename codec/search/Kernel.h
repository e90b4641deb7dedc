#pragma once
// The inner loops of the search engine, in a portable version and an AVX2 version with
// identical results:
//  - Scan: Srd of eight range blocks against a list of domain windows in all eight
//    isometries, with an exact prefilter that drops the candidates that provably cannot be
//    accepted against the blocks' current best errors;
//  - Fit: the fit of one map (CFractalCodec::FitMap) and the range part of the acceptance test
//    for the candidates that the prefilter kept.

#include <cstddef>
#include <cstdint>

namespace search {

// Eight range blocks side by side, lane l of every row belonging to block l. The blocks are
// stored turned by the inverse of each isometry, so that Srd of isometry k of the domain is the
// dot product of turned copy k with the untransformed domain window.
struct alignas(32) RangeGroup {
    // pairs[(a * 4 + b) * 8 + k][2 l + h] = turned copy k of lane l, pixel (row a, column 2b + h):
    // two neighbouring pixels as one 32-bit pair, ready for 16-bit multiply-adds.
    int16_t pairs[256][16];
    int32_t sr[8];     // sum of r
    int32_t srr[8];    // sum of r^2
    int32_t rv[8];     // 64 Srr - Sr^2: 64^2 times the variance
    float qm[8];       // Rv - 64 best - kPruneMargin, as float: the prefilter's threshold
    int32_t block[8];  // range-block index of each lane, -1 for an empty lane
};

// Margin of the prefilter, in units of 1/64 of an error (see KernelPortable.cpp).
constexpr int32_t kPruneMargin = 64;
// Threshold of an empty lane: every candidate of it is rejected.
constexpr float kEmptyLaneQm = 1e30f;

inline float Threshold(int32_t rv, int32_t best)
{
    return static_cast<float>(rv - 64 * best - kPruneMargin);
}

// Sums of the averaged domain block at one position (exact integers).
struct DomainSums {
    int32_t sd, sdd;
};

// The domain positions of a run, as the scan reads them: position (x, y) is the 8 x 8 window
// at (x / 2, y / 2) of half-resolution image (x % 2, y % 2), and its sums are entry
// y * across + x. Lists name positions as x | y << 16.
struct DomainView {
    const int16_t* planes[4];  // image (px, py) at planes[px + 2 py]
    ptrdiff_t stride;          // of the images, in pixels
    const DomainSums* sums;
    size_t across;  // positions per row

    static uint32_t X(uint32_t xy) { return xy & 0xffff; }
    static uint32_t Y(uint32_t xy) { return xy >> 16; }
    const int16_t* Window(uint32_t xy) const
    {
        return planes[(X(xy) & 1) | (Y(xy) & 1) << 1] + static_cast<ptrdiff_t>(Y(xy) >> 1) * stride +
               (X(xy) >> 1);
    }
    const DomainSums& Sums(uint32_t xy) const { return sums[Y(xy) * across + X(xy)]; }
};

// Den = 64 Sdd - Sd^2, 0 exactly for a flat block; 64 Sdd and Sd^2 are below 2^29.
inline int32_t Den(const DomainSums& s) { return 64 * s.sdd - s.sd * s.sd; }

// A candidate that the prefilter kept: its Srd, and where = list index << 6 | k << 3 | lane.
struct Survivor {
    int32_t srd;
    uint32_t where;
};

// Scans list[first ..) for one group and appends the kept candidates, in the order position,
// isometry, lane. Stops before a flat position (Den = 0, which the prefilter cannot judge),
// at last, or when fewer than 64 free places remain in out[count .. capacity). Returns the
// index of the first position not scanned.
using ScanFn = size_t (*)(const RangeGroup& group, const DomainView& domains,
                          const uint32_t* list, size_t first, size_t last, Survivor* out,
                          size_t& count, size_t capacity);

size_t ScanPortable(const RangeGroup& group, const DomainView& domains, const uint32_t* list,
                    size_t first, size_t last, Survivor* out, size_t& count, size_t capacity);
size_t ScanAvx2(const RangeGroup& group, const DomainView& domains, const uint32_t* list,
                size_t first, size_t last, Survivor* out, size_t& count, size_t capacity);

// Inputs of n fits, one array per sum; n rounded up to a multiple of 4 must be allocated.
struct FitBatch {
    int32_t* sr;
    int32_t* srr;
    int32_t* sd;
    int32_t* sdd;
    int32_t* srd;
    double* error;     // out: E of the quantised map, as FitMap computes it
    uint8_t* inRange;  // out: -1 <= cq <= 1 and 0 <= bq <= 255, as AcceptMap tests them
};

using FitFn = void (*)(const FitBatch& batch, size_t n, double cs, double bs);

// Calls CFractalCodec::FitMap for each entry.
void FitPortable(const FitBatch& batch, size_t n, double cs, double bs);
// Four fits at a time in double precision, operation for operation as FitMap (Den != 0 only).
void FitAvx2(const FitBatch& batch, size_t n, double cs, double bs);

}  // namespace search
