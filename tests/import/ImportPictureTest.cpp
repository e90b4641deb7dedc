// The picture the adaptive code encodes: colour files in 8-bit RGB (each channel by the depth
// and alpha rules), grey files and colour files of equal channels as the grey raster of the
// fixed grid, and embedded colour profiles named.

#include "ImportPatterns.h"
#include "TestFiles.h"
#include "import/IccProfile.h"
#include "import/ImageImport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace patterns;

// One row of the colour table: a fixture file, the size its import must have, the function giving
// the expected colour at each output pixel, and the exact conversion text. The parameterised test
// takes one row at a time, imports the file, checks text and size, then compares pixels with the
// function's answers. Width, height and colour describe the picture after any turning, so a
// quarter turn swaps the two sizes.
struct ColourFixture {
    const char* file;
    uint32_t width, height;
    std::function<Rgb(uint32_t, uint32_t)> colour;
    const char* conversion;
    int tolerance;  // 0 for the lossless formats; lossy ones are checked inside their blocks
};

// Each channel alone by the alpha and depth rules.
Rgb Channels(Rgb c, uint64_t a, uint64_t max)
{
    // The weights in Expect add up to 1000, so a grey triple of one channel's value yields that
    // channel blended over white and scaled to 8 bits. For pixel (1, 1) of Rgb8, red is 7 and
    // alpha 3, so (7 * 3 + 255 * 252) / 255 = 252.08, which gives 252. Alpha 0 gives 255 whatever
    // the colour.
    return {ExpectGrey(c.r, a, max), ExpectGrey(c.g, a, max), ExpectGrey(c.b, a, max)};
}
Rgb Rgb8Opaque(uint32_t x, uint32_t y)
{
    return Rgb8(x, y);
}
Rgb Rgba8(uint32_t x, uint32_t y)
{
    return Channels(Rgb8(x, y), A8(x, y), 255);
}
Rgb Rgb16Opaque(uint32_t x, uint32_t y)
{
    // Alpha equal to the maximum removes the white term and leaves v * 255 / 65535, that is v /
    // 257 rounded. Red at (1, 0) is 1789, so 6.96 becomes 7; keeping only the high byte would give
    // 6.
    return Channels(Rgb16(x, y), 65535, 65535);
}
Rgb Rgba16(uint32_t x, uint32_t y)
{
    return Channels(Rgb16(x, y), A16(x, y), 65535);
}
Rgb Palette(uint32_t x, uint32_t y)
{
    return Pal(x, y);
}
Rgb PaletteAlpha(uint32_t x, uint32_t y)
{
    // Alpha follows the same index as the colour: index 0 is fully transparent and comes out
    // white, while index 15 is opaque and keeps its palette colour.
    return Channels(Pal(x, y), PalA(x, y), 255);
}
Rgb Blocks(uint32_t x, uint32_t y)
{
    return Block(x, y);
}
Rgb BlocksTurned6(uint32_t x, uint32_t y)
{
    // Maps an upright pixel back to the stored one after a quarter turn clockwise. Upright (31, 0)
    // reads stored (0, 0), the red block, and upright (0, 0) reads stored (0, 31), the white one.
    // x must stay below kBlocksH, or the unsigned subtraction wraps and the block index leaves its
    // table.
    return Block(y, kBlocksH - 1 - x);
}
Rgb Bmp565(uint32_t x, uint32_t y)
{
    // Each channel is scaled from its own maximum and rounded alone. At (1, 0) red is 3 of 31, so
    // 765 / 31 = 24.68 gives 25, and blue is 7 of 31, which gives 58.
    return {Round(R5(x, y) * 255, 31), Round(G6(x, y) * 255, 63), Round(B5(x, y) * 255, 31)};
}
Rgb Rgb8Turned6(uint32_t x, uint32_t y)
{
    // The same quarter turn on the 37 x 21 pattern, so x runs to 20 and y to 36. Upright (0, 0)
    // takes stored (0, 20), the colour {0, 240, 100}.
    return Rgb8(y, kH - 1 - x);
}

