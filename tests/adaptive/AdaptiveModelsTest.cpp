// The probability models of the adaptive code: both sets round-trip through the range coder,
// the rates the encoder reads match the bits written and the contexts the syntax codes with,
// and a code's decisions come back whole under the mixed models.

#include "codec/adaptive/AdaptiveCode.h"
#include "codec/adaptive/AdaptiveResidual.h"
#include "codec/adaptive/AdaptiveSyntax.h"
#include "codec/adaptive/CostCoder.h"
#include "codec/adaptive/RangeDecoder.h"
#include "codec/adaptive/RangeEncoder.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

using namespace adaptive;

namespace {

struct Sequence {
    std::string name;
    std::vector<int> bits;
};

std::vector<Sequence> Sequences()
{
    std::mt19937 random(7);
    std::vector<Sequence> s{{"zeros", std::vector<int>(30000, 0)},
                            {"ones", std::vector<int>(30000, 1)},
                            {"alternating", {}},
                            {"rare ones", {}},
                            {"fair", {}},
                            {"changing runs", {}}};
    for (int i = 0; i < 30000; ++i) {
        s[2].bits.push_back(i & 1);
        s[3].bits.push_back(random() % 100 < 2);
        s[4].bits.push_back(random() & 1);
        s[5].bits.push_back((i / 700) & 1 ? random() % 10 < 9 : random() % 10 < 1);
    }
    return s;
}

// Writes the bits into three contexts in turn and reads them back; returns the bytes written.
size_t RoundTrip(ModelSet set, const std::vector<int>& bits)
{
    auto written = std::make_unique<Models>(set);
    RangeEncoder encoder;
    for (size_t i = 0; i < bits.size(); ++i)
        encoder.Bit(written->split[i % 3], bits[i], kSplitKind);
    const std::vector<uint8_t> body = encoder.Finish();

    // What the rate estimates would have said, bin by bin, against the bytes written.
    const double estimate = encoder.Bits()[kSplitKind] / 256.0 / 8;
    EXPECT_NEAR(static_cast<double>(body.size()), estimate, 4 + estimate / 200);

    auto read = std::make_unique<Models>(set);
    RangeDecoder decoder(body.data(), body.size());
    for (size_t i = 0; i < bits.size(); ++i)
        if (decoder.Bit(read->split[i % 3], 0, kSplitKind) != bits[i]) {
            ADD_FAILURE() << "bit " << i << " differs";
            break;
        }
    EXPECT_FALSE(decoder.Overrun());
    EXPECT_EQ(decoder.Bits(), encoder.Bits());
    return body.size();
}

// Codes a code's decisions with fresh models of `set` into a body.
std::vector<uint8_t> Recode(const CAdaptiveCode& code, ModelSet set)
{
    const Params& p = code.m_params;
    const int pw = code.PaddedWidth(), ph = code.PaddedHeight();
    const Lattice lattice{pw, ph, p.radius, p.stepShift};
    std::vector<uint8_t> splits = code.m_splits;
    std::vector<Leaf> leaves = code.m_leaves;
    std::vector<int16_t> levels = code.m_levels;
    TreeCursor tree{splits, leaves, levels};
    RangeEncoder encoder;
    auto models = std::make_unique<Models>(set);
    MeanGrid grid(pw, ph);
    bool bad = false;
    for (int y = 0; y < ph; y += kRoot)
        for (int x = 0; x < pw; x += kRoot)
            CodeRoot(encoder, *models, grid, p, lattice, x, y, tree, bad);
    EXPECT_FALSE(bad);
    return encoder.Finish();
}

}  // namespace

TEST(AdaptiveModels, BothSetsRoundTripAndCostWhatTheyWrite)
{
    for (const Sequence& s : Sequences()) {
        SCOPED_TRACE(s.name);
        const size_t first = RoundTrip(ModelSet::kFirst, s.bits);
        const size_t mixed = RoundTrip(ModelSet::kMixed, s.bits);
        // The first models cannot say less than about 1/128 bit for a certain symbol.
        if (s.name == "zeros" || s.name == "ones") {
            EXPECT_LT(mixed * 2, first);
        }
    }
}

