// Every format and variant of tests/data/import, imported and compared with the grey values
// its pattern must give, and with the one-line description of its conversion.

#include "ImportPatterns.h"
#include "TestFiles.h"
#include "import/ImageImport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace {

using namespace patterns;

// One row of the grey table: a fixture file, the size its import must have, the function giving
// the expected grey at each output pixel, and the exact conversion text. The parameterised test
// imports one row's file at a time, checks text and size, then compares the raster with the
// function. The functions join a pattern to the grey rule with a single rounding, and describe the
// picture after any turning.
struct Fixture {
    const char* file;
    uint32_t width, height;
    std::function<uint32_t(uint32_t, uint32_t)> grey;
    const char* conversion;
    int tolerance;  // 0 for the lossless formats; lossy ones are checked inside their blocks
};

uint32_t LosslessG8(uint32_t x, uint32_t y)
{
    // 8-bit grey must come through unchanged, so no rounding rule is applied.
    return G8(x, y);
}
uint32_t LosslessRgb8(uint32_t x, uint32_t y)
{
    // At (1, 0) the colour is {7, 0, 5}, so (299 * 7 + 114 * 5) / 1000 = 2.663, which gives 3.
    return Expect(Rgb8(x, y), 255, 255);
}
uint32_t LosslessRgba8(uint32_t x, uint32_t y)
{
    // Weighting and blending over white share one rounding; rounding the grey first could shift
    // the result by one. At (1, 1) the colour {7, 12, 10} has grey 10.277 and alpha 3, so (10.277
    // * 3 + 255 * 252) / 255 = 252.12, which gives 252.
    return Expect(Rgb8(x, y), A8(x, y), 255);
}
uint32_t LosslessGa8(uint32_t x, uint32_t y)
{
    // Alpha is x * y * 3, so the first row and first column are fully transparent and must come
    // out as 255.
    return ExpectGrey(G8(x, y), A8(x, y), 255);
}
uint32_t LosslessG16(uint32_t x, uint32_t y)
{
    // Scales by 255 / 65535 with rounding: 1789 at (1, 0) gives 7, where its high byte alone is 6.
    return ExpectGrey(G16(x, y), 65535, 65535);
}
uint32_t LosslessGa16(uint32_t x, uint32_t y)
{
    return ExpectGrey(G16(x, y), A16(x, y), 65535);
}
uint32_t LosslessRgb16(uint32_t x, uint32_t y)
{
    // The grey is formed from the full 16-bit samples and reduced once, not from channels already
    // cut to 8 bits.
    return Expect(Rgb16(x, y), 65535, 65535);
}
uint32_t LosslessRgba16(uint32_t x, uint32_t y)
{
    // The largest numerator here is about 255 * 1000 * 65535^2, near 1.1e15, which is why Expect
    // works in 64 bits.
    return Expect(Rgb16(x, y), A16(x, y), 65535);
}
uint32_t LosslessPal(uint32_t x, uint32_t y)
{
    // The grey comes from the palette's colour, not from the index. Index 1 is {17, 242, 71}, so
    // 155.231 gives 155.
    return Expect(Pal(x, y), 255, 255);
}
uint32_t LosslessPalA(uint32_t x, uint32_t y)
{
    // Index 0 has alpha 0 and gives 255, although its colour alone would give 150.
    return Expect(Pal(x, y), PalA(x, y), 255);
}
uint32_t Blocks(uint32_t x, uint32_t y)
{
    // The six blocks become 76, 150, 29 in the upper row and 255, 0, 79 in the lower one.
    return Expect(Block(x, y), 255, 255);
}
// 5-6-5 on one scale of 0..1953 (31 x 63), so the rules apply with one rounding.
uint32_t Bmp565(uint32_t x, uint32_t y)
{
    // At (1, 0) red 3 becomes 189 and blue 7 becomes 441, so the grey is 106.785 of 1953, and
    // 13.94 gives 14.
    return Expect({R5(x, y) * 63, G6(x, y) * 31, B5(x, y) * 63}, 1953, 1953);
}
uint32_t Bmp555(uint32_t x, uint32_t y)
{
    // Green keeps the low five bits of the 6-bit pattern, so 35 in row 7 becomes 3 and all three
    // channels share the maximum 31.
    return Expect({R5(x, y), G6(x, y) % 32, B5(x, y)}, 31, 31);
}
// EXIF 6: the stored picture turned a quarter clockwise; 3: half a turn.
uint32_t BlocksTurned6(uint32_t x, uint32_t y)
{
    // Upright (31, 0) reads stored (0, 0), the red block with grey 76. x must stay below kBlocksH,
    // because the subtraction is unsigned.
    return Blocks(y, kBlocksH - 1 - x);
}
uint32_t Rgb8Turned6(uint32_t x, uint32_t y)
{
    // The upright picture is kH wide and kW high, which keeps both stored coordinates in range.
    return LosslessRgb8(y, kH - 1 - x);
}
uint32_t BlocksTurned3(uint32_t x, uint32_t y)
{
    // A half turn reverses both axes and keeps the size: upright (0, 0) reads stored (47, 31), in
    // the last block, grey 79.
    return Blocks(kBlocksW - 1 - x, kBlocksH - 1 - y);
}