// The conversion text is compared whole, so notes after a semicolon belong to the expectation.
// Rows with the block pattern have tolerance 3 and the others 0; a new lossy row needs a nonzero
// tolerance, or its block edges are compared too.
const ColourFixture kColourFixtures[] = {
    {"png-rgb8.png", kW, kH, Rgb8Opaque, "8-bit RGB, no conversion", 0},
    {"png-rgb8-interlaced.png", kW, kH, Rgb8Opaque, "8-bit RGB, no conversion", 0},
    {"png-rgba8.png", kW, kH, Rgba8, "converted to 8-bit RGB from 8-bit RGB with alpha", 0},
    {"png-rgb16.png", kW, kH, Rgb16Opaque, "converted to 8-bit RGB from 16-bit RGB", 0},
    {"png-rgba16.png", kW, kH, Rgba16, "converted to 8-bit RGB from 16-bit RGB with alpha", 0},
    {"png-pal4.png", kW, kH, Palette, "converted to 8-bit RGB from 4-bit palette", 0},
    {"png-pal8-trns.png", kW, kH, PaletteAlpha,
     "converted to 8-bit RGB from 8-bit palette with alpha", 0},
    {"png-rgb8-iccp.png", kW, kH, Rgb8Opaque,
     "8-bit RGB, no conversion; colour profile 'Test RGB v2' not applied", 0},
    {"png-rgb8-srgb.png", kW, kH, Rgb8Opaque,
     "8-bit RGB, no conversion; sRGB colour space, as taken", 0},

    {"jpeg-ycc.jpg", kBlocksW, kBlocksH, Blocks, "converted to 8-bit RGB from 8-bit YCbCr", 3},
    {"jpeg-progressive.jpg", kBlocksW, kBlocksH, Blocks, "converted to 8-bit RGB from 8-bit YCbCr",
     3},
    {"jpeg-rgb.jpg", kBlocksW, kBlocksH, Blocks, "8-bit RGB, no conversion", 3},
    {"jpeg-cmyk.jpg", kBlocksW, kBlocksH, Blocks, "converted to 8-bit RGB from 8-bit YCCK", 3},
    {"jpeg-orient6.jpg", kBlocksH, kBlocksW, BlocksTurned6,
     "converted to 8-bit RGB from 8-bit YCbCr; turned upright (EXIF orientation 6)", 3},
    {"jpeg-ycc-icc.jpg", kBlocksW, kBlocksH, Blocks,
     "converted to 8-bit RGB from 8-bit YCbCr; colour profile 'Test RGB v4 \xC3\xA9' not applied",
     3},

    {"tiff-rgb8-zip-tiled.tif", kW, kH, Rgb8Opaque, "8-bit RGB, no conversion", 0},
    {"tiff-rgb8-planar.tif", kW, kH, Rgb8Opaque, "8-bit RGB, no conversion", 0},
    {"tiff-rgba16.tif", kW, kH, Rgba16, "converted to 8-bit RGB from 16-bit RGB with alpha", 0},
    {"tiff-pal.tif", kW, kH, Palette, "converted to 8-bit RGB from 4-bit palette", 0},
    {"tiff-rgb8-orient6.tif", kH, kW, Rgb8Turned6,
     "8-bit RGB, no conversion; turned upright (TIFF orientation 6)", 0},
    {"tiff-ycbcr-jpeg.tif", kBlocksW, kBlocksH, Blocks, "converted to 8-bit RGB from 8-bit YCbCr",
     3},
    {"tiff-rgb8-icc.tif", kW, kH, Rgb8Opaque,
     "8-bit RGB, no conversion; colour profile 'Test RGB v2' not applied", 0},

    {"webp-lossless-rgb.webp", kW, kH, Rgb8Opaque, "8-bit RGB, no conversion", 0},
    {"webp-lossless-rgba.webp", kW, kH, Rgba8, "converted to 8-bit RGB from 8-bit RGB with alpha",
     0},
    {"webp-lossy.webp", kBlocksW, kBlocksH, Blocks, "8-bit RGB, no conversion", 3},
    {"webp-lossless-icc.webp", kW, kH, Rgb8Opaque,
     "8-bit RGB, no conversion; colour profile 'Test RGB v2' not applied", 0},

    {"pnm-p3.ppm", kW, kH, Rgb8Opaque, "8-bit RGB, no conversion", 0},
    {"pnm-p6-16.ppm", kW, kH, Rgb16Opaque, "converted to 8-bit RGB from 16-bit RGB", 0},

    {"bmp-pal4.bmp", kW, kH, Palette, "converted to 8-bit RGB from 4-bit palette", 0},
    {"bmp-rle8.bmp", kW, kH, Palette, "converted to 8-bit RGB from 8-bit palette; RLE8", 0},
    {"bmp-rgb24-topdown.bmp", kW, kH, Rgb8Opaque, "8-bit RGB, no conversion", 0},
    {"bmp-rgb565.bmp", kW, kH, Bmp565, "converted to 8-bit RGB from 16-bit RGB", 0},
    {"bmp-rgba32.bmp", kW, kH, Rgba8, "converted to 8-bit RGB from 32-bit RGB with alpha", 0},
};

