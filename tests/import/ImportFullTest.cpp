// The whole picture (ImportFullPicture) and its PNG writer: every channel, every bit and the
// metadata of the fixtures in tests/data/import (full.py wrote those named full-*), a picture
// written as PNG and read back unchanged, and metadata that is damaged dropped with a word.

#include "ImportPatterns.h"
#include "TestFiles.h"
#include "import/ImageExport.h"
#include "import/ImageImport.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// Returns the bytes as a vector rather than the string that ReadWholeFile gives, so that the
// result compares directly with the metadata boxes of a picture.
Bytes FileBytes(const std::string& name)
{
    const std::string s = ReadWholeFile(TestData("import/" + name));
    return Bytes(s.begin(), s.end());
}

// One row of the table below, run as one test. Width, height and pixel describe the picture after
// it is turned upright, so the rows stored on their side give kH x kW instead of kW x kH.
struct FullFixture {
    const char* file;
    uint32_t width, height;
    int channels, depth;
    // The samples wanted at (x, y), in the scale of the depth kept: a 1-bit row gives 0 or 1, not
    // 0 or 255. The test reads just the first `channels` of the four values, so the rest may stay
    // 0.
    std::function<Pixel(uint32_t, uint32_t)> pixel;
    // Compared whole, so a change of wording, order or punctuation in the import's line has to be
    // made here too.
    const char* conversion;
    const char* icc;   // the file of the profile expected, "" for none
    const char* exif;  // the file of the EXIF expected, "" for none
    bool xmp;          // full-xmp.xml expected
    int tolerance;     // 0 for the lossless formats; lossy ones are checked inside their blocks
};

// From here on the plain name Rgb means this function and hides the type of that name, which is
// why the lambdas below write patterns::Rgb for the type.
Pixel Rgb(Rgb c, uint32_t a = 0)
{
    // The default alpha of 0 is never compared for a three-channel row, since the test stops at
    // the row's channel count.
    return {c.r, c.g, c.b, a};
}
// Stored pixel (x, y) of a w x h picture as seen after turning by EXIF orientation 6.
template <typename F>
std::function<Pixel(uint32_t, uint32_t)> Turned6(F f, uint32_t storedHeight)
{
    // Orientation 6 is a quarter turn clockwise. With a stored height H, the upright (0, 0) comes
    // from the stored (0, H - 1), the bottom left corner, and the upright (H - 1, 0) from the
    // stored (0, 0). Both values are captured by copy because the function returned outlives this
    // call.
    return [f, storedHeight](uint32_t x, uint32_t y) { return f(y, storedHeight - 1 - x); };
}
uint32_t Scale16To12(uint32_t v)
{
    // Drops the low four bits instead of rounding, so 65535 becomes 4095 and 15 becomes 0.
    return v >> 4;
}
bool InsideBlock(uint32_t x, uint32_t y)
{
    // Keeps columns and rows 3 to 12 of each 16 x 16 block, 100 of its 256 pixels. Near a block's
    // edge lossy coding and coarser chroma mix in the neighbouring colour, and the small tolerance
    // would not hold there.
    return x % 16 >= 3 && x % 16 < 13 && y % 16 >= 3 && y % 16 < 13;
}