TEST(AdaptiveModels, MixedModelsReadBackEveryDecisionOfACode)
{
    const std::string file = ReadWholeFile(TestData("adaptive/camera128-q50.tyx"));
    auto code =
        CAdaptiveCode::FromBytes(reinterpret_cast<const uint8_t*>(file.data()), file.size());
    ASSERT_TRUE(code);
    ASSERT_EQ(Recode(*code, ModelSet::kFirst), code->m_body);

    const std::vector<uint8_t> body = Recode(*code, ModelSet::kMixed);
    EXPECT_LT(body.size(), code->m_body.size());
    const Params& p = code->m_params;
    const int pw = code->PaddedWidth(), ph = code->PaddedHeight();
    const Lattice lattice{pw, ph, p.radius, p.stepShift};
    std::vector<uint8_t> splits;
    std::vector<Leaf> leaves;
    std::vector<int16_t> levels;
    TreeCursor tree{splits, leaves, levels};
    RangeDecoder decoder(body.data(), body.size());
    auto models = std::make_unique<Models>(ModelSet::kMixed);
    MeanGrid grid(pw, ph);
    bool bad = false;
    for (int y = 0; y < ph; y += kRoot)
        for (int x = 0; x < pw; x += kRoot)
            CodeRoot(decoder, *models, grid, p, lattice, x, y, tree, bad);
    EXPECT_FALSE(bad);
    EXPECT_FALSE(decoder.Overrun());
    EXPECT_TRUE(decoder.AllRead());
    EXPECT_EQ(splits, code->m_splits);
    EXPECT_EQ(leaves, code->m_leaves);
    EXPECT_EQ(levels, code->m_levels);
}

// The residual's rate as the encoder's truncation adds it up is what the syntax codes it at,
// with the contexts each set of models has.
TEST(AdaptiveModels, TruncationRatesFollowTheResidualSyntax)
{
    std::mt19937 random(3);
    for (const ModelSet set : {ModelSet::kFirst, ModelSet::kMixed})
        for (const int n : {16, 32, 128, 1024})
            for (int trial = 0; trial < 20; ++trial) {
                auto models = std::make_unique<Models>(set);
                const int rc = static_cast<int>(random() % (2 * kSizeClasses));
                std::vector<int16_t> levels(n - 1, 0);
                std::vector<double> kept(n - 1, 0);
                const int span = 1 + static_cast<int>(random() % (n - 1));
                for (int k = 0; k < span; ++k)
                    if (random() % 3 == 0) {
                        const int magnitude =
                            1 + static_cast<int>(random() % 4 ? 0 : random() % 40);
                        levels[k] = static_cast<int16_t>(random() & 1 ? magnitude : -magnitude);
                        kept[k] = -1;  // every level pays: the end stays the last level
                    }
                int count = 0;
                for (int k = 0; k < n - 1; ++k)
                    if (levels[k])
                        count = k + 1;
                if (count == 0)
                    continue;
                int truncated = count;
                double change = 0;
                const uint32_t rate =
                    Truncate(*models, rc, n, levels.data(), kept.data(), 0, truncated, change);
                ASSERT_EQ(truncated, count);
                bool bad = false;
                const uint32_t coded = CostOf([&](CostCoder& c) {
                    CodeResidual(c, *models, rc, n, levels, 0, count, 32767, bad);
                });
                EXPECT_FALSE(bad);
                EXPECT_EQ(rate, coded) << "n " << n << " trial " << trial;
            }
}

// Bodies of random bytes read under the mixed models stay inside their buffer and end, damaged
// or not, like any body.
TEST(AdaptiveModels, MixedModelsReadRandomBodiesSafely)
{
    std::mt19937 random(11);
    Params p;
    const int pw = 96, ph = 64;
    const Lattice lattice{pw, ph, p.radius, p.stepShift};
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<uint8_t> body(1 + random() % 600);
        for (uint8_t& byte : body)
            byte = static_cast<uint8_t>(random());
        std::vector<uint8_t> splits;
        std::vector<Leaf> leaves;
        std::vector<int16_t> levels;
        TreeCursor tree{splits, leaves, levels};
        RangeDecoder decoder(body.data(), body.size());
        auto models = std::make_unique<Models>(ModelSet::kMixed);
        MeanGrid grid(pw, ph);
        bool bad = false;
        for (int y = 0; y < ph && !bad && !decoder.Overrun(); y += kRoot)
            for (int x = 0; x < pw && !bad && !decoder.Overrun(); x += kRoot)
                CodeRoot(decoder, *models, grid, p, lattice, x, y, tree, bad);
        for (const Leaf& leaf : leaves)
            EXPECT_LE(leaf.mean, kMaxMean);
    }
}
