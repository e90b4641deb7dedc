// The encoder's decisions: the code that minimises D + lambda R root by root, with the adaptive
// models' own costs, for one trade-off lambda.

#include "codec/adaptive/AdaptiveEncoder.h"

#include "codec/Parallel.h"
#include "codec/adaptive/AdaptiveResidual.h"
#include "codec/adaptive/AdaptiveSyntax.h"
#include "codec/adaptive/CostCoder.h"
#include "codec/adaptive/RangeEncoder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <barrier>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

namespace adaptive {

// The decision for one rectangle: its least cost and how it is reached.
struct Encoder::Node {
    double cost = 0;
    uint8_t choice = 0;  // split symbol
    uint8_t fractal = 0;
    uint8_t level = 0;  // contrast level of a map
    uint16_t residualCount = 0;
};

// The models' costs, frozen for one row of roots: the roots of a row are decided together (in
// parallel) and then coded in order, so that no decision depends on the thread count.
struct Encoder::Rates {
    uint32_t split[kShapes][3], type[kShapes][2], residual[kShapes][2][2], isometry[2][8];
    std::vector<uint32_t> contrast, offsetX, offsetY;
};

// A worker's temporaries.
struct Encoder::Scratch {
    std::vector<int16_t> trial = std::vector<int16_t>(kRoot * kRoot);
    std::vector<double> residual = std::vector<double>(kRoot * kRoot);
    std::vector<double> domain = std::vector<double>(kRoot * kRoot);
    std::vector<double> kept = std::vector<double>(kRoot * kRoot);
    std::vector<double> coefficients = std::vector<double>(kRoot * kRoot);
    std::vector<double> source = std::vector<double>(kRoot * kRoot);  // the block's own
};

// One root's decisions: every rectangle's node and chosen residual levels.
struct Encoder::Tree {
    std::vector<Node> nodes[kShapes];
    std::vector<int16_t> chosen[kShapes];
    Tree()
    {
        for (int lw = kMinLog; lw <= kRootLog; ++lw)
            for (int lh = kMinLog; lh <= kRootLog; ++lh) {
                nodes[ShapeIndex(lw, lh)].resize((kRoot >> lw) * (kRoot >> lh));
                chosen[ShapeIndex(lw, lh)].resize(kRoot * kRoot);
            }
    }
};

// One root's chosen tree: splits, leaves (wanted means) and residual levels.
struct Encoder::Plan {
    std::vector<uint8_t> splits;
    std::vector<Leaf> leaves;
    std::vector<int16_t> levels;
};

// What deciding one root reads, and its scratch.
struct Encoder::RootJob {
    double lambda;  // per 1/256 bit, the unit of the costs
    const Params& params;
    const Rates& rates;
    const MeanGrid& grid;
    Models& models;
    Scratch& scratch;
    Tree& tree;
    int x0, y0;
    double texture;  // the texture term's weight at this lambda
};

// A rectangle left whole: its quantised mean, the flat block's error and rate, and those of
// the best map without a residual.
struct Encoder::Whole {
    size_t index = 0;  // in the search's shape
    double mean = 0;   // quantised, in grey levels
    double flat = 0;
    uint32_t flatRate = 0;
    // Every contrast level's map without a residual (kNoRate: no candidate); the head's four
    // contrast bits give at most 30 levels.
    static constexpr int kMaxLevels = 2 * 15;
    static constexpr uint32_t kNoRate = std::numeric_limits<uint32_t>::max();
    std::array<double, kMaxLevels> levelError{};
    std::array<uint32_t, kMaxLevels> levelRate{};
    double sourceDeviation = 0;  // with the texture term: the square root of the spread
};

void Encoder::MakeRates(Models& m, Rates& r) const
{
    const Search& search = *m_search;
    const int levels = search.Levels(), positions = 2 * m_radius + 1;
    const int offsetBits = OffsetBits(m_radius), limit = (1 << m_contrastBits) - 1;
    for (int lw = kMinLog; lw <= kRootLog; ++lw)
        for (int lh = kMinLog; lh <= kRootLog; ++lh) {
            const int s = ShapeIndex(lw, lh);
            for (int sym = 0; sym < 3; ++sym)
                r.split[s][sym] = CostOf([&](CostCoder& c) { CodeSplit(c, m, lw, lh, sym); });
            for (int t = 0; t < 2; ++t) {
                r.type[s][t] = CostOf([&](CostCoder& c) { CodeType(c, m, lw, lh, t); });
                for (int f = 0; f < 2; ++f)
                    r.residual[s][t][f] =
                        CostOf([&](CostCoder& c) { c.Bit(m.residual[s][t], f, kResidualKind); });
            }
        }
    r.contrast.resize(static_cast<size_t>(kSizeClasses) * levels);
    r.offsetX.resize(static_cast<size_t>(kSizeClasses) * positions);
    r.offsetY.resize(r.offsetX.size());
    for (int sizeClass = 0; sizeClass < kSizeClasses; ++sizeClass) {
        for (int level = 0; level < levels; ++level)
            r.contrast[sizeClass * levels + level] = CostOf([&](CostCoder& c) {
                CodeContrast(c, m, sizeClass, search.Contrast(level), limit);
            });
        for (int o = 0; o < positions; ++o) {
            r.offsetX[sizeClass * positions + o] = CostOf([&](CostCoder& c) {
                CodeTree(c, m.offsetX[sizeClass], offsetBits, o, kDomainKind);
            });
            r.offsetY[sizeClass * positions + o] = CostOf([&](CostCoder& c) {
                CodeTree(c, m.offsetY[sizeClass], offsetBits, o, kDomainKind);
            });
        }
    }
    for (int k = 0; k < 8; ++k) {
        r.isometry[1][k] = CostOf([&](CostCoder& c) { CodeIsometry(c, m, true, k); });
        r.isometry[0][k] = CostOf([&](CostCoder& c) { CodeIsometry(c, m, false, k & 3); });
    }
}

// Every rectangle of one shape in one root left whole: the least D + lambda R of a flat block
// or a map, with or without a residual. Independent of every other rectangle.
void Encoder::DecideShape(const RootJob& job, int lw, int lh) const
{
    const int w = 1 << lw, h = 1 << lh;
    if (lw != lh && !m_settings.rectangles) {
        // Split only: the cuts lead to squares.
        for (Node& node : job.tree.nodes[ShapeIndex(lw, lh)])
            node = Node{std::numeric_limits<double>::infinity(), 0, 0, 0, 0};
        return;
    }
    for (int iy = 0; iy < (kRoot >> lh); ++iy)
        for (int ix = 0; ix < (kRoot >> lw); ++ix) {
            const int x = job.x0 + ix * w, y = job.y0 + iy * h, slot = iy * (kRoot >> lw) + ix;
            RootJob masked = job;
            masked.lambda *= LambdaScale(x, y, lw, lh);
            Whole whole;
            Node best = DecideWhole(masked, x, y, lw, lh, whole);
            TryResiduals(masked, x, y, lw, lh, slot, whole, best);
            job.tree.nodes[ShapeIndex(lw, lh)][slot] = best;
        }
}

// Bottom-up over the root's rectangles, children before parents: whole or split, whichever
// costs less; then the chosen tree in coding order.
void Encoder::DecideSplits(int x0, int y0, const Rates& rates, double lambda, Tree& tree,
                           Plan& plan) const
{
    for (int area = 2 * kMinLog; area <= 2 * kRootLog; ++area)
        for (int lw = kMinLog; lw <= kRootLog; ++lw) {
            const int lh = area - lw;
            if (lh < kMinLog || lh > kRootLog)
                continue;
            for (int iy = 0; iy < (kRoot >> lh); ++iy)
                for (int ix = 0; ix < (kRoot >> lw); ++ix)
                    TrySplits(
                        rates,
                        lambda / 256.0 * LambdaScale(x0 + (ix << lw), y0 + (iy << lh), lw, lh),
                        tree, lw, lh, ix, iy,
                        tree.nodes[ShapeIndex(lw, lh)][iy * (kRoot >> lw) + ix]);
        }
    plan.splits.clear();
    plan.leaves.clear();
    plan.levels.clear();
    EmitNode(x0, y0, x0, y0, kRootLog, kRootLog, tree, plan);
}

Encoder::BlockSums Encoder::Sums(int x, int y, int lw, int lh) const
{
    const int n = 1 << (lw + lh);
    if (m_wide.empty()) {
        int64_t sr, srr;
        m_search->Moments(x, y, lw, lh, sr, srr);
        return {static_cast<double>(sr), static_cast<double>(srr), Search::Spread(sr, srr, lw + lh),
                static_cast<int>((sr * 8 + n / 2) / n)};
    }
    // In sixteenths (their squares in 256ths), exact in 64 bits.
    int64_t sr = 0, srr = 0;
    for (int i = 0; i < (1 << lh); ++i) {
        const uint16_t* row = &m_wide[static_cast<size_t>(y + i) * m_width + x];
        for (int j = 0; j < (1 << lw); ++j) {
            sr += row[j];
            srr += int64_t{row[j]} * row[j];
        }
    }
    return {sr / 16.0, srr / 256.0, Search::Spread(sr, srr, lw + lh) / 256.0,
            static_cast<int>((sr + n) / (2 * n))};
}

// Flat, or the map of least D + lambda R over the contrast levels, without a residual.
Encoder::Node Encoder::DecideWhole(const RootJob& job, int x, int y, int lw, int lh,
                                   Whole& whole) const
{
    const Search& search = *m_search;
    const Rates& rates = job.rates;
    const double lambda = job.lambda;
    const int levels = search.Levels(), positions = 2 * m_radius + 1;
    const int s = ShapeIndex(lw, lh), w = 1 << lw, h = 1 << lh, n = w * h;
    const int sizeClass = SizeClass(lw, lh), step = MeanStep(job.params.meanQ, lw, lh);
    const Search::Shape& shape = search.At(lw, lh);
    const size_t index = static_cast<size_t>(y >> lh) * shape.columns + (x >> lw);
    const BlockSums sums = Sums(x, y, lw, lh);
    const double spread = sums.spread;
    const double contrastUnit = 1.0 / (1 << m_contrastBits);
    const int prediction = job.grid.Predict(x, y, w, h);
    const int diff = QuantiseMean(sums.mean8, prediction, step);
    const double mean = (prediction + diff * step) / 8.0;
    const double flat = sums.srr - 2 * mean * sums.sr + n * mean * mean;
    bool unused = false;
    const int context = MeanContext(job.models, job.grid, x, y, w, h, step);
    const uint32_t mean0 = CostOf(
        [&](CostCoder& c) { CodeMeanDiff(c, job.models, 0, sizeClass, diff, unused, context); });
    const uint32_t mean1 = CostOf(
        [&](CostCoder& c) { CodeMeanDiff(c, job.models, 1, sizeClass, diff, unused, context); });
    whole.index = index;
    whole.mean = mean;
    whole.flat = flat;
    // The texture term of each leaf: a flat block keeps none of the source's spread.
    const double texture = job.texture;
    const double sourceDeviation = texture != 0 ? std::sqrt(spread) : 0;
    whole.sourceDeviation = sourceDeviation;
    Node best;
    whole.flatRate = rates.split[s][0] + rates.type[s][0] + mean0;
    best.cost = flat + texture * spread + lambda * (whole.flatRate + rates.residual[s][0][0]);
    const uint32_t base = rates.split[s][0] + rates.type[s][1] + mean1;
    whole.levelRate.fill(Whole::kNoRate);
    for (int level = 0; level < levels; ++level) {
        const uint32_t candidate = shape.Candidate(index, level);
        if (candidate == kNoCandidate || !m_settings.maps)
            continue;
        const int isometry = CandidateIsometry(candidate);
        const uint32_t rate =
            base + rates.contrast[sizeClass * levels + level] +
            (lw == lh ? rates.isometry[1][isometry] : rates.isometry[0][RectIndex(isometry)]) +
            rates.offsetX[sizeClass * positions + CandidateOffsetX(candidate)] +
            rates.offsetY[sizeClass * positions + CandidateOffsetY(candidate)];
        const double error = flat + shape.Gain(index, level, spread);
        whole.levelError[level] = error;
        whole.levelRate[level] = rate;
        double kept = 0;
        if (texture != 0) {
            const double sv = search.Contrast(level) * contrastUnit;
            const double made =
                sv * sv *
                search.DomainSpread(search.Grid().Corner(x, lw, CandidateOffsetX(candidate)),
                                    search.Grid().Corner(y, lh, CandidateOffsetY(candidate)), lw,
                                    lh);
            const double lost = sourceDeviation - std::sqrt(made);
            kept = texture * lost * lost;
        }
        const double j = error + kept + lambda * (rate + rates.residual[s][1][0]);
        if (j < best.cost) {
            best.cost = j;
            best.fractal = 1;
            best.level = static_cast<uint8_t>(level);
        }
    }
    return best;
}

namespace {

double Energy(const double* e, int n)
{
    double sum = 0;
    for (int i = 0; i < n; ++i)
        sum += e[i] * e[i];
    return sum;
}

}  // namespace

// The residual of the rectangle against its quantised mean, or against the map of `map`'s
// level, into scratch.residual; returns its sum of squares.
double Encoder::BlockResidual(int x, int y, int lw, int lh, double mean, const Node& map,
                              Scratch& scratch) const
{
    // The samples in grey levels: the wide ones over 16.
    if (!m_wide.empty())
        return BlockResidualOf(m_wide.data(), 16.0, x, y, lw, lh, mean, map, scratch);
    return BlockResidualOf(m_padded.data(), 1.0, x, y, lw, lh, mean, map, scratch);
}

template <class Sample>
double Encoder::BlockResidualOf(const Sample* pixels, double unit, int x, int y, int lw, int lh,
                                double mean, const Node& map, Scratch& scratch) const
{
    const Search& search = *m_search;
    const int w = 1 << lw, h = 1 << lh, n = w * h;
    const Sample* range = &pixels[static_cast<size_t>(y) * m_width + x];
    double* e = scratch.residual.data();
    if (!map.fractal) {
        for (int i = 0; i < h; ++i)
            for (int j = 0; j < w; ++j)
                e[i * w + j] = range[static_cast<size_t>(i) * m_width + j] / unit - mean;
        return Energy(e, n);
    }
    const Search::Shape& shape = search.At(lw, lh);
    const size_t index = static_cast<size_t>(y >> lh) * shape.columns + (x >> lw);
    const uint32_t candidate = shape.Candidate(index, map.level);
    const int dx = search.Grid().Corner(x, lw, CandidateOffsetX(candidate));
    const int dy = search.Grid().Corner(y, lh, CandidateOffsetY(candidate));
    double* d = scratch.domain.data();
    double dm = 0;
    for (int i = 0; i < h; ++i) {
        const Sample* a = &pixels[static_cast<size_t>(dy + 2 * i) * m_width + dx];
        for (int j = 0; j < w; ++j) {
            const double v =
                (a[2 * j] + a[2 * j + 1] + a[m_width + 2 * j] + a[m_width + 2 * j + 1]) /
                (4.0 * unit);
            d[i * w + j] = v;
            dm += v;
        }
    }
    dm /= n;
    const double contrastUnit = 1.0 / (1 << m_contrastBits);
    const double sv = search.Contrast(map.level) * contrastUnit;
    const int isometry = CandidateIsometry(candidate);
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j) {
            int si, sj;
            IsometrySource(isometry, i, j, w, h, si, sj);
            e[i * w + j] = range[static_cast<size_t>(i) * m_width + j] / unit - mean -
                           sv * (d[si * w + sj] - dm);
        }
    return Energy(e, n);
}

