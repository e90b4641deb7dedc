#pragma once
// The inner loops of the search engine, in a portable version and an AVX2 version with
// identical results:
//  - Scan: Srd of eight range blocks against a list of domain positions in all eight
//    isometries, with an exact prefilter that drops the candidates that provably cannot be
//    accepted against the blocks' current best errors;
//  - Fit: the fit of one map (GridMath::FitMap) and the acceptance test (AcceptMap) for
//    the candidates that the prefilter kept, four at a time.
//
// Srd in all eight isometries for a quarter of the multiply-adds: with the pixel (i, j) of an
// 8 x 8 block paired with its mirror images (7 - i, j), (i, 7 - j) and (7 - i, 7 - j), a block
// X has the 64 coefficients
//     X^st(a, b) = X(a, b) + s X(7 - a, b) + t X(a, 7 - b) + s t X(7 - a, 7 - b)
// for the four sign classes st = ++, +-, -+, -- and a, b = 0..3. Isometries 0, 2, 4, 5 only
// mirror rows and columns: with A^st = sum over (a, b) of R^st D^st (16 products each),
//     4 Srd_0 = A++ + A+- + A-+ + A--      4 Srd_4 = A++ + A+- - A-+ - A--
//     4 Srd_5 = A++ - A+- + A-+ - A--      4 Srd_2 = A++ - A+- - A-+ + A--
// Isometries 6, 1, 3, 7 are these after a transposition, which moves onto the range block:
// with B^st the same sums for the transposed range block, Srd_6, Srd_1, Srd_3, Srd_7 follow
// from B as Srd_0, Srd_4, Srd_5, Srd_2 from A. So 128 exact integer products give all eight.

#include "codec/Cpu.h"  // TYX_AVX2_KERNELS, the AVX2 probe

#include <cstddef>
#include <cstdint>
#include <vector>

namespace search {

// Eight range blocks side by side, lane l of every vector belonging to block l.
struct alignas(32) RangeGroup {
    // pairs[2 p] and pairs[2 p + 1], for coefficient pair p = 8 st + 2 a + b' (b = 2b', 2b' + 1):
    // the two coefficients of the block and of the transposed block, lane l at 2 l and 2 l + 1,
    // ready for 16-bit multiply-adds with the domain's pair p.
    int16_t pairs[64][16];
    int32_t sr[8];    // sum of r
    int32_t srr[8];   // sum of r^2
    int32_t rv[8];    // 64 Srr - Sr^2: 64^2 times the variance
    int32_t best[8];  // the block's best error so far
    float qm[8];      // Rv - 64 best - kPruneMargin, as float: the prefilter's threshold
    // A second threshold: a candidate is kept only when T^2 >= Den^2 zm, as float. Above 0
    // when the lane's best error rules out contrast 0 (GroupSearch.h), which needs
    // |s| = |T| / Den >= cs / 2: then zm = (cs / 2)^2 (1 - kContrastFloorMargin).
    float zm[8];
    int32_t block[8];  // range-block index of each lane, -1 for an empty lane
    // Positions whose Den lies outside [denLo, denHi] are skipped: the full search's norm
    // bound has shown that no lane can accept any of their candidates (GroupSearch.h).
    int32_t denLo, denHi;
};

// Sets every lane empty: no block, a threshold that rejects every candidate, no contrast
// floor and no position skipped.
void ClearGroup(RangeGroup& group);
// Puts the 8 x 8 range block of values 0..255 (row by row) into lane l with its sums, its best
// error so far and its threshold; index is its range-block index.
void PackLane(RangeGroup& group, int lane, const uint8_t* block, int32_t index, int32_t best);

// Margin of the prefilter, in units of 1/64 of an error (see KernelPortable.cpp).
constexpr int32_t kPruneMargin = 64;
// Threshold of an empty lane: every candidate of it is rejected.
constexpr float kEmptyLaneQm = 1e30f;

// Float roundings of T^2 and Den^2 zm move each side by less than 4 * 2^-24 of its size; the
// margin is ten times their sum, so that a dropped candidate has |s| < cs / 2 exactly, whose
// contrast code is 0.
constexpr float kContrastFloorMargin = 1e-5f;

static inline float Threshold(int32_t rv, int32_t best)
{
    return static_cast<float>(rv - 64 * best - kPruneMargin);
}

// The 64 coefficients of an 8 x 8 block of values 0..255 (row by row, rows stride apart) as 32
// pairs, pair p holding coefficients (st, a, 2b') and (st, a, 2b' + 1) in its low and high half.
void BlockCoefficients(const int16_t* block, ptrdiff_t stride, int32_t* pairs);
void BlockCoefficients(const uint8_t* block, int16_t* coefficients);  // 64 in pair order

// One domain position of a step of the search: where it is and its sums (exact integers).
struct PositionInfo {
    uint32_t xy;  // x | y << 16
    int32_t sd, sdd;
    int32_t den;  // 64 Sdd - Sd^2, 0 exactly for a flat block
};

// The domain positions of one step of the search (rows of positions, or a chunk of trials):
// position i has info[i] and the coefficient pairs pairs[32 i .. 32 i + 31].
struct Step {
    const PositionInfo* info;
    const int32_t* pairs;
};

// The candidates that the prefilter kept, with the inputs of their fit: where = list index
// << 6 | k << 3 | lane, and the lane's best error when the candidate was kept. The arrays hold
// capacity entries plus 3, so that the fit can run over whole vectors.
struct Survivors {
    int32_t* srd;
    int32_t* sr;
    int32_t* srr;
    int32_t* sd;
    int32_t* sdd;
    int32_t* best;
    uint32_t* where;
    size_t count;
    size_t capacity;
    size_t skipped;  // positions passed over for the group's Den window, counted up
};

// A survivor queue with arrays of its own, for capacity entries (plus the 3 of the fit).
class SurvivorBuffer {
public:
    explicit SurvivorBuffer(size_t capacity);
    SurvivorBuffer(const SurvivorBuffer&) = delete;
    SurvivorBuffer& operator=(const SurvivorBuffer&) = delete;