// Each file name also becomes a test name through FixtureName, so two rows must still differ once
// their punctuation is replaced.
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
         // The colour of pixel (3, 2) is the transparent one. Any other pixel that happens to have
         // the same colour must come out with alpha 0 too, and all the rest with 255.
         const patterns::Rgb c = Rgb8(x, y), key = Rgb8(3, 2);
         return Rgb(c, c.r == key.r && c.g == key.g && c.b == key.b ? 0 : 255);
     },
     "kept 8-bit RGB with alpha", "", "", false, 0},
    {"full-png-g16-sbit12.png", kW, kH, 1, 12,
     [](uint32_t x, uint32_t y) { return Pixel{Scale16To12(G16(x, y))}; },
     "kept 12-bit grey (from 16-bit grey)", "", "", false, 0},
    {"full-png-rgb16-sbit10-repeated.png", kW, kH, 3, 10,
     [](uint32_t x, uint32_t y) {
         // The top ten bits of each sample are what is kept: 65535 >> 6 is 1023, the largest
         // 10-bit value.
         const patterns::Rgb c = Rgb16(x, y);
         return Rgb({c.r >> 6, c.g >> 6, c.b >> 6});
     },
     "kept 10-bit RGB (from 16-bit RGB)", "", "", false, 0},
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

    {"full-jpeg-meta.jpg", kBlocksH, kBlocksW, 3, 8,
     Turned6([](uint32_t x, uint32_t y) { return Rgb(Block(x, y)); }, kBlocksH),
     "kept 8-bit RGB (from 8-bit YCbCr), ICC profile 'Full RGB', EXIF, XMP; turned upright (EXIF "
     "orientation 6)",
     "full-icc-rgb.icc", "full-exif-be1.bin", true, 3},
    {"full-jpeg-icc-gap.jpg", kBlocksW, kBlocksH, 3, 8,
     [](uint32_t x, uint32_t y) { return Rgb(Block(x, y)); },
     "kept 8-bit RGB (from 8-bit YCbCr); damaged ICC profile dropped (its chunks are not 1 to 3)",
     "", "", false, 3},
    {"jpeg-grey.jpg", kBlocksW, kBlocksH, 1, 8,
     [](uint32_t x, uint32_t y) {
         // Luma in whole thousandths. The weights add up to 1000, so a block with three equal
         // channels keeps its value.
         const patterns::Rgb c = Block(x, y);
         return Pixel{Round(299 * c.r + 587 * c.g + 114 * c.b, 1000)};
     },
     "kept 8-bit grey", "", "", false, 3},
    {"pnm-p5-16.pgm", kW, kH, 1, 16, [](uint32_t x, uint32_t y) { return Pixel{G16(x, y)}; },
     "kept 16-bit grey", "", "", false, 0},
    {"pnm-p6-16.ppm", kW, kH, 3, 16, [](uint32_t x, uint32_t y) { return Rgb(Rgb16(x, y)); },
     "kept 16-bit RGB", "", "", false, 0},
    {"pnm-p1.pbm", kW, kH, 1, 1, [](uint32_t x, uint32_t y) { return Pixel{Bilevel(x, y) / 255}; },
     "kept 1-bit grey", "", "", false, 0},
    {"bmp-rgba32.bmp", kW, kH, 4, 8,
     [](uint32_t x, uint32_t y) { return Rgb(Rgb8(x, y), A8(x, y)); },
     "kept 8-bit RGB with alpha (from 32-bit RGB with alpha)", "", "", false, 0},
    {"bmp-rgb24.bmp", kW, kH, 3, 8, [](uint32_t x, uint32_t y) { return Rgb(Rgb8(x, y)); },
     "kept 8-bit RGB (from 24-bit RGB)", "", "", false, 0},

    {"full-tiff-rgb16-meta.tif", kW, kH, 3, 16,
     [](uint32_t x, uint32_t y) { return Rgb(Rgb16(x, y)); },
     "kept 16-bit RGB, ICC profile "
     "'Full RGB', EXIF, XMP",
     "full-icc-rgb.icc", "full-exif-tiff.bin", true, 0},
    {"tiff-rgba16.tif", kW, kH, 4, 16,
     [](uint32_t x, uint32_t y) { return Rgb(Rgb16(x, y), A16(x, y)); },
     "kept 16-bit RGB with alpha", "", "", false, 0},
    // Premultiplied: alpha 255, 51 or 0 and colour (R, G, B rounded down to fives) x alpha / 255.
    {"full-tiff-rgba8-assoc.tif", kW, kH, 4, 8,
     [](uint32_t x, uint32_t y) {
         // The three alphas follow the diagonals, so opaque, one-fifth and fully transparent
         // pixels lie side by side.
         const uint32_t a = (x + y) % 3 == 0 ? 255 : (x + y) % 3 == 1 ? 51 : 0;
         const patterns::Rgb c = Rgb8(x, y);
         // Alpha 51 is a fifth of 255, so multiples of five survive the division and its undoing
         // exactly: 203 is taken as 200, stored as 40, and 40 * 255 / 51 is 200 again. At alpha 0
         // the stored colour is 0 and nothing can be recovered, so zeros are wanted.
         return a == 0 ? Pixel{0, 0, 0, 0} : Rgb({c.r / 5 * 5, c.g / 5 * 5, c.b / 5 * 5}, a);
     },
     "kept 8-bit RGB with alpha", "", "", false, 0},
    {"tiff-g16-mm.tif", kW, kH, 1, 16, [](uint32_t x, uint32_t y) { return Pixel{G16(x, y)}; },
     "kept 16-bit grey", "", "", false, 0},
    {"tiff-rgb8-orient6.tif", kH, kW, 3, 8,
     Turned6([](uint32_t x, uint32_t y) { return Rgb(Rgb8(x, y)); }, kH),
     "kept 8-bit RGB; turned upright (TIFF orientation 6)", "", "", false, 0},
    {"tiff-pal.tif", kW, kH, 3, 8, [](uint32_t x, uint32_t y) { return Rgb(Pal(x, y)); },
     "kept 8-bit RGB (from 4-bit palette)", "", "", false, 0},
    {"tiff-g1-g4.tif", kW, kH, 1, 1,
     [](uint32_t x, uint32_t y) { return Pixel{Bilevel(x, y) / 255}; }, "kept 1-bit grey", "", "",
     false, 0},
    {"tiff-ycbcr-jpeg.tif", kBlocksW, kBlocksH, 3, 8,
     [](uint32_t x, uint32_t y) { return Rgb(Block(x, y)); }, "kept 8-bit RGB (from 8-bit YCbCr)",
     "", "", false, 3},

    {"full-webp-rgba-meta.webp", kW, kH, 4, 8,
     [](uint32_t x, uint32_t y) { return Rgb(Rgb8(x, y), A8(x, y)); },
     "kept 8-bit RGB with alpha, ICC profile 'Full RGB', EXIF, XMP", "full-icc-rgb.icc",
     "full-exif-le1.bin", true, 0},
    {"webp-lossy.webp", kBlocksW, kBlocksH, 3, 8,
     [](uint32_t x, uint32_t y) { return Rgb(Block(x, y)); }, "kept 8-bit RGB", "", "", false, 3},
};

