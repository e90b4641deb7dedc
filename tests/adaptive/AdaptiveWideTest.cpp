// The adaptive code on 10- and 12-bit samples: round trips that keep more than 8 bits, the
// smaller scales, the rate and PSNR targets, the encoder's decisions on 8-bit samples given as
// sixteenths (the same code as the 8-bit encoder's), and what a filter asked for by a file does.

#include "codec/adaptive/AdaptiveWide.h"

#include "codec/adaptive/AdaptiveCode.h"
#include "codec/adaptive/AdaptiveDecoder.h"
#include "codec/adaptive/AdaptiveEncoder.h"
#include "codec/adaptive/ColorCode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace adaptive {
namespace {

// A smooth picture of `depth` bits: a diagonal ramp and a soft bump, the channels a little apart.
std::vector<uint16_t> Smooth(int w, int h, int channels, int depth)
{
    std::vector<uint16_t> s(static_cast<size_t>(w) * h * channels);
    const double top = (1 << depth) - 1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < channels; ++k) {
                const double dx = (x - 0.4 * w) / w, dy = (y - 0.3 * h) / h;
                const double v = 0.2 + 0.15 * k + 0.4 * (1 + 0.1 * k) * (x + y) / (w + h) +
                                 0.1 * std::exp(-8 * (dx * dx + dy * dy));
                s[(static_cast<size_t>(y) * w + x) * channels + k] =
                    static_cast<uint16_t>(std::lround(v * top));
            }
    return s;
}

// The PSNR of b against a, both of `depth` bits.
double Psnr(const std::vector<uint16_t>& a, const std::vector<double>& b, int depth)
{
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += (a[i] - b[i]) * (a[i] - b[i]);
    const double top = (1 << depth) - 1;
    return 10 * std::log10(top * top * static_cast<double>(a.size()) / sum);
}

// The source rounded to 8 bits and back: the most an 8-bit code can keep.
std::vector<double> Rounded8(const std::vector<uint16_t>& a, int depth)
{
    const double top = (1 << depth) - 1;
    std::vector<double> out(a.size());
    for (size_t i = 0; i < a.size(); ++i)
        out[i] = std::round(std::round(a[i] * 255 / top) * top / 255);
    return out;
}

EncodeRequest Quality(double quality, EncodeRequest::Chroma chroma = EncodeRequest::Chroma::Half)
{
    EncodeRequest request;
    request.format = EncodeRequest::Format::Adaptive;
    request.quality = quality;
    request.chroma = chroma;
    return request;
}

EncodeRequest Rate(double bpp, EncodeRequest::Chroma chroma)
{
    EncodeRequest request = Quality(0, chroma);
    request.target = EncodeRequest::Target::BitsPerPixel;
    request.bitsPerPixel = bpp;
    return request;
}

struct RoundTrip {
    std::string name;
    int width, height, channels, depth;
    EncodeRequest::Chroma chroma;
};

class WideRoundTrip : public testing::TestWithParam<RoundTrip> {};