// With a residual: on the flat block, and on the best map.
void Encoder::TryResiduals(const RootJob& job, int x, int y, int lw, int lh, int slot,
                           const Whole& whole, Node& best) const
{
    const int s = ShapeIndex(lw, lh), n = 1 << (lw + lh), sizeClass = SizeClass(lw, lh);
    const double residualStep = job.params.ResidualStep8() / 8.0;
    const int maxLevel = job.params.MaxLevel();
    // The first level's threshold: the nearest level's for the trellis.
    const double threshold = residualStep * (1 - (m_settings.trellis ? 0.5 : m_settings.rounding));
    Scratch& scratch = job.scratch;
    const Node bestWhole = best;
    const int first = m_settings.residuals >= 2 ? 0 : bestWhole.fractal;
    const int last =
        m_settings.residuals >= 1 && lw + lh <= m_settings.residualArea ? bestWhole.fractal : -1;
    // The trials as (fractal, level): the flat block, then the best map or every level's map
    // (a level whose map lost without a residual may win with one).
    std::array<std::pair<int, int>, 1 + Whole::kMaxLevels> trials;
    int trialCount = 0;
    if (last >= 0 && first == 0)
        trials[trialCount++] = {0, 0};
    if (last >= 0 && m_settings.everyLevel && m_settings.residuals >= 2) {
        for (int level = 0; level < m_search->Levels(); ++level)
            if (whole.levelRate[level] != Whole::kNoRate)
                trials[trialCount++] = {1, level};
    } else if (last == 1) {
        trials[trialCount++] = {1, bestWhole.level};
    }
    const double texture = job.texture;
    bool haveSource = false;  // scratch.source holds the block's coefficients
    for (int t = 0; t < trialCount; ++t) {
        const auto [fractal, level] = trials[t];
        Node against;
        against.fractal = static_cast<uint8_t>(fractal);
        against.level = static_cast<uint8_t>(level);
        // The transform gains at most 0.12 % in the sum of squares, so a residual below the
        // first level's threshold there has no level at all.
        const double energy = BlockResidual(x, y, lw, lh, whole.mean, against, scratch);
        if (energy * 1.002 < threshold * threshold)
            continue;
        const double base = fractal ? whole.levelError[level] : whole.flat;
        const uint32_t baseRate =
            job.rates.residual[s][fractal][1] + (fractal ? whole.levelRate[level] : whole.flatRate);
        Transform(lw, lh, scratch.residual.data(), scratch.coefficients.data());
        const int rc = ResidualClass(sizeClass, fractal);
        int count = 0;
        double change = 0;
        uint32_t rate = 0;
        if (m_settings.trellis) {
            rate = Trellis(job.models, rc, n, scratch.coefficients.data(), residualStep, maxLevel,
                           job.lambda, scratch.trial.data(), count, change);
        } else {
            Quantise(n, scratch.coefficients.data(), residualStep, m_settings.rounding, maxLevel,
                     scratch.trial.data(), scratch.kept.data(), count);
            if (count)
                rate = Truncate(job.models, rc, n, scratch.trial.data(), scratch.kept.data(),
                                job.lambda, count, change);
        }
        if (count == 0)
            continue;
        rate += baseRate;
        double kept = 0;
        if (texture != 0) {
            // The reconstruction's coefficients are the source's less the residual's plus its
            // levels (the transform is orthonormal and its DC the mean).
            if (!fractal) {
                std::copy_n(scratch.coefficients.begin(), n, scratch.source.begin());
                haveSource = true;
            } else if (!haveSource) {
                Node flat;
                BlockResidual(x, y, lw, lh, whole.mean, flat, scratch);
                Transform(lw, lh, scratch.residual.data(), scratch.source.data());
                haveSource = true;
            }
            double made = 0;
            for (int k = 1; k < n; ++k) {
                const double c = scratch.source[k] - scratch.coefficients[k] +
                                 (k <= count ? scratch.trial[k - 1] * residualStep : 0);
                made += c * c;
            }
            const double lost = whole.sourceDeviation - std::sqrt(made);
            kept = texture * lost * lost;
        }
        const double j = base + change + kept + job.lambda * rate;
        if (j < best.cost) {
            best.cost = j;
            best.fractal = static_cast<uint8_t>(fractal);
            best.level = static_cast<uint8_t>(fractal ? level : 0);
            best.residualCount = static_cast<uint16_t>(count);
            std::copy_n(scratch.trial.begin(), count, &job.tree.chosen[s][slot * n]);
        }
    }
}

