#include "codec/search/GroupSearch.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace search {

void GroupSearch::Start(const GroupPlan& plan, const RangeBlocks& blocks, const uint8_t* pixels,
                        int width)
{
    ClearGroup(m_group);
    std::memset(m_flatDone, 0, sizeof m_flatDone);
    std::memset(m_accepted, 0, sizeof m_accepted);
    uint8_t block[64];
    for (int l = 0; l < plan.count; ++l) {
        const int32_t i = plan.blocks[l];
        blocks.Pixels(pixels, width, static_cast<size_t>(i), block);
        PackLane(m_group, l, block, i, GridMath::kInitialBestError);
    }
}

void GroupSearch::WriteBack(const CodeArrays& code) const
{
    for (int l = 0; l < 8; ++l) {
        if (m_accepted[l] == 0)
            continue;
        const size_t i = static_cast<size_t>(m_group.block[l]);
        code.domainX[i] = m_x[l];
        code.domainY[i] = m_y[l];
        code.isometry[i] = m_isometry[l];
        code.contrast[i] = m_contrast[l];
        code.brightness[i] = m_brightness[l];
    }
}

void GroupSearch::Reseed()
{
    for (int l = 0; l < 8; ++l) {
        if (m_accepted[l] == 0)
            continue;
        m_group.best[l] += 1;
        m_group.qm[l] = Threshold(m_group.rv[l], m_group.best[l]);
    }
    std::memset(m_flatDone, 0, sizeof m_flatDone);
    std::memset(m_accepted, 0, sizeof m_accepted);
    UpdateWindow();
}

void GroupSearch::UseBound(double cs, double bs)
{
    m_bound = true;
    m_cs = cs;
    for (int l = 0; l < 8; ++l) {
        if (m_group.block[l] < 0)
            continue;
        // Srr - 2 b Sr + 64 b^2 is convex in b: its least value on the grid lies at one of the
        // two grid values around the mean. Every term is exact in double (b = n bs, bs a power
        // of two), as in the fit's own error of a map of contrast 0.
        const double sr = m_group.sr[l], srr = m_group.srr[l];
        const double around = std::floor(sr / 64 / bs);
        double least = -1;
        for (double n : {around, around + 1}) {
            const double b = n * bs;
            const double e = srr - 2 * b * sr + 64 * b * b;
            least = least < 0 ? e : std::min(least, e);
        }
        m_flatError[l] = least;
    }
    UpdateWindow();
}

void GroupSearch::UpdateWindow()
{
    if (!m_bound)
        return;
    int32_t lo = INT32_MAX, hi = 0;
    for (int l = 0; l < 8; ++l) {
        if (m_group.block[l] < 0)
            continue;
        // The double roundings here stay below 1e-12 of the values; the margins cover them.
        const double best = m_group.best[l];
        const double rv = std::sqrt(static_cast<double>(m_group.rv[l]));
        const double slack = 8 * std::sqrt(best + 1);
        const double below = (rv - slack) * (1 - 1e-9) - 1e-6;
        // Den < floor(below^2) implies sqrt(Den) < below.
        const int32_t denLo = below <= 0 ? 0 : static_cast<int32_t>(std::min(below * below, 1e9));
        int32_t denHi = INT32_MAX;
        m_group.zm[l] = 0;
        if (m_flatError[l] >= best) {
            const double half = m_cs / 2;
            m_group.zm[l] = static_cast<float>(half * half) * (1 - kContrastFloorMargin);
            const double above = (rv + slack) / m_cs * (1 + 1e-9) + 1e-6;
            // Den > ceil(above^2) implies sqrt(Den) > above.
            if (above * above < 2e9)
                denHi = static_cast<int32_t>(std::ceil(above * above));
        }
        lo = std::min(lo, denLo);
        hi = std::max(hi, denHi);
    }
    m_group.denLo = lo;
    m_group.denHi = hi;
}