// Only the rows turned by orientation 6 have width and height exchanged. Tolerance 3 goes with the
// block pattern; with 0 every pixel must match exactly.
const Fixture kFixtures[] = {
    {"png-g1.png", kW, kH, Bilevel, "converted to 8-bit grey from 1-bit grey", 0},
    {"png-g2.png", kW, kH, G2, "converted to 8-bit grey from 2-bit grey", 0},
    {"png-g4.png", kW, kH, G4, "converted to 8-bit grey from 4-bit grey", 0},
    {"png-g8.png", kW, kH, LosslessG8, "8-bit grey, no conversion", 0},
    {"png-g16.png", kW, kH, LosslessG16, "converted to 8-bit grey from 16-bit grey", 0},
    {"png-g16-interlaced.png", kW, kH, LosslessG16, "converted to 8-bit grey from 16-bit grey", 0},
    {"png-ga8.png", kW, kH, LosslessGa8, "converted to 8-bit grey from 8-bit grey with alpha", 0},
    {"png-ga16.png", kW, kH, LosslessGa16, "converted to 8-bit grey from 16-bit grey with alpha",
     0},
    {"png-rgb8.png", kW, kH, LosslessRgb8, "converted to 8-bit grey from 8-bit RGB", 0},
    {"png-rgb8-interlaced.png", kW, kH, LosslessRgb8, "converted to 8-bit grey from 8-bit RGB", 0},
    {"png-rgba8.png", kW, kH, LosslessRgba8, "converted to 8-bit grey from 8-bit RGB with alpha",
     0},
    {"png-rgb16.png", kW, kH, LosslessRgb16, "converted to 8-bit grey from 16-bit RGB", 0},
    {"png-rgba16.png", kW, kH, LosslessRgba16, "converted to 8-bit grey from 16-bit RGB with alpha",
     0},
    {"png-pal4.png", kW, kH, LosslessPal, "converted to 8-bit grey from 4-bit palette", 0},
    {"png-pal8-trns.png", kW, kH, LosslessPalA,
     "converted to 8-bit grey from 8-bit palette with alpha", 0},

    {"jpeg-grey.jpg", kBlocksW, kBlocksH, Blocks, "8-bit grey, no conversion", 3},
    {"jpeg-ycc.jpg", kBlocksW, kBlocksH, Blocks, "converted to 8-bit grey from 8-bit YCbCr", 3},
    {"jpeg-progressive.jpg", kBlocksW, kBlocksH, Blocks, "converted to 8-bit grey from 8-bit YCbCr",
     3},
    {"jpeg-rgb.jpg", kBlocksW, kBlocksH, Blocks, "converted to 8-bit grey from 8-bit RGB", 3},
    {"jpeg-cmyk.jpg", kBlocksW, kBlocksH, Blocks, "converted to 8-bit grey from 8-bit YCCK", 3},
    {"jpeg-orient6.jpg", kBlocksH, kBlocksW, BlocksTurned6,
     "converted to 8-bit grey from 8-bit YCbCr; turned upright (EXIF orientation 6)", 3},
    {"jpeg-orient3.jpg", kBlocksW, kBlocksH, BlocksTurned3,
     "converted to 8-bit grey from 8-bit YCbCr; turned upright (EXIF orientation 3)", 3},

    {"tiff-g8-mm.tif", kW, kH, LosslessG8, "8-bit grey, no conversion", 0},
    {"tiff-g8-lzw.tif", kW, kH, LosslessG8, "8-bit grey, no conversion", 0},
    {"tiff-rgb8-zip-tiled.tif", kW, kH, LosslessRgb8, "converted to 8-bit grey from 8-bit RGB", 0},
    {"tiff-rgb8-planar.tif", kW, kH, LosslessRgb8, "converted to 8-bit grey from 8-bit RGB", 0},
    {"tiff-g16-mm.tif", kW, kH, LosslessG16, "converted to 8-bit grey from 16-bit grey", 0},
    {"tiff-rgba16.tif", kW, kH, LosslessRgba16,
     "converted to 8-bit grey from 16-bit RGB with alpha", 0},
    {"tiff-g1-g4.tif", kW, kH, Bilevel, "converted to 8-bit grey from 1-bit grey", 0},
    {"tiff-pal.tif", kW, kH, LosslessPal, "converted to 8-bit grey from 4-bit palette", 0},
    {"tiff-2pages.tif", kW, kH, LosslessG8, "8-bit grey, no conversion; first page of 2", 0},
    {"tiff-rgb8-orient6.tif", kH, kW, Rgb8Turned6,
     "converted to 8-bit grey from 8-bit RGB; turned upright (TIFF orientation 6)", 0},
    {"tiff-ycbcr-jpeg.tif", kBlocksW, kBlocksH, Blocks, "converted to 8-bit grey from 8-bit YCbCr",
     3},

    {"webp-lossless-rgb.webp", kW, kH, LosslessRgb8, "converted to 8-bit grey from 8-bit RGB", 0},
    {"webp-lossless-rgba.webp", kW, kH, LosslessRgba8,
     "converted to 8-bit grey from 8-bit RGB with alpha", 0},
    {"webp-lossy.webp", kBlocksW, kBlocksH, Blocks, "converted to 8-bit grey from 8-bit RGB", 3},

    {"pnm-p1.pbm", kW, kH, Bilevel, "converted to 8-bit grey from 1-bit grey", 0},
    {"pnm-p4.pbm", kW, kH, Bilevel, "converted to 8-bit grey from 1-bit grey", 0},
    {"pnm-p2.pgm", kW, kH, LosslessG8, "8-bit grey, no conversion", 0},
    {"pnm-p5.pgm", kW, kH, LosslessG8, "8-bit grey, no conversion", 0},
    {"pnm-p3.ppm", kW, kH, LosslessRgb8, "converted to 8-bit grey from 8-bit RGB", 0},
    {"pnm-p6.ppm", kW, kH, LosslessRgb8, "converted to 8-bit grey from 8-bit RGB", 0},
    {"pnm-p5-16.pgm", kW, kH, LosslessG16, "converted to 8-bit grey from 16-bit grey", 0},
    {"pnm-p6-16.ppm", kW, kH, LosslessRgb16, "converted to 8-bit grey from 16-bit RGB", 0},

    {"bmp-pal1.bmp", kW, kH, Bilevel, "converted to 8-bit grey from 1-bit palette", 0},
    {"bmp-pal4.bmp", kW, kH, LosslessPal, "converted to 8-bit grey from 4-bit palette", 0},
    {"bmp-rle8.bmp", kW, kH, LosslessPal, "converted to 8-bit grey from 8-bit palette; RLE8", 0},
    {"bmp-rle4.bmp", kW, kH, LosslessPal, "converted to 8-bit grey from 4-bit palette; RLE4", 0},
    {"bmp-rgb24.bmp", kW, kH, LosslessRgb8, "converted to 8-bit grey from 24-bit RGB", 0},
    {"bmp-rgb24-topdown.bmp", kW, kH, LosslessRgb8, "converted to 8-bit grey from 24-bit RGB", 0},
    {"bmp-rgb565.bmp", kW, kH, Bmp565, "converted to 8-bit grey from 16-bit RGB", 0},
    {"bmp-rgb555.bmp", kW, kH, Bmp555, "converted to 8-bit grey from 16-bit RGB", 0},
    {"bmp-rgba32.bmp", kW, kH, LosslessRgba8, "converted to 8-bit grey from 32-bit RGB with alpha",
     0},
};