// The two halves of each cut, decided before (children come first).
void Encoder::TrySplits(const Rates& rates, double lambda, const Tree& tree, int lw, int lh, int ix,
                        int iy, Node& best) const
{
    const int s = ShapeIndex(lw, lh), across = kRoot >> lw;
    if (lh > kMinLog) {
        const std::vector<Node>& half = tree.nodes[ShapeIndex(lw, lh - 1)];
        const double j = half[(2 * iy) * across + ix].cost + half[(2 * iy + 1) * across + ix].cost +
                         lambda * rates.split[s][1];
        if (j < best.cost)
            best = Node{j, 1, 0, 0, 0};
    }
    if (lw > kMinLog) {
        const std::vector<Node>& half = tree.nodes[ShapeIndex(lw - 1, lh)];
        const int a2 = 2 * across;
        const double j = half[iy * a2 + 2 * ix].cost + half[iy * a2 + 2 * ix + 1].cost +
                         lambda * rates.split[s][2];
        if (j < best.cost)
            best = Node{j, 2, 0, 0, 0};
    }
}

// The chosen tree below (x, y, lw, lh) of the root at (x0, y0), in coding order.
void Encoder::EmitNode(int x0, int y0, int x, int y, int lw, int lh, const Tree& tree,
                       Plan& plan) const
{
    const Search& search = *m_search;
    const int slot = ((y - y0) >> lh) * (kRoot >> lw) + ((x - x0) >> lw);
    const Node& node = tree.nodes[ShapeIndex(lw, lh)][slot];
    plan.splits.push_back(node.choice);
    if (node.choice == 1) {
        EmitNode(x0, y0, x, y, lw, lh - 1, tree, plan);
        EmitNode(x0, y0, x, y + (1 << (lh - 1)), lw, lh - 1, tree, plan);
        return;
    }
    if (node.choice == 2) {
        EmitNode(x0, y0, x, y, lw - 1, lh, tree, plan);
        EmitNode(x0, y0, x + (1 << (lw - 1)), y, lw - 1, lh, tree, plan);
        return;
    }
    const Search::Shape& shape = search.At(lw, lh);
    const size_t index = static_cast<size_t>(y >> lh) * shape.columns + (x >> lw);
    const int n = 1 << (lw + lh);
    Leaf leaf;
    leaf.mean = static_cast<uint16_t>(Sums(x, y, lw, lh).mean8);
    leaf.fractal = node.fractal;
    if (node.fractal) {
        const uint32_t candidate = shape.Candidate(index, node.level);
        leaf.contrast = static_cast<int8_t>(search.Contrast(node.level));
        leaf.isometry = static_cast<uint8_t>(CandidateIsometry(candidate));
        leaf.offsetX = static_cast<uint8_t>(CandidateOffsetX(candidate));
        leaf.offsetY = static_cast<uint8_t>(CandidateOffsetY(candidate));
    }
    if (node.residualCount) {
        leaf.residualCount = node.residualCount;
        leaf.residualStart = static_cast<uint32_t>(plan.levels.size());
        const int16_t* from = &tree.chosen[ShapeIndex(lw, lh)][slot * n];
        plan.levels.insert(plan.levels.end(), from, from + node.residualCount);
    }
    plan.leaves.push_back(leaf);
}