// GoogleTest does not accept dots or dashes in a parameter's name, so "png-g1.png" runs as
// "png_g1_png". Names must be unique within the suite.
std::string FixtureName(const ::testing::TestParamInfo<FullFixture>& info)
{
    std::string name = info.param.file;
    // The cast to unsigned char below matters where char is signed: isalnum is undefined for
    // negative values other than EOF.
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
    // Size and channel count stop the test when they are wrong, because the pixel loop uses them
    // to index the samples. A wrong depth is merely noted, as nothing is indexed by it.
    ASSERT_EQ(picture.width, f.width);
    ASSERT_EQ(picture.height, f.height);
    ASSERT_EQ(picture.channels, f.channels);
    EXPECT_EQ(picture.depth, f.depth);
    // Two channels are grey with alpha and do not count as colour.
    EXPECT_EQ(result.colour, f.channels >= 3);
    // Checked before the loop, so that no row is read from a buffer shorter than the dimensions
    // promise.
    ASSERT_EQ(picture.samples.size(), picture.SampleCount());
    int wrong = 0;
    for (uint32_t y = 0; y < f.height; ++y)
        for (uint32_t x = 0; x < f.width; ++x) {
            // Rows with tolerance 0 are compared at every pixel; the lossy ones skip the margins
            // of their blocks.
            if (f.tolerance && !InsideBlock(x, y))
                continue;
            const Pixel want = f.pixel(x, y);
            for (int c = 0; c < f.channels; ++c) {
                // Samples are interleaved, so channel c of pixel x is at x * channels + c in its
                // row. Taking it as a signed int keeps the difference below from wrapping when the
                // sample is smaller than the one wanted.
                const int got = picture.Row(y)[size_t{x} * f.channels + c];
                // The counter moves only when a sample is off, since && skips its right side
                // otherwise. The first five are printed, the others are just counted, and the
                // total is checked after the loop.
                if (std::abs(got - static_cast<int>(want[c])) > f.tolerance && wrong++ < 5)
                    ADD_FAILURE() << "(" << x << ", " << y << ") channel " << c << ": " << got
                                  << ", want " << want[c];
            }
        }
    EXPECT_EQ(wrong, 0);
    // A row that names no profile wants an empty box, so metadata that appears from nowhere fails
    // just as lost metadata does.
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
    // Works for depths up to 16, the width of a sample: depth 12 gives 4095 and depth 16 gives
    // 65535.
    const uint32_t max = (1u << depth) - 1;
    // The product is shifted before the remainder is taken, and the remainder keeps the value
    // within 0 to max. Nothing is random, so a failure repeats: at depth 8, sample 2 is 230 in
    // each run.
    for (size_t i = 0; i < p.samples.size(); ++i)
        p.samples[i] = static_cast<uint16_t>((i * 2654435761u >> 7) % (max + 1));
    // With three or more channels these two are the red and green of the first pixel. That keeps
    // the picture from being all grey, which the import would reduce to one channel as it does for
    // png-rgb8-equal.png. The picture must have at least two samples.
    p.samples[0] = static_cast<uint16_t>(max);  // the extremes
    p.samples[1] = 0;
    return p;
}