// At 2 bits a pixel the code keeps what an 8-bit code cannot: the decode beats the source's
// rounding to 8 bits; every other scale has its size and its channels and stays near the own
// size's decode.
TEST_P(WideRoundTrip, KeepsMoreThanEightBits)
{
    const RoundTrip& c = GetParam();
    const std::vector<uint16_t> source = Smooth(c.width, c.height, c.channels, c.depth);
    CRunContext run;
    run.m_nThreads = 2;
    EncodeFigures figures;
    const std::unique_ptr<CCode> code = EncodeWide(source.data(), c.width, c.height, c.channels,
                                                   c.depth, Rate(2, c.chroma), run, figures);
    ASSERT_TRUE(code);
    EXPECT_EQ(code->Channels(), c.channels);
    EXPECT_EQ(code->FullChroma(), c.channels == 3 && c.chroma == EncodeRequest::Chroma::Full);
    EXPECT_TRUE(figures.completed);
    EXPECT_EQ(run.m_nProgress, 100);

    std::vector<uint16_t> out;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(DecodeWide(*code, c.depth, 1, -1, out, w, h));
    ASSERT_EQ(w, uint32_t(c.width));
    ASSERT_EQ(h, uint32_t(c.height));
    ASSERT_EQ(out.size(), source.size());
    const double top = (1 << c.depth) - 1;
    for (uint16_t v : out)
        ASSERT_LE(v, top);
    const std::vector<double> decoded(out.begin(), out.end());
    const double psnr = Psnr(source, decoded, c.depth);
    EXPECT_GT(psnr, Psnr(source, Rounded8(source, c.depth), c.depth) + 1);
    // The figures are of this decode (grey: the same PSNR; colour: the 6:1:1 one, near it).
    if (c.channels == 1)
        EXPECT_NEAR(figures.measuredPsnr, psnr, 0.01);
    else
        EXPECT_NEAR(figures.measuredPsnr, psnr, 6);

    for (double scale : {0.5, 0.25, 0.125}) {
        SCOPED_TRACE(scale);
        ASSERT_TRUE(DecodeWide(*code, c.depth, scale, -1, out, w, h));
        EXPECT_EQ(w, static_cast<uint32_t>(c.width * scale));
        EXPECT_EQ(h, static_cast<uint32_t>(c.height * scale));
        EXPECT_EQ(out.size(), size_t{w} * h * c.channels);
        // Near the source there (a smooth picture): each channel's mean over what it covers.
        const int side = static_cast<int>(1 / scale);
        for (int k = 0; k < c.channels; ++k) {
            double mean = 0, meanScaled = 0;
            for (uint32_t y = 0; y < h * side; ++y)
                for (uint32_t x = 0; x < w * side; ++x)
                    mean += source[(size_t{y} * c.width + x) * c.channels + k];
            for (size_t i = k; i < out.size(); i += c.channels)
                meanScaled += out[i];
            EXPECT_NEAR(meanScaled / (size_t{w} * h), mean / (size_t{w} * h * side * side),
                        top / 400);
        }
    }
    // Enlarged: the own size's samples spread, every 2 x 2 near the pixel it comes from.
    std::vector<uint16_t> own;
    ASSERT_TRUE(DecodeWide(*code, c.depth, 1, -1, own, w, h));
    for (double scale : {2.0, 4.0}) {
        SCOPED_TRACE(scale);
        uint32_t sw = 0, sh = 0;
        ASSERT_TRUE(DecodeWide(*code, c.depth, scale, -1, out, sw, sh));
        ASSERT_EQ(sw, w * uint32_t(scale));
        ASSERT_EQ(sh, h * uint32_t(scale));
        ASSERT_EQ(out.size(), size_t{sw} * sh * c.channels);
        const size_t f = static_cast<size_t>(scale);
        double worst = 0;
        for (size_t y = 0; y < h; ++y)
            for (size_t x = 0; x < w; ++x)
                for (int k = 0; k < c.channels; ++k)
                    worst = std::max(worst,
                                     std::abs(double(out[((y * f) * sw + x * f) * c.channels + k]) -
                                              own[(y * w + x) * c.channels + k]));
        EXPECT_LT(worst, top / 50);
    }
    EXPECT_FALSE(DecodeWide(*code, 8, 1, -1, out, w, h));

    // Pass by pass: after n passes the decoder gives DecodeWide's samples of n passes.
    for (double scale : {0.25, 1.0, 2.0}) {
        SCOPED_TRACE(scale);
        CWideDecoder decoder(*code, c.depth, scale, 2);
        ASSERT_TRUE(decoder.Valid());
        for (int n = 0; n <= code->DefaultPasses(); ++n) {
            std::vector<uint16_t> stepped, whole;
            uint32_t sw = 0, sh = 0, ww = 0, wh = 0;
            decoder.Samples(stepped, sw, sh);
            ASSERT_TRUE(DecodeWide(*code, c.depth, scale, n, whole, ww, wh, 1));
            ASSERT_EQ(stepped, whole) << n << " passes";
            ASSERT_EQ(sw, ww);
            ASSERT_EQ(sh, wh);
            decoder.Pass();
        }
    }
    EXPECT_FALSE(CWideDecoder(*code, 8, 1).Valid());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WideRoundTrip,
    testing::Values(RoundTrip{"grey12", 75, 53, 1, 12, EncodeRequest::Chroma::Half},
                    RoundTrip{"grey10", 64, 40, 1, 10, EncodeRequest::Chroma::Half},
                    RoundTrip{"colour420_12", 67, 45, 3, 12, EncodeRequest::Chroma::Half},
                    RoundTrip{"colour444_12", 48, 33, 3, 12, EncodeRequest::Chroma::Full},
                    RoundTrip{"colour420_10", 41, 64, 3, 10, EncodeRequest::Chroma::Half},
                    RoundTrip{"colour444_10", 33, 31, 3, 10, EncodeRequest::Chroma::Full}),
    [](const testing::TestParamInfo<RoundTrip>& info) { return info.param.name; });

