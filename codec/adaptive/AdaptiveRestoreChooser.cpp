#include "codec/adaptive/AdaptiveRestoreChooser.h"

#include "codec/adaptive/AdaptiveRestoreKernel.h"
#include "codec/adaptive/AdaptiveScale.h"
#include "codec/adaptive/RangeEncoder.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

using namespace adaptive;
using namespace adaptive::restore;

namespace {

bool AnyOn(const std::vector<uint8_t>& flags)
{
    return std::any_of(flags.begin(), flags.end(), [](uint8_t v) { return v != 0; });
}

// Strength pairs a region can be measured with: primary * 4 + secondary code; 0 is off.
constexpr int kCombos = kRestorePrimaryLevels * kRestoreSecondaryLevels;

RestorePreset PresetOf(int combo)
{
    return RestorePreset{static_cast<uint8_t>(combo / kRestoreSecondaryLevels),
                         static_cast<uint8_t>(combo % kRestoreSecondaryLevels)};
}

// The squared error of every region under every strength pair at one damping, region by
// region: each block's direction is found once and every pair filters it through the same
// taps, as Restore() does.
std::vector<int64_t> RegionErrors(const CGrayImage& original, const Plane& plane, int columns,
                                  int rows, int damping, int threads)
{
    const int w = original.m_nWidth, h = original.m_nHeight;
    std::vector<int64_t> errors(static_cast<size_t>(columns) * rows * kCombos, 0);
    const ConstrainTable table(damping);
    const size_t perThread =
        threads > 0 ? (static_cast<size_t>(rows) + threads - 1) / threads : size_t(1);
    SplitWork(static_cast<size_t>(rows), perThread, [&](size_t first, size_t last) {
        for (size_t ry = first; ry < last; ++ry) {
            const int top = static_cast<int>(ry) << kRestoreRegionLog;
            const int bottom = std::min(h, top + (1 << kRestoreRegionLog));
            for (int y0 = top; y0 < bottom; y0 += kBlock)
                for (int x0 = 0; x0 < w; x0 += kBlock) {
                    const int bw = std::min(kBlock, w - x0), bh = std::min(kBlock, h - y0);
                    const uint8_t* block = plane.At(x0, y0);
                    const Direction d = FindDirection(block, plane.stride, bw, bh);
                    const Taps taps(d.dir, plane.stride);
                    const int8_t* primary[kRestorePrimaryLevels];
                    for (int s = 0; s < kRestorePrimaryLevels; ++s)
                        primary[s] = table.ForStrength(AdjustPrimary(kRestorePrimary[s], d.var));
                    int32_t sums[kCombos] = {};
                    for (int i = 0; i < bh; ++i)
                        for (int j = 0; j < bw; ++j) {
                            const uint8_t* p = block + i * plane.stride + j;
                            const int o =
                                original.m_pPixels[static_cast<size_t>(y0 + i) * w + x0 + j];
                            int dp[4], ds[8], lo, hi;
                            taps.PrimaryDiffs(p, dp);
                            taps.SecondaryDiffs(p, ds);
                            Taps::Range(dp, ds, lo, hi);
                            int secondary[kRestoreSecondaryLevels];
                            for (int s = 0; s < kRestoreSecondaryLevels; ++s)
                                secondary[s] =
                                    Taps::SecondarySum(ds, table.ForStrength(kRestoreSecondary[s]));
                            int sp[kRestorePrimaryLevels];
                            for (int s = 0; s < kRestorePrimaryLevels; ++s)
                                sp[s] = Taps::PrimarySum(dp, primary[s]);
                            // Secondary outside, so that the loop over the primary vectorises.
                            const int miss = *p - o;
                            for (int t = 0; t < kRestoreSecondaryLevels; ++t) {
                                int32_t* row = sums + t * kRestorePrimaryLevels;
                                for (int s = 0; s < kRestorePrimaryLevels; ++s) {
                                    const int sum = sp[s] + secondary[t];
                                    const int e =
                                        miss + std::clamp((8 + sum - (sum < 0)) >> 4, lo, hi);
                                    row[s] += e * e;
                                }
                            }
                        }
                    int64_t* region =
                        &errors[(ry * static_cast<size_t>(columns) + (x0 >> kRestoreRegionLog)) *
                                kCombos];
                    for (int s = 0; s < kRestorePrimaryLevels; ++s)
                        for (int t = 0; t < kRestoreSecondaryLevels; ++t)
                            region[s * kRestoreSecondaryLevels + t] +=
                                sums[t * kRestorePrimaryLevels + s];
                }
        }
    });
    return errors;
}

uint32_t RateOf(const RestoreParams& params)
{
    RangeEncoder coder;
    RestoreBins bins;
    RestoreParams p = params;
    CodeRestore(coder, bins, p, p.columns, p.rows, 0);
    return static_cast<uint32_t>(
        std::accumulate(coder.Bits().begin(), coder.Bits().end(), uint64_t(0)));
}

struct Candidate {
    RestoreParams params;
    int64_t error = 0;
    uint32_t rate = 0;
    double cost = 0;
};

// A set of strength pairs (the first off) made into a description: regions take the pair of
// least error plus estimated index rate, each pair moves to the best for its regions, and
// pairs no region takes are dropped.
Candidate Settle(std::vector<int> set, const std::vector<int64_t>& errors, int columns, int rows,
                 int damping, double lambda)
{
    const size_t regions = static_cast<size_t>(columns) * rows;
    auto at = [&](size_t r, int c) { return errors[r * kCombos + c]; };
    std::vector<double> bits(set.size(), std::log2(static_cast<double>(set.size())));
    std::vector<uint8_t> index(regions, 0);
    auto assign = [&] {
        std::vector<size_t> used(set.size(), 0);
        for (size_t r = 0; r < regions; ++r) {
            int best = 0;
            double bestCost = 0;
            for (size_t k = 0; k < set.size(); ++k) {
                const double j = double(at(r, set[k])) + lambda * bits[k];
                if (k == 0 || j < bestCost)
                    best = static_cast<int>(k), bestCost = j;
            }
            index[r] = static_cast<uint8_t>(best);
            ++used[best];
        }
        return used;
    };
    for (int round = 0; round < 3; ++round) {
        const std::vector<size_t> used = assign();
        for (size_t k = 1; k < set.size(); ++k) {
            if (!used[k])
                continue;
            int64_t bestError = -1;
            for (int c = 1; c < kCombos; ++c) {
                int64_t e = 0;
                for (size_t r = 0; r < regions; ++r)
                    if (index[r] == k)
                        e += at(r, c);
                if (bestError < 0 || e < bestError)
                    bestError = e, set[k] = c;
            }
        }
        for (size_t k = 0; k < set.size(); ++k)
            bits[k] = -std::log2((used[k] + 0.5) / (regions + 0.5 * set.size()));
    }
    const std::vector<size_t> used = assign();
    // Unused pairs go, the others keep their order.
    std::vector<int> kept{0}, renumber(set.size(), 0);
    for (size_t k = 1; k < set.size(); ++k)
        if (used[k]) {
            renumber[k] = static_cast<int>(kept.size());
            kept.push_back(set[k]);
        }
    Candidate out;
    RestoreParams& p = out.params;
    p.columns = columns;
    p.rows = rows;
    p.damping = static_cast<uint8_t>(damping);
    p.enabled = kept.size() > 1;
    p.presets = static_cast<uint8_t>(p.enabled ? kept.size() : 1);
    for (size_t k = 0; k < kept.size(); ++k)
        p.preset[k] = PresetOf(kept[k]);
    p.index.resize(regions);
    p.wienerOn.assign(regions, 0);
    for (size_t r = 0; r < regions; ++r) {
        p.index[r] = static_cast<uint8_t>(renumber[index[r]]);
        out.error += at(r, kept[p.index[r]]);
    }
    if (!p.enabled)
        p.damping = 4;
    out.rate = RateOf(p);
    out.cost = double(out.error) + lambda * out.rate / 256.0;
    return out;
}

template <class F>
void ForRegionRows(int rows, int threads, F&& work)
{
    const size_t perThread =
        threads > 0 ? (static_cast<size_t>(rows) + threads - 1) / threads : size_t(1);
    SplitWork(static_cast<size_t>(rows), perThread, std::forward<F>(work));
}

constexpr int kPacked = kWienerTaps * (kWienerTaps + 1) / 2;

// Of one region and one fine class (3 activities x 3 directions): the second stage's normal
// equations, from the products of the pixels' second differences, and of those with what the
// pixels miss of the original.
struct WienerSums {
    int64_t a[kPacked] = {};  // upper triangle, row by row
    int64_t b[kWienerTaps] = {};
};

// What the choice of stage 2 reads of the first stage's output: every region's sums by fine
// class and error, and every 4 x 4 block's fine class.
struct WienerStats {
    std::vector<WienerSums> sums;  // region * kWienerClasses + fine class
    std::vector<int64_t> error;    // per region, unfiltered
    std::vector<uint8_t> fine;     // per block
    std::array<uint16_t, 2> thresholds{};
    int blocksAcross = 0;
};

WienerStats MakeWienerStats(const CGrayImage& original, const Plane& plane, int columns, int rows,
                            int threads)
{
    const int w = original.m_nWidth, h = original.m_nHeight;
    WienerStats st;
    st.blocksAcross = (w + kClassBlock - 1) >> kClassBlockLog;
    const int blocksDown = (h + kClassBlock - 1) >> kClassBlockLog;
    std::vector<BlockActivity> blocks(static_cast<size_t>(st.blocksAcross) * blocksDown);
    for (int by = 0; by < blocksDown; ++by)
        for (int bx = 0; bx < st.blocksAcross; ++bx) {
            const int x0 = bx << kClassBlockLog, y0 = by << kClassBlockLog;
            blocks[static_cast<size_t>(by) * st.blocksAcross + bx] =
                MeasureBlock(plane.At(x0, y0), plane.stride, std::min(kClassBlock, w - x0),
                             std::min(kClassBlock, h - y0));
        }
    // Activity thresholds at a third and two thirds of the blocks.
    std::vector<int> activity(blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i)
        activity[i] = blocks[i].activity;
    for (int k = 0; k < 2; ++k) {
        const size_t at = activity.size() * (k + 1) / 3;
        std::nth_element(activity.begin(), activity.begin() + at, activity.end());
        st.thresholds[k] = static_cast<uint16_t>(std::min(activity[at], kWienerMaxThreshold));
    }
    RestoreParams fineClasses;
    fineClasses.activityClasses = fineClasses.directionClasses = 3;
    fineClasses.thresholds = st.thresholds;
    st.fine.resize(blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i)
        st.fine[i] = static_cast<uint8_t>(ClassOf(blocks[i], fineClasses));

    const size_t regions = static_cast<size_t>(columns) * rows;
    st.sums.resize(regions * kWienerClasses);
    st.error.assign(regions, 0);
    ptrdiff_t offset[kWienerTaps];
    WienerOffsets(plane.stride, offset);
    ForRegionRows(rows, threads, [&](size_t first, size_t last) {
        for (int y = static_cast<int>(first) << kRestoreRegionLog;
             y < std::min(h, static_cast<int>(last) << kRestoreRegionLog); ++y)
            for (int x = 0; x < w; ++x) {
                const size_t region = static_cast<size_t>(y >> kRestoreRegionLog) * columns +
                                      (x >> kRestoreRegionLog);
                const int fine =
                    st.fine[static_cast<size_t>(y >> kClassBlockLog) * st.blocksAcross +
                            (x >> kClassBlockLog)];
                WienerSums& s = st.sums[region * kWienerClasses + fine];
                const uint8_t* p = plane.At(x, y);
                int d[kWienerTaps];
                WienerDiffs(p, offset, d);
                const int t = original.m_pPixels[static_cast<size_t>(y) * w + x] - *p;
                int k = 0;
                for (int i = 0; i < kWienerTaps; ++i) {
                    for (int j = i; j < kWienerTaps; ++j)
                        s.a[k++] += d[i] * d[j];
                    s.b[i] += d[i] * t;
                }
                st.error[region] += t * t;
            }
    });
    return st;
}

// The class of a fine class under a picture's classes.
int CoarseClass(int fine, const RestoreParams& p)
{
    const int a = p.activityClasses == 3 ? fine / 3 : 0;
    const int d = p.directionClasses == 3 ? fine % 3 : 0;
    return a * p.directionClasses + d;
}

// The least-squares taps, in 1/128, of class c over the regions `on`; zero taps (no change)
// where they are not determined.
void SolveTaps(const WienerStats& st, const std::vector<uint8_t>& on, const RestoreParams& p, int c,
               std::array<int8_t, kWienerTaps>& taps)
{
    taps = {};
    double a[kWienerTaps][kWienerTaps + 1] = {};
    for (size_t r = 0; r < on.size(); ++r) {
        if (!on[r])
            continue;
        for (int fine = 0; fine < kWienerClasses; ++fine) {
            if (CoarseClass(fine, p) != c)
                continue;
            const WienerSums& s = st.sums[r * kWienerClasses + fine];
            int k = 0;
            for (int i = 0; i < kWienerTaps; ++i) {
                for (int j = i; j < kWienerTaps; ++j)
                    a[i][j] += double(s.a[k++]);
                a[i][kWienerTaps] += double(s.b[i]);
            }
        }
    }
    for (int i = 0; i < kWienerTaps; ++i)
        for (int j = 0; j < i; ++j)
            a[i][j] = a[j][i];
    // Gaussian elimination with partial pivoting.
    for (int col = 0; col < kWienerTaps; ++col) {
        int pivot = col;
        for (int r = col + 1; r < kWienerTaps; ++r)
            if (std::abs(a[r][col]) > std::abs(a[pivot][col]))
                pivot = r;
        if (!(std::abs(a[pivot][col]) > 1e-9 * (1 + std::abs(a[col][col]))))
            return;
        for (int j = 0; j <= kWienerTaps; ++j)
            std::swap(a[col][j], a[pivot][j]);
        for (int r = 0; r < kWienerTaps; ++r) {
            if (r == col)
                continue;
            const double f = a[r][col] / a[col][col];
            for (int j = col; j <= kWienerTaps; ++j)
                a[r][j] -= f * a[col][j];
        }
    }
    std::array<int8_t, kWienerTaps> solved{};
    for (int i = 0; i < kWienerTaps; ++i) {
        const double t = std::round(a[i][kWienerTaps] / a[i][i] * (1 << kWienerShift));
        if (!std::isfinite(t))
            return;
        solved[i] = static_cast<int8_t>(std::clamp<double>(t, kWienerMin, kWienerMax));
    }
    taps = solved;
}

// Every region's error under the second stage of `p`, as Restore() filters.
std::vector<int64_t> WienerErrors(const CGrayImage& original, const Plane& plane,
                                  const WienerStats& st, const RestoreParams& p, int threads)
{
    const int w = original.m_nWidth, h = original.m_nHeight;
    std::vector<int64_t> errors(static_cast<size_t>(p.columns) * p.rows, 0);
    ptrdiff_t offset[kWienerTaps];
    WienerOffsets(plane.stride, offset);
    ForRegionRows(p.rows, threads, [&](size_t first, size_t last) {
        for (int y = static_cast<int>(first) << kRestoreRegionLog;
             y < std::min(h, static_cast<int>(last) << kRestoreRegionLog); ++y)
            for (int x = 0; x < w; ++x) {
                const int fine =
                    st.fine[static_cast<size_t>(y >> kClassBlockLog) * st.blocksAcross +
                            (x >> kClassBlockLog)];
                const uint8_t* q = plane.At(x, y);
                int d[kWienerTaps];
                WienerDiffs(q, offset, d);
                const int e =
                    WienerValue(*q, d, p.taps[CoarseClass(fine, p)].data(), kWienerShift) -
                    original.m_pPixels[static_cast<size_t>(y) * w + x];
                errors[static_cast<size_t>(y >> kRestoreRegionLog) * p.columns +
                       (x >> kRestoreRegionLog)] += e * e;
            }
    });
    return errors;
}

// The second stage on top of `best`'s first, for each choice of classes: taps fitted to the
// regions that gain, those regions chosen again under the quantised taps, a few rounds; kept
// only if it pays.
void ChooseWiener(const CGrayImage& original, const CGrayImage& decoded, double lambda, int threads,
                  Candidate& best)
{
    CGrayImage first;
    Restore(decoded, first, best.params, 0, threads);
    const Plane plane(first);
    const WienerStats st =
        MakeWienerStats(original, plane, best.params.columns, best.params.rows, threads);
    const RestoreParams firstStage = best.params;
    for (const auto& [activity, direction] : {std::pair{1, 1}, {1, 3}, {3, 1}, {3, 3}}) {
        std::vector<uint8_t> on(st.error.size(), 1);
        for (int round = 0; round < 3; ++round) {
            Candidate c;
            RestoreParams& p = c.params;
            p = firstStage;
            p.wiener = true;
            p.activityClasses = static_cast<uint8_t>(activity);
            p.directionClasses = static_cast<uint8_t>(direction);
            if (activity == 3)
                p.thresholds = st.thresholds;
            for (int k = 0; k < activity * direction; ++k)
                SolveTaps(st, on, p, k, p.taps[k]);
            const std::vector<int64_t> errors = WienerErrors(original, plane, st, p, threads);
            for (size_t r = 0; r < on.size(); ++r) {
                // About a bit a flag either way.
                on[r] = errors[r] + lambda < st.error[r];
                c.error += on[r] ? errors[r] : st.error[r];
            }
            if (!AnyOn(on))
                break;
            p.wienerOn = on;
            c.rate = RateOf(p);
            c.cost = double(c.error) + lambda * c.rate / 256.0;
            if (c.cost < best.cost)
                best = std::move(c);
        }
    }
}

}  // namespace

