// The whole picture (ImportFullPicture) and its PNG writer: every channel, every bit and the
// metadata of the fixtures in tests/data/import (full.py wrote those named full-*), a picture
// written as PNG and read back unchanged, and metadata that is damaged dropped with a word.

#include "ImportPatterns.h"
#include "TestFiles.h"
#include "import/ImageExport.h"
#include "import/ImageImport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace patterns;
using Pixel = std::array<uint32_t, 4>;
using Bytes = std::vector<uint8_t>;

Bytes FileBytes(const std::string& name)
{
    const std::string s = ReadWholeFile(TestData("import/" + name));
    return Bytes(s.begin(), s.end());
}

struct FullFixture {
    const char* file;
    uint32_t width, height;
    int channels, depth;
    std::function<Pixel(uint32_t, uint32_t)> pixel;
    const char* conversion;
    const char* icc;   // the file of the profile expected, "" for none
    const char* exif;  // the file of the EXIF expected, "" for none
    bool xmp;          // full-xmp.xml expected
    int tolerance;     // 0 for the lossless formats; lossy ones are checked inside their blocks
};

Pixel Rgb(Rgb c, uint32_t a = 0)
{
    return {c.r, c.g, c.b, a};
}
// Stored pixel (x, y) of a w x h picture as seen after turning by EXIF orientation 6.
template <typename F>
std::function<Pixel(uint32_t, uint32_t)> Turned6(F f, uint32_t storedHeight)
{
    return [f, storedHeight](uint32_t x, uint32_t y) { return f(y, storedHeight - 1 - x); };
}
uint32_t Scale16To12(uint32_t v)
{
    return v >> 4;
}
bool InsideBlock(uint32_t x, uint32_t y)
{
    return x % 16 >= 3 && x % 16 < 13 && y % 16 >= 3 && y % 16 < 13;
}

const FullFixture kFixtures[] = {
    {"full-png-g16-meta.png", kW, kH, 1, 16,
     [](uint32_t x, uint32_t y) { return Pixel{G16(x, y)}; },
     "kept 16-bit grey, ICC profile 'Full Grey', EXIF, XMP", "full-icc-grey.icc",
     "full-exif-le1.bin", true, 0},
    {"full-png-rgba16-orient6.png", kH, kW, 4, 16,
     Turned6([](uint32_t x, uint32_t y) { return Rgb(Rgb16(x, y), A16(x, y)); }, kH),
     "kept 16-bit RGB with alpha, ICC profile 'Full RGB', EXIF, XMP; turned upright (EXIF "
     "orientation 6)",
     "full-icc-rgb.icc", "full-exif-be1.bin", true, 0},
    {"full-png-rgb8-key.png", kW, kH, 4, 8,
     [](uint32_t x, uint32_t y) {
         const patterns::Rgb c = Rgb8(x, y), key = Rgb8(3, 2);
         return Rgb(c, c.r == key.r && c.g == key.g && c.b == key.b ? 0 : 255);
     },
     "kept 8-bit RGB with alpha", "", "", false, 0},
    {"full-png-g16-sbit12.png", kW, kH, 1, 12,
     [](uint32_t x, uint32_t y) { return Pixel{Scale16To12(G16(x, y))}; },
     "kept 12-bit grey (from 16-bit grey)", "", "", false, 0},
    {"png-pal8-trns.png", kW, kH, 4, 8,
     [](uint32_t x, uint32_t y) { return Rgb(Pal(x, y), PalA(x, y)); },
     "kept 8-bit RGB with alpha (from 8-bit palette with alpha)", "", "", false, 0},
    {"png-g1.png", kW, kH, 1, 1, [](uint32_t x, uint32_t y) { return Pixel{Bilevel(x, y) / 255}; },
     "kept 1-bit grey", "", "", false, 0},
    {"png-g4.png", kW, kH, 1, 4, [](uint32_t x, uint32_t y) { return Pixel{G4(x, y) / 17}; },
     "kept 4-bit grey", "", "", false, 0},
    {"png-ga8.png", kW, kH, 2, 8,
     [](uint32_t x, uint32_t y) {
         return Pixel{G8(x, y), A8(x, y)};
     },
     "kept 8-bit grey with alpha", "", "", false, 0},
    {"png-g16-interlaced.png", kW, kH, 1, 16,
     [](uint32_t x, uint32_t y) { return Pixel{G16(x, y)}; }, "kept 16-bit grey", "", "", false, 0},
    {"png-rgb16.png", kW, kH, 3, 16, [](uint32_t x, uint32_t y) { return Rgb(Rgb16(x, y)); },
     "kept 16-bit RGB", "", "", false, 0},
    {"png-rgb8-equal.png", kW, kH, 1, 8, [](uint32_t x, uint32_t y) { return Pixel{G8(x, y)}; },
     "kept 8-bit grey; every pixel grey", "", "", false, 0},
    {"full-png-iccp-cut.png", kW, kH, 3, 8, [](uint32_t x, uint32_t y) { return Rgb(Rgb8(x, y)); },
     "kept 8-bit RGB, XMP; damaged ICC profile dropped", "", "", true, 0},
};

