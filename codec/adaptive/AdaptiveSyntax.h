#pragma once
// The symbols of the adaptive code and their binarisation. One template per symbol serves the
// writer (RangeEncoder), the reader (RangeDecoder) and the encoder's rate estimates
// (CostCoder) alike, so the three can never disagree about a binarisation or a context.

#include "codec/adaptive/AdaptiveLeaf.h"
#include "codec/adaptive/AdaptiveModels.h"
#include "codec/adaptive/MeanGrid.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace adaptive {

inline int ResidualClass(int sizeClass, int fractal)
{
    return sizeClass + kSizeClasses * fractal;
}
// Context bucket of a position in the coefficient scan: 1, 2, 3-4, 5-8, ... 65 and more.
inline int Bucket(int k)
{
    int b = 0;
    while (b < kBuckets - 1 && (2 << b) <= k)
        ++b;
    return b;
}

// Split: 0 leaf, 1 cut across the height (top, bottom), 2 cut across the width (left, right).
template <class C>
int CodeSplit(C& coder, Models& models, int lw, int lh, int symbol)
{
    const bool canH = lh > kMinLog, canV = lw > kMinLog;
    if (!canH && !canV)
        return 0;
    const int s = ShapeIndex(lw, lh);
    if (!coder.Bit(models.split[s], symbol != 0, kSplitKind))
        return 0;
    if (canH && canV)
        return 1 + coder.Bit(models.direction[s], symbol == 2, kSplitKind);
    return canH ? 1 : 2;
}

template <class C>
int CodeType(C& coder, Models& models, int lw, int lh, int fractal)
{
    return coder.Bit(models.fractal[ShapeIndex(lw, lh)], fractal, kTypeKind);
}

// Mixed models: how far apart the means just left of and above a block lie, in mean steps: 0
// under 3, 1 under 12, 2 beyond (larger differences follow). Always 0 for the first models.
inline int MeanContext(const Models& models, const MeanGrid& grid, int x, int y, int w, int h,
                       int step)
{
    if (models.set != ModelSet::kMixed)
        return 0;
    const int cx = x / kCell, cy = y / kCell, cw = w / kCell, ch = h / kCell;
    int lo = 1 << 30, hi = -1;
    if (cx > 0)
        for (int j = cy; j < cy + ch; ++j) {
            lo = std::min(lo, grid.At(cx - 1, j));
            hi = std::max(hi, grid.At(cx - 1, j));
        }
    if (grid.HasAbove(cy))
        for (int i = cx; i < cx + cw; ++i) {
            lo = std::min(lo, grid.At(i, cy - 1));
            hi = std::max(hi, grid.At(i, cy - 1));
        }
    if (hi < 0)
        return 0;
    const int spread = (hi - lo) / step;
    return spread < 3 ? 0 : spread < 12 ? 1 : 2;
}

// Signed difference, Exp-Golomb binarised with adaptive bins, in contexts by the block's type,
// size class and MeanContext. Sets `bad` on a prefix longer than any mean can need.
template <class C>
int CodeMeanDiff(C& coder, Models& models, int fractal, int sizeClass, int diff, bool& bad,
                 int context = 0)
{
    Bin& zero = context ? models.meanZeroBy[context - 1][fractal][sizeClass]
                        : models.meanZero[fractal][sizeClass];
    Bin* prefix = context ? models.meanPrefixBy[context - 1][fractal][sizeClass]
                          : models.meanPrefix[fractal][sizeClass];
    if (coder.Bit(zero, diff == 0, kMeanKind))
        return 0;
    const int negative = coder.Bit(models.meanSign[fractal][sizeClass], diff < 0, kMeanKind);
    const uint32_t v = static_cast<uint32_t>(diff < 0 ? -diff : diff);  // >= 1
    int k = 0;
    if (!C::kReading)
        while ((v >> (k + 1)) != 0)
            ++k;
    int n = 0;
    while (coder.Bit(prefix[n], n < k, kMeanKind)) {
        if (++n == 15) {
            bad = true;
            return 0;
        }
    }
    uint32_t value = 1;
    for (int i = n - 1; i >= 0; --i)
        value =
            (value << 1) | static_cast<uint32_t>(coder.Bit(models.meanSuffix[fractal][sizeClass][n],
                                                           (v >> i) & 1, kMeanKind));
    return negative ? -static_cast<int>(value) : static_cast<int>(value);
}

// Contrast code: sign, then the magnitude 1..limit in truncated unary.
template <class C>
int CodeContrast(C& coder, Models& models, int sizeClass, int contrast, int limit)
{
    const int negative = coder.Bit(models.contrastSign[sizeClass], contrast < 0, kContrastKind);
    const int a = contrast < 0 ? -contrast : contrast;
    int magnitude = 1;
    while (magnitude < limit &&
           coder.Bit(models.contrastMagnitude[sizeClass][magnitude], a > magnitude, kContrastKind))
        ++magnitude;
    return negative ? -magnitude : magnitude;
}

