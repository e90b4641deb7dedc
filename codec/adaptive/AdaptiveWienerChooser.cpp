// The restoration's second stage chosen on top of the first: taps fitted to the regions that
// gain by them, by D + lambda R.

#include "codec/adaptive/AdaptiveRestoreChoosing.h"
#include "codec/adaptive/AdaptiveRestoreKernel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

using namespace adaptive;
using namespace adaptive::restore;

namespace {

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

}  // namespace

// The second stage on top of `best`'s first, for each choice of classes: taps fitted to the
// regions that gain, those regions chosen again under the quantised taps, a few rounds; kept
// only if it pays.
void adaptive::restore::ChooseWiener(const CGrayImage& original, const CGrayImage& decoded,
                                     double lambda, int threads, Candidate& best)
{
    CGrayImage first;
    Restore(decoded, first, best.params, 0, threads);
    const Plane plane(first);
    const WienerStats st =
        MakeWienerStats(original, plane, best.params.columns, best.params.rows, threads);
    const RestoreParams firstStage = best.params;
    // The four choices of classes are tried at the same time (a share of the threads each),
    // each keeping its rounds' candidates; they are then compared with `best` in the order a
    // choice at a time would take, so that the choice is the same.
    constexpr std::pair<int, int> kClasses[] = {{1, 1}, {1, 3}, {3, 1}, {3, 3}};
    constexpr int kChoices = 4, kRounds = 3;
    std::vector<Candidate> found[kChoices];
    const int all = static_cast<int>(parallel::ThreadsFor(threads));
    const int each = std::max(1, (all + kChoices - 1) / kChoices);
    parallel::For(kChoices, 1, all, [&](size_t firstChoice, size_t lastChoice) {
        for (size_t choice = firstChoice; choice < lastChoice; ++choice) {
            const auto [activity, direction] = kClasses[choice];
            std::vector<uint8_t> on(st.error.size(), 1);
            for (int round = 0; round < kRounds; ++round) {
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
                const std::vector<int64_t> errors = WienerErrors(original, plane, st, p, each);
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
                found[choice].push_back(std::move(c));
            }
        }
    });
    for (std::vector<Candidate>& candidates : found)
        for (Candidate& c : candidates)
            if (c.cost < best.cost)
                best = std::move(c);
}