std::string FixtureName(const ::testing::TestParamInfo<FullFixture>& info)
{
    std::string name = info.param.file;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

class FullImport : public ::testing::TestWithParam<FullFixture> {};

TEST_P(FullImport, KeepsChannelsDepthAndMetadata)
{
    const FullFixture& f = GetParam();
    CPicture picture;
    const ImportResult result = ImportFullPictureFile(TestData("import/") + f.file, picture);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.conversion, f.conversion);
    ASSERT_EQ(picture.width, f.width);
    ASSERT_EQ(picture.height, f.height);
    ASSERT_EQ(picture.channels, f.channels);
    EXPECT_EQ(picture.depth, f.depth);
    EXPECT_EQ(result.colour, f.channels >= 3);
    ASSERT_EQ(picture.samples.size(), picture.SampleCount());
    int wrong = 0;
    for (uint32_t y = 0; y < f.height; ++y)
        for (uint32_t x = 0; x < f.width; ++x) {
            if (f.tolerance && !InsideBlock(x, y))
                continue;
            const Pixel want = f.pixel(x, y);
            for (int c = 0; c < f.channels; ++c) {
                const int got = picture.Row(y)[size_t{x} * f.channels + c];
                if (std::abs(got - static_cast<int>(want[c])) > f.tolerance && wrong++ < 5)
                    ADD_FAILURE() << "(" << x << ", " << y << ") channel " << c << ": " << got
                                  << ", want " << want[c];
            }
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(picture.metadata.icc, *f.icc ? FileBytes(f.icc) : Bytes{});
    EXPECT_EQ(picture.metadata.exif, *f.exif ? FileBytes(f.exif) : Bytes{});
    EXPECT_EQ(picture.metadata.xmp, f.xmp ? FileBytes("full-xmp.xml") : Bytes{});
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FullImport, ::testing::ValuesIn(kFixtures), FixtureName);

// A picture of w x h with `channels` of `depth` bits, every sample different from its
// neighbours, colour channels unequal.
CPicture Synthetic(uint32_t w, uint32_t h, int channels, int depth)
{
    CPicture p;
    p.Allocate(w, h, channels, depth);
    const uint32_t max = (1u << depth) - 1;
    for (size_t i = 0; i < p.samples.size(); ++i)
        p.samples[i] = static_cast<uint16_t>((i * 2654435761u >> 7) % (max + 1));
    p.samples[0] = static_cast<uint16_t>(max);  // the extremes
    p.samples[1] = 0;
    return p;
}

struct RoundTrip {
    int channels, depth;
    bool metadata;
};

class PngRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(PngRoundTrip, ReadsBackWhatItWrote)
{
    const RoundTrip& t = GetParam();
    CPicture p = Synthetic(19, 7, t.channels, t.depth);
    if (t.metadata) {
        p.metadata.icc = FileBytes(t.channels >= 3 ? "full-icc-rgb.icc" : "full-icc-grey.icc");
        p.metadata.exif = FileBytes("full-exif-be1.bin");
        p.metadata.xmp = FileBytes("full-xmp.xml");
    }
    Bytes png;
    std::string error;
    ASSERT_TRUE(EncodePng(p, png, error)) << error;
    EXPECT_EQ(error, "");
    CPicture back;
    const ImportResult result = ImportFullPicture(png.data(), png.size(), back);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(back.channels, p.channels);
    EXPECT_EQ(back.depth, p.depth) << result.conversion;
    EXPECT_EQ(back.width, p.width);
    EXPECT_EQ(back.height, p.height);
    EXPECT_TRUE(back.samples == p.samples);
    EXPECT_EQ(back.metadata.icc, p.metadata.icc);
    EXPECT_EQ(back.metadata.exif, p.metadata.exif);
    EXPECT_EQ(back.metadata.xmp, p.metadata.xmp);
}

std::vector<RoundTrip> RoundTrips()
{
    std::vector<RoundTrip> all;
    for (int channels = 1; channels <= 4; ++channels)
        for (int depth : {1, 5, 8, 10, 12, 16})
            for (bool metadata : {false, true})
                all.push_back({channels, depth, metadata});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Pictures, PngRoundTrip, ::testing::ValuesIn(RoundTrips()),
                         [](const ::testing::TestParamInfo<RoundTrip>& info) {
                             return std::to_string(info.param.channels) + "ch" +
                                    std::to_string(info.param.depth) + "bit" +
                                    (info.param.metadata ? "Meta" : "");
                         });

// 16-bit samples go into the file scaled to the full range: 12-bit 4095 as 65535, 2048 as
// 32775 (2048 * 65535 / 4095 rounded), with sBIT 12; 8-bit readers see the 16-bit file.
TEST(PngWriter, ScalesDeepSamplesAndNamesTheirDepth)
{
    CPicture p;
    p.Allocate(3, 1, 1, 12);
    p.samples = {4095, 2048, 0};
    Bytes png;
    std::string error;
    ASSERT_TRUE(EncodePng(p, png, error)) << error;
    const std::string bytes(png.begin(), png.end());
    ASSERT_NE(bytes.find("sBIT\x0c"), std::string::npos);
    EXPECT_EQ(png[24], 16);  // IHDR's bit depth
    CGrayImage grey;
    ASSERT_TRUE(ImportImage(png.data(), png.size(), grey).ok);
    EXPECT_EQ(grey.m_pPixels[0], 255);
    EXPECT_EQ(grey.m_pPixels[1], 128);  // 32775 * 255 / 65535 = 127.5..., rounded
}

// PNG allows only a grey profile on grey: an RGB one is left out, and said.
TEST(PngWriter, LeavesOutAProfileOfTheWrongColourSpace)
{
    CPicture p = Synthetic(4, 4, 1, 8);
    p.metadata.icc = FileBytes("full-icc-rgb.icc");
    Bytes png;
    std::string error;
    ASSERT_TRUE(EncodePng(p, png, error));
    EXPECT_NE(error.find("without the ICC profile"), std::string::npos) << error;
    CPicture back;
    ASSERT_TRUE(ImportFullPicture(png.data(), png.size(), back).ok);
    EXPECT_TRUE(back.metadata.icc.empty());
    EXPECT_TRUE(back.samples == p.samples);
}

TEST(PngWriter, RefusesMalformedPictures)
{
    Bytes png;
    std::string error;
    CPicture empty;
    EXPECT_FALSE(EncodePng(empty, png, error));
    CPicture shortOne = Synthetic(4, 4, 3, 8);
    shortOne.samples.pop_back();
    EXPECT_FALSE(EncodePng(shortOne, png, error));
    CPicture deep = Synthetic(4, 4, 3, 8);
    deep.depth = 17;
    EXPECT_FALSE(EncodePng(deep, png, error));
}

}  // namespace