// A value of `bits` bits by a binary tree of contexts (tree has 2^bits entries).
template <class C>
int CodeTree(C& coder, Bin* tree, int bits, int value, int kind)
{
    int node = 1;
    for (int i = bits - 1; i >= 0; --i)
        node = (node << 1) | coder.Bit(tree[node], (value >> i) & 1, kind);
    return node - (1 << bits);
}

// Isometry index: 0..7 for square blocks, 0..3 (those that keep the shape) otherwise.
template <class C>
int CodeIsometry(C& coder, Models& models, bool square, int index)
{
    return square ? CodeTree(coder, models.isometrySquare, 3, index, kIsometryKind)
                  : CodeTree(coder, models.isometryRect, 2, index, kIsometryKind);
}

// Unsigned Exp-Golomb value with adaptive bins.
template <class C>
int CodeUnsigned(C& coder, Bin* prefix, Bin* suffix, int value, int kind, bool& bad)
{
    const uint32_t v = static_cast<uint32_t>(value) + 1;
    int k = 0;
    if (!C::kReading)
        while ((v >> (k + 1)) != 0)
            ++k;
    int n = 0;
    while (coder.Bit(prefix[n], n < k, kind)) {
        if (++n == 15) {
            bad = true;
            return 0;
        }
    }
    uint32_t out = 1;
    for (int i = n - 1; i >= 0; --i)
        out = (out << 1) | static_cast<uint32_t>(coder.Bit(suffix[n], (v >> i) & 1, kind));
    return static_cast<int>(out - 1);
}

// The contexts of a residual level's magnitude beyond 2 at bucket b, and of the end flag after
// a level whose class (CodeResidual's `previous`) is given: the rate estimates read them too.
inline Bin* MagnitudePrefix(Models& models, int residualClass, int b)
{
    return models.set == ModelSet::kMixed && b > 0 ? models.magnitudePrefixBy[residualClass][b - 1]
                                                   : models.magnitudePrefix[residualClass];
}
inline Bin& LastBin(Models& models, int residualClass, int b, int previous)
{
    return models.set == ModelSet::kMixed && previous == 2
               ? models.lastAfterLarger[residualClass][b]
               : models.last[residualClass][b];
}

// Residual levels at scan positions 1..count of an n-coefficient block (the DC is the mean),
// levels[start + k - 1] for position k; the last one is not 0. Returns count.
template <class C>
int CodeResidual(C& coder, Models& models, int residualClass, int n, std::vector<int16_t>& levels,
                 size_t start, int count, int maxLevel, bool& bad)
{
    const int rc = residualClass;
    int previous = 0;  // the magnitude before, 0, 1 or 2 for more: levels come in runs
    for (int k = 1; k < n; ++k) {
        const int b = Bucket(k);
        const int level = C::kReading ? 0 : levels[start + k - 1];
        if (C::kReading)
            levels.push_back(0);
        if (!coder.Bit(models.significant[rc][b][previous], level != 0, kResidualKind)) {
            previous = 0;
            continue;
        }
        const int magnitude = level < 0 ? -level : level;
        int value = 1;
        if (coder.Bit(models.greaterOne[rc][b][previous], magnitude > 1, kResidualKind))
            value = 2 + CodeUnsigned(coder, MagnitudePrefix(models, rc, b),
                                     models.magnitudeSuffix[rc], magnitude - 2, kResidualKind, bad);
        const int negative = coder.Bit(models.sign[rc], level < 0, kResidualKind);
        if (bad || value > maxLevel) {
            bad = true;
            return 0;
        }
        if (C::kReading)
            levels.back() = static_cast<int16_t>(negative ? -value : value);
        previous = value > 1 ? 2 : 1;
        if (k == n - 1 || coder.Bit(LastBin(models, rc, b, previous), k == count, kResidualKind))
            return k;
    }
    bad = true;  // no last coefficient
    return 0;
}

// A partition in coding order: a reader appends to it, a writer walks it from the indices.
struct TreeCursor {
    std::vector<uint8_t>& splits;  // one symbol per tree node
    std::vector<Leaf>& leaves;
    std::vector<int16_t>& levels;  // residual levels of every leaf that has them
    size_t splitIndex = 0, leafIndex = 0;
};

