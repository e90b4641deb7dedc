// The encoder's residual quantiser: the folded transform against the whole matrix product, and
// the trellis against every choice of levels it may make, priced by the coder itself.

#include "codec/Cpu.h"
#include "codec/adaptive/AdaptiveResidual.h"
#include "codec/adaptive/AdaptiveResidualLines.h"
#include "codec/adaptive/AdaptiveSyntax.h"
#include "codec/adaptive/AdaptiveTransform.h"
#include "codec/adaptive/CostCoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace adaptive;

namespace {

// Coefficient (u, v) of the decoder's basis as one sum, in long double.
long double MatrixCoefficient(int lw, int lh, const std::vector<double>& e, int u, int v)
{
    const int w = 1 << lw, h = 1 << lh;
    long double sum = 0;
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j)
            sum += static_cast<long double>(Basis(lh)[v * h + i]) * Basis(lw)[u * w + j] *
                   e[i * w + j];
    return sum / (16384.0L * 16384.0L);
}

TEST(AdaptiveResidual, TransformIsTheMatrixProductAndIgnoresAConstant)
{
    std::mt19937 random(11);
    for (int lw = kMinLog; lw <= kRootLog; ++lw)
        for (int lh = kMinLog; lh <= kRootLog; ++lh) {
            const int w = 1 << lw, h = 1 << lh, n = w * h;
            const std::string shape = std::to_string(w) + " x " + std::to_string(h);
            // Residuals as the encoder makes them: multiples of 1/(32 n) within a few hundred.
            std::vector<double> e(n), shifted(n), scanned(n), moved(n);
            for (int i = 0; i < n; ++i) {
                e[i] = static_cast<int>(random() % (600 * 32 * n)) / (32.0 * n) - 300;
                shifted[i] = e[i] + 37.625;
            }
            Transform(lw, lh, e.data(), scanned.data());
            Transform(lw, lh, shifted.data(), moved.data());
            const std::vector<uint16_t>& scan = Scan(lw, lh);
            for (int k = 0; k < n; ++k) {
                const long double want = MatrixCoefficient(lw, lh, e, scan[k] % w, scan[k] / w);
                ASSERT_NEAR(static_cast<double>(want), scanned[k], 1e-9) << shape << " at " << k;
                if (k > 0) {
                    ASSERT_EQ(moved[k], scanned[k]) << shape << " at " << k;
                }
            }
        }
}

// The encoder skips a residual whose sum of squares is below a level's threshold by 0.2 %: no
// direction of the basis may gain more than 0.1 % in energy. The largest eigenvalue of B^T B
// is at most its largest absolute row sum, taken here exactly in integers.
TEST(AdaptiveResidual, BasisGainsLessThanTheEncodersMargin)
{
    for (int log = kMinLog; log <= kRootLog; ++log) {
        const int n = 1 << log;
        const int32_t* b = Basis(log);
        int64_t largest = 0;
        for (int i = 0; i < n; ++i) {
            int64_t row = 0;
            for (int j = 0; j < n; ++j) {
                int64_t g = 0;
                for (int u = 0; u < n; ++u)
                    g += int64_t(b[u * n + i]) * b[u * n + j];
                row += g < 0 ? -g : g;
            }
            largest = std::max(largest, row);
        }
        EXPECT_LT(static_cast<double>(largest) / (16384.0 * 16384.0), 1.0006) << n << " points";
    }
}

// The AVX2 build of the line transform gives the portable build's bits, for every length and
// number of lines.
TEST(AdaptiveResidual, LineTransformBuildsGiveTheSameBits)
{
    if (!cpu::HasAvx2())
        GTEST_SKIP() << "no AVX2 on this processor";
    std::mt19937 random(3);
    for (int log = kMinLog; log <= kRootLog; ++log) {
        const int n = 1 << log;
        std::vector<double> basis(n * n);
        for (int i = 0; i < n * n; ++i)
            basis[i] = Basis(log)[i] / 16384.0;
        for (int count = 1; count <= kRoot; ++count) {
            std::vector<double> in(n * count), portable(n * count), avx2(n * count);
            for (double& x : in)
                x = static_cast<int>(random() % 2000000) / 4096.0 - 250;
            TransformLinesPortable(log, count, basis.data(), in.data(), portable.data());
            TransformLinesAvx2(log, count, basis.data(), in.data(), avx2.data());
            ASSERT_EQ(portable, avx2) << n << " points, " << count << " lines";
        }
    }
}