void GroupSearch::Scan(const Step& step, const uint32_t* list, size_t n,
                       const FitSettings& settings, Scratch& scratch)
{
    Survivors& queue = scratch.survivors.queue;
    // The positions outside the window, taken out first without a branch: passing over them
    // one by one in the scan mispredicts where flat and rough domain blocks alternate. The
    // window may narrow while the step is scanned; its start, wider, is as valid.
    const int32_t lo = m_group.denLo, hi = m_group.denHi;
    if (lo > 0 || hi < INT32_MAX) {
        if (scratch.inWindow.size() < n)
            scratch.inWindow.resize(n);
        uint32_t* kept = scratch.inWindow.data();
        size_t m = 0;
        for (size_t i = 0; i < n; ++i) {
            const int32_t den = step.info[list[i]].den;
            kept[m] = list[i];
            m += static_cast<size_t>(den >= lo) & static_cast<size_t>(den <= hi);
        }
        scratch.skipped += static_cast<int64_t>(n - m);
        list = kept;
        n = m;
    }
    size_t p = 0;
    while (p < n) {
        queue.count = 0;
        const size_t next = settings.kernel.scan(m_group, step, list, p, n, queue);
        scratch.scans += static_cast<int64_t>(next - p - queue.skipped);
        scratch.skipped += static_cast<int64_t>(queue.skipped);
        queue.skipped = 0;
        p = next;
        if (queue.count != 0)
            Flush(step, list, settings, scratch);
        if (p < n && step.info[list[p]].den == 0)
            ExamineFlat(step.info[list[p++]], settings);
    }
}

// Fits the kept candidates (all at once, as they do not depend on each other); those that
// pass the acceptance test against the best errors of the moment, which can only have fallen
// since, go in order through the codec's own fit and acceptance, which decide.
void GroupSearch::Flush(const Step& step, const uint32_t* list, const FitSettings& settings,
                        Scratch& scratch)
{
    Survivors& q = scratch.survivors.queue;
    for (size_t j = q.count; j % 4 != 0; ++j) {  // fill the last vector with a real entry
        q.srd[j] = q.srd[0];
        q.sr[j] = q.sr[0];
        q.srr[j] = q.srr[0];
        q.sd[j] = q.sd[0];
        q.sdd[j] = q.sdd[0];
        q.best[j] = q.best[0];
    }
    const double cs = settings.cs, bs = settings.bs;
    settings.kernel.fit(q, scratch.candidate.data(), scratch.error.data(), cs, bs);
    scratch.fits += static_cast<int64_t>(q.count);
    for (size_t j = 0; j < q.count; ++j) {
        if (scratch.candidate[j] == 0)
            continue;
        const int lane = static_cast<int>(q.where[j] & 7);
        const PositionInfo& info = step.info[list[q.where[j] >> 6]];
        const MapFit fit = GridMath::FitMap(m_group.sr[lane], m_group.srr[lane], info.sd, info.sdd,
                                            q.srd[j], cs, bs);
        if (GridMath::AcceptMap(fit, cs, bs, m_group.best[lane]))
            Accept(lane, fit, info.xy, static_cast<int>(q.where[j] >> 3 & 7));
    }
}

// A flat domain block (all 64 values equal, Den = 0) gets the same fit from every position
// and isometry: contrast 0, brightness from Sr alone, and the error
// Srr + 0 * (...) + bq (64 bq - 2 Sr), an exact whole number >= 0. After a block's first flat
// candidate its best is at most that error, so no later flat candidate can pass E < best.
void GroupSearch::ExamineFlat(const PositionInfo& info, const FitSettings& settings)
{
    const int32_t value = info.sd / 64;
    for (int lane = 0; lane < 8; ++lane) {
        if (m_group.block[lane] < 0 || m_flatDone[lane] != 0)
            continue;
        const MapFit fit = GridMath::FitMap(m_group.sr[lane], m_group.srr[lane], info.sd, info.sdd,
                                            value * m_group.sr[lane], settings.cs, settings.bs);
        for (int k = 0; k < 8; ++k)
            if (GridMath::AcceptMap(fit, settings.cs, settings.bs, m_group.best[lane]))
                Accept(lane, fit, info.xy, k);
        m_flatDone[lane] = fit.dError >= 0 ? 1 : 0;
    }
}

void GroupSearch::Accept(int lane, const MapFit& fit, uint32_t xy, int k)
{
    m_accepted[lane] = 1;
    m_x[lane] = static_cast<uint16_t>(xy & 0xffff);
    m_y[lane] = static_cast<uint16_t>(xy >> 16);
    m_isometry[lane] = static_cast<uint8_t>(k);
    m_contrast[lane] = static_cast<int8_t>(fit.nContrast);
    m_brightness[lane] = static_cast<uint8_t>(fit.nBrightness);
    m_group.qm[lane] = Threshold(m_group.rv[lane], m_group.best[lane]);
    UpdateWindow();
}

}  // namespace search