RestoreChoice adaptive::ChooseRestore(const CGrayImage& original, const CGrayImage& decoded,
                                      double lambda, int threads)
{
    if (original.m_nWidth != decoded.m_nWidth || original.m_nHeight != decoded.m_nHeight)
        throw std::invalid_argument("the restoration is chosen on two planes of one size");
    const int w = original.m_nWidth, h = original.m_nHeight;
    const int columns = RestoreRegions(w), rows = RestoreRegions(h);
    const size_t regions = static_cast<size_t>(columns) * rows;
    RestoreChoice choice;
    Candidate best;
    best.params.columns = columns;
    best.params.rows = rows;
    best.params.index.assign(regions, 0);
    best.params.wienerOn.assign(regions, 0);
    best.rate = RateOf(best.params);
    if (w > 0 && h > 0) {
        const Plane plane(decoded);
        // Every other damping: the ones between gained 0.003 dB for twice the time.
        for (int damping = 4; damping <= 10; damping += 2) {
            const std::vector<int64_t> errors =
                RegionErrors(original, plane, columns, rows, damping, threads);
            if (damping == 4) {
                for (size_t r = 0; r < regions; ++r)
                    best.error += errors[r * kCombos];
                choice.before = best.error;
                best.cost = double(best.error) + lambda * best.rate / 256.0;
            }
            // Pairs added one by one, each the one that lowers the error most.
            std::vector<int> set{0};
            std::vector<int64_t> current(regions);
            for (size_t r = 0; r < regions; ++r)
                current[r] = errors[r * kCombos];
            while (set.size() < size_t(kRestoreMaxPresets)) {
                int64_t bestGain = 0;
                int bestCombo = -1;
                for (int c = 1; c < kCombos; ++c) {
                    int64_t gain = 0;
                    for (size_t r = 0; r < regions; ++r)
                        gain += std::max<int64_t>(0, current[r] - errors[r * kCombos + c]);
                    if (gain > bestGain)
                        bestGain = gain, bestCombo = c;
                }
                if (bestCombo < 0)
                    break;
                set.push_back(bestCombo);
                for (size_t r = 0; r < regions; ++r)
                    current[r] = std::min(current[r], errors[r * kCombos + bestCombo]);
                Candidate c = Settle(set, errors, columns, rows, damping, lambda);
                if (c.cost < best.cost)
                    best = std::move(c);
            }
        }
        ChooseWiener(original, decoded, lambda, threads, best);
    }
    choice.params = std::move(best.params);
    choice.after = best.error;
    choice.rate = best.rate;
    return choice;
}

std::vector<uint8_t> adaptive::RestoreStream(const RestoreParams& params, int width, int height)
{
    if (!params.enabled && !params.wiener)
        return {};
    RangeEncoder coder;
    RestoreBins bins;
    RestoreParams p = params;
    CodeRestore(coder, bins, p, RestoreRegions(width), RestoreRegions(height), 0);
    return coder.Finish();
}