// What CodeResidual codes `levels` (positions 1..count) at, and their squared error change.
uint32_t Rate(Models& models, int rc, int n, const std::vector<int16_t>& levels, int count)
{
    std::vector<int16_t> coded(levels.begin(), levels.begin() + count);
    bool bad = false;
    const uint32_t rate = CostOf(
        [&](CostCoder& c) { CodeResidual(c, models, rc, n, coded, 0, count, 1 << 15, bad); });
    EXPECT_FALSE(bad);
    return rate;
}

double Change(const std::vector<double>& scanned, const std::vector<int16_t>& levels, int count,
              double step)
{
    double change = 0;
    for (int k = 1; k <= count; ++k) {
        const double a = std::abs(scanned[k]), d = a - std::abs(levels[k - 1]) * step;
        change += d * d - a * a;
    }
    return change;
}

struct TrellisCase {
    const char* name;
    int n;
    std::vector<int> positions;  // the coefficients that are not near 0
    int maxLevel;
};

// Every choice among nearest, one less and 0 at the positions given (all others are near 0),
// priced by the coder: the trellis finds the least D + lambda R, and its rate and error change
// are those of the levels it returns.
TEST(AdaptiveResidual, TrellisFindsTheLeastCostOfEveryChoice)
{
    const std::vector<TrellisCase> cases = {
        {"4 x 4, dense start", 16, {1, 2, 3, 4, 6, 9}, 1 << 15},
        {"4 x 4, ending at the last position", 16, {1, 5, 10, 15}, 1 << 15},
        {"8 x 8, across the buckets", 64, {1, 3, 7, 12, 30, 63}, 1 << 15},
        {"8 x 8, levels clamped", 64, {1, 2, 5, 40}, 2},
    };
    std::mt19937 random(5);
    for (const TrellisCase& t : cases)
        for (int trial = 0; trial < 12; ++trial) {
            // Contexts far from their start, so that every context and state matters.
            Models models;
            Bin* bins = reinterpret_cast<Bin*>(&models);
            for (size_t i = 0; i < sizeof(Models) / sizeof(Bin); ++i)
                bins[i].p = static_cast<uint16_t>(200 + random() % 3697);
            const int rc = static_cast<int>(random() % (2 * kSizeClasses));
            const double step = 6.5, lambda = 0.02 * (1 + trial % 4) * (1 + trial % 4);
            std::vector<double> scanned(t.n);
            for (int k = 1; k < t.n; ++k)
                scanned[k] = (static_cast<int>(random() % 600) - 300) / 1000.0;  // below step / 2
            for (int k : t.positions) {
                const double a = 3.5 + (random() % 4000) / 100.0;
                scanned[k] = random() % 2 ? a : -a;
            }

            std::vector<int16_t> levels(t.n);
            int count = 0;
            double change = 0;
            const uint32_t rate = Trellis(models, rc, t.n, scanned.data(), step, t.maxLevel, lambda,
                                          levels.data(), count, change);
            ASSERT_GT(count, 0) << t.name;
            EXPECT_EQ(rate, Rate(models, rc, t.n, levels, count)) << t.name;
            EXPECT_NEAR(change, Change(scanned, levels, count, step), 1e-9) << t.name;

            double least = std::numeric_limits<double>::infinity();
            const size_t m = t.positions.size();
            size_t choices = 1;
            for (size_t i = 0; i < m; ++i)
                choices *= 3;
            for (size_t code = 0; code < choices; ++code) {
                std::vector<int16_t> trial(t.n, 0);
                int last = 0;
                size_t rest = code;
                for (size_t i = 0; i < m; ++i, rest /= 3) {
                    const int k = t.positions[i];
                    const double a = std::abs(scanned[k]);
                    const int nearest = std::min(t.maxLevel, static_cast<int>(a / step + 0.5));
                    const int level = rest % 3 == 0 ? nearest : rest % 3 == 1 ? nearest - 1 : 0;
                    trial[k - 1] = static_cast<int16_t>(scanned[k] < 0 ? -level : level);
                    if (level)
                        last = std::max(last, k);
                }
                if (last == 0)
                    continue;
                const double j = Change(scanned, trial, last, step) +
                                 lambda * Rate(models, rc, t.n, trial, last);
                least = std::min(least, j);
            }
            EXPECT_NEAR(change + lambda * rate, least, 1e-9) << t.name << ", trial " << trial;
        }
}

TEST(AdaptiveResidual, TrellisGivesNoLevelsWhenEveryCoefficientIsNear0)
{
    Models models;
    std::vector<double> scanned(64, 3.2);
    std::vector<int16_t> levels(64);
    int count = 7;
    double change = 1;
    EXPECT_EQ(Trellis(models, 0, 64, scanned.data(), 6.5, 100, 0.1, levels.data(), count, change),
              0u);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(change, 0);
}

}  // namespace
