// Decoder passes: grey start, in-place passes, rounding and clamping, the grid at each scale.

#include "codec/fixed/FractalCode.h"
#include "codec/fixed/FractalCodec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// A code of W x H whose every entry is the same map.
struct UniformCode {
    std::vector<int8_t> contrast;
    std::vector<uint8_t> brightness, isometry;
    std::vector<uint16_t> dx, dy;
    UniformCode(uint16_t w, uint16_t h, int c, int b, uint16_t x = 0, uint16_t y = 0)
    {
        const size_t n = static_cast<size_t>(CFractalCode::RangeBlockCount(w, h));
        contrast.assign(n, static_cast<int8_t>(c));
        brightness.assign(n, static_cast<uint8_t>(b));
        isometry.assign(n, 0);
        dx.assign(n, x);
        dy.assign(n, y);
    }
};

std::vector<uint8_t> DecodePasses(CFractalCodec& codec, int passes, uint16_t w, uint16_t h,
                                  const UniformCode& c, double cs, double bs)
{
    std::vector<uint8_t> raster(static_cast<size_t>(w) * h, 1);
    EXPECT_EQ(codec.Decode(passes, raster.data(), w, h, c.contrast.data(), c.brightness.data(),
                           c.isometry.data(), c.dx.data(), c.dy.data(), cs, bs),
              1);
    return raster;
}

bool AllEqual(const std::vector<uint8_t>& v, uint8_t value)
{
    return std::all_of(v.begin(), v.end(), [value](uint8_t p) { return p == value; });
}

TEST(Decode, ZeroPassesGiveTheGreyStart)
{
    CFractalCodec codec;
    UniformCode code(16, 16, 7, 50);
    EXPECT_TRUE(AllEqual(DecodePasses(codec, 0, 16, 16, code, 1 / 15.0, 2.0), 205));
    EXPECT_TRUE(AllEqual(DecodePasses(codec, -3, 16, 16, code, 1 / 15.0, 2.0), 205));
}

TEST(Decode, BrightnessOnlyMapsGiveTheirValue)
{
    CFractalCodec codec;
    UniformCode code(16, 16, 0, 100);
    EXPECT_TRUE(AllEqual(DecodePasses(codec, 1, 16, 16, code, 2.0 / 30, 1.0), 100));
    EXPECT_TRUE(AllEqual(DecodePasses(codec, 1, 16, 16, code, 2.0 / 30, 2.0), 200));
}

TEST(Decode, PixelFormulaRoundsAndClamps)
{
    CFractalCodec codec;
    // Contrast 1.0 keeps the grey start of 205 exactly.
    EXPECT_TRUE(
        AllEqual(DecodePasses(codec, 3, 16, 16, UniformCode(16, 16, 15, 0), 2.0 / 30, 1.0), 205));
    // -1.0 x 205 is clamped to 0.
    EXPECT_TRUE(
        AllEqual(DecodePasses(codec, 1, 16, 16, UniformCode(16, 16, -15, 0), 2.0 / 30, 1.0), 0));
    // 205 x 0.5 + 25 = 127.5 is written as 128; the next block reads its domain in place,
    // as block 0 has just left it: 128 x 0.5 + 25 = 89.
    auto raster = DecodePasses(codec, 1, 16, 16, UniformCode(16, 16, 1, 25), 0.5, 1.0);
    EXPECT_EQ(raster[0], 128);
    EXPECT_EQ(raster[8], 89);
}

TEST(Decode, DomainOutsideTheRasterEndsThePass)
{
    // Second block's domain x equals the width: it and the later blocks keep the grey start.
    CFractalCodec codec;
    UniformCode code(16, 16, 0, 10);
    code.dx[1] = 16;
    auto raster = DecodePasses(codec, 1, 16, 16, code, 2.0 / 30, 1.0);
    EXPECT_EQ(raster[0], 10);        // block 0 written
    EXPECT_EQ(raster[8], 205);       // block 1 not
    EXPECT_EQ(raster[8 * 16], 205);  // block 2 not
    // A domain that starts inside but reaches past the edge is never read outside the raster.
    code.dx[1] = 1;
    raster = DecodePasses(codec, 1, 16, 16, code, 2.0 / 30, 1.0);
    EXPECT_EQ(raster[8], 205);
}

TEST(Decode, LaterOverlappingBlockWins)
{
    // W = 20: block columns 0, 8, 12; the third block's pixels stay where blocks overlap.
    CFractalCodec codec;
    UniformCode code(20, 16, 0, 0);
    for (size_t i = 0; i < code.brightness.size(); ++i)
        code.brightness[i] = static_cast<uint8_t>(10 + 10 * (i % 3));
    auto raster = DecodePasses(codec, 1, 20, 16, code, 2.0 / 30, 1.0);
    EXPECT_EQ(raster[7], 10);
    EXPECT_EQ(raster[11], 20);
    EXPECT_EQ(raster[12], 30);
    EXPECT_EQ(raster[19], 30);
}

TEST(Decode, HalfSizeWalksFewerBlocksThanTheCode)
{
    // W = 17 at half size: 8 pixels wide, two block columns of 4; the code has three a row.
    CFractalCodec codec;
    codec.m_dScale = 0.5;
    UniformCode code(17, 16, 0, 0);
    for (size_t i = 0; i < code.brightness.size(); ++i)
        code.brightness[i] = static_cast<uint8_t>(i);
    auto raster = DecodePasses(codec, 1, 8, 8, code, 2.0 / 30, 1.0);
    // Walk block k takes entry k: row 1 of the walk starts with entry 2.
    EXPECT_EQ(raster[0], 0);
    EXPECT_EQ(raster[4], 1);
    EXPECT_EQ(raster[4 * 8], 2);
    EXPECT_EQ(raster[4 * 8 + 4], 3);
}

TEST(Decode, DoubleSizeUsesBlocksOfSixteen)
{
    CFractalCodec codec;
    codec.m_dScale = 2.0;
    UniformCode code(16, 16, 0, 0);
    for (size_t i = 0; i < code.brightness.size(); ++i)
        code.brightness[i] = static_cast<uint8_t>(40 * (i + 1));
    auto raster = DecodePasses(codec, 1, 32, 32, code, 2.0 / 30, 1.0);
    EXPECT_EQ(raster[15], 40);
    EXPECT_EQ(raster[16], 80);
    EXPECT_EQ(raster[16 * 32], 120);
    EXPECT_EQ(raster[31 * 32 + 31], 160);
}

TEST(Decode, RasterSmallerThanABlockStaysGrey)
{
    CFractalCodec codec;
    EXPECT_TRUE(
        AllEqual(DecodePasses(codec, 5, 7, 30, UniformCode(7, 30, 0, 9), 2.0 / 30, 1.0), 205));
}

}  // namespace