struct RoundTrip {
    int channels, depth;
    bool metadata;
};

class PngRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

// Of the depths tried, 5, 10 and 12 are not bit depths a PNG header can give, so they come back
// only if the file names them in another way. A row of 19 one-bit samples does not end on a byte
// boundary when packed.
TEST_P(PngRoundTrip, ReadsBackWhatItWrote)
{
    const RoundTrip& t = GetParam();
    CPicture p = Synthetic(19, 7, t.channels, t.depth);
    if (t.metadata) {
        // The profile has to fit the colour space, with two channels counting as grey. The writer
        // would leave out the wrong one and say so, and the empty message wanted below would fail.
        p.metadata.icc = FileBytes(t.channels >= 3 ? "full-icc-rgb.icc" : "full-icc-grey.icc");
        p.metadata.exif = FileBytes("full-exif-be1.bin");
        p.metadata.xmp = FileBytes("full-xmp.xml");
    }
    Bytes png;
    std::string error;
    ASSERT_TRUE(EncodePng(p, png, error)) << error;
    // EncodePng can succeed and still leave a note here about something it left out, so success
    // alone does not show that everything was written.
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

// Four channel counts, six depths, with and without metadata: 48 pictures.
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
                             // Gives names such as "3ch12bitMeta", different for each combination.
                             return std::to_string(info.param.channels) + "ch" +
                                    std::to_string(info.param.depth) + "bit" +
                                    (info.param.metadata ? "Meta" : "");
                         });

// 16-bit samples go into the file scaled to the full range: 12-bit 4095 as 65535, 2048 as
// 32776 (2048 * 65535 / 4095 rounded), with sBIT 12; 8-bit readers see the 16-bit file.
TEST(PngWriter, ScalesDeepSamplesAndNamesTheirDepth)
{
    CPicture p;
    p.Allocate(3, 1, 1, 12);
    // Replaces the allocated samples; the count must stay width x height x channels, here 3, or
    // the writer refuses the picture.
    p.samples = {4095, 2048, 0};
    Bytes png;
    std::string error;
    ASSERT_TRUE(EncodePng(p, png, error)) << error;
    const std::string bytes(png.begin(), png.end());
    // A chunk's data follows its type directly, and for grey sBIT holds a single byte, here 12.
    ASSERT_NE(bytes.find("sBIT\x0c"), std::string::npos);
    // Byte 24 comes after the 8-byte signature, the chunk's length and type, and the width and
    // height, four bytes each.
    EXPECT_EQ(png[24], 16);  // IHDR's bit depth
    // The stored samples, read with the sBIT chunk made unknown.
    Bytes unnamed = png;
    // Turns the type into "sBIt". The first letter stays lower case, which marks the chunk as
    // ancillary, so a reader may skip it without knowing it. The chunk's CRC covers the type and
    // no longer fits, yet the import must still succeed.
    unnamed[bytes.find("sBIT") + 3] = 't';
    CPicture stored;
    ASSERT_TRUE(ImportFullPicture(unnamed.data(), unnamed.size(), stored).ok);
    // Without the chunk the same file reads as 16 bits deep, so the depth of 12 rests on sBIT
    // alone.
    EXPECT_EQ(stored.depth, 16);
    EXPECT_EQ(stored.samples, (std::vector<uint16_t>{65535, 32776, 0}));
}