    Survivors queue;

private:
    std::vector<int32_t> m_srd, m_sr, m_srr, m_sd, m_sdd, m_best;
    std::vector<uint32_t> m_where;
};

// Appends one survivor. Internal to each file that uses it: the AVX2 file's copy must never
// stand in for the portable one.
static inline void Append(Survivors& out, const RangeGroup& group, const PositionInfo& info,
                          int lane, int32_t srd, uint32_t where)
{
    const size_t j = out.count++;
    out.srd[j] = srd;
    out.sr[j] = group.sr[lane];
    out.srr[j] = group.srr[lane];
    out.sd[j] = info.sd;
    out.sdd[j] = info.sdd;
    out.best[j] = group.best[lane];
    out.where[j] = where;
}

// Scans the step's positions list[first ..) for one group and appends the kept candidates, in
// the order position, isometry, lane. Passes over the positions outside the group's Den window;
// stops before a flat position (Den = 0, which the prefilter cannot judge), at last, or when fewer
// than 64 free places remain in out. Returns the index of the first position not scanned.
using ScanFn = size_t (*)(const RangeGroup& group, const Step& step, const uint32_t* list,
                          size_t first, size_t last, Survivors& out);

size_t ScanPortable(const RangeGroup& group, const Step& step, const uint32_t* list, size_t first,
                    size_t last, Survivors& out);
size_t ScanAvx2(const RangeGroup& group, const Step& step, const uint32_t* list, size_t first,
                size_t last, Survivors& out);
// The AVX2 scan with AVX-VNNI's fused multiply-add: the same candidates as ScanAvx2.
size_t ScanAvxVnni(const RangeGroup& group, const Step& step, const uint32_t* list, size_t first,
                   size_t last, Survivors& out);

// Fits the survivors: error[j] is E of survivor j as FitMap computes it, and candidate[j] is
// set when it may be accepted: in range (-1 <= cq <= 1, 0 <= bq <= 255) and E < its best, as
// AcceptMap tests them. Both arrays hold count entries plus 3.
using FitFn = void (*)(const Survivors& in, uint8_t* candidate, double* error, double cs,
                       double bs);

// Calls GridMath::FitMap for each entry.
void FitPortable(const Survivors& in, uint8_t* candidate, double* error, double cs, double bs);
// Four fits at a time in double precision, operation for operation as FitMap (Den != 0 only).
void FitAvx2(const Survivors& in, uint8_t* candidate, double* error, double cs, double bs);

// The inner loops a run uses: the AVX2 ones where the CPU has AVX2, unless they are forbidden
// (ForcePortable(true), or TYX_NO_AVX2 set to anything but "" or "0"), else the portable ones;
// with AVX2, the AVX-VNNI scan where the CPU has it too, unless ForcePlainAvx2(true).
// All give the same results; the choice is made again for every run.
struct Kernel {
    ScanFn scan;
    FitFn fit;
    bool avx2;
    bool vnni;
};
Kernel ChooseKernel();

// Forces the portable inner loops even where AVX2 is available.
void ForcePortable(bool force);
// Whether ChooseKernel() would give the AVX2 inner loops now.
bool UsesAvx2();
// Keeps the AVX2 scan without AVX-VNNI even where the CPU has it (for the tests).
void ForcePlainAvx2(bool force);
// Whether ChooseKernel() would give the AVX-VNNI scan now.
bool UsesAvxVnni();

}  // namespace search