// Until a block is coded, its cells predict with the picture's own means.
MeanGrid Encoder::PictureMeans(int top, int height) const
{
    MeanGrid grid(m_width, height, top);
    for (int cy = top / kCell; cy < (top + height) / kCell; ++cy)
        for (int cx = 0; cx < m_width / kCell; ++cx) {
            int sum = 0;
            for (int i = 0; i < kCell; ++i)
                for (int j = 0; j < kCell; ++j) {
                    const size_t at =
                        static_cast<size_t>(cy * kCell + i) * m_width + cx * kCell + j;
                    sum += m_wide.empty() ? m_padded[at] : m_wide[at];
                }
            // The mean in eighths (of sixteenths summed, over 32).
            grid.Fill(cx * kCell, cy * kCell, kCell, kCell,
                      m_wide.empty() ? (sum + 1) / 2 : (sum + 16) / 32);
        }
    return grid;
}

// Codes the decided roots of a row in order and appends them to the code.
void Encoder::CodeRow(int y0, CAdaptiveCode& code, const Params& p, Models& models, MeanGrid& grid,
                      std::vector<Plan>& plans, RangeEncoder& encoder) const
{
    for (size_t r = 0; r < plans.size(); ++r) {
        Plan& plan = plans[r];
        TreeCursor tree{plan.splits, plan.leaves, plan.levels};
        bool bad = false;
        CodeRoot(encoder, models, grid, p, m_search->Grid(), static_cast<int>(r) * kRoot, y0, tree,
                 bad);
        for (Leaf& leaf : plan.leaves)
            if (leaf.residualCount)
                leaf.residualStart += static_cast<uint32_t>(code.m_levels.size());
        code.m_levels.insert(code.m_levels.end(), plan.levels.begin(), plan.levels.end());
        code.m_splits.insert(code.m_splits.end(), plan.splits.begin(), plan.splits.end());
        code.m_leaves.insert(code.m_leaves.end(), plan.leaves.begin(), plan.leaves.end());
    }
}

