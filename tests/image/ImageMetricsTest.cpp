// PSNR and SSIM against figures computed once, independently, by a plain sliding-window
// implementation of the same definitions (numpy), on formula images and a real decode.

#include "TestFiles.h"

#include "image/GrayImage.h"
#include "image/ImageMetrics.h"
#include "platform/File.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace {

struct Pair {
    std::vector<uint8_t> a, b;
};

// A textured picture and a noisy or contrast-halved copy of it, each of exactly w x h bytes
// so that a read past the end shows under the sanitizers.
Pair Fixture(int w, int h, bool noise)
{
    Pair p;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int a = (x * 7 + y * 3 + (x * y) % 11 * 5) % 256;
            const int b = noise ? std::clamp(a + (x * 13 + y * 29) % 21 - 10, 0, 255) : a / 2 + 64;
            p.a.push_back(static_cast<uint8_t>(a));
            p.b.push_back(static_cast<uint8_t>(b));
        }
    return p;
}

struct SsimCase {
    int width, height;
    bool noise;
    double expected;
};

// 11 x 11 is one window; 7 x 5, 40 x 3 and 1 x 1 have sides cut below the window.
const SsimCase kCases[] = {
    {32, 24, true, 0.965289223034709},  {32, 24, false, 0.809421936324724},
    {11, 11, true, 0.957237223773029},  {11, 11, false, 0.791234080039454},
    {7, 5, true, 0.965193592422697},    {7, 5, false, 0.685164180748547},
    {40, 3, true, 0.97296123555394},    {40, 3, false, 0.8005797021872},
    {1, 1, false, 0.00158500817488838},
};

TEST(ImageMetrics, SsimMatchesTheIndependentFigures)
{
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << (c.noise ? " noise" : ""));
        const Pair p = Fixture(c.width, c.height, c.noise);
        EXPECT_NEAR(StructuralSimilarity(p.a.data(), p.b.data(), c.width, c.height), c.expected,
                    1e-12);
        // Symmetric in its two images.
        EXPECT_NEAR(StructuralSimilarity(p.b.data(), p.a.data(), c.width, c.height), c.expected,
                    1e-12);
    }
}

TEST(ImageMetrics, IdenticalImagesGiveOneAndInfinitePsnr)
{
    const Pair p = Fixture(37, 19, true);
    EXPECT_EQ(StructuralSimilarity(p.a.data(), p.a.data(), 37, 19), 1.0);
    EXPECT_EQ(MeanSquaredError(p.a.data(), p.a.data(), 37, 19), 0.0);
    EXPECT_TRUE(std::isinf(PeakSignalToNoiseRatio(0.0)));
    EXPECT_EQ(StructuralSimilarity(nullptr, nullptr, 0, 0), 1.0);
    EXPECT_EQ(MeanSquaredError(nullptr, nullptr, 0, 5), 0.0);
}

TEST(ImageMetrics, RealDecodeAgainstItsSource)
{
    CGrayImage source, decoded;
    CFile a(TestData("camera128.bmp"), CFile::modeRead);
    CFile b(TestData("golden/camera128-full-5-7-20passes.bmp"), CFile::modeRead);
    ASSERT_TRUE(source.ReadImage(a));
    ASSERT_TRUE(decoded.ReadImage(b));
    const double mse = MeanSquaredError(source, decoded);
    EXPECT_NEAR(mse, 187.0443115, 1e-6);
    EXPECT_NEAR(PeakSignalToNoiseRatio(mse), 10 * std::log10(65025 / 187.0443115), 1e-7);
    EXPECT_NEAR(StructuralSimilarity(source, decoded), 0.815787784508929, 1e-12);

    CGrayImage other;
    other.Allocate(128, 127);
    EXPECT_THROW(StructuralSimilarity(source, other), std::invalid_argument);
    EXPECT_THROW(MeanSquaredError(other, source), std::invalid_argument);
}

// One pixel changed by 10 in one channel: each plane's difference is that channel's column of
// the JFIF matrix, unrounded; the RGB MSE spreads it over three channels.
TEST(ColorMetrics, PlanesComeFromTheUnroundedJfifMatrix)
{
    struct Case {
        int channel;
        double dy, dcb, dcr;
    } cases[] = {
        {0, 2.99, -1.68736, 5.0},
        {1, 5.87, -3.31264, -4.18688},
        {2, 1.14, 5.0, -0.81312},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        CColorImage a(2, 1), b(2, 1);
        for (int i = 0; i < 6; ++i)
            a.Pixels()[i] = b.Pixels()[i] = static_cast<uint8_t>(40 + 30 * i);
        b.At(1, 0)[c.channel] = static_cast<uint8_t>(b.At(1, 0)[c.channel] + 10);
        const ColorMetrics m = MeasureColor(a, b);
        EXPECT_NEAR(m.mseY, c.dy * c.dy / 2, 1e-9);
        EXPECT_NEAR(m.mseCb, c.dcb * c.dcb / 2, 1e-9);
        EXPECT_NEAR(m.mseCr, c.dcr * c.dcr / 2, 1e-9);
        EXPECT_DOUBLE_EQ(m.mseRgb, 100.0 / 6);
        EXPECT_DOUBLE_EQ(m.psnrY, PeakSignalToNoiseRatio(m.mseY));
        EXPECT_DOUBLE_EQ(m.psnr611, (6 * m.psnrY + m.psnrCb + m.psnrCr) / 8);
        EXPECT_DOUBLE_EQ(m.psnrRgb, 10 * std::log10(65025 / (100.0 / 6)));
    }
}

// The SSIM is that of the Y planes: on grey pixels, the grey SSIM; identical pictures give
// infinite PSNR everywhere and SSIM 1; sizes must agree.
TEST(ColorMetrics, SsimOfLumaAndIdenticalPictures)
{
    const Pair p = Fixture(23, 17, true);
    CColorImage a(23, 17), b(23, 17);
    for (size_t i = 0; i < p.a.size(); ++i)
        for (int c = 0; c < 3; ++c) {
            a.Pixels()[3 * i + c] = p.a[i];
            b.Pixels()[3 * i + c] = p.b[i];
        }
    const ColorMetrics m = MeasureColor(a, b);
    EXPECT_NEAR(m.ssimY, StructuralSimilarity(p.a.data(), p.b.data(), 23, 17), 1e-12);
    EXPECT_NEAR(m.mseY, MeanSquaredError(p.a.data(), p.b.data(), 23, 17), 1e-9);
    EXPECT_GT(m.psnrCb, 200);  // grey has no chroma, but for the last bits of the matrix

    const ColorMetrics same = MeasureColor(a, a);
    EXPECT_TRUE(std::isinf(same.psnrY) && std::isinf(same.psnr611) && std::isinf(same.psnrRgb));
    EXPECT_EQ(same.ssimY, 1.0);
    EXPECT_THROW(MeasureColor(a, CColorImage(17, 23)), std::invalid_argument);
}

}  // namespace
