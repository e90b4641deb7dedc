// What both inner loops share: the lane packing of the range blocks, the survivor buffers, and
// the choice of the loops for a run.

#include "codec/search/Kernel.h"

#include <atomic>
#include <climits>
#include <cstring>

namespace search {

namespace {

// Atomic, so that a thread can set a flag while another chooses its loops; a Kernel already chosen
// keeps its function pointers.
std::atomic<bool> g_forcePortable{false};
std::atomic<bool> g_forcePlainAvx2{false};

bool HasAvxVnni()
{
#if TYX_AVX2_KERNELS
    // The CPU is probed on the first call only; later calls return the stored answer.
    static const bool has = __builtin_cpu_supports("avxvnni") != 0;
    return has;
#else
    return false;
#endif
}

}  // namespace

void ClearGroup(RangeGroup& group)
{
    // Zeroing also sets zm to 0, and T^2 >= 0 holds for every candidate, so no contrast floor
    // applies.
    std::memset(&group, 0, sizeof group);
    group.denLo = 0;
    group.denHi = INT32_MAX;
    for (int l = 0; l < 8; ++l) {
        group.block[l] = -1;
        group.qm[l] = kEmptyLaneQm;
    }
}

void PackLane(RangeGroup& group, int lane, const uint8_t* block, int32_t index, int32_t best)
{
    uint8_t transposed[64];
    int32_t sr = 0, srr = 0;
    for (int a = 0; a < 8; ++a)
        for (int b = 0; b < 8; ++b) {
            const int32_t r = block[a * 8 + b];
            transposed[b * 8 + a] = block[a * 8 + b];
            sr += r;
            srr += r * r;
        }
    int16_t coefficients[64], transposedCoefficients[64];
    BlockCoefficients(block, coefficients);
    BlockCoefficients(transposed, transposedCoefficients);
    // Pair q of the block and of the transposed block in the lane's two 16-bit halves, ready
    // for one multiply-add with the domain's pair q (see RangeGroup).
    for (int q = 0; q < 32; ++q) {
        // For example, pair q = 5 of lane 3 puts coefficients 10 and 11 into pairs[10][6] and [7],
        // and the transposed ones into pairs[11][6] and [7].
        group.pairs[2 * q][2 * lane] = coefficients[2 * q];
        group.pairs[2 * q][2 * lane + 1] = coefficients[2 * q + 1];
        group.pairs[2 * q + 1][2 * lane] = transposedCoefficients[2 * q];
        group.pairs[2 * q + 1][2 * lane + 1] = transposedCoefficients[2 * q + 1];
    }
    group.block[lane] = index;
    group.sr[lane] = sr;
    group.srr[lane] = srr;
    // Both products are at most 64^2 * 255^2 = 266342400, so they fit in 32 bits. A flat block
    // gives 0; half 0 and half 255 gives 133171200 - 66585600 = 66585600.
    group.rv[lane] = 64 * srr - sr * sr;
    group.best[lane] = best;
    group.qm[lane] = Threshold(group.rv[lane], best);
}

SurvivorBuffer::SurvivorBuffer(size_t capacity)
    : queue{},
      m_srd(capacity + 3),
      m_sr(capacity + 3),
      m_srr(capacity + 3),
      m_sd(capacity + 3),
      m_sdd(capacity + 3),
      m_best(capacity + 3),
      m_where(capacity + 3)
{
    // queue is declared before the vectors and so initialised before them; their addresses can be
    // taken only here. A copy would point into the source's arrays, hence the deleted copy
    // operations.
    queue = Survivors{m_srd.data(),   m_sr.data(),
                      m_srr.data(),   m_sd.data(),
                      m_sdd.data(),   m_best.data(),
                      m_where.data(), 0,
                      capacity,       0};
}

Kernel ChooseKernel()
{
#if TYX_AVX2_KERNELS
    // Tested first, because UsesAvx2() is true here as well and would hide this scan.
    if (UsesAvxVnni())
        return Kernel{ScanAvxVnni, FitAvx2, true, true};
    if (UsesAvx2())
        return Kernel{ScanAvx2, FitAvx2, true, false};
#endif
    return Kernel{ScanPortable, FitPortable, false, false};
}

void ForcePortable(bool force)
{
    g_forcePortable = force;
}

bool UsesAvx2()
{
    return !g_forcePortable && cpu::Avx2Allowed();
}

void ForcePlainAvx2(bool force)
{
    g_forcePlainAvx2 = force;
}

bool UsesAvxVnni()
{
    // Going through UsesAvx2() makes ForcePortable(true) rule out this scan too.
    return UsesAvx2() && !g_forcePlainAvx2 && HasAvxVnni();
}

}  // namespace search
