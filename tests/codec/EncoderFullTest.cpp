// The full search: every domain position in every isometry, the shared fit, first best wins.

#include "EncoderTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using namespace enctest;

const Path kPaths[] = {Path::Reference, Path::Engine};

struct ImageCase {
    const char* name;
    Image image;
};

// Small images of awkward sizes: flush last blocks, a single domain row or column, and a
// periodic pattern full of exact ties between positions 8 pixels apart.
std::vector<ImageCase> SmallImages()
{
    return {
        {"16x16", Synthetic(16, 16, 1)},
        {"24x17", Synthetic(24, 17, 2)},
        {"17x16", Synthetic(17, 16, 3)},
        {"31x20", Synthetic(31, 20, 4)},
        {"40x33", Synthetic(40, 33, 5)},
        {"16x45", Synthetic(16, 45, 6)},
        {"tiled 33x26",
         Image(33, 26, [](int x, int y) { return ((x % 8) * 20 + (y % 8) * 9) % 256; })},
        {"steps 32x24", Image(32, 24, [](int x, int y) { return (x / 5) * 30 + (y / 7) * 10; })},
    };
}

TEST(EncodeFull, KeepsTheFirstBestMapOfTheLiteralSearch)
{
    const int bits[][2] = {{5, 7}, {6, 8}};
    for (const auto& c : SmallImages())
        for (const auto& b : bits) {
            const Code expected = SearchOver(c.image, AllPositions(c.image), false, b[0], b[1]);
            for (Path path : kPaths) {
                SCOPED_TRACE(std::string(c.name) + " " + Name(path) + " bits " +
                             std::to_string(b[0]) + "-" + std::to_string(b[1]));
                CFractalCodec codec;
                Code code(c.image.width, c.image.height);
                ASSERT_EQ(Encode(codec, Method::Full, path, c.image, code, b[0], b[1]), 1);
                EXPECT_TRUE(SameCode(code, expected));
                EXPECT_EQ(codec.m_nProgress, 100);
                EXPECT_EQ(codec.m_nImageError, ImageErrorOf(c.image, expected, b[0], b[1]));
                EXPECT_EQ(codec.m_dScale, 1.0);
            }
        }
}

TEST(EncodeFull, GridOfA24x17Image)
{
    // Range blocks at columns 0, 8, 16 and rows 0, 8, 9; domain x 0..8, domain y 0..1.
    const Image image = Synthetic(24, 17, 7);
    for (Path path : kPaths) {
        SCOPED_TRACE(Name(path));
        CFractalCodec codec;
        Code code(image.width, image.height, {99, 99, 0, 0, 0});
        ASSERT_EQ(code.Size(), 9u);
        ASSERT_EQ(Encode(codec, Method::Full, path, image, code), 1);
        for (size_t i = 0; i < code.Size(); ++i) {
            EXPECT_LE(code.domainX[i], 8) << i;
            EXPECT_LE(code.domainY[i], 1) << i;
        }
        EXPECT_EQ(codec.m_nProgress, 100);
    }
}

TEST(EncodeFull, UniformImageTakesTheFirstCandidate)
{
    // Every domain is flat and every candidate has the same error, so each block keeps domain
    // (0, 0), isometry 0, contrast 0 and the brightness of the mean (one less when that
    // would exceed 255). The image error is that of the quantised brightness.
    struct Case {
        int value, brightnessBits, brightness;
    } cases[] = {{0, 7, 0},     {37, 7, 19}, {128, 7, 64}, {254, 7, 127}, {255, 7, 127},
                 {255, 8, 255}, {37, 8, 37}, {1, 7, 1},    {3, 7, 2},     {200, 8, 200}};
    for (const auto& c : cases)
        for (Path path : kPaths) {
            SCOPED_TRACE("value " + std::to_string(c.value) + " bits " +
                         std::to_string(c.brightnessBits) + " " + Name(path));
            const Image image = Uniform(40, 27, c.value);
            CFractalCodec codec;
            Code code(image.width, image.height, {5, 5, 3, 1, 1});
            ASSERT_EQ(Encode(codec, Method::Full, path, image, code, 5, c.brightnessBits), 1);
            for (size_t i = 0; i < code.Size(); ++i)
                ASSERT_EQ(code.At(i), (Map{0, 0, 0, 0, c.brightness})) << "block " << i;
            const double bs = CFractalCodec::BrightnessScale(c.brightnessBits);
            const int decoded = CFractalCodec::RoundToInt(c.brightness * bs);
            EXPECT_EQ(codec.m_nImageError, (c.value - decoded) * (c.value - decoded));
        }
}

TEST(EncodeFull, SingleDomainPositionGivesTheBestIsometry)
{
    // 16 x 16: one domain position, 8 candidates for each of the 4 blocks.
    const Image image = Synthetic(16, 16, 11);
    const double cs = CFractalCodec::ContrastScale(5);
    const double bs = CFractalCodec::BrightnessScale(7);
    for (Path path : kPaths) {
        SCOPED_TRACE(Name(path));
        CFractalCodec codec;
        Code code(16, 16);
        ASSERT_EQ(code.Size(), 4u);
        ASSERT_EQ(Encode(codec, Method::Full, path, image, code), 1);
        EXPECT_EQ(codec.m_nProgress, 100);

        const auto averaged = AveragedDomain(image, 0, 0);
        double sd = 0;
        int32_t sdd = 0;
        for (uint8_t v : averaged) {
            sd += v;
            sdd += v * v;
        }
        const auto origins = RangeOrigins(image);
        for (size_t i = 0; i < 4; ++i) {
            const auto r = RangeBlock(image, origins[i].first, origins[i].second);
            int32_t sr = 0, srr = 0;
            for (uint8_t v : r) {
                sr += v;
                srr += v * v;
            }
            // The kept isometry has the smallest whole part of the error among the
            // admissible ones, and no earlier isometry shares it.
            int keptWhole = -1;
            int firstBest = -1, bestWhole = 1 << 30;
            for (int k = 0; k < 8; ++k) {
                uint8_t turned[64];
                CFractalCodec::TransformBlock(averaged.data(), turned, 8, k);
                int32_t srd = 0;
                for (int q = 0; q < 64; ++q)
                    srd += r[q] * turned[q];
                const MapFit fit = CFractalCodec::FitMap(sr, srr, sd, sdd, srd, cs, bs);
                const double cq = fit.nContrast * cs, bq = fit.nBrightness * bs;
                if (cq < -1.0 || cq > 1.0 || bq < 0.0 || bq > 255.0)
                    continue;
                const int whole = static_cast<int>(fit.dError);
                if (whole < bestWhole) {
                    bestWhole = whole;
                    firstBest = k;
                }
                if (k == code.isometry[i])
                    keptWhole = whole;
            }
            EXPECT_EQ(code.domainX[i], 0);
            EXPECT_EQ(code.domainY[i], 0);
            EXPECT_EQ(keptWhole, bestWhole) << "block " << i;
            EXPECT_EQ(code.isometry[i], firstBest) << "block " << i;
        }
    }
}

}  // namespace