// PNG allows only a grey profile on grey: an RGB one is left out, and said.
TEST(PngWriter, LeavesOutAProfileOfTheWrongColourSpace)
{
    CPicture p = Synthetic(4, 4, 1, 8);
    p.metadata.icc = FileBytes("full-icc-rgb.icc");
    Bytes png;
    std::string error;
    ASSERT_TRUE(EncodePng(p, png, error));
    // Leaving the profile out is not a failure: the call returns true and the message carries the
    // note.
    EXPECT_NE(error.find("without the ICC profile"), std::string::npos) << error;
    CPicture back;
    ASSERT_TRUE(ImportFullPicture(png.data(), png.size(), back).ok);
    EXPECT_TRUE(back.metadata.icc.empty());
    EXPECT_TRUE(back.samples == p.samples);
    CMemFile file;
    std::string note;
    // The file writer has to pass on the same note and the same bytes that EncodePng gave
    // directly.
    WritePictureAs(file, "grey.png", p, true, &note);
    EXPECT_EQ(note, error);
    EXPECT_EQ(file.Data(), png);
}

// PNG keeps the whole picture, BMP the 8 bits of the import's rules: a 16-bit RGBA picture as
// the 8-bit RGB that ImportPicture makes of its PNG (alpha over white, v * 255 / 65535).
TEST(PictureWriter, WritesPngWholeAndBmpInEightBits)
{
    CPicture p = Synthetic(5, 3, 4, 16);
    p.metadata.xmp = FileBytes("full-xmp.xml");
    CMemFile png, bmp;
    WritePictureAs(png, "x.png", p, true);
    WritePictureAs(bmp, "x.bmp", p, false);
    CPicture back;
    ASSERT_TRUE(ImportFullPicture(png.Data().data(), png.Data().size(), back).ok);
    EXPECT_TRUE(back.samples == p.samples);
    EXPECT_EQ(back.metadata.xmp, p.metadata.xmp);
    ImportedPicture fromPng, fromBmp;
    // Both files go through the 8-bit import, so the BMP is held against what that import makes of
    // the full PNG, not against a second copy of the conversion rules.
    ASSERT_TRUE(ImportPicture(png.Data().data(), png.Data().size(), fromPng).ok);
    ASSERT_TRUE(ImportPicture(bmp.Data().data(), bmp.Data().size(), fromBmp).ok);
    // The rgb rasters are compared next, so both results must be colour before they are used.
    ASSERT_TRUE(fromPng.colour && fromBmp.colour);
    EXPECT_TRUE(fromBmp.rgb.Width() == 5 && fromBmp.rgb.Height() == 3);
    // Compares 5 x 3 pixels of three bytes, 45 in all. A 24-bit BMP pads each 15-byte row to 16,
    // so a slip in the padding would shift the later rows.
    EXPECT_TRUE(
        std::equal(fromPng.rgb.Pixels(), fromPng.rgb.Pixels() + 5 * 3 * 3, fromBmp.rgb.Pixels()));
    CPicture bad = p;
    // Leaves 3 samples where 5 x 3 x 4 = 60 belong. WritePictureAs reports this by throwing, in
    // both formats, whereas EncodePng returns false.
    bad.samples.resize(3);
    EXPECT_THROW(WritePictureAs(bmp, "bad.bmp", bad, false), CFileException);
    EXPECT_THROW(WritePictureAs(png, "bad.png", bad, true), CFileException);
}

