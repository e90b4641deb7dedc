/*
 * Turns a block's residual into transform coefficients in scan order and picks the integer levels
 * that stand for them, weighing squared error against lambda times the rate. Transform fills the
 * scanned array. From there either Quantise rounds each coefficient and Truncate chooses where to
 * end, or Trellis chooses levels and end together. In all three, scan position 0 (the DC) is left
 * out, position k is stored at levels[k - 1], and error is counted as the change against coding
 * zeros, so a useful level gives a negative number.
 */
#include "codec/adaptive/AdaptiveResidual.h"

#include "codec/Cpu.h"
#include "codec/adaptive/AdaptiveResidualLines.h"
#include "codec/adaptive/AdaptiveSyntax.h"
#include "codec/adaptive/AdaptiveTransform.h"
#include "codec/adaptive/CostCoder.h"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

namespace adaptive {

namespace {

// The DCT basis as the decoder's integers describe it.
const double* BasisD(int log)
{
    // Built on the first call and never changed afterwards, so the returned pointer stays valid
    // and threads can share it. Dividing by 16384 turns the 14-bit fixed-point entries into real
    // factors.
    static const std::array<std::vector<double>, kRootLog + 1> tables = [] {
        std::array<std::vector<double>, kRootLog + 1> t;
        for (int l = 0; l <= kRootLog; ++l) {
            const int n = 1 << l;
            const int32_t* b = Basis(l);
            for (int i = 0; i < n * n; ++i)
                t[l].push_back(b[i] / 16384.0);
        }
        return t;
    }();
    // No range check: log must lie in 0..kRootLog.
    return tables[log].data();
}

using LinesFunction = void (*)(int, int, const double*, const double*, double*);

// The AVX2 build where the processor has it and TYX_NO_AVX2 does not forbid it.
LinesFunction Lines()
{
#if TYX_AVX2_KERNELS
    // Chosen once, on the first call, and kept for the rest of the run.
    static const LinesFunction lines =
        cpu::Avx2Allowed() ? TransformLinesAvx2 : TransformLinesPortable;
    return lines;
#else
    return TransformLinesPortable;
#endif
}

}  // namespace

// Has the same signature as the AVX2 build, so Lines can return either one.
void TransformLinesPortable(int log, int count, const double* basis, const double* in, double* out)
{
    FoldLines(log, count, basis, in, out);
}

// Works in two one-dimensional passes with the same line function, turning the block between them,
// then repairs the DC scaling and reorders the result into scan order.
void Transform(int lw, int lh, const double* residual, double* scanned)
{
    // Where each scan position's coefficient (u, v) lands below: x[u * h + v].
    static const std::array<std::vector<uint16_t>, kShapes> places = [] {
        // The scan packs a coefficient as v * w + u, but the passes leave it at u * h + v. In a
        // block 8 wide and 4 high, p = 10 means u = 2, v = 1, which lands at 2 * 4 + 1 = 9.
        std::array<std::vector<uint16_t>, kShapes> t;
        for (int a = kMinLog; a <= kRootLog; ++a)
            for (int b = kMinLog; b <= kRootLog; ++b)
                for (uint16_t p : Scan(a, b))
                    t[ShapeIndex(a, b)].push_back(
                        static_cast<uint16_t>((p & ((1 << a) - 1)) * (1 << b) + (p >> a)));
        return t;
    }();
    const int w = 1 << lw, h = 1 << lh;
    double t[kRoot * kRoot], turned[kRoot * kRoot], x[kRoot * kRoot];
    // Down the columns (t[v * w + j]), then along the rows of the turned result (x[u * h + v]).
    const LinesFunction lines = Lines();
    lines(lh, w, BasisD(lh), residual, t);
    // The line function works down columns only, so the rows have to become columns before the
    // second pass.
    for (int v = 0; v < h; ++v)
        for (int j = 0; j < w; ++j)
            turned[j * h + v] = t[v * w + j];
    lines(lw, h, BasisD(lw), turned, x);
    // The DC row and column were left as plain sums.
    const double dcH = BasisD(lh)[0], dcW = BasisD(lw)[0];
    // The DC went through both passes as a plain sum and needs both factors. The rest of u = 0
    // lacks only the row factor, and the rest of v = 0 only the column factor, hence the loops
    // from 1.
    x[0] = dcH * (dcW * x[0]);
    for (int v = 1; v < h; ++v)
        x[v] = dcW * x[v];
    for (int u = 1; u < w; ++u)
        x[u * h] = dcH * x[u * h];
    const uint16_t* place = places[ShapeIndex(lw, lh)].data();
    for (int k = 0; k < w * h; ++k)
        scanned[k] = x[place[k]];
}

// Rounds each coefficient on its own, without looking at rates. A fraction of a step goes up only
// from 1 - rounding on: with step 4 and rounding 0.3, a = 10 gives 2.8, so level 2. Its kept value
// is (10 - 8)^2 - 10^2 = -96.
double Quantise(int n, const double* scanned, double step, double rounding, int maxLevel,
                int16_t* levels, double* kept, int& count)
{
    count = 0;
    double change = 0;
    for (int k = 1; k < n; ++k) {
        const double c = scanned[k], a = c < 0 ? -c : c;
        int level = static_cast<int>(a / step + rounding);
        // The limit must fit int16_t, since the level is narrowed just below.
        if (level > maxLevel)
            level = maxLevel;
        levels[k - 1] = static_cast<int16_t>(c < 0 ? -level : level);
        kept[k - 1] = 0;
        if (level) {
            // Ends as the position of the last nonzero level, zeros before it included: levels 3,
            // 0, 1, 0 give count 3, and all zeros give 0.
            count = k;
            const double d = a - level * step;
            kept[k - 1] = d * d - a * a;
            change += kept[k - 1];
        }
    }
    return change;
}

// Prices every possible end in one walk, keeping the rate of the levels so far. The levels
// themselves are not changed, so those past the returned count must be ignored. A count of 0 gives
// rate 0 and change 0.
uint32_t Truncate(Models& models, int residualClass, int n, const int16_t* levels,
                  const double* kept, double lambda, int& count, double& change)
{
    const int rc = residualClass;
    auto bit = [](const Bin& b, int v) { return BinCost(b, v); };
    uint32_t running = 0;
    double error = 0;
    double bestJ = 0;
    int best = 0;
    uint32_t bestRate = 0;
    double bestChange = 0;
    int previous = 0;
    for (int k = 1; k <= count; ++k) {
        const int b = Bucket(k);
        const int level = levels[k - 1];
        // The context is the previous level's class: 0 for zero, 1 for one, 2 for more.
        running += bit(models.significant[rc][b][previous], level != 0);
        if (level == 0) {
            previous = 0;
            continue;
        }
        const int magnitude = level < 0 ? -level : level;
        running += bit(models.greaterOne[rc][b][previous], magnitude > 1);
        if (magnitude > 1) {
            // The two flags already say the magnitude is at least 2, so only the excess is coded:
            // 5 is sent as 3.
            bool unused = false;
            running += CostOf([&](CostCoder& c) {
                CodeUnsigned(c, MagnitudePrefix(models, rc, b), models.magnitudeSuffix[rc],
                             magnitude - 2, kResidualKind, unused);
            });
        }
        running += bit(models.sign[rc], level < 0);
        previous = magnitude > 1 ? 2 : 1;
        error += kept[k - 1];
        const Bin& last = LastBin(models, rc, b, previous);
        // An end flag follows each nonzero level except at position n - 1, where the end is
        // implied and costs nothing.
        const uint32_t rate = running + (k == n - 1 ? 0 : bit(last, 1));
        const double j = error + lambda * rate;
        // The first nonzero level is taken even when its cost is positive, so coding no levels at
        // all is not weighed here. With lambda 2, an end at change -96 and rate 10 costs -76; a
        // later one at -105 and rate 18 costs -69, so the earlier end stays.
        if (best == 0 || j < bestJ) {
            bestJ = j;
            best = k;
            bestRate = rate;
            bestChange = error;
        }
        if (k < n - 1)
            running += bit(last, 0);
    }
    count = best;
    change = bestChange;
    return bestRate;
}

// A dynamic programme over scan positions that keeps the cheapest path into each of three context
// states, because a level also changes the price of the next one. Only the first count levels are
// written; when every coefficient rounds to zero, levels is left untouched and the rate is 0.
uint32_t Trellis(Models& models, int residualClass, int n, const double* scanned, double step,
                 int maxLevel, double lambda, int16_t* levels, int& count, double& change)
{
    const int rc = residualClass;
    count = 0;
    change = 0;
    int nearest[kRoot * kRoot];
    int end = 0;  // no path may end after the last nearest level
    for (int k = 1; k < n; ++k) {
        const double a = scanned[k] < 0 ? -scanned[k] : scanned[k];
        nearest[k] = std::min(maxLevel, static_cast<int>(a / step + 0.5));
        if (nearest[k])
            end = k;
    }
    if (end == 0)
        return 0;
    // The paths to each state (the previous level's context: 0, 1, or 2 for more): their
    // D + lambda R (infinite: none), squared error change and rate; and how each came.
    constexpr double kNone = std::numeric_limits<double>::infinity();
    struct Came {
        int8_t from;
        int16_t magnitude;
    };
    // Entry [k][s] tells how the best path in state s after position k got there. Entries of
    // unreachable states are never filled, and the way back does not visit them.
    Came came[kRoot * kRoot][3];
    double cost[3] = {0, kNone, kNone}, error[3] = {0, 0, 0};
    uint32_t rate[3] = {0, 0, 0};
    double bestJ = kNone, bestError = 0;
    uint32_t bestRate = 0;
    int bestK = 0, bestFrom = 0, bestMagnitude = 0;
    // The magnitudes' costs, each worked out once (most levels are small).
    constexpr uint32_t kUnknown = std::numeric_limits<uint32_t>::max();
    uint32_t magnitudes[64];
    int8_t magnitudeBucket[64];  // the bucket each cost is of: mixed models differ by bucket
    std::fill(magnitudes, magnitudes + 64, kUnknown);
    std::fill(magnitudeBucket, magnitudeBucket + 64, int8_t(-1));
    auto magnitudeCost = [&](int m, int b) {
        const int8_t key = static_cast<int8_t>(models.set == ModelSet::kMixed ? b : 0);
        // A cached cost holds only for its bucket when the models are mixed; otherwise all buckets
        // share key 0. Buckets only rise with k, so an overwritten entry is not needed again.
        if (m < 64 && magnitudes[m] != kUnknown && magnitudeBucket[m] == key)
            return magnitudes[m];
        bool unused = false;
        const uint32_t bits = CostOf([&](CostCoder& coder) {
            CodeUnsigned(coder, MagnitudePrefix(models, rc, b), models.magnitudeSuffix[rc], m - 2,
                         kResidualKind, unused);
        });
        if (m < 64) {
            magnitudes[m] = bits;
            magnitudeBucket[m] = key;
        }
        return bits;
    };
    for (int k = 1, b = 0; k <= end; ++k) {
        // Follows k upwards instead of recomputing: k = 5 passes 2 and 4 but not 8, so b = 2.
        while (b < kBuckets - 1 && (2 << b) <= k)  // Bucket(k)
            ++b;
        // With state 0 the only live one there is nothing to compare, and the error does not
        // change.
        if (nearest[k] == 0 && cost[1] == kNone && cost[2] == kNone) {
            // A run of 0s.
            const uint32_t bits = BinCost(models.significant[rc][b][0], 0);
            cost[0] += lambda * bits;
            rate[0] += bits;
            came[k][0] = Came{0, 0};
            continue;
        }
        // States 1 and 2 close because the level just coded is 0. No end is priced either, as a
        // path ends only on a nonzero level.
        if (nearest[k] == 0) {
            // Every path goes on with a 0, to state 0.
            int from = -1;
            double j = kNone;
            uint32_t r = 0;
            for (int s = 0; s < 3; ++s) {
                if (cost[s] == kNone)
                    continue;
                const uint32_t bits = BinCost(models.significant[rc][b][s], 0);
                const double js = cost[s] + lambda * bits;
                if (from < 0 || js < j) {
                    from = s;
                    j = js;
                    r = rate[s] + bits;
                }
            }
            error[0] = error[from];
            rate[0] = r;
            cost[0] = j;
            cost[1] = cost[2] = kNone;
            came[k][0] = Came{static_cast<int8_t>(from), 0};
            continue;
        }
        const double c = scanned[k], a = c < 0 ? -c : c;
        // These differ: at k = end no path goes on, but the end flag is still paid unless that is
        // also position n - 1.
        const bool atEnd = k == n - 1, goOn = k < end;
        const uint32_t sign = BinCost(models.sign[rc], c < 0);
        double nextCost[3] = {kNone, kNone, kNone}, nextError[3] = {0, 0, 0};
        Came* into = came[k];
        uint32_t nextRate[3] = {0, 0, 0};
        // Keeps only the cheapest way into a state; on a tie the earlier offer stays.
        auto offer = [&](int to, double e, uint32_t r, int from, int m) {
            const double j = e + lambda * r;
            if (j < nextCost[to]) {
                nextCost[to] = j;
                nextError[to] = e;
                nextRate[to] = r;
                into[to] = Came{static_cast<int8_t>(from), static_cast<int16_t>(m)};
            }
        };
        // The candidates: the nearest level, one less, and 0.
        for (int m = nearest[k]; m >= 1 && m >= nearest[k] - 1; --m) {
            // The end flag's context is the level just coded.
            const Bin& lastBin = LastBin(models, rc, b, m > 1 ? 2 : 1);
            const uint32_t stop = atEnd ? 0 : BinCost(lastBin, 1);
            const uint32_t more = goOn ? BinCost(lastBin, 0) : 0;
            uint32_t tail = sign;
            if (m > 1)
                tail += magnitudeCost(m, b);
            // The same measure as in Quantise, so changes from both routes can be compared.
            const double d = a - m * step, kept = d * d - a * a;
            for (int s = 0; s < 3; ++s) {
                if (cost[s] == kNone)
                    continue;
                const uint32_t r = rate[s] + BinCost(models.significant[rc][b][s], 1) +
                                   BinCost(models.greaterOne[rc][b][s], m > 1) + tail;
                const double e = error[s] + kept;
                // Ending here is priced apart from going on, since the two pay different values of
                // the end flag.
                const double j = e + lambda * (r + stop);
                if (j < bestJ) {
                    bestJ = j;
                    bestRate = r + stop;
                    bestError = e;
                    bestK = k;
                    bestFrom = s;
                    bestMagnitude = m;
                }
                if (goOn)
                    offer(m > 1 ? 2 : 1, e, r + more, s, m);
            }
        }
        if (goOn)
            for (int s = 0; s < 3; ++s)
                if (cost[s] != kNone)
                    offer(0, error[s], rate[s] + BinCost(models.significant[rc][b][s], 0), s, 0);
        // Copied only now because every candidate at this position must start from the costs of
        // the previous one.
        std::copy_n(nextCost, 3, cost);
        std::copy_n(nextError, 3, error);
        std::copy_n(nextRate, 3, rate);
    }
    // The way back from the best end.
    auto level = [&](int k, int m) { return static_cast<int16_t>(scanned[k] < 0 ? -m : m); };
    // bestK is at least 1 here: position end has a nonzero nearest level, so at least one end was
    // priced. The sign, left out of the search, comes back from the coefficient.
    levels[bestK - 1] = level(bestK, bestMagnitude);
    // bestFrom is the state before bestK, which is the state after bestK - 1, so it indexes that
    // position's entry directly.
    for (int k = bestK - 1, s = bestFrom; k >= 1; --k) {
        levels[k - 1] = level(k, came[k][s].magnitude);
        s = came[k][s].from;
    }
    count = bestK;
    change = bestError;
    return bestRate;
}

}  // namespace adaptive