// Within a rate every byte the container adds is counted; a PSNR asked for is reached.
TEST(Wide, MeetsRateAndPsnrTargets)
{
    for (int channels : {1, 3}) {
        SCOPED_TRACE(channels);
        const int w = 96, h = 64;
        const std::vector<uint16_t> source = Smooth(w, h, channels, 12);
        CRunContext run;
        run.m_nThreads = 2;
        EncodeRequest request = Quality(0);
        request.target = EncodeRequest::Target::BitsPerPixel;
        request.bitsPerPixel = 0.4;
        EncodeFigures figures;
        std::unique_ptr<CCode> code =
            EncodeWide(source.data(), w, h, channels, 12, request, run, figures);
        ASSERT_TRUE(code);
        const size_t planes = channels == 1 ? static_cast<const CAdaptiveCode&>(*code).FileSize()
                                            : static_cast<const CColorCode&>(*code).FileSize();
        EXPECT_EQ(figures.fileBytes, planes + 1 + channels);
        EXPECT_LE(figures.fileBytes, std::floor(0.4 * w * h / 8));
        EXPECT_GT(figures.fileBytes, std::floor(0.4 * w * h / 8) * 0.5);
        EXPECT_TRUE(figures.targetMet);

        request.target = EncodeRequest::Target::Psnr;
        request.psnr = 60;
        code = EncodeWide(source.data(), w, h, channels, 12, request, run, figures);
        ASSERT_TRUE(code);
        EXPECT_GE(figures.measuredPsnr, 60);
        EXPECT_TRUE(figures.targetMet);
    }
}

// 8-bit samples given as sixteenths are decided exactly as the 8-bit encoder decides them: the
// wide path measures in the same units.
TEST(Wide, EightBitSamplesAsSixteenthsDecideTheSame)
{
    const int w = 70, h = 45;
    const std::vector<uint16_t> smooth = Smooth(w, h, 1, 8);
    CGrayImage image;
    image.Allocate(w, h);
    std::vector<uint16_t> wide(smooth.size());
    for (size_t i = 0; i < smooth.size(); ++i) {
        // Texture, so that maps and residuals are chosen.
        const int v = std::min(255, smooth[i] + static_cast<int>((i * 7919) % 23));
        image.m_pPixels[i] = static_cast<uint8_t>(v);
        wide[i] = static_cast<uint16_t>(16 * v);
    }
    const Settings settings = EffortSettings(0);
    Encoder plain(image, settings), sixteenths(image, settings, wide.data());
    CRunContext run;
    run.m_nThreads = 2;
    ASSERT_TRUE(plain.RunSearch(run, 0, 45));
    ASSERT_TRUE(sixteenths.RunSearch(run, 0, 45));
    for (double quality : {30.0, 90.0}) {
        const auto a = plain.DecideFor(QualityLambda(quality));
        const auto b = sixteenths.DecideFor(QualityLambda(quality));
        EXPECT_EQ(a->Bytes(), b->Bytes()) << quality;
        EXPECT_GT(a->m_levels.size(), 0u);
    }
}