bool Inside(uint32_t x, uint32_t y)
{
    // Keeps offsets 3 to 12 in both directions, 100 of a block's 256 pixels, because lossy coding
    // blurs colours across block edges.
    return x % 16 >= 3 && x % 16 < 13 && y % 16 >= 3 && y % 16 < 13;
}

class ColourImport : public ::testing::TestWithParam<ColourFixture> {};

TEST_P(ColourImport, GivesTheExpectedColour)
{
    const ColourFixture& f = GetParam();
    ImportedPicture picture;
    const ImportResult result =
        ImportPictureFile(TestData(std::string("import/") + f.file), picture);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.conversion, f.conversion);
    // Both flags must agree that the result is colour before the RGB raster is read.
    ASSERT_TRUE(picture.colour && result.colour);
    const CColorImage& image = picture.rgb;
    // A wrong size ends the test here, since the loops below address the raster by the fixture's
    // size.
    ASSERT_EQ(image.Width(), f.width);
    ASSERT_EQ(image.Height(), f.height);
    // Counts wrong channels, not pixels, so one pixel can add up to three.
    int wrong = 0;
    for (uint32_t y = 0; y < f.height; ++y)
        for (uint32_t x = 0; x < f.width; ++x) {
            if (f.tolerance > 0 && !Inside(x, y))
                continue;
            const uint8_t* got = image.At(static_cast<int>(x), static_cast<int>(y));
            const Rgb want = f.colour(x, y);
            const uint32_t w[3] = {want.r, want.g, want.b};
            // The count rises only when the difference exceeds the tolerance, and it goes on
            // rising after the fifth report, so a broken import prints five details and the full
            // total. The samples are widened to int for printing, as a uint8_t would be streamed
            // as a character.
            for (int c = 0; c < 3; ++c)
                if (std::abs(got[c] - static_cast<int>(w[c])) > f.tolerance && ++wrong <= 5)
                    ADD_FAILURE() << "(" << x << ", " << y << ") channel " << c << ": "
                                  << int{got[c]} << ", expected " << w[c];
        }
    EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ColourImport, ::testing::ValuesIn(kColourFixtures),
                         [](const ::testing::TestParamInfo<ColourFixture>& info) {
                             // GoogleTest accepts only letters, digits and underscores here and
                             // needs unique names, so two files that differ only in punctuation
                             // would clash. "png-rgb8.png" becomes "png_rgb8_png".
                             std::string name = info.param.file;
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

// Grey files, and colour ones whose channels are equal everywhere, come as the very raster
// that ImportImage gives the fixed grid.
TEST(ColourImport, GreyPicturesAreTheGreyRaster)
{
    struct Case {
        const char* file;
        const char* conversion;
    } cases[] = {
        {"png-g8.png", "8-bit grey, no conversion"},
        {"png-ga16.png", "converted to 8-bit grey from 16-bit grey with alpha"},
        {"png-rgb8-equal.png", "converted to 8-bit grey from 8-bit RGB; every pixel grey"},
        {"jpeg-grey.jpg", "8-bit grey, no conversion"},
        {"tiff-2pages.tif", "8-bit grey, no conversion; first page of 2"},
        {"pnm-p4.pbm", "converted to 8-bit grey from 1-bit grey"},
        {"bmp-pal1.bmp", "converted to 8-bit grey from 1-bit palette; every pixel grey"},
    };
    for (const Case& c : cases) {
        // Adds the file name to any failure in this round. A failed ASSERT leaves the whole test,
        // so the cases after it are not run.
        SCOPED_TRACE(c.file);
        const std::string path = TestData(std::string("import/") + c.file);
        ImportedPicture picture;
        const ImportResult result = ImportPictureFile(path, picture);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_FALSE(picture.colour);
        // Only the picture import's text is checked here. The grey import words some files
        // differently: for bmp-pal1.bmp its table expects no "every pixel grey".
        EXPECT_EQ(result.conversion, c.conversion);
        CGrayImage grey;
        ASSERT_TRUE(ImportImageFile(path, grey).ok);
        // Equal sizes must be settled before the memcmp, which takes its length from the second
        // raster alone and compares the rows as one packed run of bytes.
        ASSERT_EQ(picture.grey.m_nWidth, grey.m_nWidth);
        ASSERT_EQ(picture.grey.m_nHeight, grey.m_nHeight);
        EXPECT_EQ(std::memcmp(picture.grey.m_pPixels, grey.m_pPixels,
                              size_t{grey.m_nWidth} * grey.m_nHeight),
                  0);
    }
}

// The grey import names a profile too, and a refusal leaves the picture as it was.
TEST(ColourImport, GreyImportNamesTheProfileAndRefusalsKeepThePicture)
{
    CGrayImage grey;
    const ImportResult result = ImportImageFile(TestData("import/jpeg-ycc-icc.jpg"), grey);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.conversion,
              "converted to 8-bit grey from 8-bit YCbCr; colour profile 'Test "
              "RGB v4 \xC3\xA9' not applied");

    // The picture is filled by a good import first, so that the failed one below has something it
    // could damage.
    ImportedPicture picture;
    ASSERT_TRUE(ImportPictureFile(TestData("import/png-rgb8.png"), picture).ok);
    const std::string png = ReadWholeFile(TestData("import/png-rgb8.png"));
    // Half of the file's bytes go into the same picture object.
    const ImportResult cut =
        ImportPicture(reinterpret_cast<const uint8_t*>(png.data()), png.size() / 2, picture);
    EXPECT_FALSE(cut.ok);
    EXPECT_NE(cut.error.find("not a PNG file"), std::string::npos) << cut.error;
    ASSERT_TRUE(picture.colour);
    EXPECT_EQ(picture.rgb.Width(), kW);
    // Red at (1, 0) is 7, so a raster cleared to zeros fails here; at (0, 0) the expected red is 0
    // and would not show it.
    EXPECT_EQ(picture.rgb.At(1, 0)[0], Rgb8(1, 0).r);
}

