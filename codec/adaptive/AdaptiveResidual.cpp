#include "codec/adaptive/AdaptiveResidual.h"

#include "codec/adaptive/AdaptiveSyntax.h"
#include "codec/adaptive/AdaptiveTransform.h"
#include "codec/adaptive/CostCoder.h"

#include <array>
#include <vector>

namespace adaptive {

namespace {

// The DCT basis as the decoder's integers describe it.
const double* BasisD(int log)
{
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
    return tables[log].data();
}

// The same basis transposed: element (j, u) is basis (u, j).
const double* BasisT(int log)
{
    static const std::array<std::vector<double>, kRootLog + 1> tables = [] {
        std::array<std::vector<double>, kRootLog + 1> t;
        for (int l = 0; l <= kRootLog; ++l) {
            const int n = 1 << l;
            const double* b = BasisD(l);
            t[l].resize(static_cast<size_t>(n) * n);
            for (int u = 0; u < n; ++u)
                for (int j = 0; j < n; ++j)
                    t[l][j * n + u] = b[u * n + j];
        }
        return t;
    }();
    return tables[log].data();
}

}  // namespace

double Quantise(int lw, int lh, const double* residual, double step, double rounding, int maxLevel,
                int16_t* levels, double* kept, int& count)
{
    const double* e = residual;
    const int w = 1 << lw, h = 1 << lh;
    const double* bh = BasisD(lh);
    // Each coefficient sums its products in the order of the plain definition, but across a
    // row of coefficients at once, so that the loops vectorise with the same numbers.
    const double* bwT = BasisT(lw);
    double t[kRoot * kRoot], x[kRoot * kRoot];
    for (int v = 0; v < h; ++v) {
        double* row = &t[v * w];
        for (int j = 0; j < w; ++j)
            row[j] = 0;
        for (int i = 0; i < h; ++i) {
            const double b = bh[v * h + i];
            const double* in = &e[i * w];
            for (int j = 0; j < w; ++j)
                row[j] += b * in[j];
        }
    }
    for (int v = 0; v < h; ++v) {
        double* row = &x[v * w];
        const double* in = &t[v * w];
        for (int u = 0; u < w; ++u)
            row[u] = 0;
        for (int j = 0; j < w; ++j) {
            const double a = in[j];
            const double* b = &bwT[j * w];
            for (int u = 0; u < w; ++u)
                row[u] += a * b[u];
        }
    }
    const std::vector<uint16_t>& scan = Scan(lw, lh);
    count = 0;
    double change = 0;
    for (int k = 1; k < w * h; ++k) {
        const double c = x[scan[k]], a = c < 0 ? -c : c;
        int level = static_cast<int>(a / step + rounding);
        if (level > maxLevel)
            level = maxLevel;
        levels[k - 1] = static_cast<int16_t>(c < 0 ? -level : level);
        kept[k - 1] = 0;
        if (level) {
            count = k;
            const double d = a - level * step;
            kept[k - 1] = d * d - a * a;
            change += kept[k - 1];
        }
    }
    return change;
}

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
        running += bit(models.significant[rc][b][previous], level != 0);
        if (level == 0) {
            previous = 0;
            continue;
        }
        const int magnitude = level < 0 ? -level : level;
        running += bit(models.greaterOne[rc][b][previous], magnitude > 1);
        if (magnitude > 1) {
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
        const uint32_t rate = running + (k == n - 1 ? 0 : bit(last, 1));
        const double j = error + lambda * rate;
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

}  // namespace adaptive
