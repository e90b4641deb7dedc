// The range-block grid, the isometries, 2 x 2 averaging, rounding, the fit of one map, and
// the counts of the code.

#include "codec/fixed/FractalCode.h"
#include "codec/fixed/FractalCodec.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Origins = std::vector<uint16_t>;

// An origin sits at each multiple of the block while a whole block fits. If pixels are left over,
// one more origin at length - block overlaps the block before it: 20 / 8 gives 0 and 8, then 20 -
// 8 = 12. A length below the block has no origin at all.
TEST(Grid, OriginsAlongOneDimension)
{
    struct Case {
        uint32_t length, block;
        Origins expected;
    } cases[] = {
        {20, 8, {0, 8, 12}},
        {16, 8, {0, 8}},
        {8, 8, {0}},
        {7, 8, {}},
        {17, 4, {0, 4, 8, 12, 13}},
        {0, 8, {}},
        {131, 16, {0, 16, 32, 48, 64, 80, 96, 112, 115}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CFractalCodec::GridOrigins(c.length, c.block), c.expected)
            << c.length << " / " << c.block;
}

TEST(Code, RangeBlockCountAndDomainBits)
{
    // Both sides round up to whole 8-pixel blocks, so 20 x 12 counts 3 * 2 = 6 and 257 x 256
    // counts 33 * 32 = 1056. A 7 x 7 image therefore counts one block although the grid above has
    // no origin for it; a zero side counts none.
    struct {
        uint16_t w, h;
        int32_t n;
    } counts[] = {{16, 16, 4}, {20, 12, 6},      {8, 9, 2},        {7, 7, 1},
                  {0, 100, 0}, {256, 256, 1024}, {257, 256, 1056}, {1, 1, 1}};
    for (const auto& c : counts)
        EXPECT_EQ(CFractalCode::RangeBlockCount(c.w, c.h), c.n) << c.w << "x" << c.h;

    // The width is the smallest b with 2^b >= n, but at least 7: 128 still fits in 7 bits, 129
    // needs 8, and 0 stays at the floor of 7.
    struct {
        uint32_t n;
        int bits;
    } bits[] = {{0, 7},   {128, 7},   {129, 8},    {256, 8},    {257, 9},
                {512, 9}, {4096, 12}, {32768, 15}, {32769, 16}, {65535, 16}};
    for (const auto& b : bits)
        EXPECT_EQ(CFractalCode::DomainCoordBits(b.n), b.bits) << b.n;
}

TEST(Code, ExtremeCodesGiveExactValues)
{
    // EXPECT_EQ compares doubles exactly, so a scale whose product with the largest code misses
    // the end value by one rounding step fails here.
    EXPECT_EQ(15 * CFractalCodec::ContrastScale(5), 1.0);
    EXPECT_EQ(-15 * CFractalCodec::ContrastScale(5), -1.0);
    EXPECT_EQ(31 * CFractalCodec::ContrastScale(6), 1.0);
    EXPECT_EQ(127 * CFractalCodec::BrightnessScale(7), 254.0);
    EXPECT_EQ(255 * CFractalCodec::BrightnessScale(8), 255.0);
}

TEST(Blocks, TransformBlockOfTwoByTwo)
{
    // Row by row the source is 1 2 / 3 4. Codes 0 to 3 are clockwise quarter turns, 4 flips top to
    // bottom, 5 mirrors left to right, and 6 and 7 reflect across the two diagonals. Stored codes
    // depend on this numbering.
    const uint8_t source[4] = {1, 2, 3, 4};
    const uint8_t expected[8][4] = {{1, 2, 3, 4}, {3, 1, 4, 2}, {4, 3, 2, 1}, {2, 4, 1, 3},
                                    {3, 4, 1, 2}, {2, 1, 4, 3}, {1, 3, 2, 4}, {4, 2, 3, 1}};
    for (int k = 0; k < 8; ++k) {
        uint8_t out[4] = {};
        EXPECT_EQ(CFractalCodec::TransformBlock(source, out, 2, k), 1);
        EXPECT_EQ(std::vector<uint8_t>(out, out + 4),
                  std::vector<uint8_t>(expected[k], expected[k] + 4))
            << "isometry " << k;
    }
    // A code past 7 also returns 1, so the return value does not tell a caller that the output was
    // left alone.
    uint8_t untouched[4] = {9, 9, 9, 9};
    EXPECT_EQ(CFractalCodec::TransformBlock(source, untouched, 2, 8), 1);
    EXPECT_EQ(untouched[0], 9);
}

TEST(Blocks, IsometriesOfEightByEightAreTheirOwnGroup)
{
    // Turning by k and then by the inverse of k gives the block back.
    const int inverse[8] = {0, 3, 2, 1, 4, 5, 6, 7};
    uint8_t block[64], turned[64], back[64];
    // Values run from 0 to 189 without wrapping in a byte, so all 64 differ and a misplaced pixel
    // shows.
    for (int p = 0; p < 64; ++p)
        block[p] = static_cast<uint8_t>(p * 3);
    // Only the quarter turns 1 and 3 undo each other; the half turn and the four reflections are
    // their own inverses.
    for (int k = 0; k < 8; ++k) {
        CFractalCodec::TransformBlock(block, turned, 8, k);
        CFractalCodec::TransformBlock(turned, back, 8, inverse[k]);
        EXPECT_EQ(std::vector<uint8_t>(back, back + 64), std::vector<uint8_t>(block, block + 64))
            << k;
    }
}

TEST(Blocks, DownsampleTruncatesTheMean)
{
    const uint8_t raster[4] = {1, 2, 3, 4};
    uint8_t out = 0;
    CFractalCodec::Downsample(raster, &out, 2, 2, 0, 0);
    EXPECT_EQ(out, 2);  // 10 >> 2, never rounded up

    // A window inside a wider raster: offsets and row length are honoured.
    std::vector<uint8_t> wide(6 * 4);
    for (size_t p = 0; p < wide.size(); ++p)
        wide[p] = static_cast<uint8_t>(p);
    // The 4 x 4 window starts at column 1 of row 0 and shrinks to 2 x 2. Each pixel holds its own
    // index, so the expected sums name the pixels read; both means end in .5 and must drop it.
    uint8_t block[4];
    CFractalCodec::Downsample(wide.data(), block, 6, 4, 1, 0);
    EXPECT_EQ(block[0], (1 + 2 + 7 + 8) >> 2);
    EXPECT_EQ(block[3], (15 + 16 + 21 + 22) >> 2);
}

TEST(Rounding, HalvesAwayFromZero)
{
    // The negative halves tell this rule from floor(x + 0.5), which would turn -2.5 into -2 and
    // -0.5 into 0.
    struct {
        double x;
        int expected;
    } cases[] = {{2.5, 3}, {-2.5, -3}, {0.49, 0}, {-0.5, -1}, {2.4999, 2}, {-0.0, 0}, {127.5, 128}};
    for (const auto& c : cases)
        EXPECT_EQ(CFractalCodec::RoundToInt(c.x), c.expected) << c.x;
}

TEST(Fit, FlatDomainTakesTheRangeMean)
{
    // Range block of mean 255 with Bb = 7: bc = RoundToInt(127.5) = 128 is too bright, so 127.
    const double cs = CFractalCodec::ContrastScale(5), bs = CFractalCodec::BrightnessScale(7);
    // With every d = 10 the least-squares denominator is 64 * 6400 - 640 * 640 = 0, so no slope
    // can be computed and the contrast must come out as 0.
    MapFit fit =
        CFractalCodec::FitMap(64 * 255, 64 * 255 * 255, 64 * 10.0, 64 * 100, 64 * 255 * 10, cs, bs);
    EXPECT_EQ(fit.nContrast, 0);
    EXPECT_EQ(fit.nBrightness, 127);
    int32_t best = CFractalCodec::kInitialBestError;
    EXPECT_TRUE(CFractalCodec::AcceptMap(fit, cs, bs, best));
    EXPECT_EQ(best, 64 * 1);  // (254 - 255)^2 over 64 pixels
}

TEST(Fit, ContrastBeyondOneIsRejectedNotClamped)
{
    // d = 0..63 stretched by 16/15 exactly: the least-squares contrast quantises to 16 codes.
    int32_t sr = 0, srr = 0, sdd = 0, srd = 0;
    double sd = 0;
    // The sums are what FitMap works from instead of the pixels. r reaches 189 * 16 / 15 = 201, so
    // both blocks stay within byte range.
    for (int p = 0; p < 64; ++p) {
        const int d = p * 3;
        const int r = d * 16 / 15;
        sr += r;
        srr += r * r;
        sd += d;
        sdd += d * d;
        srd += r * d;
    }
    const double cs = CFractalCodec::ContrastScale(5), bs = CFractalCodec::BrightnessScale(7);
    MapFit fit = CFractalCodec::FitMap(sr, srr, sd, sdd, srd, cs, bs);
    EXPECT_EQ(fit.nContrast, 16);
    int32_t best = CFractalCodec::kInitialBestError;
    // Code 16 means a contrast of 16/15, above 1. Clamping it to 15 would give an acceptable map,
    // so the refusal and the unchanged best together show that no clamping happens.
    EXPECT_FALSE(CFractalCodec::AcceptMap(fit, cs, bs, best));
    EXPECT_EQ(best, CFractalCodec::kInitialBestError);
}

TEST(Fit, AcceptanceComparesWithTheTruncatedBest)
{
    const double cs = CFractalCodec::ContrastScale(5), bs = CFractalCodec::BrightnessScale(7);
    MapFit fit;
    // Contrast 3/15 and brightness 40 are both in range, which leaves the error alone to decide.
    fit.nContrast = 3;
    fit.nBrightness = 20;
    int32_t best = CFractalCodec::kInitialBestError;
    fit.dError = 100.7;
    ASSERT_TRUE(CFractalCodec::AcceptMap(fit, cs, bs, best));
    EXPECT_EQ(best, 100);
    // 100.5 is below the 100.7 accepted before, but the best was stored as the integer 100, so it
    // loses.
    fit.dError = 100.5;
    EXPECT_FALSE(CFractalCodec::AcceptMap(fit, cs, bs, best));
    fit.dError = 99.9;
    EXPECT_TRUE(CFractalCodec::AcceptMap(fit, cs, bs, best));
    EXPECT_EQ(best, 99);

    // Once the best is 0, an exact fit that rounding made slightly negative still wins.
    best = 0;
    fit.dError = -1e-9;
    EXPECT_TRUE(CFractalCodec::AcceptMap(fit, cs, bs, best));
    EXPECT_EQ(best, 0);
    // The comparison is strict: an error equal to the best does not replace it.
    fit.dError = 0.0;
    EXPECT_FALSE(CFractalCodec::AcceptMap(fit, cs, bs, best));

    // Out-of-range brightness is dropped whatever the error.
    fit.nBrightness = 128;
    // An error of -5 would beat the best of 0, so only the brightness can cause this refusal: 127
    // is the largest 7-bit code.
    fit.dError = -5;
    EXPECT_FALSE(CFractalCodec::AcceptMap(fit, cs, bs, best));
}

}  // namespace