// The profile's name from every cut of its bytes: the whole name or nothing, never a read past
// the end (the sanitizer builds watch).
TEST(ColourImport, ProfileNameFromCutProfiles)
{
    const std::string jpeg = ReadWholeFile(TestData("import/jpeg-ycc-icc.jpg"));
    // The explicit length 12 keeps the closing zero byte, which a plain C string would drop from
    // the search.
    const size_t at = jpeg.find(std::string("ICC_PROFILE\0", 12));
    ASSERT_NE(at, std::string::npos);
    // The two bytes before the identifier hold the JPEG segment's length, high byte first. It
    // counts itself (2) and the 14 bytes of identifier, chunk number and chunk count, so bytes 02
    // 10 would mean 528 - 2 - 14 = 512 bytes of profile. The casts stop a byte above 127 from
    // turning negative. Only this one segment is taken, so the profile must fit in it.
    const size_t length =
        (static_cast<uint8_t>(jpeg[at - 2]) << 8 | static_cast<uint8_t>(jpeg[at - 1])) - 2 - 14;
    const std::vector<uint8_t> icc(jpeg.begin() + static_cast<long>(at) + 14,
                                   jpeg.begin() + static_cast<long>(at + 14 + length));
    EXPECT_EQ(importer::IccProfileName(icc.data(), icc.size()), "Test RGB v4 \xC3\xA9");
    for (size_t n = 0; n < icc.size(); ++n) {
        // Each cut gets its own allocation of just n bytes, so a read past the end leaves the
        // buffer and a sanitizer can see it. A shorter length on the full profile would hide such
        // a read.
        const std::vector<uint8_t> cut(icc.begin(), icc.begin() + static_cast<long>(n));
        const std::string name = importer::IccProfileName(cut.data(), cut.size());
        // Both answers are allowed at every length, because the name may be complete before the
        // profile's last byte.
        EXPECT_TRUE(name.empty() || name == "Test RGB v4 \xC3\xA9") << n << ": " << name;
    }
}

}  // namespace