// A map's contrast, isometry and domain position; `bad` when the domain leaves the picture.
template <class C>
void CodeMap(C& coder, Models& models, const Params& params, const Lattice& lattice, Leaf& leaf,
             bool& bad)
{
    const int lw = leaf.lw, lh = leaf.lh, sizeClass = SizeClass(lw, lh), x = leaf.x, y = leaf.y;

    const int limit = (1 << params.contrastBits) - 1;
    leaf.contrast =
        static_cast<int8_t>(CodeContrast(coder, models, sizeClass, leaf.contrast, limit));
    const bool square = lw == lh;
    const int index = CodeIsometry(coder, models, square,
                                   square ? SquareIndex(leaf.isometry) : RectIndex(leaf.isometry));
    leaf.isometry = static_cast<uint8_t>(square ? index : kRectIsometries[index]);
    const int bits = OffsetBits(params.radius);
    leaf.offsetX = static_cast<uint8_t>(
        CodeTree(coder, models.offsetX[sizeClass], bits, leaf.offsetX, kDomainKind));
    leaf.offsetY = static_cast<uint8_t>(
        CodeTree(coder, models.offsetY[sizeClass], bits, leaf.offsetY, kDomainKind));
    const int dx = lattice.Corner(x, lw, leaf.offsetX), dy = lattice.Corner(y, lh, leaf.offsetY);
    if (leaf.offsetX > 2 * params.radius || leaf.offsetY > 2 * params.radius ||
        !lattice.Inside(dx, dy, lw, lh)) {
        bad = true;
        return;
    }
    leaf.domainX = static_cast<uint16_t>(dx);
    leaf.domainY = static_cast<uint16_t>(dy);
}

// One leaf: its type, its mean as a difference from the prediction, its map and its residual.
// On writing, the leaf's mean is the wanted mean and becomes the coded one.
template <class C>
void CodeLeaf(C& coder, Models& models, MeanGrid& grid, const Params& params,
              const Lattice& lattice, Leaf& leaf, TreeCursor& tree, bool& bad)
{
    const int lw = leaf.lw, lh = leaf.lh, x = leaf.x, y = leaf.y;
    const int w = 1 << lw, h = 1 << lh, sizeClass = SizeClass(lw, lh);
    leaf.fractal = static_cast<uint8_t>(CodeType(coder, models, lw, lh, leaf.fractal));

    const int prediction = grid.Predict(x, y, w, h);
    const int step = MeanStep(params.meanQ, lw, lh);
    const int meanContext = MeanContext(models, grid, x, y, w, h, step);
    int diff = C::kReading ? 0 : QuantiseMean(leaf.mean, prediction, step);
    diff = CodeMeanDiff(coder, models, leaf.fractal, sizeClass, diff, bad, meanContext);
    const int mean = prediction + diff * step;
    if (mean < 0 || mean > kMaxMean) {
        bad = true;
        return;
    }
    leaf.mean = static_cast<uint16_t>(mean);
    grid.Fill(x, y, w, h, mean);
    if (leaf.fractal)
        CodeMap(coder, models, params, lattice, leaf, bad);
    if (bad)
        return;
    const int s = ShapeIndex(lw, lh);
    if (coder.Bit(models.residual[s][leaf.fractal], leaf.residualCount != 0, kResidualKind)) {
        if (C::kReading)
            leaf.residualStart = static_cast<uint32_t>(tree.levels.size());
        leaf.residualCount = static_cast<uint16_t>(
            CodeResidual(coder, models, ResidualClass(sizeClass, leaf.fractal), w * h, tree.levels,
                         leaf.residualStart, leaf.residualCount, params.MaxLevel(), bad));
    }
}

// Codes one node of a root's tree, depth first (top or left half first): writes the cursor's
// splits and leaves, or reads them (appending).
template <class C>
void CodeNode(C& coder, Models& models, MeanGrid& grid, const Params& params,
              const Lattice& lattice, int x, int y, int lw, int lh, TreeCursor& tree, bool& bad)
{
    if (bad)
        return;
    int symbol = 0;
    if (C::kReading) {
        symbol = CodeSplit(coder, models, lw, lh, 0);
        tree.splits.push_back(static_cast<uint8_t>(symbol));
    } else {
        symbol = CodeSplit(coder, models, lw, lh, tree.splits[tree.splitIndex++]);
    }
    if (symbol == 1) {
        CodeNode(coder, models, grid, params, lattice, x, y, lw, lh - 1, tree, bad);
        CodeNode(coder, models, grid, params, lattice, x, y + (1 << (lh - 1)), lw, lh - 1, tree,
                 bad);
        return;
    }
    if (symbol == 2) {
        CodeNode(coder, models, grid, params, lattice, x, y, lw - 1, lh, tree, bad);
        CodeNode(coder, models, grid, params, lattice, x + (1 << (lw - 1)), y, lw - 1, lh, tree,
                 bad);
        return;
    }
    if (C::kReading)
        tree.leaves.emplace_back();
    Leaf& leaf = C::kReading ? tree.leaves.back() : tree.leaves[tree.leafIndex++];
    leaf.x = static_cast<uint16_t>(x);
    leaf.y = static_cast<uint16_t>(y);
    leaf.lw = static_cast<uint8_t>(lw);
    leaf.lh = static_cast<uint8_t>(lh);
    CodeLeaf(coder, models, grid, params, lattice, leaf, tree, bad);
}

// One 32 x 32 root at (x, y) of the padded picture.
template <class C>
void CodeRoot(C& coder, Models& models, MeanGrid& grid, const Params& params,
              const Lattice& lattice, int x, int y, TreeCursor& tree, bool& bad)
{
    CodeNode(coder, models, grid, params, lattice, x, y, kRootLog, kRootLog, tree, bad);
}

}  // namespace adaptive