double Encoder::TextureWeight(double lambda) const
{
    if (m_settings.texture == 0)
        return 0;
    const double w =
        m_settings.texture * std::pow(std::max(lambda, 1e-9) / 32.0, -m_settings.textureSlope);
    return std::clamp(w, m_settings.texture / 4, m_settings.texture * 4);
}

std::unique_ptr<CAdaptiveCode> Encoder::Decide(double lambda, int meanQ) const
{
    auto code = std::make_unique<CAdaptiveCode>();
    code->m_nWidth = static_cast<uint16_t>(m_visibleWidth);
    code->m_nHeight = static_cast<uint16_t>(m_visibleHeight);
    Params& p = code->m_params;
    p.meanQ = meanQ;
    p.contrastBits = m_contrastBits;
    p.radius = m_radius;
    p.stepShift = m_stepShift;
    p.residualShift = m_settings.residualShift;
    code->m_version = m_settings.sliced ? CAdaptiveCode::kSliced : 1;

    // A slice starts its stream, its contexts and its mean prediction afresh.
    const int sliceHeight = m_settings.sliced
                                ? CAdaptiveCode::SliceRows(m_visibleWidth, m_visibleHeight) * kRoot
                                : m_height;
    auto models = StartModels(code->m_version);
    auto encoder = std::make_unique<RangeEncoder>();
    MeanGrid grid = PictureMeans(0, std::min(sliceHeight, m_height));
    std::vector<std::vector<uint8_t>> slices;
    auto endSlice = [&] {
        slices.push_back(encoder->Finish());
        for (int k = 0; k < kKinds; ++k)
            code->m_bits[k] += encoder->Bits()[k];
    };

    // (A search made without the domains' sums cannot give the term.)
    const double texture = m_search->HasDomainSpreads() ? TextureWeight(lambda) : 0;
    const int roots = m_width / kRoot;
    // Every rectangle of a row is decided whole on its own (one job per root and shape), then
    // each root's splits; the models are only read until the row is coded.
    const int jobs = roots * kShapes;
    const int workers = std::max(1, std::min(m_threads, jobs));
    std::vector<std::unique_ptr<Scratch>> scratch;
    for (int t = 0; t < workers; ++t)
        scratch.push_back(std::make_unique<Scratch>());
    std::vector<std::unique_ptr<Tree>> trees;
    for (int r = 0; r < roots; ++r)
        trees.push_back(std::make_unique<Tree>());
    std::vector<Plan> plans(roots);
    Rates rates;
    // One team of threads for every row: the caller's thread (job 0) codes each row and readies
    // the next one's rates between the barriers, the others wait for it.
    std::atomic<int> next{0};
    std::vector<std::atomic<int>> left(static_cast<size_t>(roots));
    bool halt = false;  // written by job 0 only, read by all after a barrier
    auto prepare = [&](int y0) {
        halt = y0 >= m_height || (m_stop && *m_stop);  // stopped: the caller hands out nothing
        if (halt)
            return;
        if (y0 > 0 && y0 % sliceHeight == 0) {
            endSlice();
            encoder = std::make_unique<RangeEncoder>();
            models = StartModels(code->m_version);
            grid = PictureMeans(y0, std::min(sliceHeight, m_height - y0));
        }
        MakeRates(*models, rates);
        next = 0;
        for (std::atomic<int>& shapes : left)
            shapes = kShapes;
    };
    prepare(0);
    std::barrier sync(workers);
    auto team = [&](int t) {
        for (int y0 = 0;; y0 += kRoot) {
            sync.arrive_and_wait();  // the row's rates are ready
            if (halt)
                return;
            // The thread that decides a root's last rectangle makes its plan.
            for (int j; (j = next.fetch_add(1)) < jobs;) {
                const int r = j / kShapes, s = j % kShapes;
                const RootJob job{lambda / 256.0, p,         rates,     grid, *models,
                                  *scratch[t],    *trees[r], r * kRoot, y0,   texture};
                DecideShape(job, kMinLog + s / kLogs, kMinLog + s % kLogs);
                if (left[r].fetch_sub(1, std::memory_order_acq_rel) == 1)
                    DecideSplits(r * kRoot, y0, rates, lambda, *trees[r], plans[r]);
            }
            sync.arrive_and_wait();  // every root's plan made
            if (t == 0) {
                CodeRow(y0, *code, p, *models, grid, plans, *encoder);
                prepare(y0 + kRoot);
            }
        }
    };
    // A thread that cannot be started leaves the team before it waits for anyone.
    parallel::Together(workers, m_priority, team, [&](int missing) {
        for (int k = 0; k < missing; ++k)
            sync.arrive_and_drop();
    });
    endSlice();
    if (code->Sliced())
        code->SetSlices(slices);
    else
        code->m_body = std::move(slices[0]);
    return code;
}

}  // namespace adaptive
