/*
 * Chooses the encoder's restoration description for a decoded plane and writes it as a stream.
 * ChooseRestore has RegionErrors measure each region under all strength pairs at four dampings,
 * then grows a set of pairs greedily and lets Settle turn each set into a complete description
 * with its real rate. The candidate of least D + lambda R, starting from "everything off", goes on
 * to ChooseWiener for the second stage. Errors are sums of squared pixel differences and rates are
 * in 1/256 bit, hence the division by 256 wherever the two are added.
 */
#include "codec/adaptive/AdaptiveRestoreChooser.h"
#include "codec/adaptive/AdaptiveRestoreChoosing.h"
#include "codec/adaptive/AdaptiveRestoreKernel.h"
#include "codec/adaptive/AdaptiveScale.h"
#include "codec/adaptive/RangeEncoder.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

using namespace adaptive;
using namespace adaptive::restore;

// Measures the rate by running the real writer and summing what the coder counted, so it includes
// the adaptation of the bins. The work is done on a copy because CodeRestore writes its values
// back. The grid comes from `params` itself, so columns, rows and the region vectors must be set
// before the call.
uint32_t adaptive::restore::RateOf(const RestoreParams& params)
{
    RangeEncoder coder;
    RestoreBins bins;
    RestoreParams p = params;
    CodeRestore(coder, bins, p, p.columns, p.rows, 0);
    return static_cast<uint32_t>(
        std::accumulate(coder.Bits().begin(), coder.Bits().end(), uint64_t(0)));
}

namespace {

// Strength pairs a region can be measured with: primary * 4 + secondary code; 0 is off.
constexpr int kCombos = kRestorePrimaryLevels * kRestoreSecondaryLevels;

// Combo 38 gives primary code 9 and secondary code 2, that is strengths 10 and 2. Combo 0 gives
// the "off" preset.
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
    // The kCombos errors of one region lie together, so region r under pair c is at r * kCombos +
    // c.
    std::vector<int64_t> errors(static_cast<size_t>(columns) * rows * kCombos, 0);
    const ConstrainTable table(damping);
    const size_t perThread =
        threads > 0 ? (static_cast<size_t>(rows) + threads - 1) / threads : size_t(1);
    // A piece is whole rows of regions, so no two threads add to the same region's errors.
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
                    // The adjusted strength depends on the block's variance alone, so the 16
                    // tables are picked once per block and not per pixel.
                    for (int s = 0; s < kRestorePrimaryLevels; ++s)
                        primary[s] = table.ForStrength(AdjustPrimary(kRestorePrimary[s], d.var));
                    // 32 bits are enough: the filtered value stays within the pixels read, so a
                    // block adds at most 64 * 255 * 255 = 4161600 per pair.
                    int32_t sums[kCombos] = {};
                    for (int i = 0; i < bh; ++i)
                        for (int j = 0; j < bw; ++j) {
                            const uint8_t* p = block + i * plane.stride + j;
                            const int o =
                                original.m_pPixels[static_cast<size_t>(y0 + i) * w + x0 + j];
                            int dp[4], ds[8], lo, hi;
                            taps.PrimaryDiffs(p, dp);
                            taps.SecondaryDiffs(p, ds);
                            // The limits are offsets from the pixel and depend on no strength, so
                            // one pair of limits serves all combos.
                            Taps::Range(dp, ds, lo, hi);
                            int secondary[kRestoreSecondaryLevels];
                            // The filter's sum is a primary part plus a secondary part, so 4
                            // secondary and 16 primary sums per pixel are enough to form all 64
                            // results by addition.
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
                                    // Rounds sixteenths to the nearest integer with halves away
                                    // from zero: a sum of 8 gives 1, -8 gives -1, and 7 or -7
                                    // gives 0. It has to match the rounding of the real filter, or
                                    // the choice would rest on errors the decoder does not
                                    // produce.
                                    const int e =
                                        miss + std::clamp((8 + sum - (sum < 0)) >> 4, lo, hi);
                                    row[s] += e * e;
                                }
                            }
                        }
                    int64_t* region =
                        &errors[(ry * static_cast<size_t>(columns) + (x0 >> kRestoreRegionLog)) *
                                kCombos];
                    // `sums` runs secondary by primary for the inner loop's sake; the region's
                    // errors run primary by secondary, in the order PresetOf takes apart.
                    for (int s = 0; s < kRestorePrimaryLevels; ++s)
                        for (int t = 0; t < kRestoreSecondaryLevels; ++t)
                            region[s * kRestoreSecondaryLevels + t] +=
                                sums[t * kRestorePrimaryLevels + s];
                }
        }
    });
    return errors;
}