// A file that asks for the deblocking filter moves each wide sample by what the filter moved
// the 8-bit picture, in whole grey levels.
TEST(Wide, FilterMovesWholeGreyLevels)
{
    const int w = 64, h = 64;
    const std::vector<uint16_t> source = Smooth(w, h, 1, 12);
    CRunContext run;
    EncodeFigures figures;
    auto code = EncodeWide(source.data(), w, h, 1, 12, Quality(20), run, figures);
    ASSERT_TRUE(code);
    auto& grey = static_cast<CAdaptiveCode&>(*code);
    grey.m_params.deblock = false;
    std::vector<uint16_t> plain, filtered;
    uint32_t pw, ph;
    ASSERT_TRUE(DecodeWide(grey, 12, 1, -1, plain, pw, ph));
    grey.m_params.deblock = true;
    grey.m_params.deblockStrength = 3;
    ASSERT_TRUE(DecodeWide(grey, 12, 1, -1, filtered, pw, ph));
    CAdaptiveDecoder decoder(grey, 0, 0, WideWhite(12));
    for (int p = 0; p < grey.DefaultPasses(); ++p)
        decoder.Pass();
    const uint8_t* shown = decoder.Picture().m_pPixels;
    int moved = 0;
    for (size_t i = 0; i < plain.size(); ++i) {
        const int rounded = std::min((plain[i] + 8) >> 4, 255);
        const int expected = std::clamp(plain[i] + 16 * (shown[i] - rounded), 0, 4095);
        ASSERT_EQ(filtered[i], expected) << i;
        moved += filtered[i] != plain[i];
    }
    EXPECT_GT(moved, 0);
}

// A colour picture whose samples are all grey is coded as one plane, as the 8-bit code does,
// and measured as colour.
TEST(Wide, GreyColourPictureIsOnePlane)
{
    const int w = 40, h = 24;
    const std::vector<uint16_t> grey = Smooth(w, h, 1, 12);
    std::vector<uint16_t> rgb;
    for (uint16_t v : grey)
        rgb.insert(rgb.end(), {v, v, v});
    CRunContext run;
    EncodeFigures figures;
    const auto code =
        EncodeWide(rgb.data(), w, h, 3, 12, Rate(2, EncodeRequest::Chroma::Half), run, figures);
    ASSERT_TRUE(code);
    EXPECT_EQ(code->Channels(), 1);
    EXPECT_EQ(figures.planes, 3);
    std::vector<uint16_t> out;
    uint32_t dw, dh;
    ASSERT_TRUE(DecodeWide(*code, 12, 1, -1, out, dw, dh));
    EXPECT_EQ(out.size(), grey.size());
    EXPECT_GT(Psnr(grey, std::vector<double>(out.begin(), out.end()), 12),
              Psnr(grey, Rounded8(grey, 12), 12) + 1);
}

TEST(Wide, RefusesWhatItCannotCode)
{
    const std::vector<uint16_t> source = Smooth(8, 8, 3, 12);
    CRunContext run;
    EncodeFigures figures;
    EXPECT_THROW(EncodeWide(source.data(), 8, 8, 3, 9, Quality(50), run, figures),
                 std::invalid_argument);
    EXPECT_THROW(EncodeWide(source.data(), 8, 8, 2, 12, Quality(50), run, figures),
                 std::invalid_argument);
    EXPECT_THROW(EncodeWide(source.data(), 8, 8, 3, 12, Quality(150), run, figures),
                 std::invalid_argument);
    EXPECT_FALSE(EncodeWide(source.data(), 0, 8, 3, 12, Quality(50), run, figures));
    EXPECT_FALSE(EncodeWide(nullptr, 8, 8, 3, 12, Quality(50), run, figures));
}

}  // namespace
}  // namespace adaptive