// Lossy fixtures: the pixels at least 3 from a block's edge.
bool Inside(uint32_t x, uint32_t y)
{
    // Offsets 3 to 12 mirror onto themselves (15 - 3 = 12), so the same test serves turned
    // pictures.
    return x % 16 >= 3 && x % 16 < 13 && y % 16 >= 3 && y % 16 < 13;
}

class ImportTable : public ::testing::TestWithParam<Fixture> {};

TEST_P(ImportTable, GivesTheExpectedGrey)
{
    const Fixture& f = GetParam();
    CGrayImage image;
    const ImportResult result = ImportImageFile(TestData(std::string("import/") + f.file), image);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.conversion, f.conversion);
    // The size must match before the loops, which index the pixels with the fixture's width and
    // height.
    ASSERT_EQ(image.m_nWidth, f.width);
    ASSERT_EQ(image.m_nHeight, f.height);
    // Counts every pixel outside its tolerance, while only the first five are reported one by one.
    int wrong = 0;
    for (uint32_t y = 0; y < f.height; ++y)
        for (uint32_t x = 0; x < f.width; ++x) {
            const bool lossy = f.tolerance > 0;
            // Orientation turns the blocks; their edges then lie on the same 16-pixel grid.
            if (lossy && !Inside(x, y))
                continue;
            // Rows are read as packed, with no padding between them. Both values are held as int
            // so that their difference can be negative before abs.
            const int got = image.m_pPixels[y * f.width + x];
            const int want = static_cast<int>(f.grey(x, y));
            if (std::abs(got - want) > f.tolerance && ++wrong <= 5)
                ADD_FAILURE() << "(" << x << ", " << y << "): " << got << ", expected " << want;
        }
    EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ImportTable, ::testing::ValuesIn(kFixtures),
                         [](const ::testing::TestParamInfo<Fixture>& info) {
                             // Punctuation becomes an underscore because GoogleTest allows only
                             // letters, digits and underscores; the results must still differ from
                             // row to row. The cast to unsigned char keeps isalnum defined for
                             // bytes above 127.
                             std::string name = info.param.file;
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

}  // namespace