// A set of strength pairs (the first off) made into a description: regions take the pair of
// least error plus estimated index rate, each pair moves to the best for its regions, and
// pairs no region takes are dropped.
Candidate Settle(std::vector<int> set, const std::vector<int64_t>& errors, int columns, int rows,
                 int damping, double lambda)
{
    const size_t regions = static_cast<size_t>(columns) * rows;
    auto at = [&](size_t r, int c) { return errors[r * kCombos + c]; };
    // Before any region has chosen, the indices count as equally likely: a set of 4 pairs costs 2
    // bits each.
    std::vector<double> bits(set.size(), std::log2(static_cast<double>(set.size())));
    std::vector<uint8_t> index(regions, 0);
    auto assign = [&] {
        std::vector<size_t> used(set.size(), 0);
        for (size_t r = 0; r < regions; ++r) {
            int best = 0;
            double bestCost = 0;
            for (size_t k = 0; k < set.size(); ++k) {
                // The comparison is strict, so a tie stays with the earlier pair, and "off" at
                // index 0 wins over a pair that gains nothing.
                const double j = double(at(r, set[k])) + lambda * bits[k];
                if (k == 0 || j < bestCost)
                    best = static_cast<int>(k), bestCost = j;
            }
            index[r] = static_cast<uint8_t>(best);
            ++used[best];
        }
        return used;
    };
    // Each round assigns regions to pairs, moves the pairs to suit their regions and re-estimates
    // the index rates; the next assignment uses both. Pair 0 is left out of the moves because it
    // must remain "off".
    for (int round = 0; round < 3; ++round) {
        const std::vector<size_t> used = assign();
        for (size_t k = 1; k < set.size(); ++k) {
            // With no regions the sums below would all be 0 and the pair would be replaced by
            // combo 1 for no reason.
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
        // The added halves keep the rate of an unused pair finite. With 7 regions and 2 pairs, one
        // that no region took costs -log2(0.5 / 8) = 4 bits.
        for (size_t k = 0; k < set.size(); ++k)
            bits[k] = -std::log2((used[k] + 0.5) / (regions + 0.5 * set.size()));
    }
    // Needed once more because the last round moved the pairs after assigning. If two pairs have
    // moved to the same combo, the cheaper or earlier one takes all their regions and the other
    // drops out here.
    const std::vector<size_t> used = assign();
    // Unused pairs go, the others keep their order.
    std::vector<int> kept{0}, renumber(set.size(), 0);
    for (size_t k = 1; k < set.size(); ++k)
        if (used[k]) {
            // If only pairs 0 and 2 of three are used, pair 2 becomes index 1.
            renumber[k] = static_cast<int>(kept.size());
            kept.push_back(set[k]);
        }
    Candidate out;
    RestoreParams& p = out.params;
    p.columns = columns;
    p.rows = rows;
    p.damping = static_cast<uint8_t>(damping);
    // "Off" alone means stage 1 is disabled; CodeRestore accepts an enabled stage only with at
    // least 2 presets.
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
    // The damping is not coded when the stage is off, so it returns to the default that a reader's
    // description keeps.
    if (!p.enabled)
        p.damping = 4;
    // The real rate replaces the estimates used above, and it can be taken only once the grid,
    // presets and indices are final.
    out.rate = RateOf(p);
    out.cost = double(out.error) + lambda * out.rate / 256.0;
    return out;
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
        // Every other damping: the ones between gained 0.003 dB for twice the time. The
        // dampings' errors are measured at the same time (a share of the threads each), then
        // chosen among in order.
        constexpr int kDampings = 4;
        std::vector<int64_t> errorsOf[kDampings];
        const int all = static_cast<int>(parallel::ThreadsFor(threads));
        // Rounded up, so 8 threads give each of the 4 dampings 2, and fewer than 4 threads still
        // give each one 1.
        const int each = std::max(1, (all + kDampings - 1) / kDampings);
        parallel::For(kDampings, 1, all, [&](size_t first, size_t last) {
            for (size_t k = first; k < last; ++k)
                errorsOf[k] =
                    RegionErrors(original, plane, columns, rows, 4 + 2 * static_cast<int>(k), each);
        });
        for (int damping = 4; damping <= 10; damping += 2) {
            const std::vector<int64_t>& errors = errorsOf[(damping - 4) / 2];
            // Pair 0 leaves the pixels alone at any damping, so the first damping's errors give
            // the unfiltered error. The cost of "everything off" must be set here, before the
            // first candidate is compared with it.
            if (damping == 4) {
                for (size_t r = 0; r < regions; ++r)
                    best.error += errors[r * kCombos];
                choice.before = best.error;
                best.cost = double(best.error) + lambda * best.rate / 256.0;
            }
            // Pairs added one by one, each the one that lowers the error most.
            std::vector<int> set{0};
            // The least error each region can reach with the pairs already in the set.
            std::vector<int64_t> current(regions);
            for (size_t r = 0; r < regions; ++r)
                current[r] = errors[r * kCombos];
            while (set.size() < size_t(kRestoreMaxPresets)) {
                int64_t bestGain = 0;
                int bestCombo = -1;
                for (int c = 1; c < kCombos; ++c) {
                    int64_t gain = 0;
                    // A region that a pair would make worse counts as 0, since it can keep what it
                    // has.
                    for (size_t r = 0; r < regions; ++r)
                        gain += std::max<int64_t>(0, current[r] - errors[r * kCombos + c]);
                    if (gain > bestGain)
                        bestGain = gain, bestCombo = c;
                }
                // No remaining pair lowers the error of any region, so a larger set could only
                // cost more rate.
                if (bestCombo < 0)
                    break;
                set.push_back(bestCombo);
                for (size_t r = 0; r < regions; ++r)
                    current[r] = std::min(current[r], errors[r * kCombos + bestCombo]);
                // Settle gets its own copy of the set, so its moves do not disturb the greedy
                // growth. Each size of set is tried because a further pair lowers the error but
                // also raises the rate of the description.
                Candidate c = Settle(set, errors, columns, rows, damping, lambda);
                if (c.cost < best.cost)
                    best = std::move(c);
            }
        }
        // Runs once, on the winning first stage only, because the second stage filters that
        // stage's output.
        ChooseWiener(original, decoded, lambda, threads, best);
    }
    choice.params = std::move(best.params);
    choice.after = best.error;
    choice.rate = best.rate;
    return choice;
}

// Gives no bytes at all when both stages are off. Otherwise the grid follows from width and
// height, so index and wienerOn must have been made for a plane of that size; ReadRestoreStream
// derives the same grid from the same two numbers.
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