TEST(PngWriter, RefusesMalformedPictures)
{
    Bytes png;
    std::string error;
    // Never allocated, so it has no size and no samples.
    CPicture empty;
    EXPECT_FALSE(EncodePng(empty, png, error));
    CPicture shortOne = Synthetic(4, 4, 3, 8);
    // One sample short, 47 instead of 48: the writer must compare the count with the dimensions
    // before it reads rows.
    shortOne.samples.pop_back();
    EXPECT_FALSE(EncodePng(shortOne, png, error));
    CPicture deep = Synthetic(4, 4, 3, 8);
    // The samples stay as they were and match the dimensions, so the depth beyond 16 is the one
    // thing wrong.
    deep.depth = 17;
    EXPECT_FALSE(EncodePng(deep, png, error));
}

}  // namespace

namespace {

// A fixture with the first `from` replaced by `to` (of the same length).
Bytes Mutated(const std::string& file, const std::string& from, const std::string& to)
{
    // Overwrites in place, so the file keeps its length and its offsets and chunk lengths still
    // hold. As many bytes are copied as `to` has: the TIFF row gives nine against eight and so
    // also changes the byte after the match, the first of the directory's offset.
    Bytes bytes = FileBytes(file);
    const std::string text(bytes.begin(), bytes.end());
    const size_t at = text.find(from);
    // A function that returns a value cannot use ASSERT, so a missing pattern is recorded as a
    // failure and the bytes go back unchanged.
    EXPECT_NE(at, std::string::npos) << file;
    if (at != std::string::npos)
        std::copy(to.begin(), to.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    return bytes;
}

struct DamagedCase {
    const char* name;
    const char* file;
    // Strings with a given length, because the patterns contain NUL bytes at which a plain literal
    // would end. "ICC_PROFILE" with its NUL and two numbers is 11 + 1 + 2 = 14 bytes.
    std::string from, to;
    const char* note;                                // in the conversion line
    // A pointer to the member of the metadata that must end up empty, so one test body serves ICC
    // and EXIF alike.
    std::vector<uint8_t> PictureMetadata::*dropped;  // emptied
};

const DamagedCase kDamaged[] = {
    // The second of three profile chunks numbered 1 again: a repeat and a gap.
    {"JpegIccChunkRepeated", "full-jpeg-meta.jpg", std::string("ICC_PROFILE\0\2\3", 14),
     std::string("ICC_PROFILE\0\1\3", 14), "damaged ICC profile dropped", &PictureMetadata::icc},
    // Chunks that disagree on their count.
    {"JpegIccCountsDisagree", "full-jpeg-meta.jpg", std::string("ICC_PROFILE\0\3\3", 14),
     std::string("ICC_PROFILE\0\3\4", 14), "damaged ICC profile dropped", &PictureMetadata::icc},
    {"JpegExifWithoutHeader", "full-jpeg-meta.jpg", std::string("Exif\0\0MM", 8),
     std::string("Exif\0\0XY", 8), "damaged EXIF dropped", &PictureMetadata::exif},
    // An eXIf chunk whose CRC no longer fits its bytes.
    {"PngExifCrcWrong", "full-png-g16-meta.png", "TYX test camera", "TYX test camerb",
     "damaged EXIF dropped", &PictureMetadata::exif},
    // A profile whose head gives another length than the chunk holds.
    {"WebpIccLengthWrong", "full-webp-rgba-meta.webp", std::string("ICCP\xac\1\0\0\0\0\1\xac", 12),
     std::string("ICCP\xac\1\0\0\0\0\1\xad", 12), "damaged ICC profile dropped",
     &PictureMetadata::icc},
    // The EXIF directory's pointer far past the end of the file.
    {"TiffExifOutsideFile", "full-tiff-rgb16-meta.tif", std::string("\x87\x69\0\4\0\0\0\1", 8),
     std::string("\x87\x69\0\4\0\0\0\1\x7f", 9),
     "damaged EXIF dropped (a directory lies outside the file)", &PictureMetadata::exif},
};

class DamagedMetadata : public ::testing::TestWithParam<DamagedCase> {};

// The picture is read, the damaged box is not kept, and the conversion line says so.
TEST_P(DamagedMetadata, IsDroppedWithAWord)
{
    const DamagedCase& c = GetParam();
    const Bytes bytes = Mutated(c.file, c.from, c.to);
    CPicture picture;
    const ImportResult result = ImportFullPicture(bytes.data(), bytes.size(), picture);
    ASSERT_TRUE(result.ok) << result.error;
    // Only a part of the line is looked for, since the rest of it tells what was kept.
    EXPECT_NE(result.conversion.find(c.note), std::string::npos) << result.conversion;
    EXPECT_TRUE((picture.metadata.*c.dropped).empty());
    EXPECT_FALSE(picture.samples.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedMetadata, ::testing::ValuesIn(kDamaged),
                         [](const ::testing::TestParamInfo<DamagedCase>& info) {
                             // The names are used as they stand, so a new row needs a unique one
                             // of letters and digits.
                             return std::string(info.param.name);
                         });

// A JPEG whose profile chunks have a gap was refused whole by the 8-bit import; it is read,
// its profile unnamed.
TEST(DamagedMetadata, ProfileChunksWithAGapLeaveTheJpegReadable)
{
    ImportedPicture picture;
    const ImportResult result =
        ImportPictureFile(TestData("import/full-jpeg-icc-gap.jpg"), picture);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.conversion, "converted to 8-bit RGB from 8-bit YCbCr");
}

// A maxval that is not 2^depth - 1 is scaled to the smallest depth that holds it, every value
// kept apart: 100 to 7 bits, v * 127 / 100 rounded.
TEST(FullImportPnm, ScalesAnOddMaxvalToTheDepthThatHoldsIt)
{
    // 7 bits is the smallest depth that holds 100, as 6 bits end at 63. Then 50 * 127 / 100 = 63.5
    // rounds up to 64, and 1.27 rounds down to 1.
    const std::string pgm = "P2\n4 1\n100\n0 1 50 100\n";
    CPicture picture;
    const ImportResult result =
        ImportFullPicture(reinterpret_cast<const uint8_t*>(pgm.data()), pgm.size(), picture);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(picture.depth, 7);
    EXPECT_EQ(picture.samples, (std::vector<uint16_t>{0, 1, 64, 127}));
}

// The limits count two bytes a sample, and the caller's check sees the channels kept.
TEST(FullImportLimits, CountTheWholePicture)
{
    const std::string path = TestData("import/full-png-rgba16-orient6.png");
    CPicture picture;
    int seen = 0;
    // The check is given width, height and channels. An empty string lets the import go on; any
    // other text stops it and becomes its error, as the end of this test shows.
    ImportResult result = ImportFullPictureFile(path, picture, {}, [&](uint32_t, uint32_t, int c) {
        seen = c;
        return std::string();
    });
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(seen, 4);
    // The 8-bit raster would fit in 5000 bytes, the 16-bit RGBA picture does not.
    ImportLimits small;
    small.maxBytes = 5000;
    // Makes sure that the limit would admit three bytes a pixel. The refusal below then comes from
    // counting four channels of two bytes, eight bytes a pixel.
    ASSERT_LT(uint64_t{kW} * kH * 3, small.maxBytes);
    CPicture untouched;
    // A recognisable 1 x 1 picture, to show that a refused import leaves the caller's picture
    // alone.
    untouched.Allocate(1, 1, 1, 8);
    const Bytes bytes = FileBytes("full-png-rgba16-orient6.png");
    result = ImportFullPicture(bytes.data(), bytes.size(), untouched, small);
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find("PNG picture too large"), std::string::npos) << result.error;
    EXPECT_EQ(untouched.width, 1u);
    // The default limits apply again, under which this file was read above, so the refusal is the
    // check's own.
    result = ImportFullPictureFile(path, untouched, {},
                                   [](uint32_t, uint32_t, int) { return std::string("no room"); });
    EXPECT_EQ(result.error, "no room");
}

}  // namespace
